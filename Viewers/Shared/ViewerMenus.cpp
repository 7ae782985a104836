/*
 * Builds and refreshes a viewer window's menus and keeps the last chosen device in the defaults.
 * Menu-bar commands are tied together by object name: addCommand stores the selector there,
 * validateOnShow hands each named item to a validator as its menu opens, and validateViewCommand
 * picks its answer by that name. The devices menu is rebuilt from the records by
 * updateDevicesMenu, which goes through deviceNames and fillDevicesMenu; one QMenu then serves
 * both the View menu and the pop-up. Add the commands before calling validateOnShow, since it
 * gives the window only the items present at that moment.
 */
#include "ViewerMenus.h"

#include "AboutBox.h"
#include "KxArrayExtensions.h"
#include "ManagedObject.h"
#include "UndoCommands.h"
#include "UserDefaults.h"
#include "ViewerStrings.h"
#include "ViewerToolbar.h"
#include "ViewerWindow.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include <algorithm>

namespace ViewerMenus {

namespace {
// Shared by lastDeviceName and keepLastDeviceName; changing the text would orphan a name already
// stored under it.
const QString kLastDeviceName = QStringLiteral("Last Device Name");
} // namespace

QStringList deviceNames(const QList<Kx::ManagedObject *> &objects)
{
    QStringList names;
    for (const Kx::ManagedObject *object : objects) {
        const QVariant device = object->valueForKey(QStringLiteral("device"));
        if (device.isNull())
            continue;
        const QString name = device.toString();
        // Devices "Zed", "alpha" and "ZED" leave "Zed" and "alpha" here, and the sort below then
        // puts "alpha" first, where a case-sensitive sort would start with "Zed".
        if (!KxArrayExtensions::containsString(names, name))
            names.append(name);
    }
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

void fillDevicesMenu(QMenu *menu, const QStringList &names, const QString &current,
                     const std::function<void(const QString &device)> &chosen)
{
    // The items made by addAction belong to the menu, so clearing deletes them together with their
    // connections, and a refill leaves no old handlers behind.
    menu->clear();
    QAction *all = menu->addAction(viewerString(QStringLiteral("All")));
    all->setCheckable(true);
    all->setChecked(current.isEmpty());
    // The function is captured by copy because the click comes long after this call, when the
    // caller's argument may be gone.
    QObject::connect(all, &QAction::triggered, menu, [chosen] { chosen(QString()); });
    menu->addSeparator();
    for (const QString &name : names) {
        QAction *item = menu->addAction(name);
        item->setCheckable(true);
        // The data marks a device item: "All" and the separator carry none, which is how
        // menuHasDevice tells them apart.
        item->setData(name);
        // An empty `current` ticks "All" alone, and a `current` that is not among the names leaves
        // every item unticked.
        item->setChecked(!current.isEmpty() && name.compare(current, Qt::CaseInsensitive) == 0);
        QObject::connect(item, &QAction::triggered, menu, [chosen, name] { chosen(name); });
    }
}

// A null menu holds no device. The title "All" is found only if a device really bears that name,
// because the fixed item has no data.
bool menuHasDevice(const QMenu *menu, const QString &title)
{
    if (!menu)
        return false;
    const auto actions = menu->actions();
    return std::any_of(actions.begin(), actions.end(),
                       [&](const QAction *a) { return !a->data().isNull() && a->text() == title; });
}

QMenu *newDevicesMenu(QWidget *window)
{
    auto *menu = new QMenu(viewerString(QStringLiteral("Devices")), window);
    menu->setObjectName(QStringLiteral("devicesMenu"));
    return menu;
}

QMenu *newActionMenu(QWidget *window)
{
    auto *menu = new QMenu(window);
    menu->setObjectName(QStringLiteral("actionMenu"));
    return menu;
}

void updateDevicesMenu(QMenu *devicesMenu, const QList<Kx::ManagedObject *> &records, const QString &current,
                       const std::function<void(const QString &device)> &chosen, QMenu *viewMenu,
                       QPointer<QAction> &menuItem, const std::function<QAction *()> &insertBefore,
                       QToolButton *popup)
{
    QList<Kx::ManagedObject *> withDevice;
    // The deleted state is tested first, so no value is read from a deleted record.
    for (Kx::ManagedObject *record : records)
        if (!record->isDeleted() && !record->valueForKey(QStringLiteral("device")).isNull())
            withDevice.append(record);
    const QStringList names = deviceNames(withDevice);
    if (names.isEmpty()) {
        // The item was created with the View menu as its parent, so the parent is the menu to take
        // it out of. Only the item is deleted; the devices menu is not owned by it and can be
        // attached again when a device turns up.
        if (menuItem) {
            if (QMenu *menu = qobject_cast<QMenu *>(menuItem->parent()))
                menu->removeAction(menuItem);
            delete menuItem.data();
        }
        menuItem = nullptr;
        return;
    }
    if (!menuItem) {
        // The position is asked for only when the item has to be made. A null answer puts the item
        // at the end of the menu.
        QAction *before = insertBefore();
        menuItem = new QAction(viewerString(QStringLiteral("Devices")), viewMenu);
        menuItem->setObjectName(QStringLiteral("devicesMenuItem"));
        menuItem->setMenu(devicesMenu);
        viewMenu->insertAction(before, menuItem);
    }
    fillDevicesMenu(devicesMenu, names, current, chosen);
    // The button gets the same menu, not a copy, so its entries and ticks match the View menu's.
    // The button may be null.
    if (popup)
        popup->setMenu(devicesMenu);
}

QString lastDeviceName(const Kx::UserDefaults &defaults)
{
    return defaults.stringForKey(kLastDeviceName);
}

void keepLastDeviceName(Kx::UserDefaults &defaults, const QString &device)
{
    if (device.isEmpty())
        defaults.removeObjectForKey(kLastDeviceName);
    else
        defaults.setObject(device, kLastDeviceName);
}

void fillActionMenu(QMenu *menu, const QList<ActionEntry> &entries)
{
    menu->clear();
    for (const ActionEntry &entry : entries) {
        QAction *item = menu->addAction(entry.title);
        // Here the name is the title as displayed, not a selector as in addCommand, so it changes
        // with the title's language.
        item->setObjectName(entry.title);
        QObject::connect(item, &QAction::triggered, menu, entry.action);
    }
}

// The actions hold the window by reference, so it must outlive any menu filled from these entries.
QList<ActionEntry> contactEntries(ViewerWindow &window)
{
    return {{viewerString(QStringLiteral("Open in Address Book")), [&window] { window.openContact(); }},
            {viewerString(QStringLiteral("Send email")), [&window] { window.sendEmail(); }},
            {viewerString(QStringLiteral("Add Contact")), [&window] { window.addContact(); }}};
}

QAction *addCommand(QMenu *menu, QObject *receiver, const QString &title, const char *selector,
                    std::function<void()> action, const QKeySequence &key)
{
    // The title is translated here, so callers pass the untranslated text.
    QAction *item = menu->addAction(viewerString(title));
    item->setObjectName(QString::fromLatin1(selector));
    item->setShortcut(key);
    // The receiver is the connection's context: once it is destroyed the action no longer runs. An
    // empty key above simply means no shortcut.
    QObject::connect(item, &QAction::triggered, receiver, std::move(action));
    return item;
}

void addUndoRedo(QMenu *edit, QUndoStack *stack)
{
    if (!stack)
        return;
    const Kx::UndoCommands commands =
        Kx::makeUndoCommands(stack, edit, viewerString(QStringLiteral("Undo")), viewerString(QStringLiteral("Redo")));
    edit->addAction(commands.undo);
    edit->addAction(commands.redo);
    edit->addSeparator();
}

void validateOnShow(const QList<QMenu *> &menus, QWidget *window, QObject *receiver,
                    const std::function<bool(QAction *)> &validate)
{
    // The items are listed anew at each opening, so ones added later are validated too. Separators
    // and other unnamed items keep their state.
    for (QMenu *menu : menus)
        QObject::connect(menu, &QMenu::aboutToShow, receiver, [menu, validate] {
            for (QAction *item : menu->actions())
                if (!item->objectName().isEmpty())
                    item->setEnabled(validate(item));
        });
    for (QMenu *menu : menus)
        window->addActions(menu->actions());
}

void addViewCommands(QMenu *view, QObject *receiver, ViewerWindow &window)
{
    addCommand(view, receiver, QStringLiteral("Show Info Drawer"), "toggleDetailsDrawer:",
               [&window] { window.toggleDetailsDrawer(); }, QKeySequence(Qt::CTRL | Qt::Key_I));
    addCommand(view, receiver, QStringLiteral("Hide Toolbar"), "toggleToolbar:", [&window] { window.toggleToolbar(); },
               {});
    // validateViewCommand has no answer for this selector, so the caller's validator must decide
    // on it.
    addCommand(view, receiver, QStringLiteral("Customize Toolbar\u2026"), "runToolbarCustomizationPalette:",
               [&window] {
                   // The toolbar is looked up when the command runs, not when the menu is built,
                   // and may be null.
                   if (ViewerToolbar *toolbar = window.toolbar())
                       toolbar->runCustomizationPalette();
               },
               {});
}

// These commands call the same three window methods as contactEntries, so a change to one set
// usually belongs in the other.
QMenu *addContactMenu(QMenuBar *bar, QObject *receiver, ViewerWindow &window)
{
    QMenu *contact = bar->addMenu(viewerString(QStringLiteral("Contact")));
    addCommand(contact, receiver, QStringLiteral("Open in Address Book"), "openContact:",
               [&window] { window.openContact(); }, {});
    addCommand(contact, receiver, QStringLiteral("Send email"), "sendEmail:", [&window] { window.sendEmail(); }, {});
    addCommand(contact, receiver, QStringLiteral("Add Contact"), "addContact:", [&window] { window.addContact(); },
               {});
    return contact;
}

std::optional<bool> validateViewCommand(QAction *item, ViewerWindow &window, QWidget *mainWindow)
{
    const QString selector = item->objectName();
    // Asking also sets the title, so the text is right only if this runs before the menu is drawn,
    // as it does from aboutToShow.
    if (selector == QLatin1String("toggleDetailsDrawer:")) {
        item->setText(viewerString(window.isDrawerOpen() ? QStringLiteral("Hide Info Drawer")
                                                         : QStringLiteral("Show Info Drawer")));
        return true;
    }
    if (selector == QLatin1String("toggleToolbar:")) {
        const ViewerToolbar *toolbar = window.toolbar();
        // Without a toolbar the title reads "Show Toolbar". The command is enabled only while the
        // main window is the active one.
        const bool shown = toolbar && toolbar->toolbar()->isVisible();
        item->setText(viewerString(shown ? QStringLiteral("Hide Toolbar") : QStringLiteral("Show Toolbar")));
        return QApplication::activeWindow() == mainWindow;
    }
    // No value differs from false: it leaves the decision to the caller instead of disabling the
    // item.
    return std::nullopt;
}

void showAboutBox()
{
    if (AboutBox *box = AboutBox::sharedInstance()) {
        box->show();
        box->raise();
    }
}

void popUpMenuAtButton(QMenu *menu, QWidget *button)
{
    if (!menu || !button)
        return;
    // Drops the highlight that an earlier opening may have left.
    menu->setActiveAction(nullptr);
    // Opens at the button's lower left corner: a button 24 high at screen position (100, 50) gives
    // (100, 74). The call returns at once, without waiting for a choice.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

} // namespace ViewerMenus
