#include "PictEncoder.h"

#include <QImage>

namespace Kx {

namespace {

constexpr int kMaxRowBytes = 0x3FFF; // the row length's 14 bits
constexpr quint32 k72Dpi = 0x00480000; // 72.0 in 16.16 fixed point

void put16(QByteArray &out, quint16 value)
{
    out += char(value >> 8);
    out += char(value & 0xFF);
}

void put32(QByteArray &out, quint32 value)
{
    put16(out, quint16(value >> 16));
    put16(out, quint16(value & 0xFFFF));
}

void putRect(QByteArray &out, int width, int height)
{
    put16(out, 0); // top
    put16(out, 0); // left
    put16(out, quint16(height));
    put16(out, quint16(width));
}

} // namespace

QByteArray PictEncoder::encode(const QImage &source)
{
    if (source.isNull())
        return {};
    const int width = source.width();
    const int height = source.height();
    if (width * 4 > kMaxRowBytes || height > 0x7FFF)
        return {};
    const QImage image = source.convertToFormat(QImage::Format_RGB32);

    QByteArray out;
    put16(out, 0); // picture size, filled in below
    putRect(out, width, height);
    put16(out, 0x0011); // version opcode
    put16(out, 0x02FF); // version 2
    put16(out, 0x0C00); // extended header
    put16(out, 0xFFFE);
    put16(out, 0);
    put32(out, k72Dpi);
    put32(out, k72Dpi);
    putRect(out, width, height);
    put32(out, 0);
    put16(out, 0x0001); // clip region: the whole frame
    put16(out, 10);
    putRect(out, width, height);

    put16(out, 0x009A); // DirectBitsRect
    put32(out, 0x000000FF); // base address placeholder
    const quint16 rowBytes = quint16(width * 4);
    put16(out, 0x8000 | rowBytes);
    putRect(out, width, height);
    put16(out, 0);      // pixmap version
    put16(out, 1);      // packing: none
    put32(out, 0);      // packed size
    put32(out, k72Dpi);
    put32(out, k72Dpi);
    put16(out, 16);     // direct RGB pixels
    put16(out, 32);     // bits per pixel
    put16(out, 3);      // components
    put16(out, 8);      // bits per component
    put32(out, 0);      // plane bytes
    put32(out, 0);      // colour table
    put32(out, 0);      // reserved
    putRect(out, width, height); // source
    putRect(out, width, height); // destination
    put16(out, 0);               // transfer mode: copy

    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            out += char(0);
            out += char(qRed(line[x]));
            out += char(qGreen(line[x]));
            out += char(qBlue(line[x]));
        }
    }
    put16(out, 0x00FF); // end of picture

    // The size field keeps only the low 16 bits in version-2 pictures.
    const quint16 size = quint16(out.size() & 0xFFFF);
    out[0] = char(size >> 8);
    out[1] = char(size & 0xFF);
    return out;
}

} // namespace Kx
