#pragma once

#include <QString>

namespace Kx {

// The suite's version, which every program reports.
QString suiteVersion();

// --help and --version need no display. A widget program calls this before
// it makes its application object: when the command line asks for either
// and nobody chose a platform, the offscreen one serves, so the answer comes
// also where no display can be reached.
void chooseOffscreenForInformationOptions(int argc, char **argv);

// For a widget program another program starts, possibly where no display is
// reachable: with no display and no platform chosen, the offscreen one
// serves, so its windows and questions go nowhere instead of failing.
void chooseOffscreenWithoutDisplay();

} // namespace Kx
