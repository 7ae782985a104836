/*
 * Shows a text and a progress bar in a dialog that is built on demand and reused while its parent
 * window stays the same.
 */
#include "KxProgressSheet.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

KxProgressSheet::KxProgressSheet() = default;

KxProgressSheet::~KxProgressSheet()
{
    delete mDialog.data();
}

void KxProgressSheet::make(QWidget *window)
{
    if (mDialog && mDialog->parentWidget() == window)
        return;
    // Label and bar are children of the dialog and go with it.
    delete mDialog.data();
    mDialog = new QDialog(window, window ? Qt::Sheet : Qt::Dialog);
    mDialog->setWindowModality(window ? Qt::WindowModal : Qt::NonModal);
    auto *layout = new QVBoxLayout(mDialog);
    mLabel = new QLabel(mDialog);
    mBar = new QProgressBar(mDialog);
    mBar->setTextVisible(false);
    layout->addWidget(mLabel);
    layout->addWidget(mBar);
}

void KxProgressSheet::startProgress(const QString &text, QWidget *window)
{
    // While the sheet is visible, a second start changes neither text nor window.
    if (isShown())
        return;
    make(window);
    mLabel->setText(text);
    // A range of 0 to 0 makes Qt show a busy indicator. This resets any earlier range, so
    // setMinMaxValue() belongs after startProgress().
    mBar->setRange(0, 0);
    mBar->setValue(0);
    mDialog->show();
    ++mTimesShown;
}

void KxProgressSheet::stopProgress()
{
    if (mDialog)
        mDialog->hide();
}

bool KxProgressSheet::isShown() const
{
    return mDialog && mDialog->isVisible();
}

void KxProgressSheet::setMinMaxValue(int minimum, int maximum)
{
    if (!mBar)
        make(nullptr);
    mBar->setRange(minimum, maximum);
}

void KxProgressSheet::setValue(int value)
{
    if (mBar)
        mBar->setValue(value);
}

QString KxProgressSheet::text() const
{
    return mLabel ? mLabel->text() : QString();
}
