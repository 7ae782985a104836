#pragma once

#include <QButtonGroup>

class QAbstractButton;

// The two-choice radio group of an assistant's page: id 0 uses the
// conduit, id 1 does not.
class KxYesNoMatrix : public QButtonGroup
{
    Q_OBJECT
public:
    static constexpr int kUseTag = 0;
    static constexpr int kDoNotUseTag = 1;

    // Groups the form's two buttons; the group is a child of `parent`.
    KxYesNoMatrix(QAbstractButton *use, QAbstractButton *doNotUse, QObject *parent);

    void selectCellWithTag(int tag);
    // The checked button's id; -1 while neither is checked.
    int selectedTag() const { return checkedId(); }
    bool isUseSelected() const { return checkedId() == kUseTag; }
    // Enables or disables both buttons.
    void setEnabled(bool enabled);
};
