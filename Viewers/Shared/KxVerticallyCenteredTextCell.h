#pragma once

#include <QRect>
#include <QStyledItemDelegate>

class QFontMetrics;

// A table cell whose text sits in the middle of the row's height.
class KxVerticallyCenteredTextCell : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The frame moved down by half of what the line leaves free and
    // shortened by that plus one; at the top when the line height is not
    // positive.
    static QRect centeredFrame(const QRect &frame, int lineHeight);
    static int lineHeight(const QFontMetrics &metrics);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
