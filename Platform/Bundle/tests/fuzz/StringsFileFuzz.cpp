/*
 * Feeds each fuzzer input to the strings table parser as raw bytes and ignores the result.
 */
#include "StringsFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!data)
        return 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)Kx::parseStringsTable(bytes);
    return 0;
}
