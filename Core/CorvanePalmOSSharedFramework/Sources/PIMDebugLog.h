#pragma once

#include <QString>

#include <cstdint>

// One trace line of the PIM engines in the current handheld user's sync
// log (activity 22, no time stamp). The text is written as it is, never
// used as a format.
void DebugLog(const QString &line);

// The activity code of the PIM engines' sync-log lines.
inline constexpr int32_t kPIMLogActivity = 22;
