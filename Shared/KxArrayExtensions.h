#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

// Membership tests and helpers on arrays of property-list values.
//
// There is no test for the very same object: the members are values, and a
// copy of a value is that value. Lists of QObject pointers answer it with
// QList::contains.
namespace KxArrayExtensions {

// Whether a member that is a string equals `string` ignoring case; false
// for a null or empty string.
bool containsString(const QVariantList &array, const QString &string);
bool containsString(const QStringList &array, const QString &string);
// The index of the first such member; -1 when none, or for a null or empty
// string.
qint32 indexOfString(const QVariantList &array, const QString &string);
qint32 indexOfString(const QStringList &array, const QString &string);

// The same on paths: a member or argument not starting with "/" is compared
// as if it did.
bool containsPathString(const QVariantList &array, const QString &path);
bool containsPathString(const QStringList &array, const QString &path);
qint32 indexOfPathString(const QVariantList &array, const QString &path);
qint32 indexOfPathString(const QStringList &array, const QString &path);

// Whether both have the same count and every member of `array` equals some
// member of `other`.
bool containsSameValues(const QVariantList &array, const QVariantList &other);

// Each member archived as a binary property list, in order; nothing when a
// member has no property-list form.
std::optional<QVariantList> dataArray(const QVariantList &array);
// The members unarchived from such an array; nothing when a member is not
// data or not an archive.
std::optional<QVariantList> arrayWithDataArray(const QVariantList &dataArray);

// Inserts the members of `objects` in order, the first at `index`. False,
// inserting nothing, when `index` lies outside 0 ... array.size().
bool insertObjectsFromArray(QVariantList &array, const QVariantList &objects, qsizetype index);

} // namespace KxArrayExtensions
