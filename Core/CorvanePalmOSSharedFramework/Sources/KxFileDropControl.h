#pragma once

#include "KxFileDropHighlight.h"
#include "KxFileDropSupport.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QWidget>

#include <memory>

// A control that takes files dropped from the desktop (local
// "text/uri-list" drops) and hands their paths to a target object's
// invokable handleFileDrag(QStringList). It can be limited to folders or to
// one item, and shows that a drop is possible with a 5-point frame in the
// palette's highlight colour, on itself or on another view named for it.
// The target and the highlight view are not owned.
template <typename Base>
class KxFileDropControl : public Base, public KxFileDropHighlight
{
public:
    explicit KxFileDropControl(QWidget *parent = nullptr)
        : Base(parent), d(std::make_unique<KxFileDropSupport>(this, this))
    {
    }

    void setHighlight(bool highlight) override
    {
        d->mHighlight = highlight;
        this->update();
    }
    bool isHighlighted() const { return d->mHighlight; }
    void setDirectoriesOnly(bool directoriesOnly) { d->mDirectoriesOnly = directoriesOnly; }
    void setAcceptSingleFile(bool acceptSingleFile) { d->mAcceptSingleFile = acceptSingleFile; }
    void setTarget(QObject *target) { d->mTarget = target; }
    void setHighlightView(QWidget *view) { d->mViewToHighlight = view; }
    QWidget *viewToHighlight() const override { return d->mViewToHighlight; }
    // Whether a drag of this content could be dropped here.
    bool isDragAcceptable(const QMimeData *mime) const { return d->acceptablePaths(mime).has_value(); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        Base::paintEvent(event);
        d->paintHighlight();
    }
    void dragEnterEvent(QDragEnterEvent *event) override { d->dragEnter(event); }
    // The base classes would take the drag over as text.
    void dragMoveEvent(QDragMoveEvent *event) override { d->dragMove(event); }
    void dragLeaveEvent(QDragLeaveEvent *event) override { d->dragLeave(event); }
    void dropEvent(QDropEvent *event) override { d->drop(event); }

private:
    const std::unique_ptr<KxFileDropSupport> d;
};
