#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// A desktop task as one handheld device record, and what the engine must
// then tell the session of its related records: which it accepted, under
// which new identifiers, and which it refused (the handheld holds one
// calendar, one alarm and one recurrence).
namespace TaskPullRecords {

struct SessionAction {
    enum class Kind { ChangeIdentifier, Accept, Refuse };
    Kind kind;
    QString identifier;
    // ChangeIdentifier: the new identifier; Accept: the identifier accepted.
    QString newIdentifier;
    // Accept: the record to accept instead of the truth's, if any.
    std::optional<QVariantMap> formattedRecord;

    bool operator==(const SessionAction &) const = default;
};

struct Context {
    QString clientIdentifier;
    // A record of the truth's snapshot.
    std::function<std::optional<QVariantMap>(const QString &identifier)> snapshotRecord;
    std::function<bool(const QString &title)> isReadOnlyCalendar;
    // The category index of a calendar title, adding the title to the
    // category list when it is missing.
    std::function<int(const QString &title)> categoryForTitle;
};

struct PulledTask {
    // Empty of fields when the task's calendar found no category; nothing
    // when the task is refused for its recurrence.
    std::optional<QVariantMap> deviceRecord;
    bool readOnly = false;
    bool refusedForRecurrence = false;
    // What the log line of a refused task names: the record made so far.
    QVariantMap refusedDeviceRecord;
    QList<SessionAction> actions;
};

PulledTask deviceRecordForTask(const QString &deviceID, const QVariantMap &task, const Context &context);

// The related records of one pulled record as a pull reads them, and what
// it answers the session of them: renamed, accepted or refused.
class RelatedRecords
{
public:
    RelatedRecords(const QVariantMap &record, const Context &context) : mRecord(record), mContext(context) {}

    QStringList identifiers(const QString &relationship) const { return mRecord.value(relationship).toStringList(); }
    QVariantMap snapshot(const QString &identifier) const;
    void change(const QString &from, const QString &to);
    void accept(const QString &identifier, const QString &newIdentifier,
                std::optional<QVariantMap> formatted = std::nullopt);
    void refuse(const QString &identifier);

    QList<SessionAction> actions;

protected:
    const QVariantMap &mRecord;
    const Context &mContext;
};

// The handheld category of a record's "calendar" identifiers: only the
// first counts, the others are refused; a calendar without a title goes to
// Unfiled; nothing when its category lies past the handheld's sixteen.
// `readOnly` is set for a read-only calendar.
std::optional<int> categoryForCalendars(const QStringList &calendars, const Context &context, bool &readOnly,
                                        QList<SessionAction> &actions);

} // namespace TaskPullRecords
