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

// Finds the videos on the handheld's cards (the hidden internal volume
// first) and copies them into a desktop folder, asking its delegate (the
// download register) before and telling it after each copy. A video is
// removed from the card only once all of its bytes are in the desktop file.
class KxVideoImporter
{
public:
    // One video found: the entry the register reads, and where the walk
    // found the file on its volume, in the handheld's encoding.
    struct Video {
        QVariantMap entry;
        QByteArray cardPath;
    };

    explicit KxVideoImporter(const Kx::Bundle &bundle);
    static std::unique_ptr<KxVideoImporter> importerWithBundle(const Kx::Bundle &bundle);

    KxPhotoImporterDelegate *delegate() const { return _delegate; }
    // Not owned; must outlive the downloads.
    void setDelegate(KxPhotoImporterDelegate *delegate) { _delegate = delegate; }

    uint16_t hiddenVolumeRef();
    QStringList supportedExtensions() const;
    bool isSupportedExtension(const QString &extension) const;
    // A video to take: a supported extension, and no "_CvV" before it.
    bool _downloadFileWithName(const QString &name) const;

    // Every video of every volume, or the error of the volume listing.
    uint32_t getVideosListFromHandheld(QList<Video> *videos);

    // The files written, in order; after a cancel, the ones already written,
    // so they are neither lost nor copied twice. Card paths that do not fit
    // the handheld's buffers are skipped while listing, with a log line.
    std::optional<QList<KxFileInfo>> downloadVideosToFolder(const QString &folderPath, KxPercentDoneReceiver *progress,
                                                            bool remove);

private:
    uint32_t walkVolume(uint16_t volRefNum, QList<Video> *videos);
    void walkFolder(uint16_t volRefNum, const QByteArray &folder, const QString &albumName, int depth,
                    QList<Video> *videos);
    void handleFile(QList<Video> *videos, const QByteArray &cardPath, const QString &name, const QString &albumName,
                    const QDateTime &created, const QDateTime &modified, uint32_t size, uint16_t volRefNum);
    QString localized(const char *key) const;
    void log(const QString &text, int32_t activity) const;
    bool isCancelled() const;

    SyncManager *mSyncMgr;
    UserManager *mUserMgr;
    LogManager *mLogMgr;
    Kx::Bundle myBundle;
    KxPhotoImporterDelegate *_delegate = nullptr;
    QStringList mExtensions;
};
