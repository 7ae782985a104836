#pragma once

// The cookie of the monitor's network sharing, in the user's runtime folder
// while it lasts: the network tools serve only a user whose monitor shares,
// and pppkick only a caller that gives this cookie.

#include <QString>

namespace SharingSessionFile {

// $XDG_RUNTIME_DIR (when absolute, else /run/user/<uid>) + "/corvane/sharing-session".
QString path();
// A fresh random cookie, one decimal line, readable by the user alone.
bool write();
void remove();

} // namespace SharingSessionFile
