#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

// The records one handheld task pushes to the truth, apart from calendars:
// the task itself and at most one alarm and one recurrence, under the
// identifiers its identifier-map entry remembers or new ones.
namespace TaskPushRecords {

// "%1_%2_%3_%4" of the client identifier, the device identifier, the kind
// ("calendar", "audioalarm", "displayalarm", "mailalarm", "recurrence") and
// the record type.
QString relatedIdentifier(const QString &clientIdentifier, const QString &deviceID, const QString &kind,
                          const QString &recordType);

struct Context {
    QString clientIdentifier;
    // The task's identifier-map entry, when it has one.
    std::optional<QVariantMap> identifierMapEntry;
    // The identifier of the calendar the task's category stands for.
    QString calendarIdentifier;
    // The "count" of the truth's recurrence of that identifier, if any.
    std::function<std::optional<int>(const QString &recurrenceIdentifier)> truthRecurrenceCount;
};

// {"deviceID": identifier, "syncRecord": record} of the entity (task, an
// alarm entity or the recurrence entity) for the device record.
QVariantList recordsForEntity(const QString &entityName, const QVariantMap &device, const QString &deviceID,
                              const Context &context);

// The alarm entities of the calendars schema, audio first: entity,
// relationship and the kind word of their identifiers.
struct AlarmEntity {
    QLatin1String entity;
    QLatin1String relationship;
    const char *kind;
};
const QList<AlarmEntity> &alarmEntities();

// How a kind of handheld record (a task or an event) becomes its parent
// record and its one alarm and recurrence.
struct ParentForm {
    QString entity;
    QString detachedKey;
    QString mainKey;
    // The device key of the repeat type, under which the identifier map
    // also keeps the recurrence's identifier.
    QString repeatTypeKey;
    std::function<QVariantMap(const QVariantMap &device)> fields;
    // The handheld's alarm as a trigger duration; nothing without one.
    std::function<std::optional<double>(const QVariantMap &device)> alarmDuration;
    std::function<QVariantMap(const QVariantMap &device, std::optional<int> truthCount)> recurrence;
};
QVariantList recordsForParent(const QString &entityName, const QVariantMap &device, const QString &deviceID,
                              const Context &context, const ParentForm &form);

// One calendar of this sync's calendar table, in calendar order.
struct Calendar {
    QString identifier;
    QString title;
};

// The calendar record a task of the category `label` pushes: the calendar
// its title stands for (an equal title, else one beginning with it), or a
// new one of that title. `titlesInOrder` are the calendar titles in title
// order, `writableTitles` those of the writable calendars.
QVariantMap calendarRecordForCategory(const QString &label, const QStringList &titlesInOrder,
                                      const QList<Calendar> &table, const QStringList &writableTitles,
                                      const QString &clientIdentifier);
// The same for the calendar title the category already stands for.
QVariantMap calendarRecordForTitle(const QString &title, const QList<Calendar> &table,
                                   const QStringList &writableTitles, const QString &clientIdentifier);

// A calendar of the truth as the pushed task's calendar is chosen from.
struct KnownCalendar {
    QString title;
    QString globalIdentifier;
    bool readOnly = false;
};

struct CalendarChoice {
    QString identifier;
    QString title;
    // The category's calendar is read-only: the task goes to the destination
    // calendar (or a new one of the category's title when that is read-only
    // too); the engine logs it and moves the handheld record into the
    // category of `title`.
    bool placedElsewhere = false;
    // No calendar has the title: the identifier is a new one made from it.
    bool newCalendar = false;
};

// The calendar identifier of a pushed task of the category `label`: the one
// its identifier-map entry remembers for the title, this client's identifier
// of the writable calendar of that title, the destination's for a read-only
// one, else a new identifier made from the title.
CalendarChoice calendarForCategory(const QString &label, const QStringList &titlesInOrder,
                                   const std::optional<QVariantMap> &identifierMapEntry,
                                   const QList<KnownCalendar> &calendars,
                                   const std::optional<KnownCalendar> &destination,
                                   const std::function<std::optional<QString>(const QString &)> &localIdentifier,
                                   const QString &clientIdentifier);
// The same for the calendar title the category already stands for.
CalendarChoice calendarForTitle(const QString &title, const std::optional<QVariantMap> &identifierMapEntry,
                                const QList<KnownCalendar> &calendars, const std::optional<KnownCalendar> &destination,
                                const std::function<std::optional<QString>(const QString &)> &localIdentifier,
                                const QString &clientIdentifier);

} // namespace TaskPushRecords
