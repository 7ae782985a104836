#pragma once

#include "ViewerToolbar.h"

#include <QPointer>
#include <QString>
#include <QStringList>

class QAction;
class QLineEdit;
class QMainWindow;
class QObject;
class QToolButton;
class QWidget;
class ViewerWindow;

namespace Kx {
class UserDefaults;
}

// The toolbar items both viewer windows have — search, info, devices,
// gear, email, address and add contact — and the ones of them the window
// keeps while they are shown. A window adds its own items through the
// delegate it hands to install(); they are asked first.
class ViewerWindowToolbar
{
public:
    static QString searchIdentifier();
    static QString infoIdentifier();
    static QString devicesIdentifier();
    static QString actionIdentifier();
    static QString emailIdentifier();
    static QString addressIdentifier();

    // `addContactIdentifier` is the window's own name of the add-contact
    // item, kept in the user's toolbar choice. `receiver` (the window's
    // controller) hears the search field and the gear.
    ViewerWindowToolbar(ViewerWindow &window, QObject *receiver, QString addContactIdentifier);

    // The shared items a window shows at first, and all it may show (the
    // standard items last), with its own add-contact identifier.
    static QStringList defaultItemIdentifiers(const QString &addContactIdentifier);
    static QStringList allowedItemIdentifiers(const QString &addContactIdentifier);

    QString addContactIdentifier() const { return mAddContact; }
    // The item sets of `own`, the window's items, stand as given.
    ViewerToolbar *install(QMainWindow *mainWindow, ViewerToolbar::Delegate own, Kx::UserDefaults &defaults);
    // The shared items that are always enabled: search, info, devices, gear.
    static bool isAlwaysEnabled(const QString &identifier);
    // The info item's label and tip follow the drawer.
    static void showDrawerState(QAction *info, bool drawerOpen);

    // Null while the item is not in the toolbar.
    QAction *searchItem() const { return mSearchItem; }
    QLineEdit *searchField() const { return mSearchField; }
    QAction *deviceItem() const { return mDeviceItem; }
    QToolButton *devicesPopup() const { return mDevicesPopup; }
    QAction *actionItem() const { return mActionItem; }
    QToolButton *actionButton() const { return mActionButton; }

private:
    ViewerToolbar::Item itemForIdentifier(const QString &identifier) const;
    void willAddItem(const QString &identifier, QAction *item, QWidget *view);
    void didRemoveItem(const QString &identifier);

    ViewerWindow &mWindow;
    QObject *mReceiver;
    QString mAddContact;
    QPointer<QAction> mSearchItem;
    QPointer<QLineEdit> mSearchField;
    QPointer<QAction> mDeviceItem;
    QPointer<QToolButton> mDevicesPopup;
    QPointer<QAction> mActionItem;
    QPointer<QToolButton> mActionButton;
};
