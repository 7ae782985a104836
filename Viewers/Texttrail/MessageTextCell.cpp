/*
 * Draws one message of a conversation as an item in a view. paint() gathers the item's roles, the
 * style option and the current search text into a Content, and draw() works from that alone. The
 * painting order matters: background, selection colour, date, picture, then text, each over the
 * one before. Apart from paint(), the functions are static and keep no state, so geometry and
 * highlighting can be worked out without a cell.
 */
#include "MessageTextCell.h"

#include <QPainter>
#include <QTextLayout>

namespace {
constexpr int kInset = 5;
constexpr int kDateOffset = 3;
constexpr int kPictureLeft = 4;
// Equals the picture's left offset plus its width, 4 + 32, so the text starts right where the
// picture ends.
constexpr int kPictureColumn = 36;
constexpr int kEditingBand = 32;
constexpr int kSmallFontSize = 11;
} // namespace

QList<QPair<qsizetype, qsizetype>> MessageTextCell::highlightRanges(const QString &text, const QString &search)
{
    QList<QPair<qsizetype, qsizetype>> ranges;
    // An empty search would match at every position and fill the list with ranges of no length.
    if (search.isEmpty())
        return ranges;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype found = text.indexOf(search, from, Qt::CaseInsensitive);
        if (found < 0)
            break;
        ranges.append({found, search.size()});
        if (found == text.size() - 1)
            break;
        // Moving on by one character keeps overlapping matches: "aa" in "aaaa" is found at 0, 1
        // and 2.
        from = found + 1;
    }
    return ranges;
}

// A 200 by 100 frame at the origin with a date gives a picture at (9, 27) and a text area at (41,
// 24) of 154 by 76. Without a date only the picture moves, up by 3; the text stays below the band.
MessageTextCell::Layout MessageTextCell::layout(const QRect &frame, bool hasDate)
{
    Layout l;
    l.inset = QRect(frame.x() + kInset, frame.y(), frame.width() - 2 * kInset, frame.height());
    l.band = QRect(l.inset.x(), l.inset.y(), l.inset.width(), kBandHeight);
    l.picture = QRect(l.inset.x() + kPictureLeft, l.inset.y() + kBandHeight + (hasDate ? kDateOffset : 0),
                      kPictureSize, kPictureSize);
    const QRect rest(l.inset.x(), l.inset.y() + kBandHeight, l.inset.width(), l.inset.height() - kBandHeight);
    l.text = rest.adjusted(kPictureColumn, 0, 0, 0);
    return l;
}

QImage MessageTextCell::scaledPicture(const QImage &image)
{
    if (image.isNull())
        return image;
    // The aspect ratio is ignored, so a picture that is not square is stretched to fill the
    // square.
    return image.scaled(kPictureSize, kPictureSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QRect MessageTextCell::editingFrame(const QRect &frame)
{
    return frame.adjusted(0, kEditingBand, 0, 0);
}

void MessageTextCell::draw(QPainter *painter, const QRect &frame, const Content &content)
{
    const bool hasDate = !content.dateString.isEmpty();
    const Layout l = layout(frame, hasDate);
    painter->save();
    painter->fillRect(l.inset, content.background);
    // Covers the background completely if the colour is opaque. An invalid colour, the default in
    // Content, leaves the background showing.
    if (content.highlighted && content.highlightColor.isValid())
        painter->fillRect(l.inset, content.highlightColor);

    if (hasDate) {
        QFont dateFont = content.font;
        dateFont.setItalic(true);
        dateFont.setPointSize(kSmallFontSize);
        painter->setFont(dateFont);
        painter->setPen(Qt::darkGray);
        painter->drawText(QRect(l.inset.x(), l.band.y() + kDateOffset, l.inset.width(), kBandHeight - kDateOffset),
                          Qt::AlignHCenter | Qt::AlignTop, content.dateString);
    }
    if (!content.image.isNull()) {
        // This mode paints only where the target already has colour, so it relies on the
        // background fill above. It is set back at once because the text follows.
        painter->setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter->drawImage(l.picture, scaledPicture(content.image));
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    QTextLayout text(content.text, content.font);
    QList<QTextLayout::FormatRange> formats;
    for (const auto &[start, length] : highlightRanges(content.text, content.highlightString)) {
        QTextLayout::FormatRange range;
        range.start = int(start);
        range.length = int(length);
        range.format.setBackground(Qt::white);
        range.format.setForeground(Qt::red);
        formats.append(range);
    }
    text.setFormats(formats);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text.setTextOption(option);
    text.beginLayout();
    qreal y = 0;
    while (true) {
        QTextLine line = text.createLine();
        if (!line.isValid())
            break;
        // The width must be set before height() is read, since the line is only broken and
        // measured at that point.
        line.setLineWidth(l.text.width());
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    text.endLayout();
    painter->setPen(Qt::black);
    // Text taller than the cell is cut off here instead of running into the next row; restore()
    // lifts the clip.
    painter->setClipRect(l.text);
    text.draw(painter, l.text.topLeft(), formats);
    painter->restore();
}

void MessageTextCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Content content;
    content.text = index.data(Qt::DisplayRole).toString();
    content.image = index.data(ImageRole).value<QImage>();
    content.dateString = index.data(DateStringRole).toString();
    content.sent = index.data(SentRole).toBool();
    content.highlightString = mHighlightString;
    const QVariant background = index.data(Qt::BackgroundRole);
    // Without a colour from the model, Content keeps its white default.
    if (background.canConvert<QColor>())
        content.background = background.value<QColor>();
    content.highlighted = option.state & QStyle::State_Selected;
    content.highlightColor = option.palette.highlight().color();
    content.font = option.font;
    draw(painter, option.rect, content);
}
