#include "KxViewerController.h"

#include "ISyncSession.h"
#include "KxAlertPresenter.h"
#include "ObjectContext.h"
#include "StoreCoordinator.h"
#include "UserDefaults.h"
#include "ViewerStrings.h"

#include <QApplication>
#include <QWidget>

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
    mScheduledSession.reset();
    // The context's objects go before the coordinator they were read from.
    mContext.reset();
}

void KxViewerController::presentError(const QString &message)
{
    KxAlertPresenter::shared().runAlert(QString(), message, {viewerString(QStringLiteral("OK"))});
}
