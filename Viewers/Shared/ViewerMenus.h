#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QKeySequence;
class QMenu;
class QObject;
class QUndoStack;
class QWidget;
namespace Kx {
class ManagedObject;
}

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

struct ActionEntry {
    QString title;
    std::function<void()> action;
};
void fillActionMenu(QMenu *menu, const QList<ActionEntry> &entries);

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

// Pops the menu up over the button.
void popUpMenuAtButton(QMenu *menu, QWidget *button);

} // namespace ViewerMenus
