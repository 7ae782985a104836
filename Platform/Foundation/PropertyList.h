#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

// Property lists on Qt's value types:
//   string  -> QString          data    -> QByteArray
//   date    -> QDateTime (UTC)  boolean -> bool
//   real    -> double           array   -> QVariantList
//   integer -> qint64, or quint64 for values above INT64_MAX
//   dictionary -> QVariantMap
// Other QVariant types are written through their nearest kind (int and uint
// as integers, QStringList as an array); anything else is refused.
namespace Kx {

enum class PropertyListFormat { Xml, Binary };

enum PropertyListError {
    PropertyListMalformed = 1,
    PropertyListUnsupportedValue = 2,
    PropertyListFileError = 3,
};

// Reads an XML or binary property list (the form is detected).
Result<QVariant> readPropertyList(const QByteArray &bytes);

// Encodes a value; fails with PropertyListUnsupportedValue for values that
// have no property-list form.
Result<QByteArray> writePropertyList(const QVariant &value, PropertyListFormat format);

Result<QVariant> readPropertyListFile(const QString &path);

// Writes a temporary file beside the target, syncs it and renames it over the
// target, so the target is always either the old or the new whole file.
// The file's mode is `permissions` (for example 0600 for settings).
Result<bool> writePropertyListFile(const QString &path, const QVariant &value,
                                   PropertyListFormat format, int permissions = 0644);

// True when the variant holds a value writePropertyList can encode.
bool isPropertyListValue(const QVariant &value);

} // namespace Kx
