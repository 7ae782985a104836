#pragma once

#include <QString>

#include <cstdint>

class QWidget;
class MainController;

// What Archbridge alone puts in place of system calls conduits make, beside
// the shims both hosts share (CarbonShims.h): the two sheet calls, which
// show a conduit's sheet on Archbridge's legacy window, and the status
// callback's road to the main application.

// The window that carries conduit sheets and the object that owns it, set
// while a settings sheet is up. Main thread.
extern "C" QWidget *gLegacyWindow;
extern MainController *gMainObject;
// The sheet a conduit shows, while it is shown.
extern QWidget *gCurrentModalSheet;

// Shows `sheet` (a top-level widget of the conduit's) as a sheet of the
// legacy window, which takes the sheet's size and comes to the front.
// Without a sheet, or a legacy window, there is nothing to fall back on:
// -1. `parent` is accepted and unused: sheets always go on the legacy window.
int32_t MyShowSheetWindow(QWidget *sheet, QWidget *parent);
// Ends the current sheet and orders it out; -1 without one.
int32_t MyHideSheetWindow(QWidget *sheet);

// The entry points conduits call, exported by Archbridge's executable.
extern "C" int32_t ShowSheetWindow(void *sheet, void *parent);
extern "C" int32_t HideSheetWindow(void *sheet);

// Installs the shared shims and Archbridge's status road: each status text
// is sent to the main application's status object, looked up afresh, and
// dropped when the name does not answer within 2 seconds.
void installArchbridgeShims();

// The status road of installArchbridgeShims: false when the text was dropped.
bool sendStatusTextToMainApplication(const QString &text);
