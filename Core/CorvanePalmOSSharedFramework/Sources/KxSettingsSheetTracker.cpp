#include "KxSettingsSheetTracker.h"

#include <QApplication>
#include <QDialog>

void KxSettingsSheetTracker::sheetWillOpen()
{
    mModalBefore = QApplication::activeModalWidget();
    mIsOpen = true;
}

void KxSettingsSheetTracker::sheetDidClose()
{
    mIsOpen = false;
    mModalBefore.clear();
}

void KxSettingsSheetTracker::rejectOpenSheet()
{
    if (!mIsOpen)
        return;
    QWidget *top = QApplication::activeModalWidget();
    // The conduit may already have ended its sheet when asked to cancel;
    // then the top modal window is the one from before, and it stays.
    if (top && top != mModalBefore.data()) {
        if (auto *sheet = qobject_cast<QDialog *>(top))
            sheet->reject();
    }
}
