#pragma once

#include "InstallationLayout.h"

#include <QString>

namespace Kx {

enum class ShelverMode { Count, Move };

// Counts, or moves into the disabled-conduits folder, the conduits of the
// handheld maker and of the system in the global conduit folder. Answers the
// count of candidates, which is 0 when the conduits were checked before (an
// earlier move recorded "Conduits Checked" in the all-users preferences),
// when the HotSync libraries folder is a symbolic link, or, when counting,
// when the core framework is installed. A move records "Conduits Checked"
// first, and puts a candidate whose name is taken in the disabled folder
// under the first free "<name>-<n>"; a candidate that cannot be moved at all
// stays where it is.
int shelveConduits(ShelverMode mode, const InstallationLayout &layout);

// Whether the folder at `path` is a bundle of the handheld maker or of the
// system: its identifier, in lower case, begins with "com.palm",
// "com.apple" or "com.palmone".
bool isShelvingCandidate(const QString &path);

} // namespace Kx
