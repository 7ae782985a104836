#pragma once

#include "KxArrayExtensions.h"

namespace KxFileManagerArrayExtensions {

// Whether a member equals the file name ignoring case (as containsString).
inline bool containsFilenameString(const QVariantList &array, const QString &name)
{
    return KxArrayExtensions::containsString(array, name);
}
inline bool containsFilenameString(const QStringList &array, const QString &name)
{
    return KxArrayExtensions::containsString(array, name);
}

} // namespace KxFileManagerArrayExtensions
