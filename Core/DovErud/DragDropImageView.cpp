/*
 * Turns a label into a drop target that passes local files, with its card index, to the
 * controller. The drag handlers share the highlight flag, which painting turns into a frame, and
 * the mouse handlers share the double-click state: a press sets it and the release acts on it.
 * setMasterController has to be called first, since without a controller drops are refused and
 * double clicks open nothing.
 */
#include "DragDropImageView.h"

#include "KxDovErudController.h"

#include <QApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>
#include <QUrl>

namespace {

constexpr int kBadgeSide = 26;
constexpr int kHighlightWidth = 5;
constexpr int kBadgeFontSize = 16;

// The red count badge, drawn once.
QPixmap countBadge()
{
    QPixmap badge(kBadgeSide, kBadgeSide);
    badge.fill(Qt::transparent);
    QPainter painter(&badge);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(QColor(0xd0, 0x20, 0x20));
    painter.drawEllipse(QRectF(1, 1, kBadgeSide - 2, kBadgeSide - 2));
    return badge;
}

double secondsSince1970()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

QStringList DragDropImageView::droppedFilePaths(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        // Remote addresses are left out, so a mixed drag still delivers its local files.
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return paths;
}

DragDropImageView::DragDropImageView(QWidget *parent)
    : QLabel(parent)
    , mBadgeImage(countBadge())
{
    setAcceptDrops(true);
    // The text above, the badge in the lower right corner.
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setWordWrap(true);
    setMargin(4);
    setFrameShape(QFrame::Box);
    setMinimumSize(96, 64);
}

void DragDropImageView::setMasterController(KxDovErudController *controller, int cardIndex)
{
    mMasterController = controller;
    mCardIndex = cardIndex;
}

void DragDropImageView::setName(const QString &name)
{
    mName = name;
    setToolTip(name);
}

void DragDropImageView::showHideView(bool hide)
{
    // isHidden() looks at this widget's own flag, so the test also works while the window around
    // it is off screen.
    if (hide && !isHidden())
        QLabel::hide();
    else if (!hide && isHidden())
        QLabel::show();
}

void DragDropImageView::showEvent(QShowEvent *event)
{
    QLabel::showEvent(event);
    // Only the first showing is recorded; later moves or resizes leave it alone.
    if (mOriginalFrame.isNull())
        mOriginalFrame = geometry();
}

void DragDropImageView::dragEnterEvent(QDragEnterEvent *event)
{
    // Refusing here also keeps the drop itself from arriving.
    if (droppedFilePaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    mHighlight = true;
    update();
    // A link rather than a move tells the drag's source to keep its files.
    event->setDropAction(Qt::LinkAction);
    event->accept();
}

void DragDropImageView::dragLeaveEvent(QDragLeaveEvent *event)
{
    mHighlight = false;
    update();
    QLabel::dragLeaveEvent(event);
}

void DragDropImageView::dropEvent(QDropEvent *event)
{
    // Qt sends no leave event after a drop, so the frame must be cleared here, also when the drop
    // is then refused.
    mHighlight = false;
    update();
    if (event->source() == this) {
        event->ignore();
        return;
    }
    const QStringList paths = droppedFilePaths(event->mimeData());
    if (paths.isEmpty() || !performDragOperation(paths)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::LinkAction);
    event->accept();
}

bool DragDropImageView::performDragOperation(const QStringList &paths)
{
    return mMasterController && mMasterController->queueFilesForDropTarget(paths, mCardIndex);
}

void DragDropImageView::mousePressEvent(QMouseEvent *event)
{
    const double now = secondsSince1970();
    // The stored time is a deadline, not the time of the press. With an interval of 400 ms, a
    // press at 100.0 s sets it to 100.4: a press at 100.3 counts as double, one at 100.5 starts
    // over with 100.9.
    if (mDoubleClickTime == 0 || now > mDoubleClickTime) {
        mDoubleClickTime = now + QApplication::styleHints()->mouseDoubleClickInterval() / 1000.0;
        mDoubleClick = false;
    } else {
        mDoubleClick = true;
    }
    QLabel::mousePressEvent(event);
}

void DragDropImageView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt reports the second press of a double click here instead.
    mDoubleClick = true;
    QLabel::mouseDoubleClickEvent(event);
}

void DragDropImageView::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    if (!mDoubleClick)
        return;
    mDoubleClick = false;
    // Without this reset a quick third press would still fall before the deadline and count as
    // another double click.
    mDoubleClickTime = 0;
    openInMainWindow();
}

void DragDropImageView::openInMainWindow()
{
    if (mMasterController)
        mMasterController->showDropTargetFolder(mCardIndex);
}

void DragDropImageView::paintEvent(QPaintEvent *event)
{
    // The label paints first, so the badge and the frame lie on top of its text.
    QLabel::paintEvent(event);
    QPainter painter(this);
    const QRect r = rect();
    if (mNumFiles > 0) {
        // At the minimum size of 96 by 64 the 26-pixel badge starts at (70, 38).
        const QPoint corner(r.width() - mBadgeImage.width(), r.height() - mBadgeImage.height());
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setOpacity(1.0);
        painter.drawPixmap(corner, mBadgeImage);
        QFont font(QStringLiteral("Helvetica"));
        font.setPixelSize(kBadgeFontSize);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(corner, mBadgeImage.size()), Qt::AlignCenter, QString::number(mNumFiles));
    }
    if (mHighlight) {
        painter.setPen(QPen(Qt::gray, kHighlightWidth));
        painter.setBrush(Qt::NoBrush);
        // The inset keeps the 5-pixel pen inside the widget: at width 96 the lines are centred on
        // columns 2 and 93 and cover 0 to 4 and 91 to 95.
        painter.drawRect(r.adjusted(2, 2, -3, -3));
    }
}
