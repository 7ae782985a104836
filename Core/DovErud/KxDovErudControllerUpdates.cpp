// The main controller's store downloads and update checker: made once at
// launch, children of the controller.
#include "KxDovErudController.h"

#include "KxCheckForUpdates.h"
#include "KxStoreDownloads.h"
#include "KxStoreView.h"

#include "Bundle.h"
#include "PreferredLanguages.h"
#include "UserDefaults.h"

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QVBoxLayout>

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
    // The store tab: the store's address, shown with a link to the browser.
    if (QWidget *store = mTabView ? mTabView->findChild<QWidget *>(QStringLiteral("store")) : nullptr) {
        if (auto *layout = qobject_cast<QVBoxLayout *>(store->layout())) {
            auto *view = new KxStoreView(store);
            layout->insertWidget(0, view, 1);
            const QString host = Kx::UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("store host"));
            view->gotoStoreURL(KxStoreView::storeAddress(host, Kx::preferredLanguages()));
        }
    }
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
    setUpdateChecker([checker](bool quiet) { checker->checkForUpdate(quiet); });
}
