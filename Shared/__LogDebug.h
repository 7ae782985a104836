#pragma once

#include <QString>

// Writes one console line, "<date> <program>[<pid>] <message>", to standard
// error. Tests no level itself: the notes application checks
// gSharedLogDebug > 0 before each call, the other programs call it directly.
void __LogDebug(const QString &message);

// Stand-ins for the logging set-up hooks; they do nothing.
extern "C" void logDebugSetupLogging();
extern "C" void _bitBucket();
