/*
 * Flattens a directory tree into one list by recursion. walkFolderTree checks the root and records
 * it as entered, then walk lists one folder after another, adding to a list and a set that the
 * outer call owns and that last for a single walk. parentFolderPath is plain string work on the
 * relative paths the walk produces and never touches the disk.
 */
#include "FolderTreeWalk.h"

#include "__LogDebug.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

#include <utility>

namespace Kx {

namespace {

using Identity = std::pair<quint64, quint64>;

bool identityOf(const QString &path, Identity *identity)
{
    struct stat info {};
    // stat resolves links, so a link and its target yield the same pair.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    *identity = {quint64(info.st_dev), quint64(info.st_ino)};
    return true;
}

void walk(const QString &folder, const QString &relative, QSet<Identity> &entered, QList<FolderTreeEntry> &out)
{
    const QFileInfo here(folder);
    if (!here.isReadable() || !here.isExecutable()) {
        __LogDebug(QStringLiteral("Couldn't read the folder \"%1\"; it is passed over.").arg(folder));
        return;
    }
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort);
    // Plain code-point order, so "B" comes before "a".
    names.sort();
    for (const QString &name : std::as_const(names)) {
        if (name.startsWith(QLatin1Char('.')))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        const QString childRelative = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        const QFileInfo info(path); // follows links
        if (info.isDir()) {
            Identity identity;
            // A folder met again under another path gets no entry there; the path met first keeps
            // it.
            if (!identityOf(path, &identity) || entered.contains(identity))
                continue;
            entered.insert(identity);
            out.append({childRelative, path, true});
            walk(path, childRelative, entered, out);
        } else if (info.isFile()) {
            out.append({childRelative, path, false});
        }
    }
}

} // namespace

QString parentFolderPath(const QString &relativePath)
{
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relativePath.left(slash);
}

QList<FolderTreeEntry> walkFolderTree(const QString &root)
{
    QList<FolderTreeEntry> entries;
    QSet<Identity> entered;
    Identity identity;
    if (!identityOf(root, &identity) || !QFileInfo(root).isDir())
        return entries;
    // Without this, a link leading back to the root would list the whole tree a second time.
    entered.insert(identity);
    walk(QDir::cleanPath(root), QString(), entered, entries);
    return entries;
}

} // namespace Kx
