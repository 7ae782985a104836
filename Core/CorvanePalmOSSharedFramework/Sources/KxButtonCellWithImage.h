#pragma once

#include <QImage>
#include <QPushButton>

// A button that draws a small second image, 12 x 12, in front of its
// title; without one it draws exactly as a plain button.
class KxButtonCellWithImage : public QPushButton
{
    Q_OBJECT
public:
    static constexpr int kSecondaryImageSize = 12;

    explicit KxButtonCellWithImage(QWidget *parent = nullptr);
    ~KxButtonCellWithImage() override;

    QImage secondaryImage() const { return mSecondaryImage; }
    void setSecondaryImage(const QImage &image);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage mSecondaryImage;
};
