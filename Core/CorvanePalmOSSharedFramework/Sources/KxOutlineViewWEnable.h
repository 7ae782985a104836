#pragma once

#include "KxSwitchableItemView.h"

#include <QTreeWidget>

// An outline view that can be switched off as a whole
// (KxSwitchableItemView); the saved scroll bar states come back as well.
class KxOutlineViewWEnable : public KxSwitchableItemView<QTreeWidget, QTreeWidgetItem>
{
    Q_OBJECT
public:
    explicit KxOutlineViewWEnable(QWidget *parent = nullptr);
    ~KxOutlineViewWEnable() override;
};
