#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPair>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

// One message of the conversation: a block of the sent or received colour,
// the date centred in a band at the top, the correspondent's picture at the
// left and the text with the search text highlighted.
class MessageTextCell : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // Item roles the conversation model answers besides the text.
    enum Role { ImageRole = Qt::UserRole + 1, DateStringRole, SentRole };

    struct Content {
        QString text;
        QImage image;
        QString dateString;
        QString highlightString;
        bool sent = false;
        QColor background = Qt::white;
        bool highlighted = false;
        QColor highlightColor;
        QFont font;
    };
    struct Layout {
        QRect inset;
        QRect band;
        QRect picture;
        QRect text;
    };

    static constexpr int kBandHeight = 24;
    static constexpr int kPictureSize = 32;

    using QStyledItemDelegate::QStyledItemDelegate;

    void setHighlightString(const QString &text) { mHighlightString = text; }
    const QString &highlightString() const { return mHighlightString; }

    // Case-insensitive occurrences, each search starting one character
    // after the previous match began, so overlapping ones count.
    static QList<QPair<qsizetype, qsizetype>> highlightRanges(const QString &text, const QString &search);
    static Layout layout(const QRect &frame, bool hasDate);
    static QImage scaledPicture(const QImage &image);
    // Where the text is edited or selected: the frame less its top band.
    static QRect editingFrame(const QRect &frame);
    static void draw(QPainter *painter, const QRect &frame, const Content &content);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QString mHighlightString;
};
