#pragma once

// The small progress object the contacts, tasks and events settings sheets
// show while they read the sync engine. One source, compiled into each
// bundle under its own class name: the tasks and events bundles define
// CONFIGURE_CONDUIT_PROGRESS_CLASS (ConfigureConduitProgressTasks,
// ConfigureConduitProgressEvents) and CONFIGURE_CONDUIT_PROGRESS_INDETERMINATE
// to 1 before compiling it.

#ifndef CONFIGURE_CONDUIT_PROGRESS_CLASS
#define CONFIGURE_CONDUIT_PROGRESS_CLASS ConfigureConduitProgressContacts
#endif
#ifndef CONFIGURE_CONDUIT_PROGRESS_INDETERMINATE
#define CONFIGURE_CONDUIT_PROGRESS_INDETERMINATE 0
#endif

#include <QPointer>
#include <QString>

#include <cstdint>

class QLabel;
class QProgressBar;
class QWidget;

class CONFIGURE_CONDUIT_PROGRESS_CLASS
{
public:
    // Ticks of the Platform clock, 60 a second, between two updates.
    static constexpr uint64_t kTicksBetweenUpdates = 6;

    // None is owned; `session` is the progress panel whose events run at
    // each update.
    CONFIGURE_CONDUIT_PROGRESS_CLASS(QWidget *session, QProgressBar *progressIndicator, QLabel *textField);

    // Shows the text, steps the indicator once and lets the panel draw;
    // nothing when the last update was less than 6 ticks ago.
    void setMessage(const QString &message);

    uint64_t lastTimeHere() const { return mLastTimeHere; }

private:
    static uint64_t ticksNow();

    QPointer<QWidget> itsSession;
    QPointer<QProgressBar> itsProgressIndicator;
    QPointer<QLabel> itsTextField;
    uint64_t mLastTimeHere = 0;
};
