#pragma once

#include <QString>

// The short name of the user at the console: logind's active session on
// seat0, or, where there is none (no system bus, no seat), this process's
// own user.
QString currentConsoleUsername();
// This process's own user name.
QString processUsername();
