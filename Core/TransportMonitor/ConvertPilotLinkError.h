#pragma once

#include <cstdint>

// Turns a Desktop Link library result into the kit's sync error code. A
// result of 0 or more is success (0). With `cardFlag` set, library results
// from -1 to -255 land in the card file system's range (0x2A00 + n). For an
// error the handheld reported (-301) the handheld's own code is looked up,
// read from `socket` when it is not 0; codes without an entry pass through
// as their magnitude (a time-out, -202, answers 202).
uint32_t ConvertPilotLinkError(int32_t result, bool cardFlag, int socket);
// The same for a result whose handheld error was read at the time.
uint32_t ConvertHandheldAnswer(int32_t result, bool cardFlag, int handheldError);

// The kit code for one Desktop Link error number of the handheld, or the
// number itself when the kit has no code for it.
uint32_t kitCodeForDlpError(uint32_t dlpError);
