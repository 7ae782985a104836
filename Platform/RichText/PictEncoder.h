#pragma once

#include <QByteArray>

class QImage;

namespace Kx {

// Writes an image as a version-2 picture holding one uncompressed 32-bit
// DirectBitsRect at 72 dpi (the picture's bytes, without the 512-byte file
// header), the form older desktop programs paste and import. Empty for a
// null image or one too wide for the format's row length (over 4095 pixels).
class PictEncoder
{
public:
    static QByteArray encode(const QImage &image);
};

} // namespace Kx
