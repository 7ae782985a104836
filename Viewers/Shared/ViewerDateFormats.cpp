/*
 * Chooses the user's date and time formats and writes dates with them. A format comes from the
 * defaults or, failing that, from the locale, whose Qt pattern is first translated by
 * strftimeFromQtFormat(). formatDate() then expands the result, so both sources go through the
 * same strftime-like form. dateString() and timeString() build on these for display.
 */
#include "ViewerDateFormats.h"

#include "UserDefaults.h"
#include "ViewerStrings.h"

#include <QLocale>

namespace ViewerDateFormats {

namespace {

const Kx::UserDefaults &defaultsOr(const Kx::UserDefaults *defaults)
{
    return defaults ? *defaults : Kx::UserDefaults::standardUserDefaults();
}

// An empty stored value counts as missing. A stored format is used as it stands, since only the
// locale's pattern is in Qt's form.
QString formatFor(const Kx::UserDefaults *defaults, const QString &key, const QString &localeFormat)
{
    const QString stored = defaultsOr(defaults).stringForKey(key);
    return stored.isEmpty() ? strftimeFromQtFormat(localeFormat) : stored;
}

} // namespace

QString shortDateFormat(const Kx::UserDefaults *defaults)
{
    return formatFor(defaults, kShortDateFormatKey, QLocale().dateFormat(QLocale::ShortFormat));
}

QString timeFormat(const Kx::UserDefaults *defaults)
{
    return formatFor(defaults, kTimeFormatKey, QLocale().timeFormat(QLocale::LongFormat));
}

QString shortTimeDateFormat(const Kx::UserDefaults *defaults)
{
    return formatFor(defaults, kShortTimeDateFormatKey, QLocale().dateTimeFormat(QLocale::ShortFormat));
}

// Works on runs of the same letter, as their length selects the form: "M/d/yy" becomes "%m/%d/%y"
// and "h:mm AP" becomes "%I:%M %p". One and two letters give the same conversion, so the padding
// of single-letter fields is not kept.
QString strftimeFromQtFormat(const QString &qt)
{
    // In Qt's patterns "h" means the 12-hour clock only when an AM/PM marker is present, so this
    // must be known before the loop meets the hour.
    const bool twelveHour = qt.contains(QLatin1String("ap"), Qt::CaseInsensitive) ||
                            qt.contains(QLatin1Char('a'), Qt::CaseInsensitive);
    QString out;
    qsizetype i = 0;
    while (i < qt.size()) {
        const QChar c = qt.at(i);
        if (c == QLatin1Char('\'')) {
            // Quoted text is copied without its quotes, two quotes in a row give one quote, and an
            // unclosed quote takes the rest of the pattern.
            const qsizetype end = qt.indexOf(QLatin1Char('\''), i + 1);
            const QString literal = qt.mid(i + 1, end < 0 ? -1 : end - i - 1);
            out += literal.isEmpty() && end == i + 1 ? QStringLiteral("'") : literal;
            i = end < 0 ? qt.size() : end + 1;
            continue;
        }
        qsizetype run = 1;
        while (i + run < qt.size() && qt.at(i + run) == c)
            ++run;
        switch (c.unicode()) {
        case 'y': out += run >= 4 ? QStringLiteral("%Y") : QStringLiteral("%y"); break;
        case 'M': out += run >= 4 ? QStringLiteral("%B") : run == 3 ? QStringLiteral("%b") : QStringLiteral("%m"); break;
        case 'd': out += run >= 4 ? QStringLiteral("%A") : run == 3 ? QStringLiteral("%a") : QStringLiteral("%d"); break;
        case 'H': out += QStringLiteral("%H"); break;
        case 'h': out += twelveHour ? QStringLiteral("%I") : QStringLiteral("%H"); break;
        case 'm': out += QStringLiteral("%M"); break;
        case 's': out += QStringLiteral("%S"); break;
        case 'a': case 'A':
            out += QStringLiteral("%p");
            // The marker may be "a" or "ap"; the "p" is taken here so that it is not copied as
            // text.
            if (i + run < qt.size() && (qt.at(i + run) == QLatin1Char('p') || qt.at(i + run) == QLatin1Char('P')))
                ++run;
            break;
        // Time zone and milliseconds have no counterpart in formatDate() and are dropped. The
        // final trim removes the space this can leave: "HH:mm:ss t" ends as "%H:%M:%S".
        case 't': case 'z': break;
        // Doubled so that formatDate() prints one percent sign.
        case '%': out += QStringLiteral("%%"); break;
        default: out += QString(run, c); break;
        }
        i += run;
    }
    return out.trimmed();
}

QString formatDate(const QDateTime &date, const QString &format)
{
    if (!date.isValid())
        return {};
    const QDateTime local = date.toLocalTime();
    const QLocale locale;
    QString out;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        // A lone "%" at the very end has no conversion letter after it and is copied.
        if (c != QLatin1Char('%') || i + 1 == format.size()) {
            out += c;
            continue;
        }
        const QChar f = format.at(++i);
        auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
        switch (f.unicode()) {
        case 'Y': out += QString::number(local.date().year()); break;
        case 'y': out += two(local.date().year() % 100); break;
        case 'm': out += two(local.date().month()); break;
        case 'd': out += two(local.date().day()); break;
        // Padded with a space instead of a zero: the 5th gives " 5".
        case 'e': out += QStringLiteral("%1").arg(local.date().day(), 2); break;
        case 'H': out += two(local.time().hour()); break;
        // Midnight and noon both show as 12, and 13 becomes "01".
        case 'I': out += two(local.time().hour() % 12 == 0 ? 12 : local.time().hour() % 12); break;
        case 'M': out += two(local.time().minute()); break;
        case 'S': out += two(local.time().second()); break;
        case 'p': out += local.time().hour() < 12 ? locale.amText() : locale.pmText(); break;
        case 'b': out += locale.monthName(local.date().month(), QLocale::ShortFormat); break;
        case 'B': out += locale.monthName(local.date().month(), QLocale::LongFormat); break;
        case 'a': out += locale.dayName(local.date().dayOfWeek(), QLocale::ShortFormat); break;
        case 'A': out += locale.dayName(local.date().dayOfWeek(), QLocale::LongFormat); break;
        case '%': out += QLatin1Char('%'); break;
        default: out += c; out += f; break;
        }
    }
    return out;
}

// Compares calendar days in local time, not elapsed hours: at 00:10, a date from 23:50 is already
// "Yesterday". Future days take the short date.
QString dateString(const QDateTime &date, const Kx::UserDefaults *defaults, const QDateTime &now)
{
    if (!date.isValid())
        return {};
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return viewerString(QStringLiteral("Today"));
    if (day == today.addDays(-1))
        return viewerString(QStringLiteral("Yesterday"));
    return formatDate(date, shortDateFormat(defaults));
}

// The colon goes together with the seconds, so "%I:%M:%S %p" becomes "%I:%M %p".
QString timeFormatWithoutSeconds(const Kx::UserDefaults *defaults)
{
    QString format = timeFormat(defaults);
    format.remove(QStringLiteral(":%S"));
    return format;
}

// An invalid date gives an empty string, by way of formatDate().
QString timeString(const QDateTime &date, const Kx::UserDefaults *defaults)
{
    return formatDate(date, timeFormatWithoutSeconds(defaults));
}

} // namespace ViewerDateFormats
