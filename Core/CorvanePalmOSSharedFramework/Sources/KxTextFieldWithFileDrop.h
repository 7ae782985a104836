#pragma once

#include "KxFileDropControl.h"

#include <QLineEdit>

// A text field that takes dropped files (KxFileDropControl).
class KxTextFieldWithFileDrop : public KxFileDropControl<QLineEdit>
{
    Q_OBJECT
public:
    explicit KxTextFieldWithFileDrop(QWidget *parent = nullptr);
    ~KxTextFieldWithFileDrop() override;
};
