#pragma once

#include "PhoneLogConduit.h"

#include <QByteArrayView>
#include <QVariantMap>

#include <cstdint>
#include <optional>

// The call-history conduit: pushes the calls of the handheld's
// "PhoneCallDB" to the sync engine for the viewer Calltrail, and deletes on
// the handheld the calls deleted in the viewer.
class CalltrailConduit : public PhoneLogConduit
{
    Q_OBJECT

public:
    static constexpr const char *kIdentifier = "com.kestrix.corvane.palmos.calltrailconduit";
    static constexpr uint32_t kCreator = 0x434C4C47; // 'CLLG'
    static constexpr uint16_t kRecordBufferSize = 32000;
    static constexpr qsizetype kMinimumRecordSize = 15;
    // Handheld record IDs are 24 bits wide.
    static constexpr uint32_t kLargestRecordID = 0xFFFFFF;

    CalltrailConduit();

    // One call from the bytes of a "PhoneCallDB" record; nothing for a
    // record shorter than 15 bytes. A deleted record gives only "recordID",
    // "device", "deviceType" and "deleted".
    static std::optional<QVariantMap> dictionaryFromRecord(QByteArrayView record, int16_t category, uint32_t recordID,
                                                           bool deletedRecord, const PhoneLogRecordContext &context);

    QList<QVariantMap> dictionariesFromRecord(QByteArrayView record, int16_t category, uint32_t recordID,
                                              bool deletedRecord) override;

    // The handheld record a pulled identifier names: decimal digits only,
    // within 24 bits.
    static std::optional<uint32_t> handheldRecordID(const QString &identifier);

protected:
    void databaseNotFound() override;
    void handlePulledDeletion(const ISyncChange &change) override;
};
