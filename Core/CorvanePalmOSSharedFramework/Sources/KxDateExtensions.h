#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>

// Date conversions shared by the conduits, the conduit host and the main
// application: handheld times (seconds since 1 January 1904 in the desktop's
// local time) to and from Unix times and dates, fixed-format date text, a
// comparison that ignores differences under a minute, and ISO 8601
// durations. The local offset is the default time zone's offset from UTC at
// the moment of conversion.
class KxDateExtensions
{
public:
    static constexpr uint32_t kMacToUnixEpochSeconds = 2082844800u; // 0x7C25B080
    static constexpr int kSlopSeconds = 60;

    enum class Style { None, Short, Medium, Long, Full };
    enum class Order { Ascending = -1, Same = 0, Descending = 1 };

    // The same instant, as a new value.
    static QDateTime dateWithDate(const QDateTime &date);
    // Both modulo 2^32.
    static uint32_t UnixToMacDate(uint32_t unixTime);
    static uint32_t MacToUnixDate(uint32_t macTime);
    static QDateTime dateWithMacDate(uint32_t macTime);

    static QString dateAsString(const QDateTime &date, Style dateStyle, Style timeStyle);
    // Patterns as QDateTime takes them ("yyyy-MM-dd HH:mm:ss").
    static QString dateAsString(const QDateTime &date, const QString &format);
    static QString dateAsString(const QDateTime &date, const QString &format, const QTimeZone &timeZone);
    // Nothing when the text does not parse with the pattern.
    static std::optional<QDateTime> dateWithFormattedString(const QString &text, const QString &format);
    static std::optional<QDateTime> dateWithFormattedString(const QString &text, const QString &format,
                                                            const QTimeZone &timeZone);

    // The order of `date` against `other`, dates less than 60 seconds apart
    // (either way) counting as the same.
    static Order compareDateWithSlop(const QDateTime &date, const QDateTime &other);

    // "P1DT1H1M1S" for 90061; "PT0S" for 0; "-PT1M" for -60.
    static QString ISO8601DurationFromSeconds(int32_t seconds);
    // Days (D), hours (H), minutes (M, also before "T") and seconds (S); any
    // other designator is logged and its number dropped. 0 for a text that
    // does not start with "P" or "-P".
    static int32_t secondsFromISO8601Duration(const QString &text);
};
