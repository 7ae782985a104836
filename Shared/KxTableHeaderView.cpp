/*
 * Filters the mouse before it reaches QHeaderView: with clicks off, press, release, double click
 * and move are ignored, which lets Qt offer them to the parent widget. The context menu takes its
 * own path and does not depend on that switch.
 */
#include "KxTableHeaderView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

KxTableHeaderView::KxTableHeaderView(Qt::Orientation orientation, QWidget *parent) : QHeaderView(orientation, parent)
{
    // QHeaderView sections are not clickable by default, so without this setAllowClicks(true)
    // would not bring sectionClicked signals.
    setSectionsClickable(true);
}

void KxTableHeaderView::setAllowClicks(bool allow)
{
    allowClicks = allow;
}

void KxTableHeaderView::setMenu(QMenu *menu)
{
    mMenu = menu;
}

QMenu *KxTableHeaderView::menuForEvent(const QContextMenuEvent *) const
{
    return mMenu.data();
}

// With clicks off the header lets every mouse button go by, as if nothing
// were under the pointer.
void KxTableHeaderView::mousePressEvent(QMouseEvent *event)
{
    if (allowClicks)
        QHeaderView::mousePressEvent(event);
    else
        event->ignore();
}

void KxTableHeaderView::mouseReleaseEvent(QMouseEvent *event)
{
    if (allowClicks)
        QHeaderView::mouseReleaseEvent(event);
    else
        event->ignore();
}

void KxTableHeaderView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (allowClicks)
        QHeaderView::mouseDoubleClickEvent(event);
    else
        event->ignore();
}

void KxTableHeaderView::mouseMoveEvent(QMouseEvent *event)
{
    if (allowClicks)
        QHeaderView::mouseMoveEvent(event);
    else
        event->ignore();
}

void KxTableHeaderView::contextMenuEvent(QContextMenuEvent *event)
{
    // The QPointer turns null when the menu is deleted, and the event then gets the standard
    // handling.
    if (QMenu *menu = menuForEvent(event)) {
        menu->popup(event->globalPos());
        event->accept();
        return;
    }
    QHeaderView::contextMenuEvent(event);
}
