#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QAction;
class QKeySequence;
class QMenu;
class QMenuBar;
class QObject;
class QToolButton;
class QUndoStack;
class QWidget;
class ViewerWindow;
template <typename T>
class QPointer;
namespace Kx {
class ManagedObject;
class UserDefaults;
} // namespace Kx

// The menus both viewers build the same way: the devices menu (shared by
// the menu bar and the devices pop-up) and the action menu (the gear
// button's, also the table's context menu).
namespace ViewerMenus {

// The distinct "device" names of the objects, compared ignoring case (the
// first spelling met is kept), sorted ignoring case.
QStringList deviceNames(const QList<Kx::ManagedObject *> &objects);

// Empties the menu, then "All" (on when no device is chosen), a separator
// and one item per name (on when it equals `current` ignoring case). Each
// item hands its name (null for "All") to `chosen`.
void fillDevicesMenu(QMenu *menu, const QStringList &names, const QString &current,
                     const std::function<void(const QString &device)> &chosen);
// Whether the menu holds a device item of exactly that title.
bool menuHasDevice(const QMenu *menu, const QString &title);
// The devices menu ("devicesMenu") and the action menu ("actionMenu") of
// the window, empty.
QMenu *newDevicesMenu(QWidget *window);
QMenu *newActionMenu(QWidget *window);
// Fills the devices menu with the devices of the records (deleted ones
// and those without a device left out) and shows it in the View menu
// through `menuItem`, made before `insertBefore()` the first time; with no
// device at all the item goes. The toolbar's pop-up, when shown, opens it.
void updateDevicesMenu(QMenu *devicesMenu, const QList<Kx::ManagedObject *> &records, const QString &current,
                       const std::function<void(const QString &device)> &chosen, QMenu *viewMenu,
                       QPointer<QAction> &menuItem, const std::function<QAction *()> &insertBefore,
                       QToolButton *popup);
// The device the window showed when it last quit ("Last Device Name"), and
// its keeping at quit (none: the key goes).
QString lastDeviceName(const Kx::UserDefaults &defaults);
void keepLastDeviceName(Kx::UserDefaults &defaults, const QString &device);

struct ActionEntry {
    QString title;
    std::function<void()> action;
};
void fillActionMenu(QMenu *menu, const QList<ActionEntry> &entries);
// The action menu's contact entries: open, email, add.
QList<ActionEntry> contactEntries(ViewerWindow &window);

// A menu-bar command titled `title` (translated), named by `selector` (the
// name its validation goes by); `receiver` runs `action`.
QAction *addCommand(QMenu *menu, QObject *receiver, const QString &title, const char *selector,
                    std::function<void()> action, const QKeySequence &key);
// The store's undo and redo, then a separator; nothing without a stack.
void addUndoRedo(QMenu *edit, QUndoStack *stack);
// Each named item of the menus is enabled by `validate` as its menu opens;
// the window takes the items too, so their shortcuts work with the menus
// closed.
void validateOnShow(const QList<QMenu *> &menus, QWidget *window, QObject *receiver,
                    const std::function<bool(QAction *)> &validate);

// The View menu's drawer, toolbar and customise commands.
void addViewCommands(QMenu *view, QObject *receiver, ViewerWindow &window);
// The Contact menu: open, email, add.
QMenu *addContactMenu(QMenuBar *bar, QObject *receiver, ViewerWindow &window);
// The answer for the View menu's drawer and toolbar commands, whose titles
// follow what is shown; none for other items.
std::optional<bool> validateViewCommand(QAction *item, ViewerWindow &window, QWidget *mainWindow);

// The about box, in front.
void showAboutBox();

// Pops the menu up over the button.
void popUpMenuAtButton(QMenu *menu, QWidget *button);

} // namespace ViewerMenus
