#pragma once

#include <QDateTime>
#include <QString>

namespace Kx {
class UserDefaults;
}

// The user's date and time formats, strftime-like ("%m/%d/%y", "%H:%M:%S"),
// kept in the viewer's own defaults; a missing key takes the locale's form.
namespace ViewerDateFormats {

inline const QString kShortDateFormatKey = QStringLiteral("ShortDateFormat");
inline const QString kTimeFormatKey = QStringLiteral("TimeFormat");
inline const QString kShortTimeDateFormatKey = QStringLiteral("ShortTimeDateFormat");

// The standard defaults when none are given.
QString shortDateFormat(const Kx::UserDefaults *defaults = nullptr);
QString timeFormat(const Kx::UserDefaults *defaults = nullptr);
QString shortTimeDateFormat(const Kx::UserDefaults *defaults = nullptr);

// A Qt date-time format (QLocale's) in the strftime-like form.
QString strftimeFromQtFormat(const QString &qtFormat);
// The date in local time; unknown conversions stand as they are.
QString formatDate(const QDateTime &date, const QString &format);

// "Today", "Yesterday" (localized) or the short date.
QString dateString(const QDateTime &date, const Kx::UserDefaults *defaults = nullptr,
                   const QDateTime &now = QDateTime::currentDateTime());
// The time format without seconds (every ":%S" removed).
QString timeString(const QDateTime &date, const Kx::UserDefaults *defaults = nullptr);
QString timeFormatWithoutSeconds(const Kx::UserDefaults *defaults = nullptr);

} // namespace ViewerDateFormats
