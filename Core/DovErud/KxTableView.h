#pragma once

#include "KxTableViewWEnable.h"

#include <QPixmap>
#include <QStringList>

#include <functional>
#include <optional>

// The table of the conduit list and of the two install lists: Delete and
// forward-delete go to whoever listens to tableViewDeleteSelection (else
// the table handles the key), gaining focus is announced, and a drag out of
// it carries the queued files' full paths as a property list under the
// private type "installFilepaths", with its own 32-by-32 drag image. It
// can be switched off as a whole (KxTableViewWEnable).
class KxTableView : public KxTableViewWEnable
{
    Q_OBJECT
public:
    static constexpr const char *kInstallFilepathsType = "installFilepaths";

    explicit KxTableView(int rows, int columns, QWidget *parent = nullptr);

    // Nothing: the drag carries no paths.
    void setDragFileArray(const std::optional<QStringList> &paths) { mDragFileArray = paths; }
    std::optional<QStringList> dragFileArray() const { return mDragFileArray; }
    // A null image: the table's own drag image.
    void setDragImage(const QPixmap &image) { mDragImage = image; }

    // The drag's data: the table's own, plus the paths when set.
    QMimeData *dragMimeData() const;

    // Who starts the table's drags instead of the table; it answers false
    // to let the table start its own.
    void setDragStarter(std::function<bool(KxTableView *)> starter) { mDragStarter = std::move(starter); }

signals:
    void tableViewDeleteSelection(KxTableView *table);
    void tableViewBecameFirstResponder(KxTableView *table);
    // Emitted with each drag started, for its image.
    void dragStarted(const QPixmap &image);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    std::optional<QStringList> mDragFileArray;
    QPixmap mDragImage;
    std::function<bool(KxTableView *)> mDragStarter;
};
