// The handheld's time zones: the 'Bd00' blob of a Calendar record, the
// handheld's location tables and the rule cache. Class-wide state of
// EventModel, under one lock: the engine's worker threads take turns on it.
#include "EventModel.h"

#include "Clock.h"
#include "KxCalendarDateExtensions.h"
#include "KxEncodingUtilities.h"
#include "ProcessShutdown.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"

#include <QtEndian>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

using namespace TimeZoneKeys;

namespace {

constexpr uint8_t kOpenReadOnly = 0x80;
// Cap for a location record and for the preferences body. A reported size is cut to it before
// parsing, so nothing past the buffer is searched.
constexpr int kLocationBufferSize = 512;
// The 14 fixed bytes plus at least three for the name and its zero byte. A record of 16 bytes,
// with a name of one letter, is refused.
constexpr int kMinimumLocationRecord = 17;
// Two bytes of offset, four for each of the two rules, two of adjustment, then country and custom
// flag: 2 + 4 + 4 + 2 + 1 + 1. The name follows.
constexpr int kBlobFixedSize = 14;
constexpr uint32_t kSavedPreferencesType = 0x73657470; // 'setp'
constexpr int kSavedPreferencesNameOffset = 9;
constexpr uint8_t kUnlistedCountry = 0x17;
// From 1 March the scan reaches 29 May, from 1 September 29 November, and from 1 February about
// the end of April.
constexpr int kScanDays = 89;

// Heap state, released with the tables and the cache: nothing is left for
// static destruction.
struct TimeZoneState
{
    // Guards the fields below. It is not recursive, so a method holding it must not call another
    // one that takes it.
    std::mutex lock;
    bool useTimeZone = true;
    QVariantList builtIn;
    QVariantList custom;
    // Empty when the handheld's current zone is unknown, and then no table entry is preferred for
    // it.
    QString currentName;
    // One entry for each standard offset in minutes, written as text such as "60". It holds the
    // zone and its two rules as four bytes each.
    std::optional<QVariantMap> ruleCache;
};

TimeZoneState *sharedState = nullptr;
// Guards the pointer, not the contents. It lives outside the state because it is needed before the
// state exists and while it is deleted.
std::mutex sharedStateCreation;

// Creates the state on first use and registers its release in the same step. The reference is used
// after this lock is gone, so it holds only until the shutdown step runs. Callers may hold the
// state's own lock while calling this, so nothing may take that lock while holding
// sharedStateCreation, or the two could deadlock.
TimeZoneState &state()
{
    const std::lock_guard guard(sharedStateCreation);
    if (!sharedState) {
        sharedState = new TimeZoneState;
        Kx::addShutdownStep(Kx::ShutdownStage::Services, QStringLiteral("EventModelTimeZones"), [] {
            const std::lock_guard release(sharedStateCreation);
            delete sharedState;
            sharedState = nullptr;
        });
    }
    return *sharedState;
}

// Signed, because zones west of UTC have negative offsets: FE D4 reads as -300 minutes, not 65236.
int16_t be16s(const uint8_t *bytes)
{
    return qFromBigEndian<int16_t>(bytes);
}

// Hour, weekday, week, month is the order inside the blob too, so timeZoneBlob appends these bytes
// unchanged as well as caching them.
QByteArray ruleBytes(const DSTDataTag &rule)
{
    const char raw[] = {char(rule.hour), char(rule.dayOfWeek), char(rule.weekOfMonth), char(rule.month)};
    return QByteArray(raw, sizeof raw);
}

DSTDataTag ruleFromBytes(const QByteArray &bytes)
{
    // A cache entry without the key yields an empty array and so ends here with a default rule.
    if (bytes.size() < 4)
        return {};
    return {uint8_t(bytes[0]), uint8_t(bytes[1]), uint8_t(bytes[2]), uint8_t(bytes[3])};
}

int weekdayOf(const QDate &day)
{
    // Qt counts Monday 1 to Sunday 7. The remainder moves only Sunday, to 0.
    return day.dayOfWeek() % 7; // Sunday 0
}

// The week field of a rule as the handheld and getDateOfDST read it: 0 for
// the first such weekday of the month up to 3 for the fourth, 4 for the
// last (so that a change on the last Sunday stays on it in every year).
uint8_t weekOfRule(const QDate &day)
{
    // Tested first, since a fourth weekday can also be the last one. 28 March 2021 plus seven days
    // is in April, so it gives 4; 14 March gives (14 - 1) / 7 = 1, the second.
    if (day.addDays(7).month() != day.month())
        return 4;
    return uint8_t((day.day() - 1) / 7);
}

// From the 1st of `month` at 00:00 in `zone`: the first of the next 89 days
// whose daylight-saving state turns to `wanted`; nothing when the 1st is in
// that state already or no day is. The state changed during the day before
// the one found, which the rule names at 02:00.
std::optional<DSTDataTag> scanForChange(const QTimeZone &zone, int year, int month, bool wanted)
{
    const QDate first(year, month, 1);
    // This is what tells the hemispheres apart: a southern zone still has summer time on 1 March,
    // so the search for its start gives nothing here and the caller tries September.
    if (zone.isDaylightTime(KxCalendarDateExtensions::dateInZone(first, QTime(0, 0), zone)) == wanted)
        return std::nullopt;
    // Berlin in 2021, from 1 March: midnight on the 28th is still standard time and midnight on
    // the 29th is not. The change is therefore the 28th, a last Sunday, and the rule becomes hour
    // 2, weekday 0, week 4, month 3.
    for (int offset = 1; offset <= kScanDays; ++offset) {
        const QDate day = first.addDays(offset);
        if (zone.isDaylightTime(KxCalendarDateExtensions::dateInZone(day, QTime(0, 0), zone)) != wanted)
            continue;
        const QDate change = day.addDays(-1);
        return DSTDataTag{2, uint8_t(weekdayOf(change)), weekOfRule(change), uint8_t(change.month())};
    }
    return std::nullopt;
}

// Nothing when the bytes do not convert.
std::optional<QString> nameFrom(const uint8_t *bytes, qsizetype length)
{
    // An empty name is a valid result. It is answered before the conversion because a null string
    // from there counts as failure.
    if (length == 0)
        return QString();
    const QString name = KxEncodingUtilities::sharedUtilities()->convertFromDeviceEncoding(
        QByteArray(reinterpret_cast<const char *>(bytes), length));
    if (name.isNull())
        return std::nullopt;
    return name;
}

} // namespace

void EventModel::setUseTimeZone(bool use)
{
    const std::lock_guard guard(state().lock);
    state().useTimeZone = use;
}

bool EventModel::useTimeZone()
{
    const std::lock_guard guard(state().lock);
    return state().useTimeZone;
}

// Parses one location record, whose fixed part has the same layout as the blob's. Nothing is
// returned for a short record or a name without its zero byte, and the table reader takes that as
// the end of the table.
std::optional<QVariantMap> EventModel::timeZoneRecordFromBytes(const QByteArray &bytes)
{
    if (bytes.size() < kMinimumLocationRecord)
        return std::nullopt;
    const auto *b = reinterpret_cast<const uint8_t *>(bytes.constData());
    const qsizetype size = std::min<qsizetype>(bytes.size(), kLocationBufferSize);
    QVariantMap entry{{kMinutesFromUTC, be16s(b)},
                      {kStartHour, b[2]},
                      {kStartDay, b[3]},
                      {kStartWeek, b[4]},
                      {kStartMonth, b[5]},
                      {kEndHour, b[6]},
                      {kEndDay, b[7]},
                      {kEndWeek, b[8]},
                      {kEndMonth, b[9]},
                      {kAdjustment, be16s(b + 10)},
                      {kCountry, b[12]},
                      {kCustom, b[13]}};
    const void *nul = std::memchr(b + 14, 0, size_t(size - 14));
    if (!nul)
        return std::nullopt;
    // A name that does not convert leaves the entry without kName instead of refusing it, since a
    // refusal would end the table early. Lookups then see an empty name.
    if (const auto name = nameFrom(b + 14, static_cast<const uint8_t *>(nul) - (b + 14)))
        entry.insert(kName, *name);
    return entry;
}

std::optional<QVariantMap> EventModel::getTimeZoneRecord(SyncManager *syncManager, uint16_t index, uint8_t dbHandle)
{
    if (!syncManager)
        return std::nullopt;
    std::vector<uint8_t> buffer(kLocationBufferSize);
    CRawRecordInfo info{};
    info.m_FileHandle = dbHandle;
    info.m_RecIndex = index;
    info.m_pBytes = buffer.data();
    info.m_TotalBytes = kLocationBufferSize;
    if (syncManager->readRecordByIndex(&info) != kSyncErrNone)
        return std::nullopt;
    // The reported size can be larger than the buffer that was filled.
    const qsizetype size = std::min<qsizetype>(info.m_RecSize, kLocationBufferSize);
    return timeZoneRecordFromBytes(QByteArray(reinterpret_cast<const char *>(buffer.data()), size));
}

// Collects everything into locals and stores it at the end, so the lock is not held during the
// slow handheld reads and other threads never see half a set. With `read` false or no manager the
// three values are simply emptied.
void EventModel::buildTimeZoneDatabaseArrays(bool read, SyncManager *syncManager)
{
    QVariantList custom;
    QVariantList builtIn;
    QString currentName;
    if (read && syncManager) {
        const auto readTable = [syncManager](const char *name, QVariantList &table) {
            uint8_t handle = 0;
            // A table that does not open stays empty, and there is no handle to close.
            if (syncManager->openDB(name, &handle, kOpenReadOnly) != kSyncErrNone)
                return;
            for (uint16_t index = 0;; ++index) {
                const auto entry = getTimeZoneRecord(syncManager, index, handle);
                // The first index without an entry ends the table, whether the read failed or the
                // record did not parse.
                if (!entry)
                    break;
                table << *entry;
            }
            syncManager->closeDB(handle);
        };
        readTable("locLCusLocationDB", custom);
        readTable("locLDefLocationDB", builtIn);
        uint8_t handle = 0;
        if (syncManager->openDB("Saved Preferences", &handle, kOpenReadOnly) == kSyncErrNone) {
            std::vector<uint8_t> buffer(kLocationBufferSize);
            // Resources are read twice: once without a buffer for type and size, then with one for
            // the body of the resource that fits.
            for (uint16_t index = 0;; ++index) {
                CRawRecordInfo info{};
                info.m_FileHandle = handle;
                info.m_RecIndex = index;
                if (syncManager->readResRecordByIndex(&info, 0) != kSyncErrNone)
                    break;
                // The name starts at byte 9 and needs at least one character and a zero byte,
                // hence more than 10 bytes.
                if (info.m_RecId != kSavedPreferencesType || info.m_RecIndex != 0 || info.m_RecSize <= 10)
                    continue;
                CRawRecordInfo body{};
                body.m_FileHandle = handle;
                body.m_RecIndex = index;
                body.m_pBytes = buffer.data();
                body.m_TotalBytes = kLocationBufferSize;
                if (syncManager->readResRecordByIndex(&body, 1) == kSyncErrNone) {
                    const qsizetype size = std::min<qsizetype>(body.m_RecSize, kLocationBufferSize);
                    const void *nul = size > kSavedPreferencesNameOffset
                                          ? std::memchr(buffer.data() + kSavedPreferencesNameOffset, 0,
                                                        size_t(size - kSavedPreferencesNameOffset))
                                          : nullptr;
                    // A name without its zero byte is left unknown.
                    if (nul)
                        currentName = nameFrom(buffer.data() + kSavedPreferencesNameOffset,
                                               static_cast<const uint8_t *>(nul) -
                                                   (buffer.data() + kSavedPreferencesNameOffset))
                                          .value_or(QString());
                }
                // Only the first fitting resource counts, even when its body could not be read.
                // The name then stays empty.
                break;
            }
            syncManager->closeDB(handle);
        }
    }
    const std::lock_guard guard(state().lock);
    state().custom = custom;
    state().builtIn = builtIn;
    state().currentName = currentName;
}

// Returns a copy taken under the lock, so the caller can walk it while another thread rebuilds the
// tables. The two getters below do the same.
QVariantList EventModel::timeZoneDatabaseArray()
{
    const std::lock_guard guard(state().lock);
    return state().builtIn;
}

QVariantList EventModel::timeZoneCustomDatabaseArray()
{
    const std::lock_guard guard(state().lock);
    return state().custom;
}

QString EventModel::currentHandheldTimeZoneName()
{
    const std::lock_guard guard(state().lock);
    return state().currentName;
}

// Empties the tables and the current name but leaves the rule cache and the option alone. The
// cache has its own release in destroyTimeZoneDict.
void EventModel::destoryTimeZoneDatabases()
{
    const std::lock_guard guard(state().lock);
    state().builtIn.clear();
    state().custom.clear();
    state().currentName.clear();
}

// Creates the cache when there is none and returns a copy, so changes made by the caller do not
// reach the cache.
QVariantMap EventModel::timeZoneDict()
{
    const std::lock_guard guard(state().lock);
    if (!state().ruleCache)
        state().ruleCache.emplace();
    return *state().ruleCache;
}

// Afterwards the next timeZoneBlob scans its zone again.
void EventModel::destroyTimeZoneDict()
{
    const std::lock_guard guard(state().lock);
    state().ruleCache.reset();
}

void EventModel::setTimeZoneTablesForTesting(const QVariantList &builtIn, const QVariantList &custom,
                                             const QString &currentName)
{
    const std::lock_guard guard(state().lock);
    state().builtIn = builtIn;
    state().custom = custom;
    state().currentName = currentName;
}

// Turns a rule into a moment of the given year in the default zone. Hour 2, weekday 0, week 4,
// month 3 for 2021 starts at 1 March, moves to Sunday the 7th, then by weeks to the 28th at 02:00.
QDateTime EventModel::getDateOfDST(const DSTDataTag &rule, int year)
{
    QDate day(year, rule.month, 1);
    // Month 0, as in a zone without rules, makes no valid date.
    if (!day.isValid())
        return {};
    // The remainder keeps the wanted weekday within 0 to 6, so this ends after at most six steps.
    while (weekdayOf(day) != rule.dayOfWeek % 7)
        day = day.addDays(1);
    if (rule.weekOfMonth == 4) {
        while (day.addDays(7).month() == day.month())
            day = day.addDays(7);
    } else {
        day = day.addDays(7 * rule.weekOfMonth);
    }
    return KxCalendarDateExtensions::dateInZone(day, QTime(rule.hour, 0), KxCalendarDateExtensions::defaultTimeZone());
}

// Returns false only for a blob that is too short or whose name has no zero byte. A readable blob
// for which no zone is found returns true and leaves mTimeZone as it was.
bool EventModel::readTimeZoneBlob(const uint8_t *data, uint16_t size, const QDate &day, const QTime &time)
{
    // The fixed part and at least the zero byte of an empty name.
    if (size < kBlobFixedSize + 1)
        return false;
    const void *nul = std::memchr(data + kBlobFixedSize, 0, size_t(size - kBlobFixedSize));
    if (!nul)
        return false;
    int minutes = be16s(data);
    const DSTDataTag start{data[2], data[3], data[4], data[5]};
    const DSTDataTag end{data[6], data[7], data[8], data[9]};
    const int adjustment = be16s(data + 10);
    const std::optional<QString> name =
        nameFrom(data + kBlobFixedSize, static_cast<const uint8_t *>(nul) - (data + kBlobFixedSize));

    // The blob's zone is not known yet, so the event's wall time is placed in the default zone for
    // the comparisons below.
    const QDateTime at = KxCalendarDateExtensions::dateInZone(day, QTime(time.hour(), time.minute()),
                                                              KxCalendarDateExtensions::defaultTimeZone());
    bool inDST = false;
    if (adjustment == 60) {
        const QDateTime dstStart = getDateOfDST(start, day.year());
        const QDateTime dstEnd = getDateOfDST(end, day.year());
        // In the north the start comes first in the year and summer time lies between the two
        // dates. In the south the start, say October, follows the end, say April, and summer time
        // is the rest of the year.
        if (dstStart < dstEnd)
            inDST = dstStart < at && at < dstEnd;
        else
            inDST = !(at > dstEnd && at < dstStart);
        // From here on `minutes` is the full offset at the event: 60 becomes 120 for Berlin in
        // July.
        if (inDST)
            minutes += adjustment;
    }
    if (!name)
        return true;
    QString wanted = *name;
    // Zone ids have underscores for spaces: "New York" has to become "New_York" to be found in
    // "America/New_York".
    wanted.replace(QLatin1Char(' '), QLatin1Char('_'));

    const QTimeZone system = KxCalendarDateExtensions::systemTimeZone();
    std::optional<QTimeZone> chosen;
    for (const QByteArray &id : QTimeZone::availableTimeZoneIds()) {
        const QTimeZone zone(id);
        // Offset and summer-time state must both agree at the event's time, as zones with equal
        // offsets can differ in the second.
        if (zone.offsetFromUtc(at) != minutes * 60 || zone.isDaylightTime(at) != inDST)
            continue;
        // When the system zone has the same offset at that moment it is taken in place of the
        // listed one, so events usually land in the user's own zone.
        const QTimeZone fitting = system.offsetFromUtc(at) == minutes * 60 ? system : zone;
        // The first fitting zone is the fallback. A later one replaces it only if its id contains
        // the blob's name. An empty name is contained in every id, so the first fit then ends the
        // search.
        if (!chosen)
            chosen = fitting;
        if (QString::fromLatin1(id).contains(wanted, Qt::CaseInsensitive)) {
            chosen = fitting;
            break;
        }
    }
    if (chosen)
        mTimeZone = *chosen;
    return true;
}

// Finds the handheld's table entry for mTimeZone by standard offset and by the start rules in the
// cache. timeZoneBlob must have filled the cache before: without rules no custom entry can fit,
// and a built-in one only by name.
std::optional<QVariantMap> EventModel::getTimeZoneInformation() const
{
    if (!mTimeZone.isValid())
        return std::nullopt;
    QString name = QString::fromLatin1(mTimeZone.id());
    name.replace(QLatin1Char('_'), QLatin1Char(' '));
    // The tables hold standard time, so summer time is taken off: Berlin in July gives 120 - 60 =
    // 60.
    const int offset = mTimeZone.offsetFromUtc(mStartDate) / 60 - (mTimeZone.isDaylightTime(mStartDate) ? 60 : 0);
    QVariantList custom;
    QVariantList builtIn;
    QString current;
    QVariantMap cache;
    {
        // Copies everything in one go and searches without the lock. The cache is read as it is
        // and not created here.
        const std::lock_guard guard(state().lock);
        custom = state().custom;
        builtIn = state().builtIn;
        current = state().currentName;
        cache = state().ruleCache.value_or(QVariantMap());
    }
    std::optional<QVariantMap> answer;
    for (const QVariant &value : std::as_const(custom)) {
        const QVariantMap entry = value.toMap();
        if (entry.value(kMinutesFromUTC).toInt() != offset)
            continue;
        const QString entryName = entry.value(kName).toString();
        for (const QVariant &cached : std::as_const(cache)) {
            const DSTDataTag rule = ruleFromBytes(cached.toMap().value(QStringLiteral("startDST")).toByteArray());
            const int week = entry.value(kStartWeek).toInt();
            const bool fits = rule.dayOfWeek == entry.value(kStartDay).toInt() &&
                              rule.month == entry.value(kStartMonth).toInt() &&
                              (rule.weekOfMonth == week + 1 || (rule.weekOfMonth == 4 && week == 5));
            if (!fits)
                continue;
            if (!current.isEmpty() && current.compare(entryName, Qt::CaseInsensitive) == 0) {
                answer = entry;
            } else {
                // The first fit is a fallback, which an entry whose name occurs in the zone id
                // replaces.
                if (!answer)
                    answer = entry;
                if (!entryName.isEmpty() && name.contains(entryName, Qt::CaseInsensitive))
                    answer = entry;
            }
            break;
        }
    }
    // A custom entry wins; the built-in table is searched only when there is none.
    if (answer)
        return answer;
    for (const QVariant &value : std::as_const(builtIn)) {
        const QVariantMap entry = value.toMap();
        if (entry.value(kMinutesFromUTC).toInt() != offset)
            continue;
        const QString entryName = entry.value(kName).toString();
        bool taken = false;
        for (const QVariant &cached : std::as_const(cache)) {
            const DSTDataTag rule = ruleFromBytes(cached.toMap().value(QStringLiteral("startDST")).toByteArray());
            if (rule.dayOfWeek != entry.value(kStartDay).toInt() || rule.weekOfMonth != entry.value(kStartWeek).toInt() ||
                rule.month != entry.value(kStartMonth).toInt())
                continue;
            if (!current.isEmpty() && current.compare(entryName, Qt::CaseInsensitive) == 0) {
                answer = entry;
                taken = true;
                break;
            }
            if (!answer)
                answer = entry;
        }
        // A built-in entry can match on offset and name alone, even if no cached rule fits. The
        // check for an empty name is needed because every string contains the empty one.
        if (!taken && !entryName.isEmpty() && name.contains(entryName, Qt::CaseInsensitive))
            answer = entry;
    }
    return answer;
}

// Works in three steps: get the zone's two rules from the cache or by scanning, take the
// handheld's matching table entry or build one from those rules, then put the id and length in
// front.
QByteArray EventModel::timeZoneBlob() const
{
    const QTimeZone &zone = mTimeZone;
    const QDateTime now = Kx::clock().currentDateTime();
    const int standard = zone.offsetFromUtc(now) / 60 - (zone.isDaylightTime(now) ? 60 : 0);
    const QString key = QString::number(standard);

    DSTDataTag start;
    DSTDataTag end;
    bool cached = false;
    {
        const std::lock_guard guard(state().lock);
        if (!state().ruleCache)
            state().ruleCache.emplace();
        const QVariantMap entry = state().ruleCache->value(key).toMap();
        const QTimeZone kept = entry.value(QStringLiteral("timeZone")).value<QTimeZone>();
        // Zones with the same standard offset share one key, so the kept zone must also look the
        // same now. Berlin and Paris can share an entry; a zone with another abbreviation is
        // scanned and replaces it.
        if (kept.isValid() && kept.abbreviation(now) == zone.abbreviation(now) &&
            kept.offsetFromUtc(now) == zone.offsetFromUtc(now) && kept.isDaylightTime(now) == zone.isDaylightTime(now)) {
            start = ruleFromBytes(entry.value(QStringLiteral("startDST")).toByteArray());
            end = ruleFromBytes(entry.value(QStringLiteral("endDST")).toByteArray());
            cached = true;
        }
    }
    if (!cached) {
        // The year is the one in the event's zone: 31 December 23:30 UTC is already the next year
        // in Berlin.
        const int year = mStartDate.toTimeZone(zone).date().year();
        // March finds a northern start and September a southern one. For Sydney in 2021 the start
        // is 3 October, and the end, found from February, is 4 April. A zone without changes keeps
        // default rules.
        start = scanForChange(zone, year, 3, true).value_or(scanForChange(zone, year, 9, true).value_or(DSTDataTag{}));
        end = scanForChange(zone, year, 9, false).value_or(scanForChange(zone, year, 2, false).value_or(DSTDataTag{}));
        const std::lock_guard guard(state().lock);
        // The lock was released during the scan, so another thread may have dropped the cache
        // since.
        if (!state().ruleCache)
            state().ruleCache.emplace();
        state().ruleCache->insert(key, QVariantMap{{QStringLiteral("timeZone"), QVariant::fromValue(zone)},
                                                   {QStringLiteral("startDST"), ruleBytes(start)},
                                                   {QStringLiteral("endDST"), ruleBytes(end)}});
    }

    // The reader applies the rules only with an adjustment of 60: a zone that
    // has daylight saving in the event's year gets it in winter too, or an
    // event repeating into the summer would read back an hour off.
    const bool hasRules = start.month != 0 && end.month != 0;
    const int adjustment = hasRules ? 60 : 0;

    QByteArray data;
    const auto append16 = [&data](int value) {
        // The cast keeps negative values in two's complement: -300 is written as FE D4, which
        // be16s reads back.
        data += char((uint16_t(value) >> 8) & 0xFF);
        data += char(uint16_t(value) & 0xFF);
    };
    QString name;
    // Has to come after the cache was filled and with the lock released, because the lookup reads
    // the cache and takes the lock itself.
    if (const auto entry = getTimeZoneInformation()) {
        append16(entry->value(kMinutesFromUTC).toInt());
        // The order of the keys is the byte order of the blob, which readTimeZoneBlob reads by
        // position.
        for (const QString &k : {kStartHour, kStartDay, kStartWeek, kStartMonth, kEndHour, kEndDay, kEndWeek, kEndMonth})
            data += char(entry->value(k).toUInt());
        append16(entry->value(kAdjustment).toInt());
        data += char(entry->value(kCountry).toUInt());
        data += char(entry->value(kCustom).toUInt());
        name = entry->value(kName).toString();
    } else {
        append16(standard);
        data += ruleBytes(start);
        data += ruleBytes(end);
        append16(adjustment);
        data += char(kUnlistedCountry);
        data += char(1);
        // The full id serves as the name, so readTimeZoneBlob can find the zone again by it.
        name = QString::fromLatin1(zone.id());
    }
    data += KxEncodingUtilities::sharedUtilities()->convertToDeviceEncoding(name);
    // The reader refuses a blob whose name has no zero byte.
    data += '\0';

    QByteArray blob;
    blob += char(kTimeZoneBlobID >> 24);
    blob += char((kTimeZoneBlobID >> 16) & 0xFF);
    blob += char((kTimeZoneBlobID >> 8) & 0xFF);
    blob += char(kTimeZoneBlobID & 0xFF);
    // The length covers the data alone, not the six bytes of id and length: an empty name gives
    // 15.
    blob += char((data.size() >> 8) & 0xFF);
    blob += char(data.size() & 0xFF);
    return blob + data;
}
