/*
 * Translates calendar events and tasks between iCalendar text and record trees, in both
 * directions, with libical doing the parsing and printing. Static tables pair attribute names with
 * iCalendar properties and words, and the reading and writing paths walk the same tables, so a new
 * row usually serves both. Plain attributes go into the record, recurrence rules and alarms become
 * children, and calendar names become containers. Writing starts from the existing component when
 * there is one and replaces just the mapped properties, so that what the record cannot express
 * survives. Times pass through one pair of helpers that must stay mirror images of each other.
 */
#include "CalendarMapping.h"

#include "Clock.h"
#include "GLibHandles.h"
#include "ISyncConstants.h"

// libical-glib refuses to compile unless this is defined before its header is included.
#define LIBICAL_GLIB_UNSTABLE_API 1
#include <libical-glib/libical-glib.h>

#include <QDateTime>
#include <QTimeZone>

#include <array>
#include <vector>

namespace Kx::Pim {

namespace {

const QString kEvent = QStringLiteral("com.apple.calendars.Event");
const QString kTask = QStringLiteral("com.apple.calendars.Task");
// A private property repeated once per calendar the item belongs to; it is read into and written
// from the tree's containers.
const char kCalendarProperty[] = "X-CORVANE-CALENDAR";

// Text attributes and the iCalendar properties holding them.
struct TextField {
    const char *property;
    ICalPropertyKind kind;
    // Tasks skip such a field when reading and when writing, so a task's own LOCATION stays in the
    // component untouched.
    bool eventOnly;
};
const TextField kTextFields[] = {
    {"summary", I_CAL_SUMMARY_PROPERTY, false},
    {"description", I_CAL_DESCRIPTION_PROPERTY, false},
    {"location", I_CAL_LOCATION_PROPERTY, true},
};

// Enumerated attributes: truth word ↔ iCalendar word.
struct Word {
    const char *truth;
    const char *ical;
};
constexpr Word kClasses[] = {{"public", "PUBLIC"}, {"private", "PRIVATE"}, {"confidential", "CONFIDENTIAL"}};
// "none" is a real value here, written as NEEDS-ACTION. A task without STATUS gets no status
// attribute at all.
constexpr Word kStatuses[] = {{"none", "NEEDS-ACTION"}, {"completed", "COMPLETED"}, {"in process", "IN-PROCESS"},
                              {"cancelled", "CANCELLED"}};

// Time attributes. `dateOnly` names the boolean that marks a day without a
// time, for the properties that have one.
enum class Which { Event, Task, Both };
struct TimeField {
    // The record attribute; `kind` finds and removes the property, while `name` is the text used
    // to build its replacement.
    const char *property;
    ICalPropertyKind kind;
    const char *name;
    Which which;
    const char *dateOnly;
};
const TimeField kTimeFields[] = {
    {"start date", I_CAL_DTSTART_PROPERTY, "DTSTART", Which::Event, "all day"},
    {"end date", I_CAL_DTEND_PROPERTY, "DTEND", Which::Event, "all day"},
    {"due date", I_CAL_DUE_PROPERTY, "DUE", Which::Task, "due date is date only"},
    {"completion date", I_CAL_COMPLETED_PROPERTY, "COMPLETED", Which::Task, nullptr},
    {"original date", I_CAL_RECURRENCEID_PROPERTY, "RECURRENCE-ID", Which::Both, nullptr},
};

// Ties together the three names of one alarm type: the child relationship, the entity name stored
// in its record and the ACTION value.
struct AlarmKind {
    const char *relationship;
    const char *entity;
    const char *action;
};
constexpr AlarmKind kAlarms[] = {
    {"display alarms", "com.apple.calendars.DisplayAlarm", "DISPLAY"},
    {"audio alarms", "com.apple.calendars.AudioAlarm", "AUDIO"},
    {"mail alarms", "com.apple.calendars.MailAlarm", "EMAIL"},
};
const char kRecurrences[] = "recurrences";
const char kRecurrenceEntity[] = "com.apple.calendars.Recurrence";

// RRULE parts holding lists of numbers.
struct RuleList {
    const char *property;
    const char *part;
};
constexpr RuleList kRuleLists[] = {{"bymonth", "BYMONTH"}, {"bymonthday", "BYMONTHDAY"}, {"bysetpos", "BYSETPOS"},
                                   {"byweeknumber", "BYWEEKNO"}, {"byyearday", "BYYEARDAY"}};
constexpr std::array<const char *, 7> kDayNames{"sunday", "monday", "tuesday", "wednesday",
                                                "thursday", "friday", "saturday"};
// Parallel to kDayNames: one index serves both arrays, so they must keep the same order.
constexpr std::array<const char *, 7> kDayCodes{"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
constexpr Word kFrequencies[] = {{"secondly", "SECONDLY"}, {"minutely", "MINUTELY"}, {"hourly", "HOURLY"},
                                 {"daily", "DAILY"},       {"weekly", "WEEKLY"},     {"monthly", "MONTHLY"},
                                 {"yearly", "YEARLY"}};

// iCalendar words are compared without regard to case. No match gives an empty string, which
// callers treat as "leave the attribute out".
template<size_t N>
QString toTruth(const Word (&words)[N], const QString &ical)
{
    for (const Word &w : words)
        if (ical.compare(QLatin1String(w.ical), Qt::CaseInsensitive) == 0)
            return QLatin1String(w.truth);
    return {};
}

// The opposite lookup, which is case-sensitive. An unknown or missing word gives an empty string.
template<size_t N>
QString toIcal(const Word (&words)[N], const QString &truth)
{
    for (const Word &w : words)
        if (truth == QLatin1String(w.truth))
            return QLatin1String(w.ical);
    return {};
}

using Component = GObjectPtr<ICalComponent>;
using Property = GObjectPtr<ICalProperty>;

// Gathers the properties before anyone acts on them. libical keeps its iteration position inside
// the component, so callers can remove properties while walking this list without disturbing a
// running iteration. Each pointer handed out carries a reference that the list takes over.
std::vector<Property> propertiesOf(ICalComponent *c, ICalPropertyKind kind)
{
    std::vector<Property> out;
    for (ICalProperty *p = i_cal_component_get_first_property(c, kind); p; p = i_cal_component_get_next_property(c, kind))
        out.emplace_back(p);
    return out;
}

std::vector<Component> subcomponentsOf(ICalComponent *c, ICalComponentKind kind)
{
    std::vector<Component> out;
    for (ICalComponent *s = i_cal_component_get_first_component(c, kind); s; s = i_cal_component_get_next_component(c, kind))
        out.emplace_back(s);
    return out;
}

// Works on the collected list, not on the live iterator, because it changes the component as it
// goes.
void removeAll(ICalComponent *c, ICalPropertyKind kind)
{
    for (const Property &p : propertiesOf(c, kind))
        i_cal_component_remove_property(c, p.get());
}

QString valueText(ICalProperty *p)
{
    return takeString(i_cal_property_get_value_as_string(p));
}

QString parameter(ICalProperty *p, const char *name)
{
    return takeString(i_cal_property_get_parameter_as_string(p, name));
}

// The zone a TZID names; the desktop's own zones carry a prefix before the
// zone name.
QTimeZone zoneOf(const QString &tzid)
{
    // A time with neither a zone nor a "Z" is a floating time, which is taken as local.
    if (tzid.isEmpty())
        return Kx::localTimeZone();
    QTimeZone zone(tzid.toUtf8());
    if (zone.isValid())
        return zone;
    const QStringList parts = tzid.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Tries ever shorter tails, longest first, so zone names with several segments are found
    // whole. For "/vendor/Europe/Berlin" the parts are vendor, Europe and Berlin, and the first
    // tail tried is "Europe/Berlin".
    for (qsizetype i = 1; i < parts.size(); ++i) {
        zone = QTimeZone(parts.mid(i).join(QLatin1Char('/')).toUtf8());
        if (zone.isValid())
            return zone;
    }
    // A name that resolves to nothing falls back to local time. timeText uses this same function,
    // so a value read under such a name is written back with the same clock time.
    return Kx::localTimeZone();
}

// An invalid `when` means the text could not be read; callers must check it before using either
// field.
struct TimeValue {
    QDateTime when;
    bool isDate = false;
};

TimeValue parseTime(const QString &text, const QString &tzid)
{
    TimeValue out;
    // Eight characters can only be a plain date such as "20240310". It is held as local midnight,
    // which timeText relies on to get the same day back.
    if (text.size() == 8) {
        const QDate day = QDate::fromString(text, QStringLiteral("yyyyMMdd"));
        out.isDate = true;
        out.when = day.isValid() ? QDateTime(day, QTime(0, 0), Kx::localTimeZone()) : QDateTime();
        return out;
    }
    const bool utc = text.endsWith(QLatin1Char('Z'));
    // Fifteen characters cover "20240310T120000" and cut off a trailing "Z", which was noted just
    // before.
    const QDateTime local = QDateTime::fromString(text.left(15), QStringLiteral("yyyyMMdd'T'HHmmss"));
    if (!local.isValid())
        return out;
    // The parsed value serves merely as a carrier of date and clock time; the same digits are
    // placed anew in the zone they were meant for.
    out.when = QDateTime(local.date(), local.time(), utc ? QTimeZone::utc() : zoneOf(tzid));
    return out;
}

// The property's value text, in the zone `tzid` names (UTC without one).
QString timeText(const QDateTime &when, bool isDate, const QString &tzid)
{
    // The day must be taken in local time. Two hours east of UTC, local midnight on 10 March is
    // 22:00 on 9 March in UTC, so a UTC conversion would give the day before.
    if (isDate)
        return when.toTimeZone(Kx::localTimeZone()).date().toString(QStringLiteral("yyyyMMdd"));
    if (!tzid.isEmpty())
        return when.toTimeZone(zoneOf(tzid)).toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
    return when.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

// Builds a complete content line and lets libical parse it, for example
// "DTSTART;TZID=Europe/Berlin:20240310T120000". A date takes no TZID, so the date form is checked
// first and the zone is dropped.
Property timeProperty(const char *name, const QDateTime &when, bool isDate, const QString &tzid)
{
    QString line = QLatin1String(name);
    if (isDate)
        line += QStringLiteral(";VALUE=DATE");
    else if (!tzid.isEmpty())
        line += QStringLiteral(";TZID=") + tzid;
    line += QLatin1Char(':') + timeText(when, isDate, tzid);
    return Property(i_cal_property_new_from_string(line.toUtf8().constData()));
}

// "1,15,-1" becomes 1, 15 and -1. An entry that is no number would read as 0.
QVariantList numbers(const QString &list)
{
    QVariantList out;
    for (const QString &n : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out << n.toInt();
    return out;
}

// Splits a rule into its parts and stores each known one under its attribute name.
// "FREQ=MONTHLY;BYDAY=-1FR" gives frequency "monthly", bydaydays "friday" and bydayfreq -1.
QVariantMap recurrenceFromRule(const QString &rule)
{
    QVariantMap r{{ISyncRecordEntityNameKey, QLatin1String(kRecurrenceEntity)}};
    for (const QString &part : rule.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString key = part.section(QLatin1Char('='), 0, 0).toUpper();
        const QString value = part.section(QLatin1Char('='), 1);
        if (key == QLatin1String("FREQ")) {
            r.insert(QStringLiteral("frequency"), toTruth(kFrequencies, value));
        } else if (key == QLatin1String("INTERVAL")) {
            r.insert(QStringLiteral("interval"), value.toInt());
        } else if (key == QLatin1String("COUNT")) {
            r.insert(QStringLiteral("count"), value.toInt());
        } else if (key == QLatin1String("UNTIL")) {
            if (const TimeValue t = parseTime(value, {}); t.when.isValid())
                r.insert(QStringLiteral("until"), t.when);
        } else if (key == QLatin1String("BYDAY")) {
            QStringList days;
            QVariantList ordinals;
            for (const QString &d : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                // The last two characters are the day and whatever precedes them is the ordinal.
                // "-1FR" gives Friday and -1; a bare "MO" leaves an empty text, which converts to
                // 0.
                const QString code = d.right(2).toUpper();
                for (size_t i = 0; i < kDayCodes.size(); ++i)
                    if (code == QLatin1String(kDayCodes[i])) {
                        days << QLatin1String(kDayNames[i]);
                        ordinals << d.chopped(2).toInt();
                    }
            }
            // The two lists run in parallel, one ordinal per day, and ruleFromRecurrence pairs
            // them again by position.
            r.insert(QStringLiteral("bydaydays"), days);
            r.insert(QStringLiteral("bydayfreq"), ordinals);
        } else if (key == QLatin1String("WKST")) {
            for (size_t i = 0; i < kDayCodes.size(); ++i)
                if (value.toUpper() == QLatin1String(kDayCodes[i]))
                    r.insert(QStringLiteral("weekstartday"), QLatin1String(kDayNames[i]));
        } else {
            for (const RuleList &l : kRuleLists)
                if (key == QLatin1String(l.part))
                    r.insert(QLatin1String(l.property), numbers(value));
        }
    }
    return r;
}

// The inverse of recurrenceFromRule. The parts come out in a fixed order whatever order the
// original rule had, and absent attributes add no part.
QString ruleFromRecurrence(const QVariantMap &r)
{
    QStringList parts{QStringLiteral("FREQ=") + toIcal(kFrequencies, r.value(QStringLiteral("frequency")).toString())};
    // Without a zone name timeText writes UTC, so the end of the rule carries a "Z".
    if (const QDateTime until = r.value(QStringLiteral("until")).toDateTime(); until.isValid())
        parts << QStringLiteral("UNTIL=") + timeText(until, false, {});
    if (r.contains(QStringLiteral("count")))
        parts << QStringLiteral("COUNT=") + QString::number(r.value(QStringLiteral("count")).toInt());
    if (r.contains(QStringLiteral("interval")))
        parts << QStringLiteral("INTERVAL=") + QString::number(r.value(QStringLiteral("interval")).toInt());
    const QStringList days = r.value(QStringLiteral("bydaydays")).toStringList();
    const QVariantList ordinals = r.value(QStringLiteral("bydayfreq")).toList();
    if (!days.isEmpty()) {
        QStringList byDay;
        for (qsizetype i = 0; i < days.size(); ++i) {
            // Reading past the end of the ordinals gives 0, so a short or missing list means plain
            // days. Days monday and friday with ordinals 0 and -1 become "MO,-1FR".
            const int ordinal = ordinals.value(i).toInt();
            for (size_t d = 0; d < kDayNames.size(); ++d)
                if (days.at(i) == QLatin1String(kDayNames[d]))
                    byDay << (ordinal ? QString::number(ordinal) : QString()) + QLatin1String(kDayCodes[d]);
        }
        parts << QStringLiteral("BYDAY=") + byDay.join(QLatin1Char(','));
    }
    for (const RuleList &l : kRuleLists) {
        const QVariantList values = r.value(QLatin1String(l.property)).toList();
        if (values.isEmpty())
            continue;
        QStringList texts;
        for (const QVariant &v : values)
            texts << QString::number(v.toInt());
        parts << QLatin1String(l.part) + QLatin1Char('=') + texts.join(QLatin1Char(','));
    }
    if (const QString start = r.value(QStringLiteral("weekstartday")).toString(); !start.isEmpty())
        for (size_t d = 0; d < kDayNames.size(); ++d)
            if (start == QLatin1String(kDayNames[d]))
                parts << QStringLiteral("WKST=") + QLatin1String(kDayCodes[d]);
    return parts.join(QLatin1Char(';'));
}

// Returns nothing for an alarm without an ACTION or with one that is not in the table, and leaves
// `relationship` untouched in that case.
std::optional<QVariantMap> alarmFromComponent(ICalComponent *alarm, QString *relationship)
{
    const auto actions = propertiesOf(alarm, I_CAL_ACTION_PROPERTY);
    if (actions.empty())
        return std::nullopt;
    const QString action = valueText(actions.front().get()).toUpper();
    for (const AlarmKind &k : kAlarms) {
        if (action != QLatin1String(k.action))
            continue;
        QVariantMap a{{ISyncRecordEntityNameKey, QLatin1String(k.entity)}};
        // An empty description is left out of the record. componentFromAlarm may write an empty
        // one, and this keeps such an alarm equal to the record it came from.
        if (const char *d = i_cal_component_get_description(alarm); d && *d)
            a.insert(QStringLiteral("description"), QString::fromUtf8(d));
        for (const Property &p : propertiesOf(alarm, I_CAL_TRIGGER_PROPERTY)) {
            auto trigger = adopt(i_cal_property_get_trigger(p.get()));
            auto time = adopt(i_cal_trigger_get_time(trigger.get()));
            // A trigger is either a moment or an offset; a null time marks the offset kind.
            if (time && !i_cal_time_is_null_time(time.get())) {
                // Parsed from the property's own text so that the zone is resolved as for the
                // other times in this file.
                const TimeValue t = parseTime(valueText(p.get()), parameter(p.get(), "TZID"));
                if (t.when.isValid())
                    a.insert(QStringLiteral("triggerdate"), t.when);
            } else {
                auto duration = adopt(i_cal_trigger_get_duration(trigger.get()));
                // Stored as signed seconds, negative before the reference time: "-PT15M" becomes
                // -900.
                a.insert(QStringLiteral("triggerduration"), qlonglong(i_cal_duration_as_int(duration.get())));
            }
        }
        *relationship = QLatin1String(k.relationship);
        return a;
    }
    return std::nullopt;
}

Component componentFromAlarm(const QString &relationship, const QVariantMap &a)
{
    Component alarm(i_cal_component_new(I_CAL_VALARM_COMPONENT));
    for (const AlarmKind &k : kAlarms)
        if (relationship == QLatin1String(k.relationship))
            i_cal_component_take_property(alarm.get(),
                                          i_cal_property_new_from_string((QByteArray("ACTION:") + k.action).constData()));
    // An offset wins when the record has both. With neither, the missing key reads as 0 and the
    // alarm gets a zero offset.
    if (const QDateTime date = a.value(QStringLiteral("triggerdate")).toDateTime(); date.isValid() &&
                                                                                    !a.contains(QStringLiteral("triggerduration"))) {
        i_cal_component_take_property(
            alarm.get(), i_cal_property_new_from_string(
                             ("TRIGGER;VALUE=DATE-TIME:" + timeText(date, false, {})).toUtf8().constData()));
    } else {
        auto trigger = adopt(i_cal_trigger_new_from_int(int(a.value(QStringLiteral("triggerduration")).toLongLong())));
        i_cal_component_take_property(alarm.get(), i_cal_property_new_trigger(trigger.get()));
    }
    // DISPLAY and EMAIL alarms must have a description.
    const QString description = a.value(QStringLiteral("description")).toString();
    // An audio alarm gets a description only when there is one; the other types get the property
    // even when its text is empty.
    if (!description.isEmpty() || relationship != QLatin1String("audio alarms"))
        i_cal_component_take_property(alarm.get(), i_cal_property_new_description(description.toUtf8().constData()));
    return alarm;
}

// Accepts a bare component or a whole VCALENDAR, from which it takes the first event or, failing
// that, the first task. The result is null when the text does not parse or the calendar holds
// neither. A bare component of another kind is passed through, so the caller has to check the
// kind.
Component parseItem(const QByteArray &ical)
{
    Component c(i_cal_component_new_from_string(ical.constData()));
    if (!c)
        return c;
    if (i_cal_component_isa(c.get()) == I_CAL_VCALENDAR_COMPONENT) {
        ICalComponent *inner = i_cal_component_get_first_component(c.get(), I_CAL_VEVENT_COMPONENT);
        if (!inner)
            inner = i_cal_component_get_first_component(c.get(), I_CAL_VTODO_COMPONENT);
        if (!inner)
            return Component();
        // The clone stands on its own, apart from the calendar it was found in. The reference to
        // the original is a raw pointer and has to be dropped by hand.
        Component owned(i_cal_component_clone(inner));
        g_object_unref(inner);
        return owned;
    }
    return c;
}

} // namespace

// Lists the relationship names that can appear on an item's children, taken from the same table as
// the conversion so the two cannot drift apart.
QStringList calendarChildRelationships()
{
    QStringList out;
    for (const AlarmKind &k : kAlarms)
        out << QLatin1String(k.relationship);
    out << QLatin1String(kRecurrences);
    return out;
}

// Reads one event or task into a record tree, and returns nothing for text that does not parse or
// holds another kind of component. An attribute whose property is missing, or whose time cannot be
// read, is left out of the record, so absent and empty look alike to the caller.
std::optional<PimRecordTree> calendarItemFromComponent(const QByteArray &ical)
{
    Component c = parseItem(ical);
    if (!c)
        return std::nullopt;
    const ICalComponentKind kind = i_cal_component_isa(c.get());
    if (kind != I_CAL_VEVENT_COMPONENT && kind != I_CAL_VTODO_COMPONENT)
        return std::nullopt;
    const bool isEvent = kind == I_CAL_VEVENT_COMPONENT;
    PimRecordTree tree;
    tree.record.insert(ISyncRecordEntityNameKey, isEvent ? kEvent : kTask);
    for (const TextField &f : kTextFields) {
        if (f.eventOnly && !isEvent)
            continue;
        const auto props = propertiesOf(c.get(), f.kind);
        if (props.empty())
            continue;
        // Asks the value for its text because the string form would keep iCalendar escapes such as
        // "\,". The text belongs to the temporary value, which lives until the end of this
        // statement, so it is duplicated within it.
        const QString value = takeString(g_strdup(i_cal_value_get_text(adopt(i_cal_property_get_value(props.front().get())).get())));
        if (!value.isEmpty())
            tree.record.insert(QLatin1String(f.property), value);
    }
    if (const auto props = propertiesOf(c.get(), I_CAL_CLASS_PROPERTY); !props.empty())
        if (const QString w = toTruth(kClasses, valueText(props.front().get())); !w.isEmpty())
            tree.record.insert(QStringLiteral("classification"), w);
    // Status and priority are mapped for tasks alone. An event may have a STATUS too, and the
    // writer leaves that one in place.
    if (!isEvent) {
        if (const auto props = propertiesOf(c.get(), I_CAL_STATUS_PROPERTY); !props.empty())
            if (const QString w = toTruth(kStatuses, valueText(props.front().get())); !w.isEmpty())
                tree.record.insert(QStringLiteral("status"), w);
        if (const auto props = propertiesOf(c.get(), I_CAL_PRIORITY_PROPERTY); !props.empty())
            tree.record.insert(QStringLiteral("priority"), i_cal_property_get_priority(props.front().get()));
    }
    for (const TimeField &f : kTimeFields) {
        if ((f.which == Which::Event && !isEvent) || (f.which == Which::Task && isEvent))
            continue;
        const auto props = propertiesOf(c.get(), f.kind);
        if (props.empty())
            continue;
        const TimeValue t = parseTime(valueText(props.front().get()), parameter(props.front().get(), "TZID"));
        if (!t.when.isValid())
            continue;
        // The date-only flag is stored as an explicit true or false beside the date. With no valid
        // date neither is set.
        tree.record.insert(QLatin1String(f.property), t.when);
        if (f.dateOnly)
            tree.record.insert(QLatin1String(f.dateOnly), t.isDate);
    }
    QVariantList exceptions;
    // EXDATE may be repeated and may also list several times in one property, sharing one TZID.
    // Both forms end up in one flat list.
    for (const Property &p : propertiesOf(c.get(), I_CAL_EXDATE_PROPERTY))
        for (const QString &v : valueText(p.get()).split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (const TimeValue t = parseTime(v, parameter(p.get(), "TZID")); t.when.isValid())
                exceptions << t.when;
    if (!exceptions.isEmpty())
        tree.record.insert(QStringLiteral("exception dates"), exceptions);
    for (const Property &p : propertiesOf(c.get(), I_CAL_RRULE_PROPERTY))
        tree.children << PimChild{QLatin1String(kRecurrences), recurrenceFromRule(valueText(p.get()))};
    // An alarm that has no mapping adds no child.
    for (const Component &alarm : subcomponentsOf(c.get(), I_CAL_VALARM_COMPONENT)) {
        QString relationship;
        if (auto a = alarmFromComponent(alarm.get(), &relationship))
            tree.children << PimChild{relationship, *a};
    }
    for (const Property &p : propertiesOf(c.get(), I_CAL_X_PROPERTY))
        if (qstrcmp(i_cal_property_get_x_name(p.get()), kCalendarProperty) == 0)
            tree.containers << QString::fromUtf8(i_cal_property_get_x(p.get()));
    return tree;
}

// Writes the record into the existing component, or into a new one if there is none or it does not
// parse. `uid` is used just for a new component; an existing one keeps its own. When the existing
// text is a whole calendar, the result is the inner component without the wrapper.
QByteArray componentFromCalendarItem(const PimRecordTree &item, const QByteArray &existing, const QString &uid)
{
    const bool isEvent = item.record.value(ISyncRecordEntityNameKey).toString() == kEvent;
    Component c = existing.isEmpty() ? Component() : parseItem(existing);
    if (!c) {
        c = Component(i_cal_component_new(isEvent ? I_CAL_VEVENT_COMPONENT : I_CAL_VTODO_COMPONENT));
        // iCalendar requires both UID and DTSTAMP in an event or task, and DTSTAMP must be in UTC.
        i_cal_component_set_uid(c.get(), uid.toUtf8().constData());
        auto now = adopt(i_cal_time_new_current_with_zone(i_cal_timezone_get_utc_timezone()));
        i_cal_component_set_dtstamp(c.get(), now.get());
    }
    const QVariantMap &r = item.record;
    for (const TextField &f : kTextFields) {
        if (f.eventOnly && !isEvent)
            continue;
        // Removal comes before the test for an empty value, so an attribute cleared in the record
        // also disappears from the component.
        removeAll(c.get(), f.kind);
        const QString value = r.value(QLatin1String(f.property)).toString();
        if (value.isEmpty())
            continue;
        const QByteArray v = value.toUtf8();
        ICalProperty *p = f.kind == I_CAL_SUMMARY_PROPERTY       ? i_cal_property_new_summary(v.constData())
                          : f.kind == I_CAL_DESCRIPTION_PROPERTY ? i_cal_property_new_description(v.constData())
                                                                 : i_cal_property_new_location(v.constData());
        // The component takes over the raw pointer, so it must not be released here.
        i_cal_component_take_property(c.get(), p);
    }
    // Replaces a one-word property; an empty word simply removes it.
    const auto setWord = [&](ICalPropertyKind kind, const char *name, const QString &word) {
        removeAll(c.get(), kind);
        if (!word.isEmpty())
            i_cal_component_take_property(c.get(), i_cal_property_new_from_string((QLatin1String(name) + QLatin1Char(':') + word).toUtf8().constData()));
    };
    setWord(I_CAL_CLASS_PROPERTY, "CLASS", toIcal(kClasses, r.value(QStringLiteral("classification")).toString()));
    if (!isEvent) {
        setWord(I_CAL_STATUS_PROPERTY, "STATUS", toIcal(kStatuses, r.value(QStringLiteral("status")).toString()));
        removeAll(c.get(), I_CAL_PRIORITY_PROPERTY);
        if (r.contains(QStringLiteral("priority")))
            i_cal_component_take_property(c.get(), i_cal_property_new_priority(r.value(QStringLiteral("priority")).toInt()));
    }
    for (const TimeField &f : kTimeFields) {
        if ((f.which == Which::Event && !isEvent) || (f.which == Which::Task && isEvent))
            continue;
        const auto old = propertiesOf(c.get(), f.kind);
        // The zone name must be read before the old property goes. It keeps an appointment made in
        // "Europe/Berlin" in that zone, with its clock time following daylight saving there; a
        // time with no earlier zone is written in UTC.
        const QString tzid = old.empty() ? QString() : parameter(old.front().get(), "TZID");
        removeAll(c.get(), f.kind);
        const QDateTime when = r.value(QLatin1String(f.property)).toDateTime();
        if (!when.isValid())
            continue;
        // COMPLETED is always in UTC.
        const bool isDate = f.dateOnly && r.value(QLatin1String(f.dateOnly)).toBool();
        i_cal_component_take_property(c.get(), timeProperty(f.name, when, isDate, f.kind == I_CAL_COMPLETED_PROPERTY ? QString() : tzid).release());
    }
    {
        const auto old = propertiesOf(c.get(), I_CAL_EXDATE_PROPERTY);
        const QString tzid = old.empty() ? QString() : parameter(old.front().get(), "TZID");
        // Excluded dates must have the same value type as the start date, so the event's own
        // all-day flag decides the form.
        const bool allDay = r.value(QStringLiteral("all day")).toBool();
        removeAll(c.get(), I_CAL_EXDATE_PROPERTY);
        for (const QVariant &v : r.value(QStringLiteral("exception dates")).toList())
            if (const QDateTime when = v.toDateTime(); when.isValid())
                i_cal_component_take_property(c.get(), timeProperty("EXDATE", when, allDay, tzid).release());
    }
    // Rules are rebuilt completely from the children, so an item without recurrence children loses
    // its RRULE.
    removeAll(c.get(), I_CAL_RRULE_PROPERTY);
    for (const QVariantMap &rec : item.childrenOf(QLatin1String(kRecurrences)))
        i_cal_component_take_property(c.get(), i_cal_property_new_from_string(("RRULE:" + ruleFromRecurrence(rec)).toUtf8().constData()));

    // An alarm that reads back as one of the item's stays with what it
    // holds beyond the mapping; the others are written anew.
    QList<PimChild> alarms;
    // What is not a recurrence is an alarm: these are the two sorts of children
    // calendarItemFromComponent produces.
    for (const PimChild &child : item.children)
        if (child.relationship != QLatin1String(kRecurrences))
            alarms << child;
    for (const Component &alarm : subcomponentsOf(c.get(), I_CAL_VALARM_COMPONENT)) {
        QString relationship;
        const auto read = alarmFromComponent(alarm.get(), &relationship);
        // A match is taken off the list, so two equal alarms need two equal partners. With offsets
        // -900 and -300 in the item and -900 and -600 in the component, -900 stays, -600 is
        // removed and -300 is written below.
        const qsizetype match = read ? alarms.indexOf(PimChild{relationship, *read}) : -1;
        if (match >= 0)
            alarms.removeAt(match);
        else
            i_cal_component_remove_component(c.get(), alarm.get());
    }
    for (const PimChild &a : alarms)
        i_cal_component_take_component(c.get(), componentFromAlarm(a.relationship, a.record).release());

    // Other X- properties share this kind and belong to other programs, so the name is compared
    // before anything is removed.
    for (const Property &p : propertiesOf(c.get(), I_CAL_X_PROPERTY))
        if (qstrcmp(i_cal_property_get_x_name(p.get()), kCalendarProperty) == 0)
            i_cal_component_remove_property(c.get(), p.get());
    for (const QString &calendar : item.containers) {
        ICalProperty *p = i_cal_property_new_x(calendar.toUtf8().constData());
        // The constructor sets just the value; without the name the reader would not recognise the
        // property.
        i_cal_property_set_x_name(p, kCalendarProperty);
        i_cal_component_take_property(c.get(), p);
    }
    // The text is copied into the byte array before the temporary holder frees libical's string.
    return QByteArray(GCharPtr(i_cal_component_as_ical_string(c.get())).get());
}

// Returns the RECURRENCE-ID exactly as written, for example "20240310T120000", without its TZID.
// An empty result means the text did not parse or the component is not a single changed
// occurrence.
QString recurrenceIdOfComponent(const QByteArray &ical)
{
    Component c = parseItem(ical);
    if (!c)
        return {};
    const auto props = propertiesOf(c.get(), I_CAL_RECURRENCEID_PROPERTY);
    return props.empty() ? QString() : valueText(props.front().get());
}

} // namespace Kx::Pim
