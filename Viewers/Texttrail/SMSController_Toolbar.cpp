// The main window's toolbar: its items, their sets, the items the
// controller keeps while they are shown, and their validation.
#include "SMSController.h"

#include "ViewerMenus.h"
#include "ViewerStrings.h"
#include "ViewerToolbar.h"
#include "ViewerToolbarItems.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QToolButton>

namespace {
const QString kSearch = QStringLiteral("Search Toolbar Identifier");
const QString kInfo = QStringLiteral("Info Toolbar Identifier");
const QString kDevices = QStringLiteral("Devices Toolbar Identifier");
const QString kAction = QStringLiteral("Action Toolbar Identifier");
const QString kEmail = QStringLiteral("Email Toolbar Identifier");
const QString kAddress = QStringLiteral("Address Toolbar Identifier");
const QString kAddSender = QStringLiteral("Add Contact Toolbar Identifier");
} // namespace

QStringList SMSController::toolbarDefaultItemIdentifiers()
{
    return {kInfo, kEmail, kAddress, kAddSender, ViewerToolbarItems::flexibleSpaceIdentifier(), kSearch};
}

QStringList SMSController::toolbarAllowedItemIdentifiers()
{
    return QStringList{kEmail, kAddress, kAddSender, kAction, kDevices, kInfo, kSearch}
           + ViewerToolbarItems::standardItemIdentifiers();
}

void SMSController::setupToolbar()
{
    ViewerToolbar::Delegate delegate;
    delegate.defaultItemIdentifiers = toolbarDefaultItemIdentifiers();
    delegate.allowedItemIdentifiers = toolbarAllowedItemIdentifiers();
    delegate.itemForItemIdentifier = [this](const QString &identifier) {
        namespace Items = ViewerToolbarItems;
        if (identifier == kSearch)
            return Items::search(identifier, mSearchString);
        if (identifier == kInfo)
            return Items::info(identifier, isDrawerOpen(), [this] { toggleDetailsDrawer(); });
        if (identifier == kDevices)
            return Items::devices(identifier, mCurrentDeviceName, mDevicesMenu);
        if (identifier == kAction)
            return Items::action(identifier);
        if (identifier == kEmail)
            return Items::email(identifier, [this] { sendEmail(); });
        if (identifier == kAddress)
            return Items::address(identifier, [this] { openContact(); });
        if (identifier == kAddSender)
            return Items::addContact(identifier, [this] { addContact(); });
        return ViewerToolbar::Item();
    };
    delegate.toolbarWillAddItem = [this](const QString &identifier, QAction *action, QWidget *view) {
        if (identifier == kSearch) {
            mActiveSearchItem = action;
            mSearchField = qobject_cast<QLineEdit *>(view);
            connect(mSearchField, &QLineEdit::textChanged, this, [this](const QString &text) {
                if (!mSettingSearchField)
                    setSearchString(text);
            });
        } else if (identifier == kDevices) {
            mDeviceToolbarItem = action;
            mDevicesPopup = qobject_cast<QToolButton *>(view);
        } else if (identifier == kAction) {
            mActionToolbarItem = action;
            mActionButton = qobject_cast<QToolButton *>(view);
            // The gear acts on the press, as a pop-up does.
            connect(mActionButton, &QToolButton::pressed, this, &SMSController::gearButtonAction);
        }
    };
    delegate.toolbarDidRemoveItem = [this](const QString &identifier) {
        if (identifier == kSearch) {
            mActiveSearchItem = nullptr;
            mSearchField = nullptr;
        } else if (identifier == kDevices) {
            mDeviceToolbarItem = nullptr;
            mDevicesPopup = nullptr;
        } else if (identifier == kAction) {
            mActionToolbarItem = nullptr;
            mActionButton = nullptr;
        }
    };
    delegate.validateToolbarItem = [this](const QString &identifier) { return validateToolbarItem(identifier); };
    mToolbar = new ViewerToolbar(mMainWindow.data(), delegate, prefs(), this);
}

bool SMSController::validateToolbarItem(const QString &identifier)
{
    if (identifier == kSearch || identifier == kInfo || identifier == kDevices || identifier == kAction)
        return true;
    if (identifier == kAddress)
        return selectedSenderHasRecord(false);
    if (identifier == kEmail)
        return selectedSenderHasRecord(true);
    if (identifier == kAddSender)
        return selectedSenderLacksRecord();
    return false;
}
