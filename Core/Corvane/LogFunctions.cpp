/*
 * Turns C calls into log lines by handing them to LogManager. Log and LogDebug test the flags,
 * then pass through LogV, which formats the message and gives it to LogManager::logMessage for the
 * debug log. The LogAddEntry pair ignores the flags and goes to the current user's sync log.
 * LogManagerSetupLogging has to run before a debug line can appear, since both flags start at 0.
 */
#include "LogFunctions.h"

#include "CvReferenceBridges.h"
#include "LogManager.h"
#include "UserManager.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

static_assert(sizeof(std::atomic<uint8_t>) == 1 && std::atomic<uint8_t>::is_always_lock_free,
              "C code reads the logging flags as plain bytes");

std::atomic<uint8_t> gLoggingEnabled{0};
std::atomic<uint8_t> gVerboseLoggingEnabled{0};

namespace {

QString formatted(const char *format, va_list arguments)
{
    if (!format)
        return {};
    // The first vsnprintf call only measures, but uses up the list it walks, so it gets a copy and
    // `arguments` stays fresh for the second pass.
    va_list sizing;
    va_copy(sizing, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (length < 0)
        return {};
    // vsnprintf needs room for its NUL, which is then cut off: "abc" gives length 3, a 4-byte
    // buffer and 3 bytes of text.
    QByteArray text(length + 1, Qt::Uninitialized);
    std::vsnprintf(text.data(), size_t(text.size()), format, arguments);
    text.chop(1);
    return QString::fromUtf8(text);
}

} // namespace

void LogManagerSetupLogging(void)
{
    gLoggingEnabled = 0;
    gVerboseLoggingEnabled = 0;
    if (UserManager *users = UserManager::defaultManager()) {
        bool verbose = false;
        gLoggingEnabled = users->isLoggingEnabled(&verbose) ? 1 : 0;
        gVerboseLoggingEnabled = verbose ? 1 : 0;
    }
}

void Log(const char *format, ...)
{
    if (!gLoggingEnabled)
        return;
    va_list arguments;
    va_start(arguments, format);
    LogV(format, arguments);
    va_end(arguments);
}

void LogV(const char *format, va_list arguments)
{
    if (!gLoggingEnabled)
        return;
    const QString message = formatted(format, arguments);
    if (!message.isNull())
        LogManager::logMessage(message);
}

void LogDebug(const char *format, ...)
{
    if (!gLoggingEnabled || !gVerboseLoggingEnabled)
        return;
    va_list arguments;
    va_start(arguments, format);
    LogV(format, arguments);
    va_end(arguments);
}

int32_t LogAddEntry(const char *entry, int32_t activity, uint8_t timeStamp)
{
    // Null text stops here, so it neither adds a line nor raises the warning count.
    if (!entry)
        return 0;
    return LogManager::manager()->addEntryToCurrentUser(QString::fromUtf8(entry), activity, timeStamp != 0);
}

int32_t LogAddEntryAsCFStringRef(CvStringRef entry, int32_t activity, uint8_t timeStamp)
{
    return LogManager::manager()->addEntryToCurrentUser(CvStringToQString(entry), activity, timeStamp != 0);
}
