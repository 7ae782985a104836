// Which menu items are enabled when, the titles that follow the window's
// state, and the window-level commands.

#include "KxDovErudController.h"

#include "AlertPresenter.h"
#include "KxTableView.h"
#include "LogWindowController.h"

#include "Bundle.h"
#include "UserDefaults.h"

#include <QApplication>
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

bool KxDovErudController::validateMenuItem(QAction *item)
{
    const QString action = item->objectName();
    QWidget *key = QApplication::activeWindow();
    const QString tab = mTabView->currentWidget() ? mTabView->currentWidget()->objectName() : QString();
    const bool mainVisible = mWindow->isVisible();
    const bool logIsKey = mLogWindowController && key == mLogWindowController->window();
    if (action == QLatin1String("printAction:"))
        return logIsKey || (mainVisible && tab == QLatin1String("store"));
    if (action == QLatin1String("closeAction:"))
        return key && key != mWindow && key != mSmallWindow;
    if (action == QLatin1String("showInfoAction:")) {
        item->setText(mInfoDrawer->isVisible() ? tr("Hide Info") : tr("Show Info"));
        return mainVisible && tab != QLatin1String("store");
    }
    if (action == QLatin1String("checkForConduitConflicts:"))
        return !Kx::UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("Allow Conduit Conflicts"));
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
        return key == mWindow;
    if (action == QLatin1String("showSetupAssistants:"))
        return !(mSetupWindowRunning && mSetupWindowRunning());
    return true;
}

void KxDovErudController::printAction()
{
    if (mLogWindowController && QApplication::activeWindow() == mLogWindowController->window()) {
        mLogWindowController->printLog();
        return;
    }
    // The store page prints itself once the store exists.
}

void KxDovErudController::closeAction()
{
    QWidget *key = QApplication::activeWindow();
    if (key && key == mSmallWindow)
        quitApplication();
    if (key)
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
    const QString folder = bundle.isEmpty() ? QCoreApplication::applicationDirPath() : QFileInfo(bundle).absolutePath();
    return folder + tr("/Documentation/English/Corvane for Palm OS User's Guide.pdf");
}

bool KxDovErudController::userGuideExistsInCorrectLanguage() const
{
    return QFileInfo::exists(userGuidePath());
}

void KxDovErudController::openUserGuide()
{
    if (!userGuideExistsInCorrectLanguage()) {
        AlertPresenter::shared().runAlert(
            {QStringLiteral("Corvane for Palm OS"),
             tr("The \"Corvane User's Guide\" could not be located. Re-install Corvane to correct this problem."),
             {tr("OK")},
             Alert::Style::Warning});
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(userGuidePath()));
}
