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
    // The corpus is plain RTF: the RTF reader gets the bytes first, then the
    // flattened-package reader, and what either made is written and read
    // back.
    QTextDocument document;
    Kx::Rtf::read(input, &document);
    if (!document.isEmpty())
        Kx::Rtf::read(Kx::Rtf::write(document), &document);
    QTextDocument package;
    Kx::Rtfd::readData(input, &package);
    if (!package.isEmpty())
        Kx::Rtf::read(Kx::Rtf::write(package), &package);
    return 0;
}
