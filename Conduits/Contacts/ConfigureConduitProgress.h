#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>

class QLabel;
class QProgressBar;
class QWidget;

// The small progress object the contacts, tasks and events settings sheets
// show while they read the sync engine, built once for the three; each
// sheet uses it under its own name below.
class ConfigureConduitProgress
{
public:
    // Ticks of the Platform clock, 60 a second, between two updates.
    static constexpr uint64_t kTicksBetweenUpdates = 6;

    // None is owned; `session` is the progress panel whose events run at
    // each update. An indeterminate indicator is set so at once.
    ConfigureConduitProgress(QWidget *session, QProgressBar *progressIndicator, QLabel *textField,
                             bool indeterminate);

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

// The contacts sheet's: its indicator steps.
class ConfigureConduitProgressContacts : public ConfigureConduitProgress
{
public:
    ConfigureConduitProgressContacts(QWidget *session, QProgressBar *progressIndicator, QLabel *textField)
        : ConfigureConduitProgress(session, progressIndicator, textField, false)
    {
    }
};

// The tasks sheet's: indeterminate.
class ConfigureConduitProgressTasks : public ConfigureConduitProgress
{
public:
    ConfigureConduitProgressTasks(QWidget *session, QProgressBar *progressIndicator, QLabel *textField)
        : ConfigureConduitProgress(session, progressIndicator, textField, true)
    {
    }
};

// The events sheet's: indeterminate.
class ConfigureConduitProgressEvents : public ConfigureConduitProgress
{
public:
    ConfigureConduitProgressEvents(QWidget *session, QProgressBar *progressIndicator, QLabel *textField)
        : ConfigureConduitProgress(session, progressIndicator, textField, true)
    {
    }
};
