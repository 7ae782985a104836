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

} // namespace Kx
