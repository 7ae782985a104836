#pragma once

#include <QColor>
#include <QStyledItemDelegate>

// Draws a category row: its icon, its title and a rounded badge with its
// note count; edits the title beside the icon.
class CategoryCell : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static QColor badgeColor();
    // The badge's width for a count in a font, or 0 when it does not fit in
    // `available`: never narrower than four zeros.
    static int badgeWidth(const QFontMetrics &metrics, int count, int available);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
};
