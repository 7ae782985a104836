#pragma once

// The drop handling and highlight of the file-drop controls
// (KxFileDropControl); one per control, which it does not own.

#include "KxFileDropHighlight.h"

#include <QPointer>
#include <QStringList>

#include <optional>

class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QObject;
class QWidget;

class KxFileDropSupport
{
public:
    explicit KxFileDropSupport(QWidget *control, KxFileDropHighlight *self);

    bool mHighlight = false;
    QPointer<QWidget> mViewToHighlight;
    bool mDirectoriesOnly = false;
    bool mAcceptSingleFile = false;
    QPointer<QObject> mTarget;

    void dragEnter(QDragEnterEvent *event);
    void dragMove(QDragMoveEvent *event);
    void dragLeave(QDragLeaveEvent *event);
    void drop(QDropEvent *event);
    // The dropped paths when the drag is acceptable.
    std::optional<QStringList> acceptablePaths(const QMimeData *mime) const;
    void highlightView(bool highlight);
    // Strokes the highlight frame over the control when it is set.
    void paintHighlight();

private:
    QWidget *mControl;
    KxFileDropHighlight *mSelf;
};
