#pragma once

#include "Result.h"

#include <QByteArray>
#include <QVariant>
#include <QVariantMap>

#include <optional>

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

// A UID reads as {"CF$UID": n}; that form, with a whole number, writes back
// as a UID in either form.
std::optional<quint64> propertyListUid(const QVariantMap &map);

} // namespace Kx
