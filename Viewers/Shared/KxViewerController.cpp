/*
 * Sets up and tears down the state both viewers share, and adds two small services: the scripting
 * export command, and a queue of work that waits for the sync at launch. Work handed in before
 * launchSyncDone() is kept in order and run by it; later work runs at once.
 */
#include "KxViewerController.h"

#include "ExportCommand.h"
#include "ISyncClient.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "KxAlertPresenter.h"
#include "ObjectContext.h"
#include "StoreCoordinator.h"
#include "UserDefaults.h"
#include "ViewerStrings.h"

#include <QApplication>
#include <QWidget>

#include <utility>

KxViewerController::KxViewerController(KxViewerTraits traits, QString resourcesPath, Kx::UserDefaults *defaults,
                                       QObject *parent)
    : QObject(parent),
      mTraits(std::move(traits)),
      mResourcesPath(std::move(resourcesPath)),
      mDefaults(defaults ? defaults : &Kx::UserDefaults::standardUserDefaults())
{
}

KxViewerController::~KxViewerController()
{
    // The engine keeps the client, and with it the handler, beyond us.
    if (mAlertHandlerInstalled)
        if (ISyncManager *manager = ISyncManager::sharedManager())
            if (ISyncClient *client = manager->clientWithIdentifier(mTraits.bundleIdentifier))
                client->setSyncAlertHandler({});
    mScheduledSession.reset();
    // The context's objects go before the coordinator they were read from.
    mContext.reset();
}

void KxViewerController::presentError(const QString &message)
{
    KxAlertPresenter::shared().runAlert(QString(), message, {viewerString(QStringLiteral("OK"))});
}

bool KxViewerController::publishExportCommand(const QString &serviceName)
{
    // Made at the first publication and reused by later ones; this object is its parent.
    if (!mExportCommand)
        mExportCommand = new ExportCommand([this](const QString &path, bool selected) { exportToFile(path, selected); },
                                           this);
    return mExportCommand->publish(serviceName);
}

void KxViewerController::afterLaunchSync(std::function<void()> work)
{
    if (mLaunchSyncDone)
        work();
    else
        mAfterLaunchSync.append(std::move(work));
}

void KxViewerController::launchSyncDone()
{
    mLaunchSyncDone = true;
    // The flag is set and the queue emptied before any work runs. Work that calls
    // afterLaunchSync() itself therefore runs its addition at once and can't change the list being
    // walked, and a second call repeats nothing.
    const auto queued = std::exchange(mAfterLaunchSync, {});
    for (const auto &work : queued)
        work();
}
