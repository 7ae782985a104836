// A card folder listing as the handheld sends it, whatever its bytes: the
// count and the walk of its entries.

#include "VFSDirEnumeratorParser.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VFSDirEnumeratorParser parser(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const int count = parser.Count();
    uint32_t attributes = 0;
    char name[256];
    int walked = 0;
    while (parser.Next(&attributes, name) == 1)
        ++walked;
    if (walked != count)
        __builtin_trap();
    return 0;
}
