// The main controller's store downloads and update checker: made once at
// launch, children of the controller.
#include "KxDovErudController.h"

#include "DownloadViewController.h"
#include "KxCheckForUpdates.h"
#include "KxStoreDownloads.h"
#include "KxStoreView.h"

#include "Bundle.h"
#include "PreferredLanguages.h"
#include "ServiceURL.h"
#include "UserDefaults.h"

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

// Builds the store downloads first and hangs the rest on them: the store view in its tab, the
// Window menu entry and the update checker's download hook. The downloads and the checker are not
// kept in members but found again by object name, which also makes a second install call do
// nothing. The tabs and menus must exist before installStoreDownloads runs, or the view and the
// menu entry are left out. Store pages are opened through gotoStoreURL, whether the home page or
// an address from the update checker.
void KxDovErudController::installStoreDownloads()
{
    if (storeDownloads())
        return;
    auto *downloads = new KxStoreDownloads(this);
    downloads->setObjectName(QStringLiteral("storeDownloads"));
    downloads->restoreStoreDownloads();
    // Connected before the window is checked, so the downloads are saved on quitting even when
    // there is no window to show them in.
    connect(qApp, &QCoreApplication::aboutToQuit, downloads, &KxStoreDownloads::saveStoreDownloads);
    if (!mWindow)
        return;
    if (QWidget *store = mTabView ? mTabView->findChild<QWidget *>(QStringLiteral("store")) : nullptr) {
        if (auto *layout = qobject_cast<QVBoxLayout *>(store->layout())) {
            auto *view = new KxStoreView(store);
            layout->insertWidget(0, view, 1);
            connect(view, &KxStoreView::downloadRequested, downloads, &KxStoreDownloads::startDownload);
            // Answers true when a download row already has exactly this address. The rows are read
            // at each call, so later downloads count too.
            view->setStoreDownloadFilter([downloads](const QUrl &url) {
                const QList<DownloadViewController *> &rows = downloads->downloadViewControllers();
                return std::any_of(rows.begin(), rows.end(),
                                   [&url](const DownloadViewController *row) { return row->url() == url; });
            });
            // Restored with the store tab in front, the tab was selected
            // before the view existed.
            if (mTabView->currentWidget() == store)
                storeHomeAction();
        }
    }
    for (QAction *action : mWindow->menuBar()->actions()) {
        // The menu is found by its translated title with mnemonic marks removed, so "&Window"
        // matches "Window". buildMenus must use the same title.
        if (action->menu() && action->text().remove(QLatin1Char('&')) == tr("Window")) {
            QAction *item = action->menu()->addAction(tr("Store Downloads"));
            item->setObjectName(QStringLiteral("showStoreDownloadsWindow:"));
            connect(item, &QAction::triggered, downloads, &KxStoreDownloads::showStoreDownloadsWindow);
            break;
        }
    }
}

KxStoreDownloads *KxDovErudController::storeDownloads() const
{
    return findChild<KxStoreDownloads *>(QStringLiteral("storeDownloads"), Qt::FindDirectChildrenOnly);
}

KxStoreView *KxDovErudController::storeView() const
{
    return mTabView ? mTabView->findChild<KxStoreView *>(QStringLiteral("storeView")) : nullptr;
}

void KxDovErudController::storeHomeAction()
{
    KxStoreView *view = storeView();
    if (!view)
        return;
    const QString host = Kx::UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("store host"));
    // The address depends on the stored host and the user's preferred languages, both read anew on
    // each visit home.
    const QUrl home = KxStoreView::storeAddress(host, Kx::preferredLanguages());
    view->setPublicAddress(home);
    gotoStoreURL(home);
}

void KxDovErudController::gotoStoreURL(const QUrl &url)
{
    if (KxStoreView *view = storeView()) {
        // Set only when a view exists to load the page, so a call made before the view is built
        // leaves the flag alone.
        mStoreLoaded = true;
        view->gotoStoreURL(url);
    }
}

void KxDovErudController::installUpdateCheck()
{
    if (findChild<KxCheckForUpdates *>(QStringLiteral("updateChecker"), Qt::FindDirectChildrenOnly))
        return;
    // Looked up once, here: if the downloads are not installed yet, the startDownload hook stays
    // empty for the life of this checker.
    KxStoreDownloads *downloads = storeDownloads();
    KxCheckForUpdates::Controller hooks;
    if (downloads)
        hooks.startDownload = [downloads](const QUrl &url) { downloads->startDownload(url); };
    hooks.gotoStoreURL = [this](const QUrl &url) {
        // The address came from the version list on the update server:
        // only a page of the web, over HTTPS (plain HTTP only on loopback).
        if (Kx::isPrivateWebAddress(url)) {
            // The page is requested before the tab is brought forward, so mStoreLoaded is already
            // set when the tab gets selected.
            gotoStoreURL(url);
            selectTabView(QStringLiteral("store"));
        }
    };
    auto *checker = new KxCheckForUpdates(hooks, Kx::Bundle(), KxCheckForUpdates::PeriodicCheck::On, this);
    checker->setObjectName(QStringLiteral("updateChecker"));
    // The controller's own update command reaches the checker through this function; quiet is
    // passed on unchanged.
    setUpdateChecker([checker](bool quiet) { checker->checkForUpdate(quiet); });
}
