#pragma once

#include "PhoneLogConduit.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QVariantMap>

#include <cstdint>

// The SMS conduit: pushes the messages of the handheld's "Messages
// Database" to the sync engine for the viewer Texttrail, one record per
// address of a message. Messages deleted in the viewer stay on the
// handheld.
class SMSConduit : public PhoneLogConduit
{
    Q_OBJECT

public:
    static constexpr const char *kIdentifier = "com.kestrix.corvane.palmos.smsconduit";
    static constexpr uint32_t kCreator = 0x534D5370; // 'SMSp'
    static constexpr uint16_t kRecordBufferSize = 64000;
    static constexpr uint16_t kTagReceivedAddress = 0x400C;
    static constexpr uint16_t kTagSentAddress = 0x4009;
    static constexpr uint16_t kTagText = 0x2002;
    static constexpr uint16_t kTagDate = 0x8000;
    // Bytes of an address block before its number.
    static constexpr qsizetype kAddressNumberOffset = 20;

    SMSConduit();

    // The messages of one "Messages Database" record, one per address, with
    // identifiers "<record ID>_<address position>"; none for a deleted
    // record or one without an address, a date or a text.
    static QList<QVariantMap> dictionaryFromRecord(QByteArrayView record, int16_t category, uint32_t recordID,
                                                   bool deletedRecord, const PhoneLogRecordContext &context);

    // 1904-01-01 00:00:00 UTC, where handheld dates count from.
    static QDateTime dateForJan1904();

    QList<QVariantMap> dictionariesFromRecord(QByteArrayView record, int16_t category, uint32_t recordID,
                                              bool deletedRecord) override;

protected:
    void databaseNotFound() override;
    void handlePulledDeletion(const ISyncChange &change) override;
    void didPullDeletions(int count) override;
};
