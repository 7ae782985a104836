// The main window's toolbar: its items, their sets, the items the
// controller keeps while they are shown, and their validation.
#include "CalltrailController.h"

#include "KxToolbarCustomizeDialog.h"
#include "ViewerMenus.h"
#include "ViewerStrings.h"
#include "ViewerToolbar.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QStyle>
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

QString standard(const char *identifier)
{
    return QString::fromLatin1(identifier);
}

QIcon resourceIcon(const QString &name, QStyle::StandardPixmap fallback)
{
    QIcon icon = QIcon::fromTheme(name);
    return icon.isNull() ? QApplication::style()->standardIcon(fallback) : icon;
}
} // namespace

QStringList CalltrailController::toolbarDefaultItemIdentifiers()
{
    return {kFilter, kInfo, kEmail, kAddress, kAddSender,
            standard(KxToolbarCustomizeDialog::kFlexibleSpaceItemIdentifier), kSearch};
}

QStringList CalltrailController::toolbarAllowedItemIdentifiers()
{
    return {kFilter,
            kEmail,
            kAddress,
            kAddSender,
            kAction,
            kDevices,
            kInfo,
            kSearch,
            standard(KxToolbarCustomizeDialog::kFlexibleSpaceItemIdentifier),
            standard(KxToolbarCustomizeDialog::kSpaceItemIdentifier),
            standard(KxToolbarCustomizeDialog::kSeparatorItemIdentifier),
            standard(KxToolbarCustomizeDialog::kCustomizeItemIdentifier)};
}

void CalltrailController::setupToolbar()
{
    ViewerToolbar::Delegate delegate;
    delegate.defaultItemIdentifiers = toolbarDefaultItemIdentifiers();
    delegate.allowedItemIdentifiers = toolbarAllowedItemIdentifiers();
    delegate.itemForItemIdentifier = [this](const QString &identifier) {
        ViewerToolbar::Item item;
        auto texts = [&](const QString &label, const QString &toolTip) {
            item.identifier = identifier;
            item.label = item.paletteLabel = viewerString(label);
            item.toolTip = viewerString(toolTip);
        };
        if (identifier == kSearch) {
            texts(QStringLiteral("Search"), QStringLiteral("Search"));
            item.makeView = [this] {
                auto *field = new QLineEdit;
                field->setObjectName(QStringLiteral("searchField"));
                field->setPlaceholderText(viewerString(QStringLiteral("Search")));
                field->setClearButtonEnabled(true);
                field->setMinimumWidth(80);
                field->setMaximumWidth(150);
                field->setText(mSearchString);
                return field;
            };
        } else if (identifier == kInfo) {
            texts(isDrawerOpen() ? QStringLiteral("Hide Info") : QStringLiteral("Show Info"),
                  isDrawerOpen() ? QStringLiteral("Hide the info drawer") : QStringLiteral("Show the info drawer"));
            item.icon = resourceIcon(QStringLiteral("DetailsDrawer"), QStyle::SP_FileDialogInfoView);
            item.trigger = [this] { toggleDetailsDrawer(); };
        } else if (identifier == kFilter) {
            texts(QStringLiteral("Filter Calls"), QStringLiteral("Filter calls"));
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
        } else if (identifier == kDevices) {
            texts(QStringLiteral("Devices"), QStringLiteral("Devices calls"));
            item.makeView = [this] {
                auto *popup = new QToolButton;
                popup->setObjectName(QStringLiteral("devicesPopup"));
                popup->setPopupMode(QToolButton::InstantPopup);
                popup->setToolButtonStyle(Qt::ToolButtonTextOnly);
                popup->setText(mCurrentDeviceName.isEmpty() ? viewerString(QStringLiteral("All")) : mCurrentDeviceName);
                popup->setMenu(mDevicesMenu);
                popup->setFixedSize(popup->sizeHint().expandedTo(QSize(100, 0)));
                return popup;
            };
        } else if (identifier == kAction) {
            texts(QStringLiteral("Action"), QStringLiteral("Action"));
            item.makeView = [] {
                auto *gear = new QToolButton;
                gear->setObjectName(QStringLiteral("actionButton"));
                gear->setIcon(resourceIcon(QStringLiteral("preferences-system"), QStyle::SP_FileDialogListView));
                gear->setFixedSize(gear->sizeHint());
                return gear;
            };
        } else if (identifier == kEmail) {
            texts(QStringLiteral("Email"), QStringLiteral("Send email"));
            item.icon = ViewerToolbar::mailHandlerIcon();
            item.trigger = [this] { sendEmail(); };
        } else if (identifier == kAddress) {
            texts(QStringLiteral("Open in Address Book"), QStringLiteral("Open in Address Book"));
            item.icon = resourceIcon(QStringLiteral("AddressBook"), QStyle::SP_DirHomeIcon);
            item.trigger = [this] { openContact(); };
        } else if (identifier == kAddSender) {
            texts(QStringLiteral("Add Contact"), QStringLiteral("Add Contact"));
            item.icon = resourceIcon(QStringLiteral("AddSender"), QStyle::SP_FileDialogNewFolder);
            item.trigger = [this] { addContact(); };
        }
        return item;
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
