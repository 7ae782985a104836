/*
 * Draws a cell's text at mid-height by giving the base delegate a frame that starts lower, with
 * the text aligned to its top.
 */
#include "KxVerticallyCenteredTextCell.h"

#include <QFontMetrics>
#include <QPainter>

QRect KxVerticallyCenteredTextCell::centeredFrame(const QRect &frame, int lineHeight)
{
    // A row 30 high with a line of 16 gives offset 7: the frame starts 7 lower and is 30 - 7 - 1 =
    // 22 high.
    const int offset = lineHeight > 0 ? (frame.height() - lineHeight) / 2 : 0;
    return QRect(frame.x(), frame.y() + offset, frame.width(), frame.height() - offset - 1);
}

int KxVerticallyCenteredTextCell::lineHeight(const QFontMetrics &metrics)
{
    // Ascender minus a negative descender: the two heights added.
    return metrics.ascent() + metrics.descent();
}

void KxVerticallyCenteredTextCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    QStyleOptionViewItem moved(option);
    moved.rect = centeredFrame(option.rect, lineHeight(option.fontMetrics));
    // Top alignment is needed because centring again inside the moved frame would push the text
    // too low.
    moved.displayAlignment = (option.displayAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop;
    QStyledItemDelegate::paint(painter, moved, index);
}
