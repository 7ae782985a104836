#pragma once

#include "Result.h"

#include <QByteArray>
#include <QVariant>

namespace Kx {

// The binary ("bplist00") form of a property list, on the value types
// PropertyList.h describes. Dates are the format's 64-bit real seconds from
// 2001, so every date to the millisecond round-trips, far before 1901 and
// after 2038 too. Equal strings and integers are written once and shared.
// Errors carry the PropertyListError codes.
Result<QVariant> readBinaryPropertyList(const QByteArray &bytes);
Result<QByteArray> writeBinaryPropertyList(const QVariant &value);

// True when writeBinaryPropertyList would encode the value.
bool hasBinaryPropertyListForm(const QVariant &value);

} // namespace Kx
