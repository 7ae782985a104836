// The main controller's update checker: made once at launch, a child of
// the controller.
#include "KxDovErudController.h"

#include "KxCheckForUpdates.h"

void KxDovErudController::installUpdateCheck()
{
    if (findChild<KxCheckForUpdates *>(QStringLiteral("updateChecker"), Qt::FindDirectChildrenOnly))
        return;
    // Downloads and the store tab join the checker once they exist.
    auto *checker = new KxCheckForUpdates(KxCheckForUpdates::Controller{}, Kx::Bundle(),
                                          KxCheckForUpdates::PeriodicCheck::On, this);
    checker->setObjectName(QStringLiteral("updateChecker"));
}
