/*
 * Expands a recurrence map and a start into the list of date-times on which it occurs. The public
 * functions build a short-lived Projection, whose constructor records the start as the first
 * occurrence and settles the limit, count and interval. run() then picks one walk by frequency,
 * and that walk steps forward from the start, appending to a shared result. A walk ends when it
 * passes the limit, reaches the count or meets a rule it cannot follow, and whatever was found by
 * then is returned.
 */
#include "CalendarRecurrenceProjection.h"

#include "Clock.h"
#include "KxCalendarDateExtensions.h"

#include <algorithm>
#include <array>

using namespace KxCalendarDateExtensions;

namespace {

// Far enough for any recurrence, near enough that a huge interval cannot
// overflow the year.
constexpr qint64 kYearBound = 1000000;

// A name's index is its weekday number. The walks compare these numbers with weekday(), so the
// order must not change.
const std::array<const char *, 7> kDayNames{"sunday", "monday", "tuesday", "wednesday", "thursday", "friday",
                                            "saturday"};

// An absent value gives an empty list, which callers replace with a default; an entry that is not
// a number becomes 0.
QList<int> integers(const QVariant &value)
{
    QList<int> out;
    for (const QVariant &item : value.toList())
        out << item.toInt();
    return out;
}

// The walk through one recurrence: the result so far, the occurrence
// counter and the limits.
class Projection
{
public:
    Projection(const QVariantMap &recurrence, const QDateTime &start, const QDateTime &rangeStart,
               const QDateTime &rangeEnd)
        : mRecurrence(recurrence), mStart(start), mRangeStart(rangeStart)
    {
        // The start is the first occurrence even where the range leaves it
        // out, so a count never gives one date more.
        if (start.isValid()) {
            mCounter = 1;
            if (isBetweenStart(start, rangeStart, rangeEnd))
                mResult << start;
        }
        // A missing count reads as 0, which counted() takes as no limit.
        mCount = recurrence.value(QStringLiteral("count")).toInt();
        const QVariant until = recurrence.value(QStringLiteral("until"));
        // The earlier of "until" and the range's end, so the walks have a single date to test
        // against.
        mLimit = until.isValid() && !(until.toDateTime() > rangeEnd) ? until.toDateTime() : rangeEnd;
        const int interval = recurrence.value(QStringLiteral("interval")).toInt();
        mInterval = interval < 1 ? 1 : interval;
    }

    QList<QDateTime> run()
    {
        // With a count of one, or a limit equal to the start, the start handled by the constructor
        // is the whole answer. An unknown frequency also falls through to that result.
        const bool countOfOne = mRecurrence.contains(QStringLiteral("count")) && mCount == 1;
        if (!mStart.isValid() || countOfOne || mLimit == mStart)
            return mResult;
        const QString frequency = mRecurrence.value(QStringLiteral("frequency")).toString();
        if (frequency == QLatin1String("daily"))
            daily();
        else if (frequency == QLatin1String("weekly"))
            weekly();
        else if (frequency == QLatin1String("monthly") || frequency == QLatin1String("yearly"))
            monthlyOrYearly(frequency == QLatin1String("yearly"));
        return mResult;
    }

private:
    // After each step; true when the count is reached.
    bool counted()
    {
        // The counter starts at 1 for the start itself. With a count of 3, two steps raise it to 2
        // and then 3, and the walk stops with three occurrences.
        if (mCount <= 0)
            return false;
        ++mCounter;
        return mCounter >= mCount;
    }

    // Adds a date of a weekly, monthly or yearly step unless the result has
    // it, which then does not count either.
    void addOnce(const QDateTime &date)
    {
        // The counted() call that follows adds the one back, so a repeat leaves the counter
        // unchanged. Month days 1, 15 and 20 with a start on the 15th step first to entry 1, the
        // 15th again, which is dropped here if the start is in the result.
        if (mResult.contains(date)) {
            --mCounter;
            return;
        }
        mResult << date;
    }

    void daily()
    {
        QDateTime date = mStart;
        for (;;) {
            date = date.addDays(mInterval);
            if (date > mLimit)
                return;
            // Dates before the range are left out but still counted. A count of 5 from 1 March
            // with a range from 4 March gives the 4th and the 5th.
            if (!(date < mRangeStart))
                mResult << date;
            if (counted())
                return;
        }
    }

    void weekly()
    {
        QList<int> days = dayNumbersFromDayNames(mRecurrence.value(QStringLiteral("bydaydays")).toStringList());
        if (days.isEmpty())
            days << weekday(mStart);
        if (days.contains(-1))
            return;
        // Widened before multiplying, so a large interval cannot overflow an int.
        const qint64 step = 7 * qint64(mInterval);
        int current = weekday(mStart);
        QDateTime date = mStart;
        for (;;) {
            qint64 add = step;
            if (days.size() > 1) {
                // The walk follows the order of the list, so a start on a weekday that is not in
                // it has no position to go on from.
                const qsizetype at = days.indexOf(current);
                if (at < 0)
                    return;
                const bool wraps = at + 1 == days.size();
                const int next = days.at(wraps ? 0 : at + 1);
                // Days to the next listed weekday, plus the skipped weeks when the list wraps. For
                // Monday, Wednesday, Friday (1, 3, 5) every 2 weeks: 2, 2, then 7 - (5 - 1) = 3
                // plus 14 - 7 = 7, so 10; the round adds up to 14.
                add = current < next ? next - current : 7 - (current - next);
                if (wraps)
                    add += step - 7;
                current = next;
            }
            date = date.addDays(add);
            if (date > mLimit)
                return;
            addOnce(date);
            if (counted())
                return;
        }
    }

    // The next month of the list after `month`, the year grown by the
    // interval when it wraps to the first.
    void nextListedMonth(const QList<int> &months, int &month, int &year) const
    {
        // Expects an ascending, non-empty list. With months 3, 6, 9 and interval 2, June leads to
        // September of the same year and September to March two years on. A month outside the list
        // goes to the next larger one: April to June.
        const qsizetype at = months.indexOf(month);
        qsizetype next = at + 1;
        if (at < 0) {
            next = 0;
            while (next < months.size() && months.at(next) <= month)
                ++next;
        }
        if (next >= months.size()) {
            next = 0;
            year = int(std::clamp<qint64>(qint64(year) + mInterval, -kYearBound, kYearBound));
        }
        month = months.at(next);
    }

    void nextMonth(int &month, int &year) const
    {
        // Counts months from 0 so that division gives the years. November plus 3 is 10 + 3 = 13:
        // 13 % 12 + 1 is February, and 13 / 12 adds one year.
        const qint64 t = qint64(month) - 1 + mInterval;
        month = int(t % 12) + 1;
        year = int(std::clamp<qint64>(year + t / 12, -kYearBound, kYearBound));
    }

    void monthlyOrYearly(bool yearly)
    {
        const QList<int> days = dayNumbersFromDayNames(mRecurrence.value(QStringLiteral("bydaydays")).toStringList());
        QList<int> monthDays = integers(mRecurrence.value(QStringLiteral("bymonthday")));
        if (monthDays.isEmpty())
            monthDays << mStart.date().day();
        QList<int> months = integers(mRecurrence.value(QStringLiteral("bymonth")));
        if (months.isEmpty())
            months << mStart.date().month();
        int month = mStart.date().month();
        int year = mStart.date().year();
        const QTimeZone zone = mStart.timeZone();
        QDateTime previous = mStart;

        if (!days.isEmpty()) {
            // Just the first weekday and the first ordinal are used. An absent ordinal becomes 0,
            // which like 1 selects the first such weekday of the month.
            const int w = days.first();
            if (w < 0)
                return;
            const QList<int> ordinals = integers(mRecurrence.value(QStringLiteral("bydayfreq")));
            const int k = ordinals.isEmpty() ? 0 : ordinals.first();
            for (;;) {
                const QDateTime first = dateWithDay(year, month, 1, mStart, zone);
                const int firstWeekday = weekday(first);
                // The first wanted weekday of the month. If the 1st is a Wednesday (3) and Monday
                // (1) is wanted, 7 - (3 - 1) = 5 days lead to the 6th.
                const QDateTime w1 = first.addDays(w >= firstWeekday ? w - firstWeekday : 7 - (firstWeekday - w));
                QDateTime candidate = w1;
                if (k == -1) {
                    // The last such weekday is the fifth if the month has one, else the fourth:
                    // from the 2nd of a 31-day month it is the 30th, from the 6th it is the 27th.
                    candidate = w1.addDays(28);
                    if (candidate.date().month() != w1.date().month())
                        candidate = w1.addDays(21);
                } else if (k >= 2) {
                    candidate = w1.addDays(7 * (k - 1));
                }
                // The month moves on before the candidate is judged; otherwise the `continue`
                // below would examine the same month forever.
                if (yearly)
                    nextListedMonth(months, month, year);
                else
                    nextMonth(month, year);
                if (!candidate.isValid())
                    return;
                // The walk begins in the start's own month, where the candidate may be the start
                // or lie before it. Such a date is passed over without being counted.
                if (!(candidate > previous))
                    continue;
                previous = candidate;
                if (candidate > mLimit)
                    return;
                if (!(candidate < mRangeStart))
                    addOnce(candidate);
                if (counted())
                    return;
            }
        }

        // Entry 0 stands for the start, so a first step inside the same month goes to entry 1.
        // With days 1 and 15 and a start on the 1st, the walk takes the 15th, then the 1st of the
        // next month.
        qsizetype index = 0;
        for (;;) {
            if (yearly) {
                // A yearly step changes the month on every pass and takes the first month day of
                // the list.
                nextListedMonth(months, month, year);
                index = 0;
            } else if (previous.date().day() >= monthDays.last()) {
                nextMonth(month, year);
                index = 0;
            } else {
                ++index;
            }
            // Reached when the list ends before its last day was met: a start on the 3rd with the
            // single day 5 moves to entry 1 of a one-entry list and stops.
            if (index >= monthDays.size())
                return;
            const QDateTime date = dateWithDay(year, month, monthDays.at(index), mStart, zone);
            if (!date.isValid())
                return;
            previous = date;
            if (date > mLimit)
                return;
            if (!(date < mRangeStart))
                addOnce(date);
            if (counted())
                return;
        }
    }

    // A reference, so the caller's map must outlive the object; the public functions use it within
    // one expression.
    const QVariantMap &mRecurrence;
    const QDateTime mStart;
    const QDateTime mRangeStart;
    QDateTime mLimit;
    QList<QDateTime> mResult;
    int mCounter = 0;
    int mCount = 0;
    int mInterval = 1;
};

} // namespace

QList<int> dayNumbersFromDayNames(const QStringList &names)
{
    QList<int> numbers;
    for (const QString &name : names) {
        int number = -1;
        // The comparison is exact and case-sensitive, so "Monday" gives -1. Every name yields one
        // number, which keeps positions aligned with the input.
        for (size_t i = 0; i < kDayNames.size(); ++i) {
            if (name == QLatin1String(kDayNames[i]))
                number = int(i);
        }
        numbers << number;
    }
    return numbers;
}

QString dayNameFromDayNumber(int number)
{
    // at() checks the index and throws for a number outside 0-6; a negative one becomes a huge
    // size_t and is caught the same way.
    return QString::fromLatin1(kDayNames.at(size_t(number)));
}

QList<QDateTime> projectCalendarRecurrencesInRange(const QVariantMap &recurrence, const QDateTime &start,
                                                   const QDateTime &rangeStart, const QDateTime &rangeEnd)
{
    return Projection(recurrence, start, rangeStart, rangeEnd).run();
}

QList<QDateTime> projectCalendarRecurrences(const QVariantMap &recurrence, const QDateTime &start)
{
    const QDateTime distantPast(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
    // This end is what stops a recurrence that has neither count nor "until"; it makes the result
    // depend on the current time.
    return projectCalendarRecurrencesInRange(recurrence, start, distantPast, Kx::currentDateTime().addYears(3));
}
