#pragma once

#include <QLatin1String>
#include <QString>
#include <QVariant>
#include <QVariantList>

class ISyncClient;
class ISyncRecordSnapshot;
namespace Kx {
class Bundle;
}

inline constexpr QLatin1String CalendarListEntity_Calendar("com.apple.calendars.Calendar");
inline constexpr QLatin1String CalendarListEntity_CalendarOrder("com.apple.calendars.CalendarOrder");

// The calendars of the sync truth, in the truth's calendar order, as plain
// arrays. An entry is [record identifier, title ("" when none), empty array].
class CvCalendarList
{
public:
    // Uses the client "com.kestrix.corvane.palmos.calendarlist", registering
    // it with the bundle's "CvCalendarListDescription.plist" when needed; the
    // list unregisters it when it goes.
    explicit CvCalendarList(const Kx::Bundle &bundle);
    // Uses (and keeps registered) the given client; the bundle is not used.
    CvCalendarList(const Kx::Bundle &bundle, const QString &identifier, const QString &descriptionPath);
    ~CvCalendarList();
    CvCalendarList(const CvCalendarList &) = delete;
    CvCalendarList &operator=(const CvCalendarList &) = delete;

    QVariantList listWithReadOnly(bool includeReadOnly) const;
    // The entries sorted by title, flattened: identifier, title, empty array,
    // identifier, title, ... Callers find an identifier just before its title.
    QVariantList sortedListWithReadOnly(bool includeReadOnly) const;
    // Compares the titles of two entries without regard to case.
    static int compareTitles(const QVariant &first, const QVariant &second, void *context);

    // The entries a snapshot of the two entities gives.
    static QVariantList listFromSnapshot(const ISyncRecordSnapshot &snapshot, bool includeReadOnly);

    static constexpr const char *kDefaultClientIdentifier = "com.kestrix.corvane.palmos.calendarlist";

private:
    ISyncClient *_syncClient = nullptr;
    bool _initedWithIdentifier = false;
};
