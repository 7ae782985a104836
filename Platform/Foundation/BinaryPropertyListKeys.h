#pragma once

#include <QByteArray>

namespace Kx {

// True when every dictionary key of a binary property list is a string
// without a NUL character. libplist hands keys out as C strings and aborts
// the process on a key that holds a NUL, so such input is refused before it
// reaches the library. Structure this scan cannot follow (a short trailer,
// offsets or references out of range) also answers false: libplist would
// refuse it too.
bool binaryPropertyListKeysAreSafe(const QByteArray &bytes);

} // namespace Kx
