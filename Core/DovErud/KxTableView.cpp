/*
 * Turns Delete keys and focus into signals, and starts drags that add the queued file paths to the
 * model's own data unless an installed starter takes the gesture over.
 */
#include "KxTableView.h"

#include "PropertyList.h"

#include <QDrag>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMimeData>

namespace {
constexpr int kDragImageSide = 32;
}

KxTableView::KxTableView(int rows, int columns, QWidget *parent)
    : KxTableViewWEnable(rows, columns, parent)
{
}

void KxTableView::keyPressEvent(QKeyEvent *event)
{
    const bool deleteKey = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    // Without a listener the key goes on to the base class instead of being swallowed.
    if (deleteKey && isSignalConnected(QMetaMethod::fromSignal(&KxTableView::tableViewDeleteSelection))) {
        emit tableViewDeleteSelection(this);
        event->accept();
        return;
    }
    KxTableViewWEnable::keyPressEvent(event);
}

void KxTableView::focusInEvent(QFocusEvent *event)
{
    KxTableViewWEnable::focusInEvent(event);
    emit tableViewBecameFirstResponder(this);
}

QMimeData *KxTableView::dragMimeData() const
{
    const QModelIndexList indexes = selectedIndexes();
    QMimeData *data = model()->mimeData(indexes);
    // Qt's stock models answer null for an empty selection; an empty object can then still carry
    // the paths.
    if (!data)
        data = new QMimeData;
    if (mDragFileArray) {
        const Kx::Result<QByteArray> plist =
            Kx::writePropertyList(QVariant(*mDragFileArray), Kx::PropertyListFormat::Xml);
        if (plist)
            data->setData(QString::fromLatin1(kInstallFilepathsType), plist.value());
    }
    return data;
}

void KxTableView::startDrag(Qt::DropActions supportedActions)
{
    if (mDragStarter && mDragStarter(this))
        return;
    // One drag per gesture here: the platform does not call twice.
    auto *drag = new QDrag(this);
    drag->setMimeData(dragMimeData());
    // Proportions are kept: a 64 by 16 image becomes 32 by 8.
    if (!mDragImage.isNull())
        drag->setPixmap(mDragImage.scaled(kDragImageSide, kDragImageSide, Qt::KeepAspectRatio,
                                          Qt::SmoothTransformation));
    // Emitted before exec, which blocks until the drag ends; the pixmap is null when no image was
    // set.
    emit dragStarted(drag->pixmap());
    drag->exec(supportedActions, defaultDropAction());
}
