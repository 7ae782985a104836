// The engine's pass over the handheld's records, shared by the PIM engines:
// only the decoder of their record format differs.
#include "CvPalmSync.h"

#include "CvSyncConstants.h"
#include "PIMConduit.h"
#include "SyncErrorCodes.h"

#include <algorithm>
#include <vector>

namespace {

constexpr uint8_t kDeletedAttribute = 0x80;
constexpr uint8_t kArchivedAttribute = 0x08;

} // namespace

QString CvPalmSync::_handheldRecordIdentifier(uint32_t recordID) const
{
    return _typePrefix + _deviceIDFromObjID(recordID);
}

bool CvPalmSync::_recordOverran(const QVariantMap &deviceRecord) const
{
    return _overranRecords.contains(deviceRecord.value(kCvPalmRecordIDKey).toString());
}

CvPalmSync::DeviceRecords CvPalmSync::_readHandheldRecords(bool modifiedOnly, const RecordDecoder &decode)
{
    const QString name = modifiedOnly ? QStringLiteral("_readModifiedRecords") : QStringLiteral("_readAllRecords");
    trace(name + QStringLiteral(": Begin"));
    constexpr uint16_t kBufferSize = PIMConduit::kRecordBufferSize;
    DeviceRecords records;
    QStringList deleted;
    CRawRecordInfo info{};
    std::vector<uint8_t> buffer(kBufferSize);
    for (uint16_t index = 0;; ++index) {
        std::fill(buffer.begin(), buffer.end(), uint8_t(0));
        uint16_t size = 0;
        uint32_t recordID = 0;
        uint8_t attributes = 0;
        int16_t category = 0;
        const uint32_t result =
            modifiedOnly ? _conduit->readNextModifiedRecordFromHandheld(&info, buffer.data(), kBufferSize, &size,
                                                                        &recordID, &attributes, &category)
                         : _conduit->readRecordFromHandheld(index, buffer.data(), kBufferSize, &size, &recordID,
                                                            &attributes, &category);
        if (result != kSyncErrNone)
            break;
        if (attributes & (kDeletedAttribute | kArchivedAttribute)) {
            deleted << _handheldRecordIdentifier(recordID);
            continue;
        }
        if (size == 0)
            continue;
        const uint16_t taken = std::min<uint16_t>(size, kBufferSize);
        DecodedRecord decoded = decode(buffer.data(), taken, recordID, attributes, category);
        if (!decoded.dictionary)
            continue;
        QVariantMap device = std::move(*decoded.dictionary);
        const QString identifier = _handheldRecordIdentifier(recordID);
        device.insert(kCvPalmRecordIDKey, identifier);
        if (decoded.overran) {
            // What was read stops short of the record's fields: pushed, it
            // would cut the desktop's copy.
            _overranRecords.insert(identifier);
            syncLog(QStringLiteral("Palm: the handheld record %1 is damaged (its fields run past its end) and was "
                                   "not synchronized.")
                        .arg(recordID));
        }
        records << device;
    }
    if (_deletedPIMRecords.isEmpty()) {
        _deletedPIMRecords = deleted;
        trace(name + QStringLiteral(": _deletedPIMRecords is ") + describe(QVariant(deleted)));
    }
    trace(name + QStringLiteral(": Returning ") + QString::number(records.size()));
    trace(name + QStringLiteral(": End"));
    return records;
}
