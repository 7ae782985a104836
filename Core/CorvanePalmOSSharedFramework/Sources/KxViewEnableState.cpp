/*
 * Switches an item view off and on by rewriting its model's colours, so the model must accept
 * setData for the foreground and background roles. Switching off saves the colours, focus policy,
 * scroll bar settings and double-click action before changing them; switching on puts them back.
 * Saved colours are matched purely by position, so saving and restoring rely on the same walk over
 * the cells and the same choice of text columns.
 */
#include "KxViewEnableState.h"

#include <QAbstractItemView>
#include <QBrush>
#include <QColor>
#include <QScrollBar>

#include <utility>

namespace {

QBrush greyedText()
{
    return QBrush(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f));
}

QBrush greyedBackground()
{
    return QBrush(QColor::fromRgbF(0.94f, 0.94f, 0.94f, 1.0f));
}

} // namespace

// The view is used at once for its focus policy, so it must not be null. switchCell may be empty.
KxViewEnableState::KxViewEnableState(QAbstractItemView *view, CellSwitch switchCell)
    : mView(view), mSwitchCell(std::move(switchCell)), mSavedFocusPolicy(view->focusPolicy())
{
}

void KxViewEnableState::doubleClicked(const QModelIndex &index) const
{
    if (mDoubleAction)
        mDoubleAction(index);
}

// Visits a row's cell, then that row's descendants, then the next row. If row 0 has two children,
// they are visited second and third and row 1 fourth. The saved colours depend on this order.
// Children are looked up under column 0, where tree models keep them.
void KxViewEnableState::forEachCell(int column, const std::function<void(const QModelIndex &)> &visit) const
{
    const QAbstractItemModel *model = mView->model();
    if (!model)
        return;
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            visit(model->index(row, column, parent));
            const QModelIndex first = model->index(row, 0, parent);
            if (model->hasChildren(first))
                walk(first);
        }
    };
    walk(QModelIndex());
}

// One cell widget anywhere in the column, nested rows included, is enough to rule it out; a column
// without cells counts as text.
bool KxViewEnableState::isTextColumn(int column) const
{
    bool text = true;
    forEachCell(column, [&](const QModelIndex &index) {
        if (mView->indexWidget(index))
            text = false;
    });
    return text;
}

// Must run before the cells are greyed, or the grey would be saved as their own colour. Widget
// columns get no entry: with text, widget and text columns, the third column is saved at index 1.
void KxViewEnableState::saveState()
{
    saveTextColors.clear();
    saveBackgroundColors.clear();
    const QAbstractItemModel *model = mView->model();
    const int columns = model ? model->columnCount() : 0;
    for (int column = 0; column < columns; ++column) {
        if (!isTextColumn(column))
            continue;
        QVariantList text;
        QVariantList background;
        forEachCell(column, [&](const QModelIndex &index) {
            text.append(index.data(Qt::ForegroundRole));
            background.append(index.data(Qt::BackgroundRole));
        });
        saveTextColors.append(text);
        saveBackgroundColors.append(background);
    }
    // The view may be off already (its state follows the switch), which
    // greys the scroll bars with it: what counts is their own setting.
    saveVerticalScrollerEnabled = !mView->verticalScrollBar()->testAttribute(Qt::WA_ForceDisabled);
    saveHorizontalScrollerEnabled = !mView->horizontalScrollBar()->testAttribute(Qt::WA_ForceDisabled);
}

void KxViewEnableState::apply(bool enabled)
{
    // The two flags are opposites, so they differ exactly when the view is already in the
    // requested state. Without this, switching off twice would save the grey colours.
    if (enabled != mSwitchedOff)
        return;
    QAbstractItemModel *model = mView->model();
    const int columns = model ? model->columnCount() : 0;
    if (!enabled) {
        // The action is moved out rather than copied, so doubleClicked finds nothing to run while
        // the view is off.
        doubleActionSelector = std::exchange(mDoubleAction, DoubleAction());
        saveState();
        // Read before NoFocus is set, otherwise NoFocus would be what switching on restores.
        mSavedFocusPolicy = mView->focusPolicy();
        mView->setFocusPolicy(Qt::NoFocus);
    } else {
        mDoubleAction = std::exchange(doubleActionSelector, DoubleAction());
        mView->setFocusPolicy(mSavedFocusPolicy);
    }
    int textColumn = 0;
    for (int column = 0; column < columns; ++column) {
        const bool text = isTextColumn(column);
        int row = 0;
        forEachCell(column, [&](const QModelIndex &index) {
            if (text) {
                if (!enabled) {
                    model->setData(index, greyedText(), Qt::ForegroundRole);
                    model->setData(index, greyedBackground(), Qt::BackgroundRole);
                } else if (textColumn < saveTextColors.size()) {
                    const QVariantList &savedText = saveTextColors.at(textColumn);
                    const QVariantList &savedBackground = saveBackgroundColors.at(textColumn);
                    // A row beyond those saved gets an empty value, which clears the colour set on
                    // it.
                    model->setData(index, row < savedText.size() ? savedText.at(row) : QVariant(), Qt::ForegroundRole);
                    model->setData(index, row < savedBackground.size() ? savedBackground.at(row) : QVariant(),
                                   Qt::BackgroundRole);
                }
            }
            if (QWidget *widget = mView->indexWidget(index))
                widget->setEnabled(enabled);
            if (mSwitchCell)
                mSwitchCell(index, enabled);
            // Counts visited cells over all levels, not the row within a parent, to match the
            // saved lists.
            ++row;
        });
        // Advances on text columns only, as the entries were added in saveState.
        if (text)
            ++textColumn;
    }
    if (!enabled) {
        mView->verticalScrollBar()->setEnabled(false);
        mView->horizontalScrollBar()->setEnabled(false);
    } else {
        mView->verticalScrollBar()->setEnabled(saveVerticalScrollerEnabled);
        mView->horizontalScrollBar()->setEnabled(saveHorizontalScrollerEnabled);
    }
    mSwitchedOff = !enabled;
    mView->viewport()->update();
}
