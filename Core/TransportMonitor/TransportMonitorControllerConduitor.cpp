#include "TransportMonitorController.h"

#include "MonitorLog.h"

#include "Clock.h"
#include "Format.h"
#include "LogManager.h"
#include "ProcessExitWatcher.h"
#include "UserManager.h"

#include <QLocale>
#include <QTcpSocket>

bool TransportMonitorController::sessionLinkIsUp() const
{
    if (!mConnected || mPilotLinkPortID == -1)
        return false;
    switch (mCurrentConnection.load()) {
    case kConnectionNetwork:
        return mCurrentCommSocket && mCurrentCommSocket->state() == QAbstractSocket::ConnectedState;
    case kConnectionUSB:
        return mInterface != nullptr;
    case kConnectionBluetooth:
        return bluetoothChannelHeld();
    default:
        return false;
    }
}

void TransportMonitorController::watchConduitor(qint64 pid, const QString &session)
{
    auto *watcher = new Kx::ProcessExitWatcher(static_cast<pid_t>(pid), this);
    if (!watcher->isWatching()) {
        MonitorLog::log(QStringLiteral("cannot watch Conduitor: %1").arg(watcher->errorString()));
        delete watcher;
        return;
    }
    connect(watcher, &Kx::ProcessExitWatcher::exited, this, [this, watcher, session] {
        watcher->deleteLater();
        conduitorEnded(session);
    });
}

void TransportMonitorController::conduitorEnded(const QString &session)
{
    // A Conduitor that ended its sync has closed the session before it left.
    if (session.isEmpty() || session != mSessionIdentity || mPilotLinkPortID == -1)
        return;
    MonitorLog::log(QStringLiteral("Conduitor ended with its session open"));
    const uint32_t userID = mSessionUserID;
    stopSync(kEndOfSyncOther);
    const QString line = Kx::format(QStringLiteral("Sync did not complete successfully %@"),
                                    {QLocale().toString(Kx::currentLocalDateTime(), QLocale::LongFormat)});
    LogManager *log = LogManager::manager();
    UserManager *users = UserManager::defaultManager();
    if (!log || !users)
        return;
    // Conduitor may have added the handheld's user, or made another one
    // current, since this process last read the user list.
    users->readPreferences();
    // The handheld's user when the session got as far as reading it and
    // that user is known here; the current user (0) otherwise.
    QString name;
    const uint32_t target = userID != 0 && users->getUserNameByID(userID, &name) == 0 ? userID : 0;
    log->addEntryToUser(line, target, 0, false);
}
