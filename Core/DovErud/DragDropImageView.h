#pragma once

#include <QLabel>
#include <QPixmap>
#include <QRect>
#include <QString>

class KxDovErudController;
class QMimeData;

// A drop target of the small window: stands for the install folder of the
// current handheld's main memory (card index 0) or of one of its cards
// (1 to 3). Files dropped on it are queued there; a badge shows how many
// are queued; a double click opens the main window's install tab on that
// folder.
class DragDropImageView : public QLabel
{
    Q_OBJECT
public:
    explicit DragDropImageView(QWidget *parent = nullptr);

    // The local files a drag carries (its URI list).
    static QStringList droppedFilePaths(const QMimeData *data);

    void setMasterController(KxDovErudController *controller, int cardIndex);
    int cardIndex() const { return mCardIndex; }
    // The target's name, also its tool tip.
    void setName(const QString &name);
    QString name() const { return mName; }
    // Hides a visible target, shows a hidden one.
    void showHideView(bool hide);
    // The caller redraws.
    void setNumberOfFiles(int count) { mNumFiles = count; }
    int numberOfFiles() const { return mNumFiles; }
    bool isHighlighted() const { return mHighlight; }
    QRect originalFrame() const { return mOriginalFrame; }

    // The drop itself, also for tests: queues every path for this target
    // and answers whether anything was queued.
    bool performDragOperation(const QStringList &paths);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void openInMainWindow();

    KxDovErudController *mMasterController = nullptr;
    int mCardIndex = 0;
    QRect mOriginalFrame;
    QString mName;
    QPixmap mBadgeImage;
    int mNumFiles = 0;
    double mDoubleClickTime = 0;
    bool mHighlight = false;
    bool mDoubleClick = false;
};
