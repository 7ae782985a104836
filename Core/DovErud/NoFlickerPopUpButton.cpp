/*
 * Paints the combo box with a title frozen while its menu is open. showPopup stores the title and
 * sets the flag, displayedTitle chooses by that flag, and paintEvent draws the result.
 */
#include "NoFlickerPopUpButton.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

NoFlickerPopUpButton::NoFlickerPopUpButton(QWidget *parent)
    : QComboBox(parent)
{
}

QString NoFlickerPopUpButton::displayedTitle() const
{
    return mMouseDown ? mFrozenTitle : currentText();
}

void NoFlickerPopUpButton::showPopup()
{
    mFrozenTitle = currentText();
    mMouseDown = true;
    QComboBox::showPopup();
}

void NoFlickerPopUpButton::hidePopup()
{
    QComboBox::hidePopup();
    // The flag must fall before the repaint, or the old title would be drawn again.
    mMouseDown = false;
    update();
}

void NoFlickerPopUpButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = displayedTitle();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
