// The property-list reader over any bytes (XML, binary or old-style), and a
// list it read written back and read again.

#include "PropertyList.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // An exact-size copy, so the sanitizer sees any read past the input.
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const Kx::Result<QVariant> value = Kx::readPropertyList(input);
    if (value) {
        for (const Kx::PropertyListFormat format : {Kx::PropertyListFormat::Xml, Kx::PropertyListFormat::Binary}) {
            const Kx::Result<QByteArray> written = Kx::writePropertyList(value.value(), format);
            if (written)
                (void)Kx::readPropertyList(written.value());
        }
    }
    return 0;
}
