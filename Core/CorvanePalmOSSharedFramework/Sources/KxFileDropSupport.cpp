/*
 * Decides whether a drag of files suits a control, shows a highlight while it hovers and hands the
 * dropped paths to a target object. Enter, move and drop each run the same acceptablePaths test,
 * so a drag is judged afresh at every stage. The highlight goes to another view or to the control
 * itself, where it is a flag that paintHighlight draws at the next repaint.
 */
#include "KxFileDropSupport.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMetaObject>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <QWidget>

namespace {

constexpr qreal kHighlightWidth = 5.0;
// Looked up in the target's meta-object, so the target must declare it as a slot or invokable
// method, spelled in Qt's normalized form.
const char *const kHandleFileDrag = "handleFileDrag(QStringList)";

} // namespace

KxFileDropSupport::KxFileDropSupport(QWidget *control, KxFileDropHighlight *self) : mControl(control), mSelf(self)
{
    control->setAcceptDrops(true);
}

// One unsuitable entry rejects the whole drag instead of being filtered out: with
// mDirectoriesOnly, a folder and an existing plain file together give nothing.
std::optional<QStringList> KxFileDropSupport::acceptablePaths(const QMimeData *mime) const
{
    if (!mime || !mime->hasUrls())
        return std::nullopt;
    QStringList paths;
    for (const QUrl &url : mime->urls()) {
        // Only files of this machine have paths to hand on.
        if (!url.isLocalFile())
            return std::nullopt;
        paths.append(url.toLocalFile());
    }
    if (paths.isEmpty())
        return std::nullopt;
    if (mAcceptSingleFile && paths.size() != 1)
        return std::nullopt;
    if (mDirectoriesOnly) {
        for (const QString &path : paths) {
            const QFileInfo info(path);
            // A path that does not exist does not make the drag unacceptable.
            if (info.exists() && !info.isDir())
                return std::nullopt;
        }
    }
    return paths;
}

void KxFileDropSupport::dragEnter(QDragEnterEvent *event)
{
    if (!acceptablePaths(event->mimeData())) {
        event->ignore();
        return;
    }
    highlightView(true);
    // Copy is set whatever the source proposes, so that a move does not make it remove its files.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void KxFileDropSupport::dragMove(QDragMoveEvent *event)
{
    if (!acceptablePaths(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void KxFileDropSupport::dragLeave(QDragLeaveEvent *event)
{
    highlightView(false);
    event->accept();
}

void KxFileDropSupport::drop(QDropEvent *event)
{
    // Qt sends no leave event after a drop, so the highlight is cleared here, even when the drop
    // is then refused.
    highlightView(false);
    const std::optional<QStringList> paths = acceptablePaths(event->mimeData());
    QObject *target = mTarget;
    if (!paths || !target || target->metaObject()->indexOfMethod(kHandleFileDrag) < 0) {
        event->ignore();
        return;
    }
    QMetaObject::invokeMethod(target, "handleFileDrag", Qt::DirectConnection, Q_ARG(QStringList, *paths));
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void KxFileDropSupport::highlightView(bool highlight)
{
    // A view that is gone or lacks the interface gives null, and the control highlights itself.
    auto *other = dynamic_cast<KxFileDropHighlight *>(mViewToHighlight.data());
    if (other) {
        // Two controls naming each other must not bounce the highlight back
        // and forth: the control then highlights itself.
        if (other->viewToHighlight() != mControl) {
            other->setHighlight(highlight);
            return;
        }
    }
    mHighlight = highlight;
    mControl->update();
}

// Has to run inside the control's paint event, after its own drawing.
void KxFileDropSupport::paintHighlight()
{
    if (!mHighlight)
        return;
    QPainter painter(mControl);
    painter.setPen(QPen(mControl->palette().color(QPalette::Highlight), kHighlightWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(mControl->rect());
}
