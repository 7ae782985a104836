// The current handheld: the three handheld menus, the window title, the
// card drop targets and the split of the install lists.

#include "KxDovErudController.h"

#include "HandheldWindowController.h"
#include "KxDovErudModel.h"
#include "KxTableView.h"
#include "LogWindowController.h"

#include "Folders.h"
#include "KxPathLocator.h"
#include "UserManager.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

// Shows the known handhelds in three menus and fits the window to the current one.
// updateHandheldPopups refills the menus and ends by calling selectCurrentHandheld without an
// index, which lays out the card targets, lists and totals. A click on a handheld passes an index
// instead; selectCurrentHandheld then just lets setCurrentUser store the choice and call
// updateUserManagerNotification. The selection thus lives in the user manager, and the check marks
// merely reflect the name handed to updateHandheldPopups.
QString KxDovErudController::getCurrentUsername() const
{
    UserManager *manager = UserManager::defaultManager();
    const uint32_t id = manager->getCurrentPalmUserID();
    // An ID of 0 means that no user is current. This and a failed lookup both give a null string,
    // which updateHandheldPopups takes as a reason to check no entry.
    if (id == 0)
        return {};
    QString name;
    if (manager->getUserNameByID(id, &name) != 0)
        return {};
    return name;
}

void KxDovErudController::setCurrentUser(int index)
{
    const QList<KxUserProfile> &list = mModel->handhelds();
    if (index >= 0 && index < list.size()) {
        UserManager *manager = UserManager::defaultManager();
        uint32_t id = 0;
        const QString name = list.at(index).name();
        // Preferences are written only if the name resolves to an ID and differs from the current
        // one, so choosing the same handheld again writes nothing.
        if (manager->getIDFromName(name, &id) == 0 && name != getCurrentUsername()) {
            manager->setCurrentPalmUserID(id);
            manager->writePreferences();
        }
    }
    // Called even for an index out of range or an unchanged user.
    updateUserManagerNotification(nullptr);
}

QList<QWidget *> KxDovErudController::cardDropTargets() const
{
    QList<QWidget *> targets;
    for (QLabel *target : mCardDropTargets)
        targets.append(target);
    return targets;
}

void KxDovErudController::updateHandheldPopups(const QString &currentName)
{
    mModel->rebuildFilesToInstallLists();
    mCurrentHandheldMenu->clear();
    // The toolbar menu is created and attached once; later calls only empty and refill it, so the
    // button keeps the same menu.
    if (!mToolbarHandheldMenu) {
        mToolbarHandheldMenu = new QMenu(mWindow);
        if (QAction *handhelds = toolbarAction(QStringLiteral("handhelds"))) {
            handhelds->setMenu(mToolbarHandheldMenu);
            if (auto *button = qobject_cast<QToolButton *>(mToolbar->widgetForAction(handhelds)))
                button->setPopupMode(QToolButton::InstantPopup);
        }
    }
    mToolbarHandheldMenu->clear();

    // The application's own log comes first, followed by the log of each handheld for which the
    // locator returns a path.
    QStringList logFiles{Kx::libraryPath(QStringLiteral("Logs/CorvaneLog.txt"))};
    const QList<KxUserProfile> &list = mModel->handhelds();
    for (int i = 0; i < list.size(); ++i) {
        const QString name = list.at(i).name();
        const bool current = !currentName.isNull() && currentName == name;
        for (QMenu *menu : {mCurrentHandheldMenu, mToolbarHandheldMenu}) {
            QAction *item = menu->addAction(name);
            item->setData(i);
            item->setCheckable(true);
            item->setChecked(current);
            connect(item, &QAction::triggered, this, [this, i] { selectCurrentHandheld(i); });
        }
        const QString log = KxPathLocator::sharedPathLocator()->logFilePathForHandheldWithName(name);
        if (!log.isEmpty())
            logFiles.append(log);
    }
    for (QMenu *menu : {mToolbarHandheldMenu, mCurrentHandheldMenu}) {
        menu->addSeparator();
        connect(menu->addAction(tr("Edit Handhelds...")), &QAction::triggered, this,
                &KxDovErudController::showHandheldsWindow);
    }
    reloadConduitsTable();
    if (mLogWindowController)
        mLogWindowController->userListChanged();
    mLogFilesToGather = logFiles;

    mSmallHandheldPopup->clear();
    int checked = -1;
    // The pop-up is copied from the finished menu, so it has the same order, including the
    // separator and the edit entry. With two handhelds these take places 2 and 3.
    for (QAction *item : mCurrentHandheldMenu->actions()) {
        if (item->isSeparator()) {
            mSmallHandheldPopup->insertSeparator(mSmallHandheldPopup->count());
            continue;
        }
        mSmallHandheldPopup->addItem(item->text(), item->data());
        // The place is taken from the pop-up's own count, as separators occupy places there too.
        // If nothing is checked, checked stays at -1 and the pop-up shows no choice.
        if (item->isChecked() && checked < 0)
            checked = mSmallHandheldPopup->count() - 1;
    }
    mSmallHandheldPopup->setCurrentIndex(checked);
    selectCurrentConduitProfile();
    if (!currentName.isEmpty())
        mWindow->setWindowTitle(tr("Corvane for Palm OS (%1)").arg(currentName));
    buildDockMenu();
    selectCurrentHandheld(std::nullopt);
}

void KxDovErudController::selectCurrentHandheld(std::optional<int> chosenIndex)
{
    UserManager::defaultManager()->readPreferences();
    const int index = chosenIndex ? *chosenIndex : indexOfSelectedHandheld();
    if (index < 0)
        return;
    if (chosenIndex) {
        setCurrentUser(index);
        return;
    }
    if (mWindow->isVisible() || mSmallWindow->isVisible())
        reloadConduitsTable();
    mInternalCardDropTarget->setText(tr("Internal"));
    const int cards = mModel->memoryCardCountOnHandheld(index);
    // There are targets for slots 1 to 3 only. With two cards, slots 1 and 2 are shown and named
    // and slot 3 is hidden; a count outside 0 to 3 leaves the targets as they were.
    if (cards >= 0 && cards <= 3) {
        for (int slot = 1; slot <= 3; ++slot) {
            QLabel *target = mCardDropTargets.at(slot - 1);
            const bool shown = slot <= cards;
            target->setVisible(shown);
            if (shown)
                target->setText(mModel->memoryCardNameForIndex(slot, index));
        }
    }
    // The install area lays its lists out by hand (InstallAreaLayout);
    // showing or hiding the card list is what splits or joins them.
    if (mMemoryCardFileListUI->isVisibleTo(mInstallArea) && cards <= 0)
        mMemoryCardFileListUI->hide();
    else if (!mMemoryCardFileListUI->isVisibleTo(mInstallArea) && cards > 0)
        mMemoryCardFileListUI->show();

    // Must come before the totals, because updateTotalFilesSizeTexts takes the selected card from
    // this pop-up.
    updateMemoryCardPopup();
    reloadInstallTables();
    updateTotalFilesSizeTexts();
}

int KxDovErudController::indexOfSelectedMemoryCard() const
{
    if (!mMemoryCardPopup || mMemoryCardPopup->currentIndex() < 0)
        return mModel && mModel->memoryCardCountOnHandheld(0) > 0 ? 1 : 0;
    // The entry's data holds the card number, counted from 1, which updateMemoryCardPopup stored
    // there; it is not the entry's position.
    return mMemoryCardPopup->currentData().toInt();
}

void KxDovErudController::showHandheldsWindow()
{
    // Created on first use and then kept, so that reopening shows the same window.
    if (!mHandheldWindowController)
        mHandheldWindowController = new HandheldWindowController(this, this);
    mHandheldWindowController->window()->show();
    mHandheldWindowController->window()->raise();
}

void KxDovErudController::showHandheldsWindowForPopup()
{
    showHandheldsWindow();
    // Choosing the edit entry leaves the pop-up standing on it; rebuilding the menus puts it back
    // on the current handheld.
    updateHandheldPopups(getCurrentUsername());
}
