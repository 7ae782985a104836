#pragma once

#include <QAction>
#include <QString>

// A toolbar item that carries the name of its validation command, asked
// whenever the toolbar is validated.
class KxToolbarItem : public QAction
{
    Q_OBJECT
public:
    KxToolbarItem(QString identifier, QObject *parent) : QAction(parent), mIdentifier(std::move(identifier)) {}

    QString itemIdentifier() const { return mIdentifier; }
    QString menuEnableAction() const { return mMenuEnableAction; }
    void setMenuEnableAction(const QString &name) { mMenuEnableAction = name; }
    QString actionName() const { return mActionName; }
    void setActionName(const QString &name) { mActionName = name; }

private:
    QString mIdentifier;
    QString mMenuEnableAction;
    QString mActionName;
};
