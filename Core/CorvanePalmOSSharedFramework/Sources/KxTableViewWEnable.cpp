/*
 * Forwards the table's constructors to the switchable item view, which does the enabling work.
 */
#include "KxTableViewWEnable.h"

KxTableViewWEnable::KxTableViewWEnable(QWidget *parent) : KxSwitchableItemView(parent) {}

KxTableViewWEnable::KxTableViewWEnable(int rows, int columns, QWidget *parent)
    : KxSwitchableItemView(rows, columns, parent)
{
}

KxTableViewWEnable::~KxTableViewWEnable() = default;
