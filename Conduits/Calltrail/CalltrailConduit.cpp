/*
 * Turns the call records of the handheld's phone-call database into dictionaries for the sync
 * engine, and carries deletions from the desktop back to the handheld. The base class is set up
 * from a traits structure; each record it hands over is decoded, together with the current record
 * context, by a static function that touches no object state. The record ID goes out as decimal
 * text, and a pulled deletion brings such text back, to be checked and turned into a number before
 * the handheld is touched. When the database is missing, one is created and its handle kept in the
 * member that deletions use.
 */
#include "CalltrailConduit.h"

#include "ISyncSession.h"
#include "SyncManager.h"

#include <QDateTime>
#include <QStringDecoder>
#include <QtEndian>

#include <cstring>

namespace {

constexpr uint32_t kCreatorMemo = 0x6D656D6F; // 'memo'
constexpr uint32_t kTypeData = 0x44415441;    // 'DATA'
constexpr uint16_t kFlagBackup = 0x0008;

// Byte positions in a record, with big-endian numbers: a 16-bit date word, one byte each for hour
// and minute, a 32-bit duration, then the name, its NUL and the number. The first two bytes are
// not read.
constexpr qsizetype kDateOffset = 2;
constexpr qsizetype kHourOffset = 4;
constexpr qsizetype kMinuteOffset = 5;
constexpr qsizetype kDurationOffset = 6;
constexpr qsizetype kNameOffset = 10;

PhoneLogConduitTraits calltrailTraits()
{
    PhoneLogConduitTraits traits;
    traits.bundleIdentifier = QString::fromLatin1(CalltrailConduit::kIdentifier);
    traits.creator = CalltrailConduit::kCreator;
    traits.databaseName = "PhoneCallDB";
    traits.recordBufferSize = CalltrailConduit::kRecordBufferSize;
    traits.clientIdentifierBase = QStringLiteral("com.kestrix.corvane.palmos.calltrail");
    traits.entityName = QStringLiteral("com.kestrix.calltrail.calls.call");
    traits.schemaName = QStringLiteral("Calltrail");
    traits.viewerIdentifier = QStringLiteral("com.kestrix.corvane.calltrail");
    traits.versionMessage = QStringLiteral("The Calltrail Conduit requires Corvane for Palm OS version 6 or higher.");
    // These names must match the keys dictionaryFromRecord() inserts. "recordID" and "deleted" are
    // inserted there too but are not listed here.
    traits.pushedKeys = {QStringLiteral("startDate"), QStringLiteral("duration"), QStringLiteral("device"),
                         QStringLiteral("deviceType"), QStringLiteral("name"),     QStringLiteral("number"),
                         QStringLiteral("type")};
    return traits;
}

// Desktop strings are UTF-8 here; a number in anything else is still a
// number, read in the handheld's encoding.
QString numberText(QByteArrayView bytes, const PhoneLogRecordContext &context)
{
    // Stateless makes a multi-byte sequence cut off at the end count as an error instead of being
    // held for a next call. The decoder converts only when its result becomes a QString, so
    // hasError() has to come after that assignment.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return context.decode(bytes);
    return text;
}

// The kind of call is taken from the record's category, not from its bytes. Categories other than
// 2 and 3 count as incoming, so a call that is not deleted always has a type.
int callType(int16_t category)
{
    switch (category) {
    case 2:
        return 2; // missed
    case 3:
        return 1; // outgoing
    default:
        return 0; // incoming
    }
}

} // namespace

CalltrailConduit::CalltrailConduit()
    : PhoneLogConduit(calltrailTraits())
{
}

std::optional<QVariantMap> CalltrailConduit::dictionaryFromRecord(QByteArrayView record, int16_t category,
                                                                  uint32_t recordID, bool deletedRecord,
                                                                  const PhoneLogRecordContext &context)
{
    // The fixed fields end at byte 10, below the minimum of 15, so the reads and the slice at the
    // name further down need no bounds checks of their own.
    if (record.size() < kMinimumRecordSize)
        return std::nullopt;
    QVariantMap call;
    call.insert(QStringLiteral("recordID"), QString::number(recordID));
    if (context.deviceName)
        call.insert(QStringLiteral("device"), *context.deviceName);
    call.insert(QStringLiteral("deviceType"), 0);
    if (deletedRecord) {
        call.insert(QStringLiteral("deleted"), true);
        return call;
    }

    const auto *bytes = reinterpret_cast<const uchar *>(record.data());
    const uint16_t dateWord = qFromBigEndian<uint16_t>(bytes + kDateOffset);
    // Seven bits of years since 1904, four of month, five of day: 0xE8D9 gives 116, 6 and 25,
    // which is 25 June 2020.
    const QDate date(int(dateWord >> 9) + 1904, int((dateWord >> 5) & 0x0F), int(dateWord & 0x1F));
    const QTime time(bytes[kHourOffset], bytes[kMinuteOffset], 0);
    const uint32_t duration = qFromBigEndian<uint32_t>(bytes + kDurationOffset);

    bool nameTerminated = false;
    const QByteArrayView name = cStringIn(record.sliced(kNameOffset), &nameTerminated);
    call.insert(QStringLiteral("name"), context.decode(name));
    if (nameTerminated) {
        // The offset steps over the name and its NUL. Without that NUL the name took the rest of
        // the record, so there is no number to look for and the key is left out.
        const QByteArrayView number = cStringIn(record.sliced(kNameOffset + name.size() + 1));
        call.insert(QStringLiteral("number"), numberText(number, context));
    }
    // A date or time the handheld cannot have written gives no start date.
    if (date.isValid() && time.isValid())
        call.insert(QStringLiteral("startDate"), QDateTime(date, time, context.timeZone));
    // The duration is unsigned on the handheld; the 64-bit type keeps values above 0x7FFFFFFF
    // positive.
    call.insert(QStringLiteral("duration"), qlonglong(duration));
    call.insert(QStringLiteral("type"), callType(category));
    return call;
}

QList<QVariantMap> CalltrailConduit::dictionariesFromRecord(QByteArrayView record, int16_t category, uint32_t recordID,
                                                            bool deletedRecord)
{
    if (std::optional<QVariantMap> call = dictionaryFromRecord(record, category, recordID, deletedRecord,
                                                               recordContext()))
        return {*call};
    return {};
}

void CalltrailConduit::databaseNotFound()
{
    CDbCreateDB create{};
    create.m_Creator = kCreatorMemo;
    create.m_Type = kTypeData;
    create.m_Flags = kFlagBackup;
    create.m_CardNo = 0;
    create.m_Version = 0;
    // The structure was zeroed above and the copy stops one byte short of the field, so the name
    // always ends in a NUL.
    std::strncpy(create.m_Name, traits().databaseName.constData(), sizeof create.m_Name - 1);
    // When creation fails, the handle keeps the value it had.
    if (mSyncMgr->createDB(&create) == 0)
        mDbHandle = create.m_FileHandle;
}

std::optional<uint32_t> CalltrailConduit::handheldRecordID(const QString &identifier)
{
    // The largest ID, 16777215, has eight digits. Eight digits give at most 99999999, so the
    // conversion below cannot overflow 32 bits, and the range test then refuses 16777216 and
    // above.
    if (identifier.isEmpty() || identifier.size() > 8)
        return std::nullopt;
    for (const QChar c : identifier) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const uint32_t id = identifier.toUInt();
    if (id > kLargestRecordID)
        return std::nullopt;
    return id;
}

void CalltrailConduit::handlePulledDeletion(const ISyncChange &change)
{
    // Only identifiers this conduit gave can name a handheld record; one
    // the viewer made, or an earlier "_deleted" one, must touch nothing.
    if (const std::optional<uint32_t> id = handheldRecordID(change.recordIdentifier)) {
        CRawRecordInfo info{};
        info.m_FileHandle = mDbHandle;
        info.m_RecId = *id;
        (void)mSyncMgr->deleteRec(&info);
    }
    // The change is accepted whether or not a record was deleted, and whatever the handheld
    // answered. The new identifier is one that handheldRecordID() refuses, so a repeated deletion
    // under it leaves the handheld alone.
    _syncSession->clientAcceptedChanges(change.recordIdentifier, std::nullopt,
                                        change.recordIdentifier + QStringLiteral("_deleted"));
}
