// The main controller's store downloads and update checker: made once at
// launch, children of the controller.
#include "KxDovErudController.h"

#include "KxCheckForUpdates.h"
#include "KxStoreDownloads.h"

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

void KxDovErudController::installStoreDownloads()
{
    if (findChild<KxStoreDownloads *>(QStringLiteral("storeDownloads"), Qt::FindDirectChildrenOnly))
        return;
    auto *downloads = new KxStoreDownloads(this);
    downloads->setObjectName(QStringLiteral("storeDownloads"));
    downloads->restoreStoreDownloads();
    connect(qApp, &QCoreApplication::aboutToQuit, downloads, &KxStoreDownloads::saveStoreDownloads);
    if (!mWindow)
        return;
    for (QAction *action : mWindow->menuBar()->actions()) {
        if (action->menu() && action->text().remove(QLatin1Char('&')) == tr("Window")) {
            QAction *item = action->menu()->addAction(tr("Store Downloads"));
            item->setObjectName(QStringLiteral("showStoreDownloadsWindow:"));
            connect(item, &QAction::triggered, downloads, &KxStoreDownloads::showStoreDownloadsWindow);
            break;
        }
    }
}

void KxDovErudController::installUpdateCheck()
{
    if (findChild<KxCheckForUpdates *>(QStringLiteral("updateChecker"), Qt::FindDirectChildrenOnly))
        return;
    auto *downloads = findChild<KxStoreDownloads *>(QStringLiteral("storeDownloads"), Qt::FindDirectChildrenOnly);
    KxCheckForUpdates::Controller hooks;
    if (downloads)
        hooks.startDownload = [downloads](const QUrl &url) { downloads->startDownload(url); };
    auto *checker = new KxCheckForUpdates(hooks, Kx::Bundle(), KxCheckForUpdates::PeriodicCheck::On, this);
    checker->setObjectName(QStringLiteral("updateChecker"));
}
