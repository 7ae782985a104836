// The plug-in's entry points: the principal class, and two C functions the
// bundle has always exported.

#include "LogManager.h"
#include "MemoAppInfo.h"
#include "NotesConduit.h"
#include "PrincipalClass.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

KX_PRINCIPAL_CLASS(NotesConduit)

namespace {

std::mutex &logMessageLock()
{
    // Made on first use and never destroyed: nothing to do at exit.
    static auto *lock = new std::mutex;
    return *lock;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void log_message(const char *format, ...)
{
    if (!format)
        return;
    try {
        va_list arguments;
        va_start(arguments, format);
        va_list counting;
        va_copy(counting, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, counting);
        va_end(counting);
        if (length < 0) {
            va_end(arguments);
            return;
        }
        std::vector<char> text(size_t(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, arguments);
        va_end(arguments);
        const std::lock_guard guard(logMessageLock());
        LogManager::manager()->addEntryToCurrentUser(QString::fromUtf8(text.data()), 0, false);
    } catch (...) {
    }
}

// compareCategoryLabels is exported from MemoAppInfo.cpp, compiled in here.
