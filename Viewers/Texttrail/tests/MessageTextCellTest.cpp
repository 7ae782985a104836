// The message cell drawn offscreen.
#include "MessageTextCell.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

TEST(MessageTextCellTest, overlappingOccurrencesAreHighlighted)
{
    using Ranges = QList<QPair<qsizetype, qsizetype>>;
    // Each pair is start and length. The second match starts at 1, inside the first, so the search
    // must move on by one character and not by the length of the match.
    EXPECT_EQ(MessageTextCell::highlightRanges("aaa", "aa"), (Ranges{{0, 2}, {1, 2}}));
    // Case is ignored, and the second word starts at 6, after the space.
    EXPECT_EQ(MessageTextCell::highlightRanges("Hello hello", "HELLO"), (Ranges{{0, 5}, {6, 5}}));
    // Matches that touch stay separate ranges and are not merged.
    EXPECT_EQ(MessageTextCell::highlightRanges("aa", "a"), (Ranges{{0, 1}, {1, 1}}));
    EXPECT_TRUE(MessageTextCell::highlightRanges("abc", "").isEmpty());
}

TEST(MessageTextCellTest, layoutAndDrawing)
{
    const QRect frame(0, 0, 200, 80);
    const MessageTextCell::Layout dated = MessageTextCell::layout(frame, true);
    // The block is inset by 5 on the left and right only: 200 - 2 * 5 = 190.
    EXPECT_EQ(dated.inset, QRect(5, 0, 190, 80));
    EXPECT_EQ(dated.picture, QRect(9, 27, 32, 32)) << "4 in from the block, below the 24-point band";
    EXPECT_EQ(MessageTextCell::layout(frame, false).picture.top(), 24);
    // The text begins at 41, just where the picture ends: 9 + 32.
    EXPECT_EQ(dated.text.left(), 5 + 36);
    EXPECT_EQ(dated.text.top(), 24);
    // The top moves down by 32 and the height shrinks by the same amount, so the bottom edge stays
    // at 80.
    EXPECT_EQ(MessageTextCell::editingFrame(frame), QRect(0, 32, 200, 48));

    QImage picture(64, 64, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    MessageTextCell::Content content;
    content.text = QStringLiteral("aaa");
    content.highlightString = QStringLiteral("aa");
    content.image = picture;
    content.dateString = QStringLiteral("Today 09:05");
    content.background = QColor(200, 255, 200);
    QFont font;
    font.setPixelSize(20);
    content.font = font;

    QImage canvas(frame.size(), QImage::Format_ARGB32);
    // Black differs from the background, picture and highlight colours, so pixels the cell leaves
    // alone can be recognised.
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    MessageTextCell::draw(&painter, frame, content);
    painter.end();

    EXPECT_EQ(canvas.pixelColor(2, 40), QColor(Qt::black)) << "outside the block";
    EXPECT_EQ(canvas.pixelColor(190, 70), content.background);
    EXPECT_EQ(canvas.pixelColor(9 + 16, 27 + 16), QColor(Qt::blue)) << "the picture";
    // One pixel left of the picture, which starts at x = 9.
    EXPECT_EQ(canvas.pixelColor(8, 40), content.background) << "left of the picture";
    // The highlighted run of text has a white background.
    bool white = false;
    // Scans a short row near the top of the text, because glyphs may cover single pixels; one
    // white pixel is enough.
    for (int x = dated.text.left(); x < dated.text.left() + 40 && !white; ++x)
        white = canvas.pixelColor(x, dated.text.top() + 2) == QColor(Qt::white);
    EXPECT_TRUE(white);
    // Something of the date is drawn in the band.
    bool dateInk = false;
    // Glyph shapes depend on the font, so any pixel in this area that differs from the background
    // counts.
    for (int x = 60; x < 140 && !dateInk; ++x)
        for (int y = 3; y < 24 && !dateInk; ++y)
            dateInk = canvas.pixelColor(x, y) != content.background;
    EXPECT_TRUE(dateInk);
}
