#pragma once

#include <QObject>

#include <functional>

class QEvent;

// Installed on a viewer's main window: closing it starts the quit sequence
// instead of closing, until `ending` says the quit is under way.
class ViewerCloseWatcher : public QObject
{
public:
    ViewerCloseWatcher(QObject *parent, std::function<bool()> ending, std::function<void()> onClose);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<bool()> mEnding;
    std::function<void()> mOnClose;
};
