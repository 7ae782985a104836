// Which menu items are enabled when, the titles that follow the window's
// state, and the window-level commands.

#include "KxDovErudController.h"

#include "AlertPresenter.h"
#include "KxStoreView.h"
#include "KxTableView.h"
#include "LogWindowController.h"

#include "AboutBox.h"
#include "Bundle.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDockWidget>
#include <QFileInfo>
#include <QMainWindow>
#include <QPrintDialog>
#include <QPrinter>
#include <QTabWidget>
#include <QToolBar>
#include <QUrl>

#include <memory>

// Items are told apart by their object name, not their title, which may be translated or changed
// here. Besides giving the enabled state, the call rewrites the titles of the info and toolbar
// items, so it has to run before the menu is shown for them to be right.
bool KxDovErudController::validateMenuItem(QAction *item)
{
    const QString action = item->objectName();
    QWidget *key = QApplication::activeWindow();
    // Without a current tab the name is empty and matches none of the tabs below.
    const QString tab = mTabView->currentWidget() ? mTabView->currentWidget()->objectName() : QString();
    const bool mainVisible = mWindow->isVisible();
    // The log window's controller may not exist yet; the log then cannot be the active window.
    const bool logIsKey = mLogWindowController && key == mLogWindowController->window();
    if (action == QLatin1String("addFileToInstallOnHandHeld:"))
        return !mDoingSync && indexOfSelectedHandheld() >= 0;
    if (action == QLatin1String("addFileToInstallOnCard:"))
        return !mDoingSync && mMemoryCardPopup->count() > 0;
    if (action == QLatin1String("printAction:"))
        return logIsKey || (mainVisible && tab == QLatin1String("store"));
    // Off for the main and small windows, and also when none of the application's windows is
    // active and key is null.
    if (action == QLatin1String("closeAction:"))
        return key && key != mWindow && key != mSmallWindow;
    if (action == QLatin1String("showInfoAction:")) {
        // The title names what the next click will do. It is set before the return, so it stays
        // right even while the item is disabled.
        item->setText(mInfoDrawer->isVisible() ? tr("Hide Info") : tr("Show Info"));
        return mainVisible && tab != QLatin1String("store");
    }
    if (action == QLatin1String("checkForConduitConflicts:"))
        return !Kx::UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("Allow Conduit Conflicts"));
    // The conduits tab has a selection of its own, where an index below zero means none. On other
    // tabs a table with a selection is enough.
    if (action == QLatin1String("deleteItem:")) {
        if (tab == QLatin1String("conduits"))
            return selectedConduit() >= 0;
        return tableWithSelection() != nullptr;
    }
    if (action == QLatin1String("hideToolbar:")) {
        item->setText(mToolbar->isVisible() ? tr("Hide Toolbar") : tr("Show Toolbar"));
        return key == mWindow;
    }
    if (action == QLatin1String("customizeToolbar:"))
        return key == mWindow && !mDoingSync;
    if (action == QLatin1String("doZoom:"))
        return !mDoingSync;
    if (action == QLatin1String("checkForUpdateAction:"))
        return !mDoingSync;
    // The callback may be unset, which counts as no assistant running and leaves the item enabled.
    if (action == QLatin1String("showSetupAssistants:"))
        return !(mSetupWindowRunning && mSetupWindowRunning());
    // An item with a name not listed above stays enabled, so a new command that needs a condition
    // must be added here.
    return true;
}

void KxDovErudController::printAction()
{
    // The active log window goes first, even when the store tab is showing behind it.
    if (mLogWindowController && QApplication::activeWindow() == mLogWindowController->window()) {
        mLogWindowController->printLog();
        return;
    }
    KxStoreView *view = storeView();
    // Repeats the conditions of validateMenuItem, so that a call that did not come through the
    // menu cannot print a page that is not showing.
    if (!view || !mWindow->isVisible() || mTabView->currentWidget()->objectName() != QLatin1String("store"))
        return;
    // The printer is shared because the view reports back through a callback. The callback holds
    // its own reference, so the printer lives until the view has let go of the callback, even if
    // this method has long returned.
    auto printer = std::make_shared<QPrinter>();
    printer->setDocName(tr("The Corvane Store"));
    // When set, this callback replaces the print dialog, and a false answer from it cancels the
    // job as closing the dialog would.
    if (mStorePrinterSetup) {
        if (!mStorePrinterSetup(*printer))
            return;
    } else {
        QPrintDialog dialog(printer.get(), mWindow);
        dialog.setWindowModality(Qt::WindowModal);
        if (AlertPresenter::shared().exec(&dialog) != QDialog::Accepted)
            return;
    }
    view->print(printer.get(), [this, printer](bool ok) {
        if (ok)
            return;
        AlertPresenter::shared().runAlert({tr("Corvane for Palm OS"),
                                           tr("The store page could not be printed."),
                                           {tr("OK")},
                                           Alert::Style::Warning});
    });
}

void KxDovErudController::closeAction()
{
    // Closing the main or the small window quits, through windowShouldClose.
    if (QWidget *key = QApplication::activeWindow())
        key->close();
}

void KxDovErudController::showHelp(int tag)
{
    if (tag == 1)
        QApplication::beep();
}

void KxDovErudController::showInfoAction()
{
    mInfoDrawer->setVisible(!mInfoDrawer->isVisible());
}

QString KxDovErudController::userGuidePath() const
{
    const QString bundle = Kx::Bundle::mainBundle().path();
    // absolutePath gives the folder that holds the bundle: for /opt/kit/Corvane.app it is
    // /opt/kit. A program that runs outside a bundle looks beside its own executable instead.
    const QString folder = bundle.isEmpty() ? QCoreApplication::applicationDirPath() : QFileInfo(bundle).absolutePath();
    // The path goes through tr, so a translation can point to the guide in its own language.
    // Whoever translates it must name a file that is really installed.
    return folder + tr("/Documentation/English/Corvane for Palm OS User's Guide.pdf");
}

bool KxDovErudController::userGuideExistsInCorrectLanguage() const
{
    return QFileInfo::exists(userGuidePath());
}

void KxDovErudController::openUserGuide()
{
    // Tested before opening, so that a missing guide and a missing PDF program get different
    // messages with different advice.
    if (!userGuideExistsInCorrectLanguage()) {
        AlertPresenter::shared().runAlert(
            {QStringLiteral("Corvane for Palm OS"),
             tr("The \"Corvane User's Guide\" could not be located. Re-install Corvane to correct this problem."),
             {tr("OK")},
             Alert::Style::Warning});
        return;
    }
    const QUrl guide = QUrl::fromLocalFile(userGuidePath());
    // A set opener takes the place of the desktop's, and its result is judged in the same way.
    const bool opened = mUrlOpener ? mUrlOpener(guide) : QDesktopServices::openUrl(guide);
    if (!opened) {
        AlertPresenter::shared().runAlert(
            {QStringLiteral("Corvane for Palm OS"),
             tr("The \"Corvane User's Guide\" could not be opened. Check that the desktop has a program that "
                "shows PDF documents."),
             {tr("OK")},
             Alert::Style::Warning});
    }
}

void KxDovErudController::showAboutBox()
{
    // The shared instance may be null, and then nothing happens. raise brings the box to the front
    // when it was already open behind another window.
    if (AboutBox *box = AboutBox::sharedInstance()) {
        box->show();
        box->raise();
    }
}
