#include "PalmDatabaseFile.h"

#include <cstddef>
#include <cstdint>

// Whatever the bytes, parsing must stay inside them; what parses must
// encode and parse back to the same database.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto db = HandheldSim::PalmDatabaseFile::parse(bytes);
    if (db) {
        const auto again = HandheldSim::PalmDatabaseFile::parse(db->toBytes());
        if (!again || !(*again == *db))
            __builtin_trap();
    }
    return 0;
}
