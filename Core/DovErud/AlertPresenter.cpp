#include "AlertPresenter.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

AlertPresenter &AlertPresenter::shared()
{
    static AlertPresenter *presenter = [] {
        auto *p = new AlertPresenter;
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
    const QStringList titles = alert.buttons.isEmpty() ? QStringList{tr("OK")} : alert.buttons;
    for (const QString &title : titles)
        buttons.append(box.addButton(title, QMessageBox::AcceptRole));
    box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    const int code = exec(&box);
    if (code == kAborted)
        return kAborted;
    const int index = buttons.indexOf(box.clickedButton());
    return index < 0 ? 0 : index;
}

int AlertPresenter::exec(QDialog *dialog)
{
    mRunning.append(dialog);
    QTimer::singleShot(0, dialog, [this, dialog] { emit presented(dialog); });
    const int code = dialog->exec();
    mRunning.removeAll(dialog);
    mRunning.removeAll(nullptr);
    return code;
}

void AlertPresenter::abortModal()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            for (auto it = mRunning.rbegin(); it != mRunning.rend(); ++it) {
                if (*it) {
                    (*it)->done(kAborted);
                    return;
                }
            }
        },
        Qt::QueuedConnection);
}
