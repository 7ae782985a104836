/*
 * Hands dialogs to the shared KxAlertPresenter and passes its presented signal on as this class's
 * own. runAlert() builds a message box, runs it through exec() and turns the clicked button into
 * an index.
 */
#include "AlertPresenter.h"

#include "KxAlertPresenter.h"

#include <QMetaMethod>
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

AlertPresenter::AlertPresenter()
{
    connect(&KxAlertPresenter::shared(), &KxAlertPresenter::presented, this, &AlertPresenter::presented);
}

AlertPresenter &AlertPresenter::shared()
{
    static AlertPresenter *presenter = [] {
        auto *p = new AlertPresenter;
        // The first caller may be on another thread, through abortModal() for instance. Moving the
        // object gives it the application's thread regardless of who created it.
        if (QCoreApplication::instance())
            p->moveToThread(QCoreApplication::instance()->thread());
        return p;
    }();
    return *presenter;
}

int AlertPresenter::runAlert(const Alert &alert)
{
    QMessageBox box;
    box.setWindowTitle(alert.title);
    box.setText(alert.text);
    // Names of files, conduits and users are composed into the text; never
    // let them be read as markup.
    box.setTextFormat(Qt::PlainText);
    switch (alert.style) {
    case Alert::Style::Informational:
        box.setIcon(QMessageBox::Information);
        break;
    case Alert::Style::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Alert::Style::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    QList<QAbstractButton *> buttons;
    // An alert without titles still gets one button, so buttons.first() below has something to
    // return.
    const QStringList titles = alert.buttons.isEmpty() ? QStringList{tr("OK")} : alert.buttons;
    // The buttons share one role, so the choice is told by position in the list.
    for (const QString &title : titles)
        buttons.append(box.addButton(title, QMessageBox::AcceptRole));
    box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    const int code = exec(&box);
    // Tested before the lookup, because an aborted box may have no clicked button, which would
    // come out as 0.
    if (code == kAborted)
        return kAborted;
    const int index = buttons.indexOf(box.clickedButton());
    return index < 0 ? 0 : index;
}

int AlertPresenter::exec(QDialog *dialog)
{
    return KxAlertPresenter::shared().exec(dialog);
}

void AlertPresenter::abortModal()
{
    KxAlertPresenter::shared().abortModal();
}

bool AlertPresenter::isWatched() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&AlertPresenter::presented));
}

bool AlertPresenter::isRunning() const
{
    return KxAlertPresenter::shared().isRunning();
}
