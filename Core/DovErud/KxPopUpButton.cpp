/*
 * A combo box that paints a title of its own choosing in place of the current item's text.
 * displayedTitle() picks it from the item's tag, the target's providers and whether the menu is
 * open, a state that showPopup() and hidePopup() maintain.
 */
#include "KxPopUpButton.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

KxPopUpButton::KxPopUpButton(QWidget *parent)
    : QComboBox(parent)
{
}

QString KxPopUpButton::displayedTitle() const
{
    // An item without a tag gives 0, which matches no case and shows its own text.
    const int tag = currentData(Qt::UserRole).toInt();
    if (tag == kCurrentHandheldTag && mTarget.getCurrentUsername)
        return mTarget.getCurrentUsername();
    if ((tag == kEditProfilesTag || tag == kSaveProfileTag) && mMouseDown && mTarget.currentProfileName)
        return mTarget.currentProfileName();
    return currentText();
}

void KxPopUpButton::showPopup()
{
    // Set before the base class opens the menu, so a repaint during opening already shows the
    // profile name.
    mMouseDown = true;
    QComboBox::showPopup();
}

void KxPopUpButton::hidePopup()
{
    QComboBox::hidePopup();
    mMouseDown = false;
}

void KxPopUpButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Replaces the text for this painting only; the item and currentText() keep theirs.
    option.currentText = displayedTitle();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
