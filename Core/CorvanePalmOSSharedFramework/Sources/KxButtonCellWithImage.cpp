/*
 * Paints the button in two passes once an image is set: the style draws the bevel with the text
 * cleared, then the title and the image are drawn by hand on top. setSecondaryImage() stores the
 * image and schedules the repaint.
 */
#include "KxButtonCellWithImage.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

KxButtonCellWithImage::KxButtonCellWithImage(QWidget *parent) : QPushButton(parent) {}

KxButtonCellWithImage::~KxButtonCellWithImage() = default;

void KxButtonCellWithImage::setSecondaryImage(const QImage &image)
{
    mSecondaryImage = image;
    update();
}

void KxButtonCellWithImage::paintEvent(QPaintEvent *event)
{
    if (mSecondaryImage.isNull()) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString title = option.text;
    // The bevel and the rest without the title, which is drawn moved on to
    // make room for the image.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);

    option.text = title;
    const QRect titleRect = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    // The title moves right by the button's height: with contents at x 4 and width 100 in a button
    // 24 high, it starts at 28 and keeps 76.
    const int shift = rect().height();
    const QRect shiftedTitle(titleRect.x() + shift, rect().y(), titleRect.width() - shift, rect().height());
    painter.drawItemText(shiftedTitle, Qt::AlignLeft | Qt::AlignVCenter, option.palette, isEnabled(), title,
                         QPalette::ButtonText);

    // Contents at y 2 and 20 high put the image at y 6.
    const QRectF imageRect(titleRect.x(), titleRect.y() + (titleRect.height() - kSecondaryImageSize) * 0.5,
                           kSecondaryImageSize, kSecondaryImageSize);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    painter.drawImage(imageRect, mSecondaryImage);
}
