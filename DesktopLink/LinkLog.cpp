/*
 * Passes log lines, unformatted, to a callback held in an atomic. linkLog loads it once, so the
 * pointer it tests is the one it calls.
 */
#include "LinkLog.h"

#include <atomic>
#include <cstdarg>

namespace DesktopLink {

namespace {
std::atomic<PLLogFunction> gLogFunction{nullptr};
}

void setLinkLogFunction(PLLogFunction function)
{
    gLogFunction.store(function);
}

void linkLog(int level, const char *format, ...)
{
    const PLLogFunction function = gLogFunction.load();
    if (!function)
        return;
    va_list arguments;
    va_start(arguments, format);
    function(level, 0, format, arguments);
    va_end(arguments);
}

} // namespace DesktopLink
