#pragma once

#include "DlpReply.h"
#include "DlpRequest.h"

namespace DesktopLink {

// Runs one request on the session of sd: the length of the reply's first
// argument (0 when it has none), PI_ERR_DLP_PALMOS when the handheld
// answered an error, or another negative code. reply holds what came.
[[nodiscard]] int executeDlp(int sd, const DlpRequest &request, DlpReply &reply, int waitsForReply = 1);
// The peer's DLP version on sd (1.1 until a ReadSysInfo reply says more).
DlpVersion peerDlpVersion(int sd);
// Notes that an end of sync succeeded on sd.
void noteEndOfSync(int sd);

} // namespace DesktopLink
