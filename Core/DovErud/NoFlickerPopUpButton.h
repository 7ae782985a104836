#pragma once

#include <QComboBox>

// A pop-up that keeps the title it showed when its menu opened until the
// menu closes, so moving through the menu does not redraw the title.
class NoFlickerPopUpButton : public QComboBox
{
    Q_OBJECT
public:
    explicit NoFlickerPopUpButton(QWidget *parent = nullptr);

    QString displayedTitle() const;

    void showPopup() override;
    void hidePopup() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool mMouseDown = false;
    QString mFrozenTitle;
};
