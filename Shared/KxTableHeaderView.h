#pragma once

#include <QHeaderView>
#include <QPointer>

class QMenu;

// A table header whose clicks can be switched off (off in a new view) and
// that shows a menu of its own on a right click, whatever was clicked.
class KxTableHeaderView : public QHeaderView
{
    Q_OBJECT

public:
    explicit KxTableHeaderView(Qt::Orientation orientation = Qt::Horizontal, QWidget *parent = nullptr);

    bool allowsClicks() const { return allowClicks; }
    void setAllowClicks(bool allow);
    // Not owned: the caller keeps the menu alive.
    void setMenu(QMenu *menu);
    QMenu *menuForEvent(const QContextMenuEvent *event) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    bool allowClicks = false;
    QPointer<QMenu> mMenu;
};
