#pragma once

#include "KxFileToInstall.h"

#include <QList>
#include <QString>

#include <cstdint>

// The files queued in one install folder: the handheld's main memory
// ("Files To Install" itself) or one card folder inside it. Only regular
// files directly in the folder whose names do not begin with "." count;
// a file's name is unique in the list, since queueing a file of the same
// name replaces the earlier one.
//
// A sync in another process removes files as it installs them, so the
// list is a snapshot that updateFilesOnFolderList() brings up to date.
// Main thread only.
class KxFilesToInstallForFolder
{
public:
    static constexpr qsizetype kNotFound = -1;

    // Keeps the path and reads the folder (a missing folder lists as empty).
    explicit KxFilesToInstallForFolder(const QString &folderPath);

    // Empties the list and reads the folder again.
    void addFilesInFolder();
    // Drops entries whose files are gone and appends, in listing order, the
    // files not yet listed. True when anything was dropped or appended.
    bool updateFilesOnFolderList();

    QString folderPath() const { return mFolderPath; }
    // The folder's own name: for a card folder, the card's name.
    QString cardName() const;

    // Copies the file at `path` into the folder (made when missing) with
    // its dates, permissions and type and creator, and queues it, replacing
    // a queued file of the same name; the list is then sorted by name,
    // ignoring case. False when the path is no regular file (a link is
    // refused), its name begins with ".", or the copy fails; a queued file
    // of the same name is removed all the same. Queueing a file that is
    // already this folder's entry of that name keeps it and answers true.
    bool addFile(const QString &path);
    // Deletes the entry's file and drops the entry. False, keeping the
    // entry, for an index out of range or when the file cannot be deleted.
    bool removeFileAtIndex(qsizetype index);

    qsizetype count() const { return mFiles.size(); }
    // Null for an index out of range. Valid until the list changes.
    const KxFileToInstall *fileAtIndex(qsizetype index) const;
    // The first entry whose fileName() equals `name` exactly; null when none.
    const KxFileToInstall *fileWithName(const QString &name) const;
    // That entry's index, or kNotFound.
    qsizetype indexOfFileWithName(const QString &name) const;
    // The sum of the entries' sizes, saturated at the 32-bit maximum.
    int32_t totalFilesSize() const;

    const QList<KxFileToInstall> &files() const { return mFiles; }

private:
    bool isListed(const QString &name) const;

    QString mFolderPath;
    QList<KxFileToInstall> mFiles;
};
