#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// How a conduit decides which photos an importer takes and where it puts
// them. Each method's default stands for a delegate without that method:
// every photo is taken, at its planned path.
class KxPhotoImporterDelegate
{
public:
    virtual ~KxPhotoImporterDelegate();

    // NO leaves the photo out of the list; nothing: no answer of its own.
    virtual std::optional<bool> downloadPhoto(const QVariantMap &photo);
    // NO skips the photo; YES with a non-null returnPath writes it there (a
    // file in the destination folder) instead of at plannedPath.
    virtual bool downloadingPhoto(const QVariantMap &photo, const QString &plannedPath, QString *returnPath);
    // The photo has been written.
    virtual void photoDownloaded(const QVariantMap &photo);
};
