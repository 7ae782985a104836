#include "ViewerMenus.h"

#include "KxArrayExtensions.h"
#include "ManagedObject.h"
#include "ViewerStrings.h"

#include <QAction>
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

void popUpMenuAtButton(QMenu *menu, QWidget *button)
{
    if (!menu || !button)
        return;
    menu->setActiveAction(nullptr);
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

} // namespace ViewerMenus
