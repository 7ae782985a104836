/*
 * Shows one picture and replaces it from a drop or a paste. Both routes, and the test made when a
 * drag enters, read the data through imageFromMimeData(), so they agree on what counts as a
 * picture. A usable one goes to setImage(), which repaints and then signals. Painting works out
 * the place anew from the current size, so a resize needs no stored geometry.
 */
#include "KxImageView.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>

namespace {

QImage imageFromMimeData(const QMimeData *data)
{
    if (!data)
        return {};
    // Image data wins over file links, which are not tried even if the conversion yields a null
    // image.
    if (data->hasImage())
        return qvariant_cast<QImage>(data->imageData());
    // The first local file that decodes is taken; others are passed over.
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            if (QImage image(url.toLocalFile()); !image.isNull())
                return image;
    return {};
}

} // namespace

KxImageView::KxImageView(QWidget *parent) : QWidget(parent)
{
    setAcceptDrops(true);
    // Without a focus policy the widget would not get the key presses that paste needs.
    setFocusPolicy(Qt::StrongFocus);
}

KxImageView::KxImageView(const QSize &size, const KxImageView &other, QWidget *parent)
    : QWidget(parent)
    , mImage(other.mImage)
    , mBorderStyle(other.mBorderStyle)
    , mHeaderText(other.mHeaderText)
    , mFooterText(other.mFooterText)
    , mPrintJobTitle(other.mPrintJobTitle)
{
    // The members are copied directly rather than through setImage(), so no signal is sent; this
    // view is also not set up for drops or focus.
    resize(size);
}

void KxImageView::setImage(const QImage &image)
{
    mImage = image;
    update();
    emit imageHasNewData(this);
}

void KxImageView::setBorderStyle(int style)
{
    if (style == mBorderStyle)
        return;
    mBorderStyle = style;
    update();
}

QRectF KxImageView::fittedRect(const QSizeF &image, const QRectF &bounds)
{
    if (image.isEmpty() || bounds.isEmpty())
        return {};
    QSizeF size = image;
    // A picture is never enlarged: in bounds of 100 by 100, one of 400 by 200 becomes 100 by 50 at
    // (0, 25), while one of 20 by 10 keeps its size at (40, 45).
    if (size.width() > bounds.width() || size.height() > bounds.height())
        size.scale(bounds.size(), Qt::KeepAspectRatio);
    return QRectF(bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2, size.width(),
                  size.height());
}

void KxImageView::paintImage(QPainter &painter, const QRectF &bounds) const
{
    if (!mImage.isNull())
        painter.drawImage(fittedRect(mImage.size(), bounds), mImage);
}

void KxImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintImage(painter, rect());
    if (mBorderStyle != 1)
        return;
    // Qt's y grows downwards: the lines are the unflipped border's, mirrored.
    const qreal w = width();
    const qreal h = height();
    const QColor dark(127, 127, 127);
    const QColor light(220, 220, 220);
    // Width 0 is a cosmetic pen, one pixel wide under any scaling. The border is drawn over the
    // picture, and where lines cross the later one shows.
    painter.setPen(QPen(dark, 0));
    painter.drawLine(QPointF(1, 0), QPointF(1, h - 1));
    painter.setPen(QPen(light, 0));
    painter.drawLine(QPointF(2, 0), QPointF(2, h));
    painter.drawLine(QPointF(1, h - 2), QPointF(w, h - 2));
    painter.setPen(QPen(dark, 0));
    painter.drawLine(QPointF(1, h - 3), QPointF(w, h - 3));
}

void KxImageView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!imageFromMimeData(event->mimeData()).isNull())
        event->acceptProposedAction();
}

void KxImageView::dropEvent(QDropEvent *event)
{
    const QImage image = imageFromMimeData(event->mimeData());
    if (image.isNull())
        return;
    setImage(image);
    event->acceptProposedAction();
}

void KxImageView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Paste)) {
        const QImage image = imageFromMimeData(QApplication::clipboard()->mimeData());
        if (!image.isNull())
            setImage(image);
        // The paste key is used up even when the clipboard holds no picture.
        return;
    }
    QWidget::keyPressEvent(event);
}
