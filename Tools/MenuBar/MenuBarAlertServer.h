#pragma once

#include "BusServer.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// Shows, as dialogs, the alerts that programs without a notification
// service able to carry buttons send to the menu-bar item
// (MenuBarAlertProtocol), one at a time, and broadcasts which button was
// chosen. Main thread.
class MenuBarAlertServer : public QObject
{
    Q_OBJECT
public:
    explicit MenuBarAlertServer(QObject *parent = nullptr);
    ~MenuBarAlertServer() override;

    // Serves com.kestrix.corvane.palmos.menubar-%@; false (errorString()
    // says why) when the name is taken or there is no bus.
    bool start();
    QString errorString() const { return mServer.errorString(); }

    // The identifier of the alert on screen, empty when none.
    const QString &currentIdentifier() const { return mCurrent; }

private:
    struct Alert
    {
        QString identifier;
        QString title;
        QString text;
        QStringList buttons;
    };

    QDBusMessage handle(const QDBusMessage &call);
    void showNext();
    void answer(const QString &identifier, int button);

    Kx::BusServer mServer;
    QList<Alert> mQueue;
    QString mCurrent;
    bool mCurrentClosed = false;
    bool mShowing = false;
};
