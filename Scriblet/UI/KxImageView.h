#pragma once

#include <QImage>
#include <QWidget>

// The picture note's view: shows its picture scaled to fit, takes pictures
// dropped or pasted on it, tells about every new picture, and can draw a
// two-tone border. A copy made for printing keeps the picture, border and
// texts but has no one listening.
class KxImageView : public QWidget
{
    Q_OBJECT
public:
    explicit KxImageView(QWidget *parent = nullptr);
    // A view of `size` showing what `other` shows.
    KxImageView(const QSize &size, const KxImageView &other, QWidget *parent = nullptr);

    QImage image() const { return mImage; }
    // Shows the picture and emits imageHasNewData(), even for the same one.
    void setImage(const QImage &image);

    int borderStyle() const { return mBorderStyle; }
    void setBorderStyle(int style);
    QString headerText() const { return mHeaderText; }
    void setHeaderText(const QString &text) { mHeaderText = text; }
    QString footerText() const { return mFooterText; }
    void setFooterText(const QString &text) { mFooterText = text; }
    QString printJobTitle() const { return mPrintJobTitle; }
    void setPrintJobTitle(const QString &title) { mPrintJobTitle = title; }

    // Where the picture lands inside `bounds`: scaled down to fit, centred.
    static QRectF fittedRect(const QSizeF &image, const QRectF &bounds);
    void paintImage(QPainter &painter, const QRectF &bounds) const;

signals:
    void imageHasNewData(KxImageView *view);

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QImage mImage;
    int mBorderStyle = 0;
    QString mHeaderText;
    QString mFooterText;
    QString mPrintJobTitle;
};
