#pragma once

#include "KxFileInfo.h"
#include "KxPhotoImporterDelegate.h"

#include <QString>
#include <QVariantMap>

#include <optional>

// The register of photos already downloaded for the current handheld user:
// a property list in <user folder>/<directoryName>/<dbFilename>, keyed by
// buildKey(). It is the delegate the photo and video conduits give their
// importer; destroying it writes the register when an entry was added.
class KxDownloadedPhotosDB : public KxPhotoImporterDelegate
{
public:
    static constexpr const char *kDefaultFilename = "Downloaded Photos Info.plist";
    static constexpr const char *kDefaultDirectoryName = "Kestrix Photos";

    // The default names.
    KxDownloadedPhotosDB();
    KxDownloadedPhotosDB(const QString &filename, const QString &directoryName);
    ~KxDownloadedPhotosDB() override;

    QString dbFilename() const;
    void setDBFilename(const QString &name) { mDbFilename = name; }
    QString directoryName() const;
    void setDirectoryname(const QString &name) { mDirectoryName = name; }

    std::optional<KxFileInfo> dbFileCreateIfNotExist(bool create) const;
    static QString buildKey(const QVariantMap &photo);

    bool photoExists(const QVariantMap &photo) const;
    void addPhoto(const QVariantMap &photo);
    void setDownloadDuplicates(bool download) { downloadDuplicates = download; }
    bool isDirty() const { return dirty; }

    std::optional<bool> downloadPhoto(const QVariantMap &photo) override;
    bool downloadingPhoto(const QVariantMap &photo, const QString &plannedPath, QString *returnPath) override;
    void photoDownloaded(const QVariantMap &photo) override;

    // Writes the register now when it changed; true when nothing needed
    // writing or the write worked. The destructor calls it.
    bool writeDB();

private:
    void load();

    std::optional<QVariantMap> itsData; // none: the file held no dictionary
    bool dirty = false;
    bool downloadDuplicates = true;
    QString mDbFilename;
    QString mDirectoryName;
};
