#pragma once

#include "KxSwitchableItemView.h"

#include <QTableWidget>

// A table view that can be switched off as a whole (KxSwitchableItemView).
class KxTableViewWEnable : public KxSwitchableItemView<QTableWidget, QTableWidgetItem>
{
    Q_OBJECT
public:
    explicit KxTableViewWEnable(QWidget *parent = nullptr);
    KxTableViewWEnable(int rows, int columns, QWidget *parent = nullptr);
    ~KxTableViewWEnable() override;
};
