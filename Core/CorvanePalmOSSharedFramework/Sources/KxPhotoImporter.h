#pragma once

#include "Bundle.h"
#include "KxFileInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

class KxPercentDoneReceiver;
class KxPhotoImporterDelegate;
class LogManager;
class SyncManager;
class UserManager;

// The keys of a photo entry, the dictionary each importer makes for a
// photo it finds, hands to its delegate and the register keeps.
namespace KxPhotoEntry {
inline constexpr char kName[] = "Photo Name";
inline constexpr char kCreationDate[] = "Photo Creation Date";
inline constexpr char kModificationDate[] = "Photo Modification Date";
inline constexpr char kSize[] = "Photo Size in Bytes";
inline constexpr char kUniqueID[] = "Photo Unique ID";
inline constexpr char kStartRecord[] = "Photo start record";
inline constexpr char kNumberOfRecords[] = "Photo Number of Records";
inline constexpr char kAttributes[] = "Photo Attributes";
inline constexpr char kVolRefNum[] = "VFS VolRefNum";
inline constexpr char kAlbumName[] = "Photo Album Name";
} // namespace KxPhotoEntry

// Downloads the photos a handheld's camera application keeps; one subclass
// per handheld family. Runs on the conduit's thread during a sync; every
// handheld call goes through the sync manager and the VFS functions.
class KxPhotoImporter
{
public:
    explicit KxPhotoImporter(const Kx::Bundle &bundle);
    virtual ~KxPhotoImporter();
    KxPhotoImporter(const KxPhotoImporter &) = delete;
    KxPhotoImporter &operator=(const KxPhotoImporter &) = delete;

    // The importer for the connected handheld ('psys' features 20 and 21),
    // or null when none fits. `bundle` is the calling conduit's: the source
    // of the progress texts.
    static std::unique_ptr<KxPhotoImporter> createImporterWithBundle(const Kx::Bundle &bundle);

    virtual int getModel() const;
    KxPhotoImporterDelegate *delegate() const { return _delegate; }
    // Not owned; must outlive the downloads.
    void setDelegate(KxPhotoImporterDelegate *delegate);

    // One item per file written, in order; nothing when the importer cannot
    // download at all. Files already written stay in the folder.
    virtual std::optional<QList<KxFileInfo>> downloadPhotosToFolder(const QString &folderPath,
                                                                    KxPercentDoneReceiver *progress, bool remove);

    void updateProgress(KxPercentDoneReceiver *progress, float percentDone, const QString &photoName,
                        int curPhotoNum, int numPhotos) const;
    QString getProgressFormatString() const;
    // jpg, jpeg, bmp, gif, png, tif and tiff, ignoring case: the same list on
    // every machine, and no videos.
    static bool _isSupportedFileExtension(const QString &extension);

    static bool verifyFileExistsOnHHWithCreator(uint32_t creator, uint32_t type);
    static uint32_t photosPathOnHandheld(uint16_t volRefNum, char *path, uint16_t *maxLen);
    // The whole card file, or nothing when it cannot be opened, sized or
    // read to its end.
    static std::optional<QByteArray> fileContents(const char *path, uint16_t volRefNum,
                                                  KxPercentDoneReceiver *progress = nullptr);
    static QString generateUniqueFilename(const QString &path);

protected:
    // Bit 0 of the sync manager's status: the user cancelled the sync.
    bool isCancelled() const;
    QString localizedString(const char *key) const;
    // The format's "%@", "%d" and "%s" filled in order with the texts; the
    // texts are never read as formats.
    static QString fillFormat(const QString &format, const QStringList &arguments);
    // A handheld name as a file name: "/" becomes "_", and a name that would
    // stand for the folder or its parent ("", ".", "..") is "_".
    static QString fileNameForHandheldName(const QString &name);
    // The planned path in the folder and the delegate's answer: the path to
    // write, or nothing when the photo is to be skipped.
    std::optional<QString> destinationForPhoto(const QVariantMap &photo, const QString &folderPath,
                                               const QString &fileName) const;
    // JPEG data re-written with the creation date through a temporary file
    // in the folder; true only when the final file is in place.
    bool writeJpeg(const QByteArray &data, const QString &finalPath, const QDateTime &creationDate) const;
    // A regular, non-empty file: the only state in which a photo may be
    // removed from the handheld.
    static bool isWholeFile(const QString &path);

    SyncManager *mSyncMgr;
    UserManager *mUserMgr;
    LogManager *mLogMgr;
    Kx::Bundle myBundle;
    KxPhotoImporterDelegate *_delegate = nullptr;
};
