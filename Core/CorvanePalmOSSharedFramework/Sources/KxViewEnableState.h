#pragma once

#include <QList>
#include <QModelIndex>
#include <QVariant>

#include <functional>
#include <utility>

class QAbstractItemView;

// What the item views that can be switched off share: switching off greys
// every text column (white 0.5 on white 0.94), switches every cell off,
// disables the scroll bars, takes the view out of the focus chain and
// removes its double-click action; switching on puts all of it back as it
// was. A column is a text column unless one of its cells shows a widget of
// its own (a check box, a pop-up); such columns are only switched. Belongs
// to one view, which it does not own.
class KxViewEnableState
{
public:
    using DoubleAction = std::function<void(const QModelIndex &index)>;
    // Switches the view's own item of a cell on or off.
    using CellSwitch = std::function<void(const QModelIndex &index, bool enabled)>;

    KxViewEnableState(QAbstractItemView *view, CellSwitch switchCell);

    DoubleAction doubleAction() const { return mDoubleAction; }
    void setDoubleAction(DoubleAction action) { mDoubleAction = std::move(action); }
    // Runs the double-click action, when there is one.
    void doubleClicked(const QModelIndex &index) const;

    // Follows the view's enabled state; does nothing when it is unchanged.
    void apply(bool enabled);
    void saveState();

private:
    bool isTextColumn(int column) const;
    void forEachCell(int column, const std::function<void(const QModelIndex &)> &visit) const;

    QAbstractItemView *mView;
    CellSwitch mSwitchCell;
    bool mSwitchedOff = false;
    DoubleAction mDoubleAction;
    DoubleAction doubleActionSelector;
    // One entry per text column in column order, each holding its cells'
    // colours in row order.
    QList<QVariantList> saveTextColors;
    QList<QVariantList> saveBackgroundColors;
    bool saveVerticalScrollerEnabled = false;
    bool saveHorizontalScrollerEnabled = false;
    Qt::FocusPolicy mSavedFocusPolicy = Qt::StrongFocus;
};
