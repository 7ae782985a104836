#pragma once

#include "KxFileDropControl.h"

#include <QGroupBox>

// A box that takes dropped files (KxFileDropControl).
class KxBoxWithFileDrop : public KxFileDropControl<QGroupBox>
{
    Q_OBJECT
public:
    explicit KxBoxWithFileDrop(QWidget *parent = nullptr);
    ~KxBoxWithFileDrop() override;
};
