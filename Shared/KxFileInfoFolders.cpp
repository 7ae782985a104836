// The folder and file operations of KxFileInfo.

#include "KxFileInfo.h"

#include "FSFindFolder.h"
#include "FileAttributes.h"
#include "FileOperations.h"
#include "FinderInfo.h"
#include "Folders.h"
#include "KxFileInfoFilter_p.h"
#include "NSPathUtilities.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cstdlib>

namespace {

// Guards calls that join a caller's name onto a folder path: a slash, "." or ".." would lead out
// of that folder. createFile, createFolder and setName refuse such names before they touch the
// disk.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The number goes before the extension, so "report.txt" with 1 gives "report-1.txt", and "notes"
// with 1 gives "notes-1".
QString numberedName(const QString &name, int n)
{
    const QString extension = NSPathUtilities::pathExtension(name);
    const QString base = NSPathUtilities::stringByDeletingPathExtension(name);
    const QString numbered = QStringLiteral("%1-%2").arg(base).arg(n);
    return extension.isEmpty() ? numbered : numbered + QLatin1Char('.') + extension;
}

QString realPathOf(const QString &path)
{
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer))
        return path;
    return QFile::decodeName(buffer);
}

bool arrayContainsInfo(const QList<KxFileInfo> &array, const KxFileInfo &info)
{
    // The comparison uses the path of resolvedFileInfo() and ignores case, so entries with
    // different paths of their own count as the same when they resolve alike.
    const QString path = info.resolvedFileInfo().path();
    for (const KxFileInfo &item : array) {
        if (item.resolvedFileInfo().path().compare(path, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Best effort: the results of the single changes are dropped. The lock comes last so that the
// other changes are made while the file is still unlocked.
void applyAttributes(const QString &path, const QVariantMap &attributes)
{
    if (attributes.contains(Kx::NSFileHFSCreatorCode) || attributes.contains(Kx::NSFileHFSTypeCode)) {
        // The present info is read first so that setting only the creator or only the type keeps
        // the other value.
        Kx::FinderInfo info = Kx::FinderInfo::read(path).value_or(Kx::FinderInfo{});
        if (attributes.contains(Kx::NSFileHFSCreatorCode))
            info.fileCreator = attributes.value(Kx::NSFileHFSCreatorCode).toUInt();
        if (attributes.contains(Kx::NSFileHFSTypeCode))
            info.fileType = attributes.value(Kx::NSFileHFSTypeCode).toUInt();
        (void)Kx::FinderInfo::write(path, info);
    }
    if (attributes.contains(Kx::NSFileModificationDate))
        (void)Kx::setFileModificationDate(path, attributes.value(Kx::NSFileModificationDate).toDateTime());
    if (attributes.value(Kx::NSFileImmutable).toBool())
        (void)Kx::setFileImmutable(path, true);
}

} // namespace

// Names an entry inside this folder, or beside this item when it is not a folder: from "/a/b.txt",
// "c.txt" gives "/a/c.txt". The entry need not exist; callers ask exists().
KxFileInfo KxFileInfo::find(const QString &name, AliasMode mode) const
{
    if (itsPath.isEmpty())
        return KxFileInfo();
    const QString folder = isFolder() ? itsPath : NSPathUtilities::stringByDeletingLastPathComponent(itsPath);
    return KxFileInfo(NSPathUtilities::stringByAppendingPathComponent(folder, name), mode);
}

QList<KxFileInfo> KxFileInfo::findDeep(const QString &name) const
{
    _FindItemFilter filter(name, Qt::CaseInsensitive, _FindItemFilter::Count::All);
    return folderContentsDeepWithFilter(&filter);
}

std::optional<KxFileInfo> KxFileInfo::findFirstDeep(const QString &name) const
{
    _FindItemFilter filter(name, Qt::CaseInsensitive, _FindItemFilter::Count::OnlyOne);
    const QList<KxFileInfo> found = folderContentsDeepWithFilter(&filter);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

// Appends to `array` without clearing it, which lets the deep walk gather many folders in one
// list. A null filter keeps every entry; a folder that cannot be listed adds nothing.
void KxFileInfo::folderContentsWithFilter(KxFileInfoFilter *filter, QList<KxFileInfo> &array,
                                          bool *stopAccumulating) const
{
    if (!isFolder() || !exists())
        return;
    const std::optional<QStringList> names = Kx::folderEntryNames(itsPath);
    if (!names)
        return;
    // A local flag is needed because the caller may pass null. The caller's own flag is only ever
    // set to true, so it must be initialised before the call.
    bool stop = false;
    for (const QString &entry : *names) {
        const KxFileInfo item = fileInfoWithPath(NSPathUtilities::stringByAppendingPathComponent(itsPath, entry));
        if (!filter || filter->includeItem(item, &stop))
            array.append(item);
        // Checked after the append, so the entry that asks for the stop can itself be kept.
        if (stop) {
            if (stopAccumulating)
                *stopAccumulating = true;
            return;
        }
    }
}

QList<KxFileInfo> KxFileInfo::folderContentsWithFilter(KxFileInfoFilter *filter) const
{
    QList<KxFileInfo> items;
    folderContentsWithFilter(filter, items, nullptr);
    return items;
}

QList<KxFileInfo> KxFileInfo::folderContents() const
{
    return folderContentsWithFilter(nullptr);
}

QList<KxFileInfo> KxFileInfo::folderContentsDeepWithFilter(KxFileInfoFilter *filter) const
{
    QList<KxFileInfo> result;
    QStringList walking;
    collectDeep(filter, result, walking);
    return result;
}

void KxFileInfo::collectDeep(KxFileInfoFilter *filter, QList<KxFileInfo> &result, QStringList &walking) const
{
    // A link to a folder is entered by its own path, so a link back up the
    // tree would be walked for ever.
    const QString real = realPathOf(itsPath);
    if (walking.contains(real))
        return;
    // Used as a stack: this push and the removeLast below enclose the listing, so only folders on
    // the current branch are held. A folder reached by two links side by side is walked both
    // times.
    walking.append(real);
    _GoDeepFilter deep(filter, result, walking);
    // The null means that a stop raised in this folder ends its own listing and is not reported to
    // the caller.
    folderContentsWithFilter(&deep, result, nullptr);
    walking.removeLast();
}

void KxFileInfo::addFolderContentsToArray(QList<KxFileInfo> &array) const
{
    for (const KxFileInfo &entry : folderContents()) {
        // The duplicate check runs only for entries that do not resolve to a file; files are
        // appended as they come.
        if (entry.resolvedFileInfo().isFile() || !arrayContainsInfo(array, entry))
            array.append(entry);
    }
}

QString KxFileInfo::findFolderPath(std::int16_t domain, std::uint32_t folderType, bool createIfNotExist)
{
    QString path;
    if (Kx::FSFindFolder(domain, folderType, createIfNotExist, &path) != Kx::kNoError)
        return {};
    return path;
}

KxFileInfo KxFileInfo::findFolder(std::int16_t domain, std::uint32_t folderType, bool createIfNotExist)
{
    return KxFileInfo(findFolderPath(domain, folderType, createIfNotExist));
}

std::optional<KxFileInfo> KxFileInfo::globalAppSupportFolder()
{
    return KxFileInfo(
        Kx::resolvedFolderPath(Kx::folderPath(Kx::Folder::ApplicationSupport, Kx::FolderDomain::Local)));
}

std::optional<KxFileInfo> KxFileInfo::userAppSupportFolder()
{
    return KxFileInfo(Kx::resolvedFolderPath(Kx::folderPath(Kx::Folder::ApplicationSupport)));
}

std::optional<KxFileInfo> KxFileInfo::globalLibraryFolder()
{
    return std::nullopt;
}

std::optional<KxFileInfo> KxFileInfo::userLibraryFolder()
{
    return KxFileInfo(Kx::resolvedFolderPath(Kx::folderPath(Kx::Folder::Library)));
}

KxFileInfo KxFileInfo::tempFolder()
{
    const Kx::Result<QString> folder = Kx::userTemporaryFolder();
    return folder ? KxFileInfo(*folder) : KxFileInfo();
}

// Only the slash is replaced, so "a/b" becomes "a_b". An empty name, "." and ".." pass unchanged
// and are still refused by createFile and setName.
QString KxFileInfo::makeNameOSCompliant(const QString &name)
{
    QString compliant = name;
    return compliant.replace(QLatin1Char('/'), QLatin1Char('_'));
}

// An empty file gives an empty array and a failure gives no value, so test the optional and not
// the size.
std::optional<QByteArray> KxFileInfo::fileContents() const
{
    if (!exists() || !isFile())
        return std::nullopt;
    QFile file(itsPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

bool KxFileInfo::setFileContents(const QByteArray &data)
{
    // Replacing a locked file by rename would get round its lock.
    if (!exists() || !isFile() || isLocked())
        return false;
    const bool written = Kx::replaceFileContents(itsPath, data);
    refresh();
    return written;
}

// When the name is taken, KeepName overwrites a file's contents but leaves its attributes alone,
// and gives no value for a folder. Otherwise a free numbered name is used.
std::optional<KxFileInfo> KxFileInfo::createFile(const QString &name, const QByteArray &contents,
                                                 const QVariantMap &attributes, NameMode mode)
{
    if (!isPlainName(name))
        return std::nullopt;
    KxFileInfo item = find(name);
    if (item.path().isEmpty())
        return std::nullopt;
    if (item.exists()) {
        if (mode == NameMode::KeepName) {
            if (item.isFolder())
                return std::nullopt;
            item.setFileContents(contents);
            return item;
        }
        // Each try starts from the original name, so a taken "a.txt" leads to "a-1.txt" and then
        // "a-2.txt", not to "a-1-2.txt".
        for (int n = 1; item.exists(); ++n)
            item = find(numberedName(name, n));
    }
    const int permissions = attributes.contains(Kx::NSFilePosixPermissions)
                                ? int(attributes.value(Kx::NSFilePosixPermissions).toUInt() & 07777)
                                : 0644;
    // Attributes go on only after the create reports success, so a file that took the name since
    // the check above is not altered.
    if (Kx::createFileNoReplace(item.path(), contents, permissions))
        applyAttributes(item.path(), attributes);
    return fileInfoWithPath(item.path());
}

// A folder that already stands there is returned as it is; a file of that name gives no value.
// mkdir makes one level only, so the parent must exist.
std::optional<KxFileInfo> KxFileInfo::createFolder(const QString &name)
{
    if (!isPlainName(name))
        return std::nullopt;
    KxFileInfo item = find(name);
    if (item.path().isEmpty())
        return std::nullopt;
    if (item.exists()) {
        if (item.isFolder())
            return item;
        return std::nullopt;
    }
    if (!QDir().mkdir(item.path()))
        return std::nullopt;
    return fileInfoWithPath(item.path());
}

// Copies into a folder, or beside a file, under the source's name: "/a/x.txt" copied to the file
// "/b/y.txt" aims at "/b/x.txt". `outNewItem` is left untouched with kNoPath and cleared with
// kNoItem.
int KxFileInfo::copyTo(const KxFileInfo &destination, std::optional<KxFileInfo> *outNewItem) const
{
    if (!exists())
        return kNoPath;
    std::optional<KxFileInfo> folder;
    if (destination.isFolder())
        folder = destination;
    else if (destination.isFile())
        folder = fileInfoWithPath(NSPathUtilities::stringByDeletingLastPathComponent(destination.path()));
    if (folder) {
        const KxFileInfo newItem = folder->find(name());
        if (Kx::copyItemNoReplace(itsPath, newItem.path())) {
            if (outNewItem)
                *outNewItem = newItem;
            return kFound;
        }
    }
    if (outNewItem)
        outNewItem->reset();
    return kNoItem;
}

bool KxFileInfo::remove()
{
    // An item that is already gone counts as removed.
    if (!exists())
        return true;
    // Unlock the item itself only: a link's mode is its target's.
    const std::optional<QVariantMap> own = Kx::fileAttributes(itsPath, Kx::LinkHandling::NoFollow);
    if (own && own->value(Kx::NSFileType).toString() != Kx::NSFileTypeSymbolicLink
        && own->value(Kx::NSFileImmutable).toBool())
        (void)Kx::setFileImmutable(itsPath, false);
    if (!Kx::removeItem(itsPath))
        return false;
    refresh();
    return true;
}

bool KxFileInfo::removeContents()
{
    if (!exists() || !isFolder())
        return false;
    const std::optional<QStringList> names = Kx::folderEntryNames(itsPath);
    if (!names)
        return false;
    bool removedAll = true;
    // remove() stands first in the condition so that it runs for every entry; the other way round,
    // one failure would leave all later entries in place.
    for (const QString &entry : *names)
        removedAll = find(entry).remove() && removedAll;
    return removedAll;
}

// The item stays in its folder. The object's own path and references change only after the rename
// has succeeded, so a failure leaves them as they were.
bool KxFileInfo::setName(const QString &name)
{
    if (!exists() || !isPlainName(name))
        return false;
    const QString newPath = NSPathUtilities::stringByAppendingPathComponent(
        NSPathUtilities::stringByDeletingLastPathComponent(itsPath), name);
    if (!Kx::renameNoReplace(itsPath, newPath))
        return false;
    // A rename keeps device and inode, so the references stay good once
    // they name the new path.
    if (fileRefValid)
        itsFileRef.path = newPath;
    if (folderAliasValid && !isAliasFlag)
        aliasRef.path = newPath;
    setPath(newPath);
    return true;
}

bool KxFileInfo::setNameKeepingExtension(const QString &name)
{
    const QString currentExtension = extension();
    // The extension is appended, not exchanged: "old.txt" given "new" becomes "new.txt", and given
    // "new.txt" becomes "new.txt.txt".
    return setName(currentExtension.isEmpty() ? name : name + QLatin1Char('.') + currentExtension);
}

// Answers a bare name, not a path. Nothing is reserved, so another process can take the name
// before the caller uses it.
QString KxFileInfo::uniqueFilename(const QString &name) const
{
    if (!find(name).exists())
        return name;
    for (int n = 1;; ++n) {
        const QString candidate = numberedName(name, n);
        if (!find(candidate).exists())
            return candidate;
    }
}
