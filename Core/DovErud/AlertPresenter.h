#pragma once

#include "KxAlertPresenter.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QDialog;

// What an alert shows: a title, a message shown as plain text, and its
// buttons, the first being the default.
struct Alert
{
    enum class Style { Informational, Warning, Critical };
    QString title;
    QString text;
    QStringList buttons;
    Style style = Style::Warning;
};

// Runs every modal dialog of the application, alerts included, so there is
// one place where a dialog can be aborted from another thread and where tests
// answer it: presented() is emitted once the dialog is on screen, with the
// dialog, and a test can click its buttons from there. The bookkeeping is the
// conduit framework's presenter, so a conduit's own sheets and alerts in
// this process are aborted and presented the same way.
//
// Main thread only, except abortModal().
class AlertPresenter : public QObject
{
    Q_OBJECT
public:
    // The code runAlert() and exec() answer when the dialog was aborted.
    static constexpr int kAborted = KxAlertPresenter::kAborted;

    static AlertPresenter &shared();

    // Shows the alert application-modal and answers the index of the chosen
    // button, or kAborted.
    int runAlert(const Alert &alert);

    // Runs the dialog modally and answers its result code (kAborted when
    // aborted). The dialog is not owned.
    int exec(QDialog *dialog);

    // Ends the innermost dialog now running with kAborted. Safe from any
    // thread; does nothing when none runs.
    void abortModal();

    bool isRunning() const;

    // Whether anything watches the dialogs shown (a test that answers them).
    bool isWatched() const;

signals:
    void presented(QDialog *dialog);

private:
    AlertPresenter();
};
