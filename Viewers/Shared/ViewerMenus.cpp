#include "ViewerMenus.h"

#include "KxArrayExtensions.h"
#include "ManagedObject.h"
#include "UndoCommands.h"
#include "ViewerStrings.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>

#include <algorithm>

namespace ViewerMenus {

QStringList deviceNames(const QList<Kx::ManagedObject *> &objects)
{
    QStringList names;
    for (const Kx::ManagedObject *object : objects) {
        const QVariant device = object->valueForKey(QStringLiteral("device"));
        if (device.isNull())
            continue;
        const QString name = device.toString();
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
    menu->clear();
    QAction *all = menu->addAction(viewerString(QStringLiteral("All")));
    all->setCheckable(true);
    all->setChecked(current.isEmpty());
    QObject::connect(all, &QAction::triggered, menu, [chosen] { chosen(QString()); });
    menu->addSeparator();
    for (const QString &name : names) {
        QAction *item = menu->addAction(name);
        item->setCheckable(true);
        item->setData(name);
        item->setChecked(!current.isEmpty() && name.compare(current, Qt::CaseInsensitive) == 0);
        QObject::connect(item, &QAction::triggered, menu, [chosen, name] { chosen(name); });
    }
}

bool menuHasDevice(const QMenu *menu, const QString &title)
{
    if (!menu)
        return false;
    const auto actions = menu->actions();
    return std::any_of(actions.begin(), actions.end(),
                       [&](const QAction *a) { return !a->data().isNull() && a->text() == title; });
}

void fillActionMenu(QMenu *menu, const QList<ActionEntry> &entries)
{
    menu->clear();
    for (const ActionEntry &entry : entries) {
        QAction *item = menu->addAction(entry.title);
        item->setObjectName(entry.title);
        QObject::connect(item, &QAction::triggered, menu, entry.action);
    }
}

QAction *addCommand(QMenu *menu, QObject *receiver, const QString &title, const char *selector,
                    std::function<void()> action, const QKeySequence &key)
{
    QAction *item = menu->addAction(viewerString(title));
    item->setObjectName(QString::fromLatin1(selector));
    item->setShortcut(key);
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
    for (QMenu *menu : menus)
        QObject::connect(menu, &QMenu::aboutToShow, receiver, [menu, validate] {
            for (QAction *item : menu->actions())
                if (!item->objectName().isEmpty())
                    item->setEnabled(validate(item));
        });
    for (QMenu *menu : menus)
        window->addActions(menu->actions());
}

void popUpMenuAtButton(QMenu *menu, QWidget *button)
{
    if (!menu || !button)
        return;
    menu->setActiveAction(nullptr);
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

} // namespace ViewerMenus
