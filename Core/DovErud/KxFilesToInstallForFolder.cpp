/*
 * Keeps a list of queued files in step with one folder on disk. updateFilesOnFolderList() is the
 * one reconciling step, used alone or after addFilesInFolder() has emptied the list, while
 * addFile() and removeFileAtIndex() change disk and list together. Entries are found by
 * fileName(), which for an alias is its target's name, but files are tested and deleted by
 * filePath(), the alias itself.
 */
#include "KxFilesToInstallForFolder.h"

#include "FileOperations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

bool isHiddenName(const QString &name)
{
    return name.startsWith(QLatin1Char('.'));
}

bool lstatPath(const QString &path, struct stat *info)
{
    return ::lstat(QFile::encodeName(path).constData(), info) == 0;
}

// Does not follow links, so an alias whose target has gone still counts as present.
bool itemExists(const QString &path)
{
    struct stat info {};
    return lstatPath(path, &info);
}

// A queued item: a regular file, or an alias (a link) to one.
bool isQueueableItem(const QString &path)
{
    struct stat info {};
    if (!lstatPath(path, &info))
        return false;
    if (S_ISREG(info.st_mode))
        return true;
    // QFileInfo follows the link, so an alias to a folder or to nothing is turned down.
    return S_ISLNK(info.st_mode) && QFileInfo(path).isFile();
}

// Follows links, so an alias and its target count as the same file. Device and inode are compared
// together because inode numbers are unique only within one file system.
bool isSameFile(const QString &first, const QString &second)
{
    struct stat a {};
    struct stat b {};
    return ::stat(QFile::encodeName(first).constData(), &a) == 0 &&
           ::stat(QFile::encodeName(second).constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

KxFilesToInstallForFolder::KxFilesToInstallForFolder(const QString &folderPath)
    : mFolderPath(folderPath)
{
    addFilesInFolder();
}

void KxFilesToInstallForFolder::addFilesInFolder()
{
    mFiles.clear();
    updateFilesOnFolderList();
}

bool KxFilesToInstallForFolder::isListed(const QString &name) const
{
    // An alias is listed under its target's name, so look for its path too:
    // otherwise each pass would queue the alias again.
    const QString path = mFolderPath + QLatin1Char('/') + name;
    return fileWithName(name) || std::any_of(mFiles.cbegin(), mFiles.cend(), [&](const KxFileToInstall &file) {
               return file.filePath() == path;
           });
}

bool KxFilesToInstallForFolder::updateFilesOnFolderList()
{
    bool changed = false;
    // Runs backwards so that removing an entry does not shift those still to be visited.
    for (qsizetype i = mFiles.size() - 1; i >= 0; --i) {
        if (!itemExists(mFiles.at(i).filePath())) {
            mFiles.removeAt(i);
            changed = true;
        }
    }
    // A folder that cannot be listed adds nothing, but entries dropped above still count as a
    // change.
    const std::optional<QStringList> names = Kx::folderEntryNames(mFolderPath);
    if (!names)
        return changed;
    for (const QString &name : *names) {
        if (isHiddenName(name))
            continue;
        const QString path = mFolderPath + QLatin1Char('/') + name;
        if (!isQueueableItem(path) || isListed(name))
            continue;
        // Goes at the end: the list is sorted by addFile(), not here.
        mFiles.append(KxFileToInstall(path));
        changed = true;
    }
    return changed;
}

QString KxFilesToInstallForFolder::cardName() const
{
    return QFileInfo(mFolderPath).fileName();
}

bool KxFilesToInstallForFolder::addFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype existing = indexOfFileWithName(name);
    if (existing != kNotFound) {
        // Dropping a queued file onto its own folder must not delete it.
        if (isSameFile(mFiles.at(existing).filePath(), path))
            return true;
        removeFileAtIndex(existing);
    }

    struct stat info {};
    // A path ending in "/" has an empty file name and is refused here. lstat() sees a link as a
    // link, so S_ISREG fails for it.
    if (name.isEmpty() || isHiddenName(name) || !lstatPath(path, &info) || !S_ISREG(info.st_mode))
        return false;
    if (!QFileInfo(mFolderPath).isDir() && !QDir().mkpath(mFolderPath))
        return false;

    // The copy is made under a hidden name, which neither this list nor a
    // sync installing from the folder picks up, and renamed once complete.
    const QString destination = mFolderPath + QLatin1Char('/') + name;
    // For "Memo.prc" the partial copy is ".Memo.prc.partial" in the same folder, so the rename
    // stays within one directory. A leftover from an interrupted copy is removed first, since the
    // copy does not replace an existing item.
    const QString partial = mFolderPath + QStringLiteral("/.") + name + QStringLiteral(".partial");
    (void)Kx::removeItem(partial);
    if (!Kx::copyItemNoReplace(path, partial))
        return false;
    // rename() puts the finished copy in place in one step and replaces a file already at the
    // destination.
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(destination).constData()) != 0) {
        (void)Kx::removeItem(partial);
        return false;
    }

    mFiles.append(KxFileToInstall(destination));
    // Names that differ only in case are separate entries and compare equal here; the stable sort
    // keeps their order.
    std::stable_sort(mFiles.begin(), mFiles.end(), [](const KxFileToInstall &a, const KxFileToInstall &b) {
        return a.fileName().compare(b.fileName(), Qt::CaseInsensitive) < 0;
    });
    return true;
}

// Deleting by filePath() removes an alias but leaves its target alone. The entry is dropped last,
// so a failed delete leaves list and disk in agreement.
bool KxFilesToInstallForFolder::removeFileAtIndex(qsizetype index)
{
    if (index < 0 || index >= mFiles.size())
        return false;
    const QString path = mFiles.at(index).filePath();
    // A file a sync already installed and removed is simply gone.
    if (itemExists(path) && !QFile::remove(path))
        return false;
    mFiles.removeAt(index);
    return true;
}

const KxFileToInstall *KxFilesToInstallForFolder::fileAtIndex(qsizetype index) const
{
    return index >= 0 && index < mFiles.size() ? &mFiles.at(index) : nullptr;
}

const KxFileToInstall *KxFilesToInstallForFolder::fileWithName(const QString &name) const
{
    const qsizetype index = indexOfFileWithName(name);
    // Points into the list, so adding or removing an entry can invalidate it.
    return index == kNotFound ? nullptr : &mFiles.at(index);
}

qsizetype KxFilesToInstallForFolder::indexOfFileWithName(const QString &name) const
{
    for (qsizetype i = 0; i < mFiles.size(); ++i)
        if (mFiles.at(i).fileName() == name)
            return i;
    return kNotFound;
}

int32_t KxFilesToInstallForFolder::totalFilesSize() const
{
    // Summed in 64 bits: two files of 1.5 GiB make 3221225472, which would turn negative as an
    // int32_t and is answered as 2147483647.
    qint64 total = 0;
    for (const KxFileToInstall &file : mFiles)
        total += file.fileSize();
    return int32_t(std::min<qint64>(total, std::numeric_limits<int32_t>::max()));
}
