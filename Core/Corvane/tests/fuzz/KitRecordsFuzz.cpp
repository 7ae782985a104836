// Kit records arrive from another process as data objects: every record type
// must take any bytes without reading past them.
#include "Corvane.h"
#include "KitRecordLayout.h"

#include <cstring>

namespace {

// The record starts as zero bytes, so whatever a decoder leaves unset on short input is still
// defined when the later steps read it. The calls share one record: toWire encodes what the steps
// before it left there.
template <typename T>
void takeRecord(const QByteArray &data)
{
    T record;
    std::memset(static_cast<void *>(&record), 0, sizeof record);
    StructureFromData(&data, record);
    KitLayout::reverseIntegerFields(record);
    KitLayout::fromWire(&data, record);
    (void)KitLayout::toWire(record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    // A zero-length input may come with a null pointer.
    if (!bytes)
        return 0;
    // No copy is made here. A copied QByteArray would have a terminating zero after the data, and
    // a read one byte too far would go unnoticed.
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(size));
    takeRecord<CRawRecordInfo>(data);
    takeRecord<CDbList>(data);
    takeRecord<SyncDatabaseInfoType>(data);
    takeRecord<CDbGenInfo>(data);
    takeRecord<CCardInfo>(data);
    takeRecord<CUserIDInfo>(data);
    takeRecord<CSystemInfo>(data);
    takeRecord<CRawPreferenceInfo>(data);
    takeRecord<CNetSyncInfo>(data);
    takeRecord<CCallModuleParams>(data);
    takeRecord<CPositionInfo>(data);
    takeRecord<CDbCreateDB>(data);
    takeRecord<SyncFindDbByNameParams>(data);
    takeRecord<SyncFindDbByTypeCreatorParams>(data);
    takeRecord<SyncReadOpenDbInfoParams>(data);
    takeRecord<SyncProdCompInfoType>(data);
    takeRecord<CSyncPreference>(data);
    takeRecord<VolumeInfoTag>(data);
    takeRecord<FileInfoTag>(data);
    takeRecord<ExpCardInfoTag>(data);
    takeRecord<VFSAnyMountParamTag>(data);
    // Decoded apart from the others because the same bytes are tried in two wire forms.
    CSyncProperties properties;
    std::memset(static_cast<void *>(&properties), 0, sizeof properties);
    (void)KxDecodeCSyncProperties(data, KxSyncPropertiesForm::OneByteEnums, properties);
    (void)KxDecodeCSyncProperties(data, KxSyncPropertiesForm::FourByteEnums, properties);
    return 0;
}
