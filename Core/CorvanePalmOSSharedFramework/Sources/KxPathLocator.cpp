/*
 * Answers path questions by asking the current user store afresh on each call, and separately
 * builds a classic file reference from the file system. The user-based lookups share one template,
 * which turns a name into a user ID and then hands that ID to the store call supplied by the
 * method. A missing store, an unknown name or a failed store call ends as a null string, so
 * callers need just one test.
 */
#include "KxPathLocator.h"

#include "KxConduitUserStore.h"
#include "StringEncoding.h"
#include "UmErrorCodes.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cstring>

namespace {

constexpr int kMaximumNameLength = 63;

// The user ID for a name: the current user for a null name.
bool userIDForName(KxConduitUserStore *store, const QString &name, uint32_t *userID)
{
    // Only a null name is mapped to ID 0; an empty but non-null name is still looked up in the
    // store.
    if (name.isNull()) {
        *userID = 0;
        return true;
    }
    return store->getIDFromName(name, userID) == kUmErrNone;
}

// With `currentByID` set, a null name is resolved to the store's current Palm user ID before
// `copy` runs; otherwise `copy` receives 0.
template <typename Copy>
QString userPath(const QString &name, bool currentByID, Copy copy)
{
    KxConduitUserStore *store = KxConduitUserStore::current();
    if (!store)
        return {};
    uint32_t userID = 0;
    if (!userIDForName(store, name, &userID))
        return {};
    if (name.isNull() && currentByID)
        userID = store->getCurrentPalmUserID();
    QString path;
    // `path` is returned only on success, so anything a failed call left in it is dropped.
    if (copy(store, userID, &path) != kUmErrNone)
        return {};
    return path;
}

} // namespace

KxPathLocator *KxPathLocator::sharedPathLocator()
{
    static KxPathLocator *locator = new KxPathLocator;
    return locator;
}

QString KxPathLocator::handheldPathForHandheldWithName(const QString &name) const
{
    return userPath(name, false, [](KxConduitUserStore *store, uint32_t id, QString *out) {
        return store->copyUserDirectoryString(id, out);
    });
}

QString KxPathLocator::filesToInstallPathForHandheldWithName(const QString &name) const
{
    return userPath(name, true, [](KxConduitUserStore *store, uint32_t id, QString *out) {
        return store->copyFilesToInstallDirectoryString(id, out);
    });
}

QString KxPathLocator::logFilePathForHandheldWithName(const QString &name) const
{
    return userPath(name, true, [](KxConduitUserStore *store, uint32_t id, QString *out) {
        return store->copyPathToLogString(id, out);
    });
}

QString KxPathLocator::conduitsFolderPath() const
{
    KxConduitUserStore *store = KxConduitUserStore::current();
    QString path;
    if (!store || store->copyPathToGlobalConduitsDirectoryString(&path) != kUmErrNone)
        return {};
    return path;
}

QString KxPathLocator::conduitsFolderPathForUser() const
{
    KxConduitUserStore *store = KxConduitUserStore::current();
    QString path;
    if (!store || store->copyPathToUsersConduitsDirectoryString(&path) != kUmErrNone)
        return {};
    return path;
}

bool PathToFSSpec(const QString &path, PathKind kind, FSSpec &spec)
{
    if (path.isEmpty())
        return false;
    const QFileInfo item(path);
    struct stat itemStat {};
    struct stat parentStat {};
    // stat() follows symbolic links, so a link to a folder passes the folder test below, while the
    // name and parent are still those of the link.
    if (::stat(QFile::encodeName(item.absoluteFilePath()).constData(), &itemStat) != 0)
        return false;
    if (kind == PathKind::Folder && !S_ISDIR(itemStat.st_mode))
        return false;
    if (::stat(QFile::encodeName(item.absolutePath()).constData(), &parentStat) != 0)
        return false;
    auto encoded = Kx::encodeString(item.fileName(), Kx::NSMacOSRomanStringEncoding, Kx::LossyConversion::Substitute);
    // The cut is made after encoding, so the limit counts bytes: a 70-byte name keeps its first
    // 63. A failed conversion gives an empty name.
    const QByteArray name = encoded ? encoded.value().left(kMaximumNameLength) : QByteArray();
    FSSpec filled{};
    filled.volume = int16_t(itemStat.st_dev);
    filled.parentFolderId = int32_t(parentStat.st_ino);
    // The name is stored with its length in front: "Memo" becomes 4 followed by its four bytes
    // from index 1.
    filled.name[0] = static_cast<unsigned char>(name.size());
    std::memcpy(filled.name + 1, name.constData(), size_t(name.size()));
    spec = filled;
    return true;
}
