/*
 * Shows modal message boxes on the application's thread and lets code elsewhere end the newest
 * one. runAlert blocks in a nested event loop and keeps its box in mRunning for as long as that
 * loop runs. abortModal posts its work to the presenter's thread, and the box it ends makes
 * runAlert answer kAborted.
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
    static KxAlertPresenter *presenter = [] {
        auto *p = new KxAlertPresenter;
        // The first caller may be on a worker thread; queued calls need the thread that runs the
        // application's event loop.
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
    if (added.isEmpty())
        added.append(box.addButton(QMessageBox::Ok));
    box.setDefaultButton(qobject_cast<QPushButton *>(added.first()));

    // The conduit host has no window of its own: the alert must come up in
    // front of whatever the user is looking at.
    box.show();
    box.raise();
    box.activateWindow();

    mRunning.append(&box);
    // Fires once exec is processing events, so listeners get a box already running.
    QTimer::singleShot(0, &box, [this, &box] { emit presented(&box); });
    const int code = box.exec();
    mRunning.removeAll(&box);
    mRunning.removeAll(nullptr);
    if (code == kAborted)
        return kAborted;
    // The answer is the position in `buttons`: with {"Yes", "No"}, No gives 1. The OK button added
    // for an empty list gives 0.
    const int index = added.indexOf(box.clickedButton());
    return index < 0 ? kAborted : index;
}

void KxAlertPresenter::abortModal()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Newest first, since alerts can nest; one call ends one box, or none when nothing is
            // running.
            for (auto it = mRunning.rbegin(); it != mRunning.rend(); ++it) {
                if (*it) {
                    (*it)->done(kAborted);
                    return;
                }
            }
        },
        Qt::QueuedConnection);
}
