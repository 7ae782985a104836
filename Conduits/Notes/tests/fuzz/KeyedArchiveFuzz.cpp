#include "Base64Encoding.h"
#include "KeyedArchive.h"

#include <cstddef>
#include <cstdint>

// The archived values of a store file come from other programs too: decode
// them directly and through the Base64 text they are kept in.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!data)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)Kx::unarchiveObjectWithData(bytes);
    (void)Kx::unarchiveObjectWithData(Base64Encoding::dataWithBase64EncodedString(QString::fromLatin1(bytes)));
    return 0;
}
