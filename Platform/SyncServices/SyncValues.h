#pragma once

#include <QString>
#include <QVariant>

namespace Kx {

// The distinguished null a pushed record uses to clear a property.
QVariant syncNull();
bool isSyncNull(const QVariant &value);

// Equality of the mingle: numbers by value (booleans as 0 and 1), dates by
// instant, data by bytes, arrays in order unless `asSet`, absent equals null.
bool syncValuesEqual(const QVariant &a, const QVariant &b, bool asSet);

// Whether `value` fits a schema attribute type; unknown types accept anything.
bool syncValueFitsType(const QVariant &value, const QString &type);

// A stable text form for logs and dumps.
QString syncValueText(const QVariant &value);

} // namespace Kx
