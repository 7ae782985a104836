/*
 * Reads the calendars and their order from a snapshot of the sync truth and returns them as nested
 * or flat variant lists. Reading goes through the shared sync manager and never touches the client
 * that the constructors obtain. That client matters only for registration: the destructor gives it
 * back if the list chose the default identifier itself. The sorted form is built from the ordered
 * one.
 */
#include "CvCalendarList.h"

#include "Bundle.h"
#include "ISyncManager.h"
#include "ISyncRecordSnapshot.h"

#include <algorithm>

namespace {

// Prefers a client that is already registered and registers one only when a description path is
// given. Null means there is no manager, or an unknown identifier with an empty path.
ISyncClient *clientFor(const QString &identifier, const QString &descriptionPath)
{
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager)
        return nullptr;
    if (ISyncClient *client = manager->clientWithIdentifier(identifier))
        return client;
    return descriptionPath.isEmpty() ? nullptr : manager->registerClient(identifier, descriptionPath);
}

} // namespace

CvCalendarList::CvCalendarList(const Kx::Bundle &bundle)
{
    _initedWithIdentifier = false;
    _syncClient = clientFor(QLatin1String(kDefaultClientIdentifier),
                            bundle.pathForResource(QStringLiteral("CvCalendarListDescription"), QStringLiteral("plist")));
}

CvCalendarList::CvCalendarList(const Kx::Bundle &, const QString &identifier, const QString &descriptionPath)
{
    _initedWithIdentifier = true;
    _syncClient = clientFor(identifier, descriptionPath);
}

CvCalendarList::~CvCalendarList()
{
    // A client obtained under a caller's identifier stays registered, since the caller may go on
    // using it.
    if (_syncClient && !_initedWithIdentifier)
        if (ISyncManager *manager = ISyncManager::sharedManager())
            manager->unregisterClient(_syncClient);
}

QVariantList CvCalendarList::listFromSnapshot(const ISyncRecordSnapshot &snapshot, bool includeReadOnly)
{
    const QVariantMap orders = snapshot.recordsWithMatchingAttributes(
        {{QStringLiteral("identity"), QString(CalendarListEntity_CalendarOrder)}});
    if (orders.isEmpty())
        return {};
    // Only the first order record counts; a QVariantMap is sorted by key, so that is the one with
    // the lowest record identifier.
    const QVariant calendars = orders.first().toMap().value(QStringLiteral("calendars"));
    if (!calendars.isValid())
        return {};
    QVariantList entries;
    for (const QString &id : calendars.toStringList()) {
        // An identifier without a record gives an empty map, which reads as not read-only and
        // untitled, so it is still listed.
        const QVariantMap calendar = snapshot.recordsWithIdentifiers({id}).value(id).toMap();
        if (!includeReadOnly && calendar.value(QStringLiteral("read only")).toBool())
            continue;
        // The explicit QVariant keeps the entry nested; streaming a bare QVariantList would append
        // its three elements separately.
        entries << QVariant(QVariantList{id, calendar.value(QStringLiteral("title")).toString(), QVariantList{}});
    }
    return entries;
}

QVariantList CvCalendarList::listWithReadOnly(bool includeReadOnly) const
{
    // The snapshot uses global ids and needs no registered client, so a list
    // whose client another list unregistered goes on answering.
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager)
        return {};
    const auto snapshot = manager->snapshotOfRecordsInTruth(
        {QString(CalendarListEntity_Calendar), QString(CalendarListEntity_CalendarOrder)}, nullptr);
    if (!snapshot)
        return {};
    return listFromSnapshot(*snapshot, includeReadOnly);
}

int CvCalendarList::compareTitles(const QVariant &first, const QVariant &second, void *)
{
    const QString a = first.toList().value(1).toString();
    const QString b = second.toList().value(1).toString();
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

QVariantList CvCalendarList::sortedListWithReadOnly(bool includeReadOnly) const
{
    QVariantList entries = listWithReadOnly(includeReadOnly);
    // A stable sort keeps the calendar order among titles that differ only in case.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const QVariant &a, const QVariant &b) { return compareTitles(a, b, nullptr) < 0; });
    QVariantList flat;
    // Here the splicing is wanted: two entries become six elements, with identifiers at indexes 0
    // and 3.
    for (const QVariant &entry : entries)
        flat << entry.toList();
    return flat;
}
