/*
 * Picks the wording for a call's start time by calendar day in local time: today and yesterday get
 * a translated word plus the time, other days the format from dateFormat().
 */
#include "CalltrailDateFormatter.h"

#include "ViewerDateFormats.h"
#include "ViewerStrings.h"

#include <QDateTime>

QString CalltrailDateFormatter::dateFormat() const
{
    return ViewerDateFormats::shortTimeDateFormat(mDefaults);
}

QString CalltrailDateFormatter::stringForObjectValue(const QVariant &value) const
{
    if (value.typeId() != QMetaType::QDateTime || !value.toDateTime().isValid())
        return {};
    const QDateTime date = value.toDateTime();
    // Converted first, since a UTC time near midnight can fall on another local day.
    const QDate day = date.toLocalTime().date();
    const QDate today = QDate::currentDate();
    const QString time = ViewerDateFormats::timeString(date, mDefaults);
    if (day == today)
        return viewerString(QStringLiteral("Today %@")).replace(QStringLiteral("%@"), time);
    if (day == today.addDays(-1))
        return viewerString(QStringLiteral("Yesterday %@")).replace(QStringLiteral("%@"), time);
    return ViewerDateFormats::formatDate(date, dateFormat());
}
