/*
 * Decides for each entry of a listing whether it is kept and, through the stop flag, whether the
 * listing goes on. _GoDeepFilter wraps another filter and turns a flat listing into a deep one by
 * calling back into KxFileInfo::collectDeep().
 */
#include "KxFileInfoFilter.h"

#include "FSFindFolder.h"
#include "FilterNestedFolders.h"
#include "KxFileInfoFilter_p.h"
#include "NSPathUtilities.h"

bool KxFileInfoFilter::includeItem(const KxFileInfo &, bool *stopAccumulating)
{
    if (stopAccumulating)
        *stopAccumulating = false;
    return true;
}

_FindItemFilter::_FindItemFilter(const QString &name, Qt::CaseSensitivity sensitivity, Count count)
    : nameToFind(name), ignoreCase(sensitivity == Qt::CaseInsensitive), findOnlyOne(count == Count::OnlyOne)
{
}

bool _FindItemFilter::includeItem(const KxFileInfo &item, bool *stopAccumulating)
{
    // A mismatch leaves the flag unwritten, so the caller must start it at false.
    if (item.name().compare(nameToFind, ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive) != 0)
        return false;
    if (stopAccumulating)
        *stopAccumulating = findOnlyOne;
    return true;
}

_GoDeepFilter::_GoDeepFilter(KxFileInfoFilter *filter, QList<KxFileInfo> &array, QStringList &walkingFolders)
    : realFilter(filter), theArray(array), walking(walkingFolders)
{
}

bool _GoDeepFilter::includeItem(const KxFileInfo &item, bool *stopAccumulating)
{
    bool stop = false;
    const bool included = realFilter ? realFilter->includeItem(item, &stop) : true;
    if (stopAccumulating)
        *stopAccumulating = stop;
    // Descends even into folders the filter rejected; its answer covers only the folder itself.
    if (!stop && item.isFolder())
        item.collectDeep(realFilter, theArray, walking);
    return included;
}

FilterNestedFolders::FilterNestedFolders(const QString &rootPath)
    : _rootPath(NSPathUtilities::stringByStandardizingPath(rootPath, Kx::resolvedHomePath()))
{
}

bool FilterNestedFolders::includeItem(const KxFileInfo &item, bool *)
{
    // Only links to folders are candidates for rejection.
    if (!item.isAlias() || !item.isFolder())
        return true;
    const std::optional<KxFileInfo> target = item.aliasTarget();
    if (!target)
        return true;
    // With root /data, a link to /data/x is rejected and one to /other is kept.
    return !target->path().startsWith(_rootPath, Qt::CaseInsensitive);
}
