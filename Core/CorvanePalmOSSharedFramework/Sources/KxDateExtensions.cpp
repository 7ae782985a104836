/*
 * Converts between handheld times, Unix times and QDateTime values, writes and reads date text,
 * compares dates with a tolerance, and turns second counts into ISO 8601 durations and back. The
 * functions keep no state, but the default time zone and locale shape several results. A handheld
 * time becomes a date by way of MacToUnixDate.
 */
#include "KxDateExtensions.h"

#include <QLocale>
#include <QtGlobal>

#include <cstdlib>

namespace {

// Positive east of Greenwich, 3600 for UTC+1. The offset is the one in force now, so a July time
// converted in January uses the January offset.
int64_t localOffsetSeconds()
{
    return QDateTime::currentDateTime().offsetFromUtc();
}

// QLocale has no medium or full length, so those share the short and long formats. No value makes
// dateAsString leave that part out.
std::optional<QLocale::FormatType> formatType(KxDateExtensions::Style style)
{
    switch (style) {
    case KxDateExtensions::Style::None:
        return std::nullopt;
    case KxDateExtensions::Style::Short:
    case KxDateExtensions::Style::Medium:
        return QLocale::ShortFormat;
    case KxDateExtensions::Style::Long:
    case KxDateExtensions::Style::Full:
        return QLocale::LongFormat;
    }
    return std::nullopt;
}

} // namespace

QDateTime KxDateExtensions::dateWithDate(const QDateTime &date)
{
    return QDateTime::fromMSecsSinceEpoch(date.toMSecsSinceEpoch(), Qt::UTC);
}

uint32_t KxDateExtensions::UnixToMacDate(uint32_t unixTime)
{
    // A negative offset wraps in 64 bits, but the low 32 bits still come out right: Unix time 0 at
    // offset -3600 gives 2082841200.
    return uint32_t(uint64_t(unixTime) + uint64_t(localOffsetSeconds()) + kMacToUnixEpochSeconds);
}

uint32_t KxDateExtensions::MacToUnixDate(uint32_t macTime)
{
    return uint32_t(uint64_t(macTime) - uint64_t(localOffsetSeconds()) - kMacToUnixEpochSeconds);
}

QDateTime KxDateExtensions::dateWithMacDate(uint32_t macTime)
{
    // Widened as unsigned, so a Unix time from 2^31 up stays a date in 2038 or later instead of
    // falling before 1970.
    return QDateTime::fromSecsSinceEpoch(qint64(MacToUnixDate(macTime)), Qt::UTC);
}

QString KxDateExtensions::dateAsString(const QDateTime &date, Style dateStyle, Style timeStyle)
{
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    const auto dateFormat = formatType(dateStyle);
    const auto timeFormat = formatType(timeStyle);
    QStringList parts;
    if (dateFormat)
        parts.append(locale.toString(local.date(), *dateFormat));
    if (timeFormat)
        parts.append(locale.toString(local.time(), *timeFormat));
    return parts.join(QLatin1Char(' '));
}

QString KxDateExtensions::dateAsString(const QDateTime &date, const QString &format)
{
    return QLocale().toString(date.toLocalTime(), format);
}

QString KxDateExtensions::dateAsString(const QDateTime &date, const QString &format, const QTimeZone &timeZone)
{
    return QLocale().toString(date.toTimeZone(timeZone), format);
}

std::optional<QDateTime> KxDateExtensions::dateWithFormattedString(const QString &text, const QString &format)
{
    return dateWithFormattedString(text, format, QTimeZone::systemTimeZone());
}

std::optional<QDateTime> KxDateExtensions::dateWithFormattedString(const QString &text, const QString &format,
                                                                   const QTimeZone &timeZone)
{
    QDateTime parsed = QDateTime::fromString(text, format);
    if (!parsed.isValid())
        return std::nullopt;
    // Keeps the parsed clock reading and changes the zone it belongs to: 10:00 in a zone two hours
    // ahead of UTC means 08:00 UTC.
    parsed.setTimeZone(timeZone);
    return parsed;
}

KxDateExtensions::Order KxDateExtensions::compareDateWithSlop(const QDateTime &date, const QDateTime &other)
{
    // Positive when other is later. Sameness does not carry over: with three dates 40 seconds
    // apart, neighbours are the same but the outer two are not, so this cannot serve as a sort
    // order.
    const qint64 difference = other.toMSecsSinceEpoch() - date.toMSecsSinceEpoch();
    if (std::llabs(difference) < qint64(kSlopSeconds) * 1000)
        return Order::Same;
    return difference > 0 ? Order::Ascending : Order::Descending;
}

QString KxDateExtensions::ISO8601DurationFromSeconds(int32_t seconds)
{
    QString text;
    // In 64 bits: the most negative value has no 32-bit absolute value.
    int64_t remaining = seconds;
    if (remaining < 0) {
        text.append(QLatin1Char('-'));
        remaining = -remaining;
    }
    text.append(QLatin1Char('P'));
    const qsizetype start = text.size();
    struct Unit {
        int64_t seconds;
        char letter;
    };
    bool timeWritten = false;
    // Larger units come first. 86401 gives one day and leaves 1; hours and minutes count 0 and are
    // skipped, and T goes in before the first unit below a day: P1DT1S.
    for (const Unit unit : {Unit{86400, 'D'}, Unit{3600, 'H'}, Unit{60, 'M'}, Unit{1, 'S'}}) {
        if (remaining == 0)
            break;
        const int64_t count = remaining / unit.seconds;
        if (count == 0)
            continue;
        if (unit.letter != 'D' && !timeWritten) {
            text.append(QLatin1Char('T'));
            timeWritten = true;
        }
        text.append(QString::number(count)).append(QLatin1Char(unit.letter));
        remaining -= count * unit.seconds;
    }
    if (text.size() == start)
        text.append(QLatin1String("T0S"));
    return text;
}

int32_t KxDateExtensions::secondsFromISO8601Duration(const QString &text)
{
    qsizetype position = 0;
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative)
        position = 1;
    if (position >= text.size() || text.at(position) != QLatin1Char('P'))
        return 0;
    // Unsigned arithmetic: an absurdly long number wraps instead of
    // overflowing; the answer is 32 bits either way.
    uint64_t total = 0;
    uint64_t number = 0;
    // Digits gather in number until a letter spends it: PT1M30S adds 60, then 30. Digits with no
    // letter after them add nothing.
    for (++position; position < text.size(); ++position) {
        const QChar c = text.at(position);
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            number = number * 10 + uint64_t(c.unicode() - '0');
            continue;
        }
        switch (c.unicode()) {
        case 'D':
            total += number * 86400;
            break;
        case 'H':
            total += number * 3600;
            break;
        case 'M':
            total += number * 60;
            break;
        case 'S':
            total += number;
            break;
        case 'T':
            break;
        default:
            qWarning("secondsFromISO8601Duration got an unrecognized designator: %s", qPrintable(QString(c)));
            break;
        }
        number = 0;
    }
    const auto result = int32_t(uint32_t(total));
    // Negated as unsigned, so a minus with 2147483648 seconds comes back as -2147483648 without
    // signed overflow.
    return negative ? int32_t(0u - uint32_t(result)) : result;
}
