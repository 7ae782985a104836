/*
 * Paints a category row from left to right and measures its parts. paint() lets the style draw the
 * background, then narrows one rectangle step by step: the icon takes its left end, the count
 * badge its right end, and the title is cut to what remains. The data comes through the roles of
 * CategoriesController. The editor is placed by a separate calculation, so a change to the icon's
 * size or gap has to be made in both places.
 */
#include "CategoryCell.h"

#include "CategoriesController.h"
#include "KxCoreGraphics.h"

#include <QApplication>
#include <QHash>
#include <QIcon>
#include <QPainter>

namespace {

constexpr int kIconGap = 5;
constexpr int kEditorGap = 3;
constexpr int kBadgeGap = 3;

QIcon iconNamed(const QString &name)
{
    // Standard icons stand in for the bundle's pictures of the four kinds.
    if (name == QLatin1String("library_icon"))
        return QApplication::style()->standardIcon(QStyle::SP_DirHomeIcon);
    if (name == QLatin1String("unfiled_icon"))
        return QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    if (name == QLatin1String("smart_folder_icon"))
        return QApplication::style()->standardIcon(QStyle::SP_FileDialogContentsView);
    // Any other name, an empty one included, gets the closed folder.
    return QApplication::style()->standardIcon(QStyle::SP_DirClosedIcon);
}

} // namespace

QColor CategoryCell::badgeColor()
{
    return KxCoreGraphics::colorWithRed(145, 171, 197, 1.0);
}

int CategoryCell::badgeWidth(const QFontMetrics &metrics, int count, int available)
{
    const int zero = metrics.horizontalAdvance(QLatin1Char('0'));
    const int text = metrics.horizontalAdvance(QString::number(count));
    // With digits 7 pixels wide, the count 5 needs 21 and is raised to the minimum of 28, while
    // 123 gets 14 + 21 = 35.
    const int width = std::max(4 * zero, 2 * zero + text);
    // The comparison is strict: a badge exactly as wide as the space counts as not fitting.
    return width < available ? width : 0;
}

QSize CategoryCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The height follows the font actually in use: 13 points give a row of 29 pixels.
    size.setHeight(QFontInfo(option.font).pointSize() + 16);
    return size;
}

void CategoryCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The style would otherwise draw its own text and icon beneath the ones painted below.
    opt.text.clear();
    opt.icon = QIcon();
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    QRect rect = option.rect;
    const int h = rect.height();
    const QIcon icon = iconNamed(index.data(CategoriesController::ImageNameRole).toString());
    if (!icon.isNull()) {
        // The icon's box is a square as high as the row, so in a row 29 high the remaining space
        // starts 34 pixels in.
        icon.paint(painter, QRect(rect.x(), rect.y(), h, h));
        rect.adjust(h + kIconGap, 0, 0, 0);
    }

    const bool highlighted = option.state & QStyle::State_Selected;
    const bool focused = option.state & QStyle::State_HasFocus || (opt.widget && opt.widget->hasFocus());
    const QVariant count = index.data(CategoriesController::CountRole);
    // An invalid count, as from a category that is no longer valid, draws no badge; a count of
    // zero does draw one.
    if (auto graphics = KxCoreGraphics::coreGraphicsWithContext(painter); graphics && count.isValid()) {
        QFont badgeFont = QApplication::font();
        // A font sized in pixels reports -1 points, and the lower bound keeps the size positive as
        // Qt requires.
        badgeFont.setPointSizeF(std::max(1.0, option.font.pointSizeF() - 1));
        const QFontMetrics metrics(badgeFont);
        const int width = badgeWidth(metrics, count.toInt(), rect.width());
        if (width > 0) {
            const int height = std::min(h, metrics.ascent() + metrics.descent() + 4);
            // QRect::right() is one less than the true edge, hence the + 1. For a rectangle from
            // 34 to 200 and a width of 28, the badge starts at 172 and the title keeps 166 - 31 =
            // 135 pixels.
            const QRectF badge(rect.right() + 1 - width, rect.y() + h / 2.0 - height / 2.0, width, height);
            // The colours swap only on a selected row with focus; selection alone keeps the normal
            // badge.
            const bool inverted = highlighted && focused;
            // The saved state confines antialiasing, font and pen to the badge.
            graphics->saveGraphicsState();
            painter->setRenderHint(QPainter::Antialiasing);
            graphics->setFillColor(inverted ? QColor(Qt::white) : badgeColor());
            graphics->fillRoundedRect(badge, height / 2.0, height / 2.0);
            painter->setFont(badgeFont);
            painter->setPen(inverted ? badgeColor() : QColor(Qt::white));
            painter->drawText(badge, Qt::AlignCenter, QString::number(count.toInt()));
            graphics->restoreGraphicsState();
            rect.adjust(0, 0, -(width + kBadgeGap), 0);
        }
    }

    painter->save();
    painter->setFont(option.font);
    painter->setPen(highlighted ? option.palette.color(QPalette::HighlightedText)
                                : option.palette.color(QPalette::Text));
    const QString title = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                         rect.width());
    painter->drawText(rect, Qt::AlignVCenter | Qt::AlignLeft, title);
    painter->restore();
}

void CategoryCell::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                        const QModelIndex &) const
{
    const int icon = option.rect.height();
    // The editor starts two pixels left of the painted title and runs to the row's right edge,
    // over the badge.
    editor->setGeometry(option.rect.adjusted(icon + kEditorGap, 0, 0, 0));
}
