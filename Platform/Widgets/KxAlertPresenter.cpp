/*
 * Runs modal dialogs through one list, mRunning, whose last entry is the innermost. runAlert()
 * builds a message box and passes it to exec(), which lists the dialog, announces it and blocks
 * until it closes. abortModal() posts to the presenter's thread and ends the last live entry.
 */
#include "KxAlertPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

KxAlertPresenter &KxAlertPresenter::shared()
{
    // Never deleted. A first call from a worker thread still leaves the object on the
    // application's thread, where abortModal()'s queued work has to run.
    static KxAlertPresenter *presenter = [] {
        auto *p = new KxAlertPresenter;
        if (QCoreApplication::instance())
            p->moveToThread(QCoreApplication::instance()->thread());
        return p;
    }();
    return *presenter;
}

int KxAlertPresenter::runAlert(const QString &title, const QString &text, const QStringList &buttons)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) ||
        QThread::currentThread() != QCoreApplication::instance()->thread())
        return kAborted;

    QMessageBox box;
    box.setWindowTitle(title);
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    box.setIcon(QMessageBox::Warning);
    box.setWindowModality(Qt::ApplicationModal);
    QList<QAbstractButton *> added;
    for (const QString &button : buttons)
        added.append(box.addButton(button, QMessageBox::AcceptRole));
    // An alert without buttons gets OK, which answers index 0.
    if (added.isEmpty())
        added.append(box.addButton(QMessageBox::Ok));
    box.setDefaultButton(qobject_cast<QPushButton *>(added.first()));

    // The conduit host has no window of its own: the alert must come up in
    // front of whatever the user is looking at.
    box.show();
    box.raise();
    box.activateWindow();

    const int code = exec(&box);
    if (code == kAborted)
        return kAborted;
    // The index comes from the list, as the box's result code does not give a position. No clicked
    // button gives -1 and so kAborted.
    const int index = added.indexOf(box.clickedButton());
    return index < 0 ? kAborted : index;
}

int KxAlertPresenter::exec(QDialog *dialog)
{
    mRunning.append(dialog);
    // Fires from the dialog's own event loop, since exec() below blocks. With the dialog as
    // context, it is dropped if the dialog dies first.
    QTimer::singleShot(0, dialog, [this, dialog] { emit presented(dialog); });
    const int code = dialog->exec();
    mRunning.removeAll(dialog);
    // A dialog destroyed while running has left a null pointer behind.
    mRunning.removeAll(nullptr);
    return code;
}

void KxAlertPresenter::abortModal()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Backwards, so with A open and B opened over it, B ends and A stays.
            for (auto it = mRunning.rbegin(); it != mRunning.rend(); ++it) {
                if (*it) {
                    (*it)->done(kAborted);
                    return;
                }
            }
        },
        Qt::QueuedConnection);
}
