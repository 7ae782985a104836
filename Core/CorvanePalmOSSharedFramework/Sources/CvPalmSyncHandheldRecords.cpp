// The engine's pass over the handheld's records, shared by the PIM engines
// (only the decoder of their record format differs), and the placeholders
// that reserve record IDs for the desktop's additions.
#include "CvPalmSync.h"

#include "CvSyncConstants.h"
#include "ISyncConstants.h"
#include "ISyncSession.h"
#include "PIMConduit.h"
#include "SyncErrorCodes.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

namespace {

constexpr uint8_t kDeletedAttribute = 0x80;
constexpr uint8_t kArchivedAttribute = 0x08;
constexpr uint8_t kDirtyAttribute = 0x40;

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
    const QByteArray placeholder = _placeholderData();
    QList<uint32_t> strayPlaceholders;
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
        if (!placeholder.isEmpty() && size == placeholder.size() && taken == size &&
            std::memcmp(buffer.data(), placeholder.constData(), size) == 0) {
            // Left by a sync that ended before it could remove it: it is
            // nobody's record, so it goes, and never reaches the truth.
            strayPlaceholders << recordID;
            continue;
        }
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
    // Deleted after the pass, so that the indexes it read by stay put.
    for (const uint32_t recordID : std::as_const(strayPlaceholders)) {
        trace(name + QStringLiteral(": deleting the placeholder ") + QString::number(recordID));
        _conduit->deleteRecordFromHandheldByID(recordID);
    }
    if (_deletedPIMRecords.isEmpty()) {
        _deletedPIMRecords = deleted;
        if (_useDebugLog)
            trace(name + QStringLiteral(": _deletedPIMRecords is ") + describe(QVariant(deleted)));
    }
    trace(name + QStringLiteral(": Returning ") + QString::number(records.size()));
    trace(name + QStringLiteral(": End"));
    return records;
}

// --- placeholders

QByteArray CvPalmSync::_placeholderData() const
{
    return QByteArray();
}

bool CvPalmSync::_isPlaceholderSyncRecord(const QVariantMap &) const
{
    return false;
}

QVariantList CvPalmSync::_writePlaceholders(int count)
{
    const QByteArray data = _placeholderData();
    QVariantList ids;
    if (data.isEmpty())
        return ids;
    // Marked modified: should the link drop before its real record goes
    // over it or it is deleted, the next sync's read of the modified records
    // meets it and deletes it, however that sync runs.
    const uint8_t attributes = kDirtyAttribute;
    for (int i = 0; i < count; ++i) {
        uint32_t recordID = 0;
        if (_conduit->writeRecordToHandheldWithAttributes(reinterpret_cast<const uint8_t *>(data.constData()),
                                                          static_cast<uint16_t>(data.size()), 0, &recordID,
                                                          &attributes) != kSyncErrNone)
            continue;
        _placeholderRecordIDs.insert(recordID);
        ids << recordID;
    }
    return ids;
}

void CvPalmSync::_removePlaceholders()
{
    const QSet<uint32_t> left = std::exchange(_placeholderRecordIDs, {});
    for (const uint32_t recordID : left) {
        trace(QStringLiteral("_removePlaceholders: deleting ") + QString::number(recordID));
        try {
            _conduit->deleteRecordFromHandheldByID(recordID);
        } catch (const std::exception &) {
            // The link is gone: the next sync's read deletes it.
        }
    }
}

void CvPalmSync::_removePlaceholdersFromTruth(const QString &entityName)
{
    if (!_snapshot || !_syncSession)
        return;
    const QVariantMap records = _snapshot->recordsWithMatchingAttributes({{ISyncRecordEntityNameKey, entityName}});
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (!_isPlaceholderSyncRecord(it.value().toMap()))
            continue;
        trace(QStringLiteral("_removePlaceholdersFromTruth: deleting ") + it.key());
        _syncSession->deleteRecord(it.key());
    }
}
