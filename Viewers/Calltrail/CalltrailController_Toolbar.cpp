// The main window's toolbar: its items, their sets, the items the
// controller keeps while they are shown, and their validation.
#include "CalltrailController.h"

#include "ViewerMenus.h"
#include "ViewerStrings.h"
#include "ViewerToolbar.h"
#include "ViewerToolbarItems.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QToolButton>

namespace {
const QString kSearch = QStringLiteral("Search Toolbar Identifier");
const QString kInfo = QStringLiteral("Info Toolbar Identifier");
const QString kFilter = QStringLiteral("Filter Toolbar Identifier");
const QString kDevices = QStringLiteral("Devices Toolbar Identifier");
const QString kAction = QStringLiteral("Action Toolbar Identifier");
const QString kEmail = QStringLiteral("Email Toolbar Identifier");
const QString kAddress = QStringLiteral("Address Toolbar Identifier");
const QString kAddSender = QStringLiteral("Add Sender Toolbar Identifier");
} // namespace

QStringList CalltrailController::toolbarDefaultItemIdentifiers()
{
    return {kFilter, kInfo, kEmail, kAddress, kAddSender, ViewerToolbarItems::flexibleSpaceIdentifier(), kSearch};
}

QStringList CalltrailController::toolbarAllowedItemIdentifiers()
{
    return QStringList{kFilter, kEmail, kAddress, kAddSender, kAction, kDevices, kInfo, kSearch}
           + ViewerToolbarItems::standardItemIdentifiers();
}

void CalltrailController::setupToolbar()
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
        if (identifier == kFilter) {
            ViewerToolbar::Item item;
            item.identifier = identifier;
            item.label = item.paletteLabel = viewerString(QStringLiteral("Filter Calls"));
            item.toolTip = viewerString(QStringLiteral("Filter calls"));
            item.makeView = [this] {
                auto *popup = new QComboBox;
                popup->setObjectName(QStringLiteral("filterPopup"));
                popup->addItem(viewerString(QStringLiteral("All Calls")), -1);
                popup->addItem(viewerString(QStringLiteral("Incoming")), 0);
                popup->addItem(viewerString(QStringLiteral("Outgoing")), 1);
                popup->addItem(viewerString(QStringLiteral("Missed")), 2);
                const int index = popup->findData(mFilterType);
                popup->setCurrentIndex(index >= 0 ? index : 0);
                popup->setFixedSize(popup->sizeHint());
                return popup;
            };
            return item;
        }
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
            connect(mSearchField, &QLineEdit::textChanged, this, &CalltrailController::setSearchString);
        } else if (identifier == kFilter) {
            mFilterToolbarItem = action;
            mFilterPopup = qobject_cast<QComboBox *>(view);
            connect(mFilterPopup, &QComboBox::currentIndexChanged, this, [this](int index) {
                if (mFilterPopup && index >= 0)
                    setFilterType(mFilterPopup->itemData(index).toInt());
            });
        } else if (identifier == kDevices) {
            mDeviceToolbarItem = action;
            mDevicesPopup = qobject_cast<QToolButton *>(view);
        } else if (identifier == kAction) {
            mActionToolbarItem = action;
            mActionButton = qobject_cast<QToolButton *>(view);
            // The gear acts on the press, as a pop-up does.
            connect(mActionButton, &QToolButton::pressed, this, &CalltrailController::gearButtonAction);
        }
    };
    delegate.toolbarDidRemoveItem = [this](const QString &identifier) {
        if (identifier == kSearch) {
            mActiveSearchItem = nullptr;
            mSearchField = nullptr;
        } else if (identifier == kFilter) {
            mFilterToolbarItem = nullptr;
            mFilterPopup = nullptr;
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

bool CalltrailController::validateToolbarItem(const QString &identifier)
{
    if (identifier == kSearch || identifier == kInfo || identifier == kDevices || identifier == kAction
        || identifier == kFilter)
        return true;
    const QList<CallMO *> selected = selectedCalls();
    if (identifier == kAddress)
        return exactlyOneWithRecord(false);
    if (identifier == kEmail)
        return exactlyOneWithRecord(true);
    if (identifier == kAddSender)
        return selected.size() == 1 && !selected.first()->addressBookRecord();
    return false;
}
