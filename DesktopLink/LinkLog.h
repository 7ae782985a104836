#pragma once

#include "DesktopLink.h"

namespace DesktopLink {

void setLinkLogFunction(PLLogFunction function);
// Formats only our own texts: text from the handheld goes in as an
// argument, never as the format.
void linkLog(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

} // namespace DesktopLink
