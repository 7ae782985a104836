/*
 * Joins, compares and splits slash-separated paths as plain strings, and tests an answer code
 * against three values. Nothing here touches the disk or keeps state, so the functions can be
 * called in any order.
 */
#include "FolderSyncPaths.h"

namespace FolderSyncPaths {

// Yields one slash at the seam: "/PALM" and "/a.txt" give "/PALM/a.txt". An empty name leaves a
// trailing slash.
QString joinCardPath(const QString &folder, const QString &name)
{
    if (folder == QLatin1String("/") && name.startsWith(QLatin1Char('/')))
        return name;
    QString relative = name;
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    return (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) + relative;
}

QString joinDesktopPath(const QString &folder, const QString &relative)
{
    QString rest = relative;
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    // Unlike joinCardPath, an empty remainder returns the folder without an added slash.
    if (rest.isEmpty())
        return folder;
    return (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) + rest;
}

// Makes "Palm/A" and "/palm/a" equal; for comparison, not for display.
QString pathKey(const QString &path)
{
    const QString lower = path.toLower();
    return lower.startsWith(QLatin1Char('/')) ? lower : QLatin1Char('/') + lower;
}

qsizetype indexOfPath(const QStringList &paths, const QString &path)
{
    const QString key = pathKey(path);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (pathKey(paths.at(i)) == key)
            return i;
    }
    return -1;
}

QString lastComponent(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    // The root "/" gives an empty string.
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

QString parentPath(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    // "/a/b/" gives "/a"; "/a", "a" and "/" all give "/".
    return slash <= 0 ? QStringLiteral("/") : trimmed.left(slash);
}

bool isMissingAnswer(uint32_t answer)
{
    return answer == 0x2A08 || answer == 0x2A13 || answer == 0x2A0E;
}

} // namespace FolderSyncPaths
