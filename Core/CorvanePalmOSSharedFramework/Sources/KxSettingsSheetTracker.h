#pragma once

#include <QPointer>

class QDialog;
class QWidget;

// Finds the settings sheet a conduit runs, so that closing the assistant
// ends that sheet's own event loop and never a modal window that was
// already running when the sheet opened (during a HotSync the setup window
// itself runs modally). Main thread only.
class KxSettingsSheetTracker
{
public:
    // Call right before the conduit's sheet is run.
    void sheetWillOpen();
    void sheetDidClose();
    // Rejects the sheet when it is still showing; the modal window that was
    // on top before sheetWillOpen() is never touched.
    void rejectOpenSheet();

private:
    QPointer<QWidget> mModalBefore;
    bool mIsOpen = false;
};
