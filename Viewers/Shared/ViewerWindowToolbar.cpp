/*
 * Joins a viewer window to its toolbar. install() wraps the window's own delegate in one that adds
 * the shared items, so the toolbar's requests for items and its notices pass through here. As
 * items come and go, willAddItem and didRemoveItem keep the pointers behind the accessors in step,
 * and the former connects the search field and the gear to the window.
 */
#include "ViewerWindowToolbar.h"

#include "ViewerStrings.h"
#include "ViewerToolbarItems.h"
#include "ViewerWindow.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QToolButton>

QString ViewerWindowToolbar::searchIdentifier()
{
    return QStringLiteral("Search Toolbar Identifier");
}

QString ViewerWindowToolbar::infoIdentifier()
{
    return QStringLiteral("Info Toolbar Identifier");
}

QString ViewerWindowToolbar::devicesIdentifier()
{
    return QStringLiteral("Devices Toolbar Identifier");
}

QString ViewerWindowToolbar::actionIdentifier()
{
    return QStringLiteral("Action Toolbar Identifier");
}

QString ViewerWindowToolbar::emailIdentifier()
{
    return QStringLiteral("Email Toolbar Identifier");
}

QString ViewerWindowToolbar::addressIdentifier()
{
    return QStringLiteral("Address Toolbar Identifier");
}

QStringList ViewerWindowToolbar::defaultItemIdentifiers(const QString &addContactIdentifier)
{
    return {infoIdentifier(),
            emailIdentifier(),
            addressIdentifier(),
            addContactIdentifier,
            ViewerToolbarItems::flexibleSpaceIdentifier(),
            searchIdentifier()};
}

QStringList ViewerWindowToolbar::allowedItemIdentifiers(const QString &addContactIdentifier)
{
    return QStringList{emailIdentifier(),  addressIdentifier(), addContactIdentifier, actionIdentifier(),
                       devicesIdentifier(), infoIdentifier(),    searchIdentifier()}
           + ViewerToolbarItems::standardItemIdentifiers();
}

ViewerWindowToolbar::ViewerWindowToolbar(ViewerWindow &window, QObject *receiver, QString addContactIdentifier)
    : mWindow(window), mReceiver(receiver), mAddContact(std::move(addContactIdentifier))
{
}

ViewerToolbar *ViewerWindowToolbar::install(QMainWindow *mainWindow, ViewerToolbar::Delegate own,
                                            Kx::UserDefaults &defaults)
{
    ViewerToolbar::Delegate delegate;
    delegate.defaultItemIdentifiers = own.defaultItemIdentifiers;
    delegate.allowedItemIdentifiers = own.allowedItemIdentifiers;
    // The lambdas capture this object, so it must stay at its address and alive while the toolbar
    // can still call them.
    delegate.itemForItemIdentifier = [this, ownItem = own.itemForItemIdentifier](const QString &identifier) {
        if (ownItem) {
            // A window's own item wins even under a shared identifier. An empty one falls through
            // to the shared items, and if those do not know the identifier either, the toolbar
            // skips it.
            ViewerToolbar::Item item = ownItem(identifier);
            if (!item.identifier.isEmpty())
                return item;
        }
        return itemForIdentifier(identifier);
    };
    delegate.toolbarWillAddItem = [this, ownWillAdd = own.toolbarWillAddItem](const QString &identifier,
                                                                             QAction *item, QWidget *view) {
        // The shared part comes first, so searchField() and the other accessors already answer
        // when the window's own callback runs.
        willAddItem(identifier, item, view);
        if (ownWillAdd)
            ownWillAdd(identifier, item, view);
    };
    delegate.toolbarDidRemoveItem = [this, ownDidRemove = own.toolbarDidRemoveItem](const QString &identifier) {
        didRemoveItem(identifier);
        if (ownDidRemove)
            ownDidRemove(identifier);
    };
    // Only the window's own validator decides: isAlwaysEnabled is not consulted here, and without
    // a validator the toolbar enables the items.
    delegate.validateToolbarItem = own.validateToolbarItem;
    // The constructor builds the items, so willAddItem has already run for the initial ones when
    // install() returns, while the window does not yet have the pointer.
    return new ViewerToolbar(mainWindow, std::move(delegate), defaults, mReceiver);
}

bool ViewerWindowToolbar::isAlwaysEnabled(const QString &identifier)
{
    return identifier == searchIdentifier() || identifier == infoIdentifier() || identifier == devicesIdentifier()
           || identifier == actionIdentifier();
}

void ViewerWindowToolbar::showDrawerState(QAction *info, bool drawerOpen)
{
    info->setText(viewerString(drawerOpen ? QStringLiteral("Hide Info") : QStringLiteral("Show Info")));
    // The toolbar gave the action an icon text of its own when building it, so setText alone would
    // leave the old label on the button.
    info->setIconText(info->text());
    info->setToolTip(
        viewerString(drawerOpen ? QStringLiteral("Hide the info drawer") : QStringLiteral("Show the info drawer")));
}

ViewerToolbar::Item ViewerWindowToolbar::itemForIdentifier(const QString &identifier) const
{
    namespace Items = ViewerToolbarItems;
    // The triggers below capture the window rather than this object, so a press depends on the
    // window being alive.
    ViewerWindow &window = mWindow;
    if (identifier == searchIdentifier())
        return Items::search(identifier, window.searchString());
    if (identifier == infoIdentifier())
        return Items::info(identifier, window.isDrawerOpen(), [&window] { window.toggleDetailsDrawer(); });
    if (identifier == devicesIdentifier())
        return Items::devices(identifier, window.currentDeviceName(), window.devicesMenu());
    if (identifier == actionIdentifier())
        return Items::action(identifier);
    if (identifier == emailIdentifier())
        return Items::email(identifier, [&window] { window.sendEmail(); });
    if (identifier == addressIdentifier())
        return Items::address(identifier, [&window] { window.openContact(); });
    if (identifier == mAddContact)
        return Items::addContact(identifier, [&window] { window.addContact(); });
    return ViewerToolbar::Item();
}

void ViewerWindowToolbar::willAddItem(const QString &identifier, QAction *item, QWidget *view)
{
    if (identifier == searchIdentifier()) {
        mSearchItem = item;
        // A window's own item under this identifier must also supply a QLineEdit, since another
        // kind of view makes the cast null and leaves nothing to connect.
        mSearchField = qobject_cast<QLineEdit *>(view);
        // The connection ends when the field or the receiver is destroyed, so a field made afresh
        // needs its own connection and the old one does not linger.
        QObject::connect(mSearchField, &QLineEdit::textChanged, mReceiver,
                         [this](const QString &text) { mWindow.setSearchString(text); });
    } else if (identifier == devicesIdentifier()) {
        mDeviceItem = item;
        mDevicesPopup = qobject_cast<QToolButton *>(view);
    } else if (identifier == actionIdentifier()) {
        mActionItem = item;
        mActionButton = qobject_cast<QToolButton *>(view);
        // The gear acts on the press, as a pop-up does.
        QObject::connect(mActionButton, &QToolButton::pressed, mReceiver, [this] { mWindow.gearButtonAction(); });
    }
}

// The toolbar calls this before it deletes the action, so the QPointers have not yet become null
// by themselves. Clearing them here lets the accessors answer null by the time the window's own
// callback runs.
void ViewerWindowToolbar::didRemoveItem(const QString &identifier)
{
    if (identifier == searchIdentifier()) {
        mSearchItem = nullptr;
        mSearchField = nullptr;
    } else if (identifier == devicesIdentifier()) {
        mDeviceItem = nullptr;
        mDevicesPopup = nullptr;
    } else if (identifier == actionIdentifier()) {
        mActionItem = nullptr;
        mActionButton = nullptr;
    }
}
