#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QDialog;

// Runs a program's alerts (the conduit framework's inside the conduit host,
// the notes application's, the viewers'), so there is one place where an
// alert can be aborted (by a time-out, from any thread) and where tests
// answer it: presented() is emitted once the alert is on
// screen, with its dialog, and a test clicks its buttons from there.
//
// Alerts need a widget application; in a process without one (or off the
// main thread) runAlert() answers kAborted at once, as an unanswered alert.
//
// Main thread only, except abortModal().
class KxAlertPresenter : public QObject
{
    Q_OBJECT
public:
    // What runAlert() answers when the alert was aborted or could not be shown.
    static constexpr int kAborted = -1000;

    static KxAlertPresenter &shared();

    // Shows the alert application-modal, its text as plain text and its
    // first button the default, and answers the index of the chosen button.
    int runAlert(const QString &title, const QString &text, const QStringList &buttons);

    // Runs any dialog modally under the same bookkeeping (presented(),
    // abortModal()) and answers its result code, kAborted when aborted. The
    // dialog is not owned. The main application runs its own dialogs
    // through this too, so one abort reaches whichever dialog is in front.
    int exec(QDialog *dialog);

    // Ends the innermost alert now running with kAborted. Safe from any
    // thread; does nothing when none runs.
    void abortModal();

    bool isRunning() const { return !mRunning.isEmpty(); }

signals:
    void presented(QDialog *dialog);

private:
    QList<QPointer<QDialog>> mRunning;
};
