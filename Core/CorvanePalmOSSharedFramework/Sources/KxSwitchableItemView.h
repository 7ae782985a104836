#pragma once

#include "KxViewEnableState.h"

#include <QAbstractItemView>
#include <QEvent>

#include <memory>
#include <utility>

// An item widget view (QTableWidget, QTreeWidget) that can be switched off
// as a whole (setEnabled, or a parent being switched off): see
// KxViewEnableState for what changes and comes back. Its double-click
// action is a function rather than a connection so that it can be held
// back while the view is off.
template <typename Base, typename Item>
class KxSwitchableItemView : public Base
{
public:
    template <typename... Arguments>
    explicit KxSwitchableItemView(Arguments &&...arguments)
        : Base(std::forward<Arguments>(arguments)...),
          mState(std::make_unique<KxViewEnableState>(this, [this](const QModelIndex &index, bool enabled) {
              if (Item *cell = this->itemFromIndex(index))
                  cell->setFlags(enabled ? cell->flags() | Qt::ItemIsEnabled : cell->flags() & ~Qt::ItemIsEnabled);
          }))
    {
        QObject::connect(this, &QAbstractItemView::doubleClicked, this,
                         [this](const QModelIndex &index) { mState->doubleClicked(index); });
    }

    KxViewEnableState::DoubleAction doubleAction() const { return mState->doubleAction(); }
    void setDoubleAction(KxViewEnableState::DoubleAction action) { mState->setDoubleAction(std::move(action)); }

protected:
    void changeEvent(QEvent *event) override
    {
        Base::changeEvent(event);
        if (event->type() == QEvent::EnabledChange)
            mState->apply(this->isEnabled());
    }

private:
    const std::unique_ptr<KxViewEnableState> mState;
};
