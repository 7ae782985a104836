/*
 * Holds the register in memory from construction to destruction and answers the importer's
 * questions from it. downloadPhoto says whether a photo is wanted, photoDownloaded adds an entry
 * for a new one, and writeDB stores the dictionary if something was added. When itsData has no
 * value, lookups find nothing, additions are dropped and the file is left alone.
 */
#include "KxDownloadedPhotosDB.h"

#include "KxFrameworkLog.h"
#include "KxPhotoImporter.h"
#include "PropertyList.h"
#include "UserManager.h"

#include <QDateTime>
#include <QFileInfo>

KxDownloadedPhotosDB::KxDownloadedPhotosDB()
    : KxDownloadedPhotosDB(QString::fromUtf8(kDefaultFilename), QString::fromUtf8(kDefaultDirectoryName))
{
}

KxDownloadedPhotosDB::KxDownloadedPhotosDB(const QString &filename, const QString &directoryName)
    : mDbFilename(filename), mDirectoryName(directoryName)
{
    // The file is read here and not again, so changing a name afterwards affects where writeDB
    // writes, not which entries are loaded.
    load();
}

KxDownloadedPhotosDB::~KxDownloadedPhotosDB()
{
    writeDB();
}

QString KxDownloadedPhotosDB::dbFilename() const
{
    // A null name means the default; an empty name that is not null is used as it stands.
    return mDbFilename.isNull() ? QString::fromUtf8(kDefaultFilename) : mDbFilename;
}

QString KxDownloadedPhotosDB::directoryName() const
{
    return mDirectoryName.isNull() ? QString::fromUtf8(kDefaultDirectoryName) : mDirectoryName;
}

void KxDownloadedPhotosDB::load()
{
    const auto file = dbFileCreateIfNotExist(false);
    if (!file) {
        // With no file yet, an empty dictionary lets entries be added; writeDB creates the file
        // later.
        itsData = QVariantMap();
        return;
    }
    const auto read = Kx::readPropertyListFile(file->path());
    if (read && read->typeId() == QMetaType::QVariantMap)
        itsData = read->toMap();
    else
        itsData.reset(); // not ours to use, nor to overwrite
}

std::optional<KxFileInfo> KxDownloadedPhotosDB::dbFileCreateIfNotExist(bool create) const
{
    QString userFolder;
    if (UserManager::defaultManager()->copyUserDirectoryString(0, &userFolder) != 0 || userFolder.isEmpty())
        return std::nullopt;
    KxFileInfo user(userFolder);
    KxFileInfo folder = user.find(directoryName());
    if (!folder.isFolder()) {
        // The user folder itself is not created here: without it there is no register, even when
        // create is set.
        if (!create || !user.isFolder())
            return std::nullopt;
        const auto made = user.createFolder(directoryName());
        if (!made)
            return std::nullopt;
        folder = *made;
    }
    const KxFileInfo file = folder.find(dbFilename());
    if (file.exists())
        return file;
    if (!create)
        return std::nullopt;
    return folder.createFile(dbFilename(), QByteArray(), QVariantMap());
}

// Name, date and size in hexadecimal: IMG.jpg of 2004-05-06 07:08:09 with 1024 bytes gives
// IMG.jpg2004050607080900000400. Stored registers use these keys, so a changed format would no
// longer match their entries.
QString KxDownloadedPhotosDB::buildKey(const QVariantMap &photo)
{
    QDateTime date = photo.value(KxPhotoEntry::kModificationDate).toDateTime();
    if (!photo.contains(KxPhotoEntry::kModificationDate))
        date = photo.value(KxPhotoEntry::kCreationDate).toDateTime();
    const uint32_t size = photo.value(KxPhotoEntry::kSize).toUInt();
    return photo.value(KxPhotoEntry::kName).toString() +
           QString::asprintf("%04d%02d%02d%02d%02d%02d%08X", date.date().year(), date.date().month(),
                             date.date().day(), date.time().hour(), date.time().minute(), date.time().second(),
                             size);
}

bool KxDownloadedPhotosDB::photoExists(const QVariantMap &photo) const
{
    return itsData && itsData->contains(buildKey(photo));
}

void KxDownloadedPhotosDB::addPhoto(const QVariantMap &photo)
{
    if (!itsData)
        return;
    itsData->insert(buildKey(photo), photo);
    dirty = true;
}

std::optional<bool> KxDownloadedPhotosDB::downloadPhoto(const QVariantMap &photo)
{
    // Duplicates are allowed by default, so the register decides only after
    // setDownloadDuplicates(false).
    return downloadDuplicates || !photoExists(photo);
}

bool KxDownloadedPhotosDB::downloadingPhoto(const QVariantMap &, const QString &plannedPath, QString *returnPath)
{
    if (!returnPath)
        return true;
    *returnPath = QString();
    const QFileInfo planned(plannedPath);
    // exists() follows links and is false for a dangling one, so the link is tested too. An empty
    // returnPath means the planned path is free.
    if (planned.exists() || planned.isSymLink()) {
        const KxFileInfo folder(planned.path());
        *returnPath = folder.find(folder.uniqueFilename(planned.fileName())).path();
    }
    return true;
}

void KxDownloadedPhotosDB::photoDownloaded(const QVariantMap &photo)
{
    if (!photoExists(photo))
        addPhoto(photo);
}

bool KxDownloadedPhotosDB::writeDB()
{
    if (!itsData) {
        kxFrameworkLog(QStringLiteral("No db to write."));
        return true;
    }
    if (!dirty)
        return true;
    kxFrameworkLog(QStringLiteral("Writing db"));
    const auto file = dbFileCreateIfNotExist(true);
    if (!file)
        return false;
    const auto written = Kx::writePropertyListFile(file->path(), *itsData, Kx::PropertyListFormat::Xml);
    if (!written) {
        kxFrameworkLog(QStringLiteral("Couldn't write the register: %1").arg(written.message()));
        return false;
    }
    // Cleared only after a successful write, so a failed one is tried again by the next call or
    // the destructor.
    dirty = false;
    return true;
}
