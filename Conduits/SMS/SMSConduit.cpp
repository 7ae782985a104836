/*
 * Turns the handheld's message records into dictionaries for the sync, on top of the shared phone
 * log conduit, which is set up through a block of traits. A record is scanned for tagged blocks,
 * and each address found gives one message with the record's common date, text and type. Data
 * flows from the handheld only: a deletion that comes back from the sync is acknowledged but not
 * carried out, and the user is told how to clear the log on the device.
 */
#include "SMSConduit.h"

#include "ISyncSession.h"

#include <QTimeZone>
#include <QtEndian>

#include <optional>

namespace {

PhoneLogConduitTraits smsTraits()
{
    PhoneLogConduitTraits traits;
    traits.bundleIdentifier = QString::fromLatin1(SMSConduit::kIdentifier);
    traits.creator = SMSConduit::kCreator;
    traits.databaseName = "Messages Database";
    traits.recordBufferSize = SMSConduit::kRecordBufferSize;
    traits.clientIdentifierBase = QStringLiteral("com.kestrix.corvane.palmos.sms");
    traits.entityName = QStringLiteral("com.kestrix.sms.messages.message");
    traits.schemaName = QStringLiteral("SMS");
    traits.viewerIdentifier = QStringLiteral("com.kestrix.corvane.sms");
    traits.versionMessage = QStringLiteral("The SMS Conduit requires Corvane for Palm OS version 6 or higher.");
    // These are the keys dictionaryFromRecord can set, apart from recordID; a key added there has
    // to be listed here too.
    traits.pushedKeys = {QStringLiteral("date"), QStringLiteral("device"), QStringLiteral("deviceType"),
                         QStringLiteral("name"), QStringLiteral("number"), QStringLiteral("sms"),
                         QStringLiteral("type")};
    return traits;
}

// An unset field means the block did not hold it, and its key is then left out of the message.
struct Address {
    std::optional<QString> number;
    std::optional<QString> name;
};

// Number and name of an address block; both stay inside the block.
Address decodeAddress(QByteArrayView block, const PhoneLogRecordContext &context)
{
    Address address;
    if (block.size() <= SMSConduit::kAddressNumberOffset)
        return address;
    bool terminated = false;
    const QByteArrayView number = cStringIn(block.sliced(SMSConduit::kAddressNumberOffset), &terminated);
    address.number = context.decode(number);
    // The name starts right after the number's closing zero: with 555, a zero and Ann, it is read
    // 4 bytes after the number's start. Without that zero the number fills the block and there is
    // no name.
    if (terminated)
        address.name = context.decode(cStringIn(block.sliced(SMSConduit::kAddressNumberOffset + number.size() + 1)));
    return address;
}

} // namespace

SMSConduit::SMSConduit()
    : PhoneLogConduit(smsTraits())
{
}

QDateTime SMSConduit::dateForJan1904()
{
    // Record dates count seconds from this moment, taken as UTC; 2082844800 gives the start of
    // 1970.
    return QDateTime(QDate(1904, 1, 1), QTime(0, 0), QTimeZone::utc());
}

QList<QVariantMap> SMSConduit::dictionaryFromRecord(QByteArrayView record, int16_t, uint32_t recordID,
                                                    bool deletedRecord, const PhoneLogRecordContext &context)
{
    if (deletedRecord)
        return {};
    const auto *bytes = reinterpret_cast<const uchar *>(record.data());
    const qsizetype length = record.size();
    QList<Address> addresses;
    std::optional<QString> text;
    std::optional<QDateTime> date;
    int type = 0;

    // The tags are found by scanning, so the scan also looks inside blocks
    // already decoded. Every block must end before the record's last byte.
    qsizetype i = 0;
    while (i + 3 <= length) {
        const uint16_t tag = qFromBigEndian<uint16_t>(bytes + i);
        if (tag == kTagReceivedAddress || tag == kTagSentAddress || tag == kTagText) {
            // The tag alone sets the type, 0 for received and 1 for sent, and the last address tag
            // decides for the whole record.
            if (tag != kTagText)
                type = tag == kTagReceivedAddress ? 0 : 1;
            if (i + 4 < length - 1) {
                const qsizetype size = qFromBigEndian<uint16_t>(bytes + i + 2);
                // In a record of 20 bytes with a tag at 0, a size of 14 ends at 18 and is
                // accepted; 15 ends at 19, the last byte, and is refused.
                if (size != 0 && i + 4 + size < length - 1) {
                    const QByteArrayView block = record.sliced(i + 4, size);
                    if (tag == kTagText)
                        text = context.decode(cStringIn(block));
                    else
                        addresses.append(decodeAddress(block, context));
                }
                i += 5;
            } else {
                i += 3;
            }
        } else if (tag == kTagDate) {
            // The unsigned read and the 64 bit sum keep dates past 2^31 seconds from turning
            // negative.
            if (i + 6 < length - 1)
                date = dateForJan1904().addSecs(qint64(qFromBigEndian<uint32_t>(bytes + i + 2)));
            i += 3;
        } else {
            i += 1;
        }
    }

    QList<QVariantMap> messages;
    // A message needs an address, a date and a text; if one is missing the record gives nothing.
    if (addresses.isEmpty() || !date || !text)
        return messages;
    for (qsizetype position = 0; position < addresses.size(); ++position) {
        QVariantMap message;
        // The position keeps identifiers distinct within a record: record 42 with two addresses
        // gives 42_0 and 42_1.
        message.insert(QStringLiteral("recordID"), QStringLiteral("%1_%2").arg(recordID).arg(position));
        message.insert(QStringLiteral("date"), *date);
        message.insert(QStringLiteral("sms"), *text);
        message.insert(QStringLiteral("type"), type);
        if (addresses[position].name)
            message.insert(QStringLiteral("name"), *addresses[position].name);
        if (addresses[position].number)
            message.insert(QStringLiteral("number"), *addresses[position].number);
        if (context.deviceName)
            message.insert(QStringLiteral("device"), *context.deviceName);
        message.insert(QStringLiteral("deviceType"), 0);
        messages.append(message);
    }
    return messages;
}

QList<QVariantMap> SMSConduit::dictionariesFromRecord(QByteArrayView record, int16_t category, uint32_t recordID,
                                                      bool deletedRecord)
{
    return dictionaryFromRecord(record, category, recordID, deletedRecord, recordContext());
}

void SMSConduit::databaseNotFound()
{
    logWarning(localized("There is no SMS database on your device. It is possible that your device is not supported "
                         "by this conduit."));
}

void SMSConduit::handlePulledDeletion(const ISyncChange &change)
{
    // Accepting the change under its own identifier, with no record in return, settles it in the
    // session; the device's record stays, which didPullDeletions explains to the user.
    _syncSession->clientAcceptedChanges(change.recordIdentifier, std::nullopt, change.recordIdentifier);
}

void SMSConduit::didPullDeletions(int count)
{
    if (count > 0)
        logWarning(localized("The Texttrail conduit cannot delete SMS records from your Palm OS device. If you would "
                             "like to clear the device log, choose \"Purge...\" from the \"Message\" menu of your "
                             "device's Messaging application."));
}
