// Both record readers over arbitrary record bytes: the first byte chooses
// the reader and the deleted flag, the rest is the record, in a buffer of
// exactly its size.

#include "CalltrailConduit.h"
#include "SMSConduit.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    const std::vector<char> record(data + 1, data + size);
    const QByteArrayView bytes(record.data(), qsizetype(record.size()));
    PhoneLogRecordContext context;
    context.deviceName = QStringLiteral("fuzz");
    const bool deleted = selector & 0x80;
    const int16_t category = int16_t(selector & 0x0F);
    if (selector & 0x40)
        (void)CalltrailConduit::dictionaryFromRecord(bytes, category, 1, deleted, context);
    else
        (void)SMSConduit::dictionaryFromRecord(bytes, category, 812, deleted, context);
    return 0;
}
