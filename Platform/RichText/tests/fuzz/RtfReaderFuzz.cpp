#include "RtfCodec.h"
#include "Rtfd.h"

#include <QByteArray>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // An exact-size copy, so the sanitizer sees any read past the input.
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QTextDocument document;
    Kx::Rtfd::readData(input, &document);
    if (!document.isEmpty())
        Kx::Rtf::read(Kx::Rtf::write(document), &document);
    return 0;
}
