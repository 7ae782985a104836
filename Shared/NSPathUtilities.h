#pragma once

#include <QString>
#include <QStringList>

// The desktop's path arithmetic on "/" paths, as strings: no file-system
// access, so links are never looked at.
namespace NSPathUtilities {

// "/" first for an absolute path, and last for a path ending in "/".
QStringList pathComponents(const QString &path);
QString pathWithComponents(const QStringList &components);
// Trailing "/"s ignored; "/" for the root.
QString lastPathComponent(const QString &path);
// After the last "." of the last component; "" when the dot begins it.
QString pathExtension(const QString &path);
QString stringByDeletingLastPathComponent(const QString &path);
QString stringByDeletingPathExtension(const QString &path);
QString stringByAppendingPathComponent(const QString &path, const QString &component);
QString stringByAppendingPathExtension(const QString &path, const QString &extension);
// "~" (alone or before "/") expanded with the home folder, doubled "/",
// "." and (in absolute paths) ".." removed, no trailing "/". A null path
// stays null.
QString stringByStandardizingPath(const QString &path, const QString &homeFolder);

} // namespace NSPathUtilities
