// Job 2 into handheld memory: one photo database per photo.
#include "PhotosConduit.h"

#include "KitRecords.h"
#include "KxEncodingUtilities.h"
#include "KxPalmInstallFiles.h"
#include "PhotoNames.h"
#include "PhotoStreamDatabase.h"
#include "Format.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

constexpr uint8_t kOpenReadOnly = 0x80;
// Beyond this many numbered names the handheld is taken to have no free one.
constexpr uint32_t kMostNameAttempts = 0xFFFF;

// Looks only at what follows the last dot, so "a.b.JPEG" passes and a name without a suffix does
// not.
bool isJpegPath(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix();
    return suffix.compare(QLatin1String("jpg"), Qt::CaseInsensitive) == 0 ||
           suffix.compare(QLatin1String("jpeg"), Qt::CaseInsensitive) == 0;
}

} // namespace

// Sorts the photo databases on the handheld into `kept` and `unknown`, deletes the unknown ones,
// then converts and installs each image not yet kept. An error from reading the card info or the
// database list becomes the result but does not by itself prevent the installs; a cancel replaces
// it. Running out of memory or a failed install ends the loop without changing the result.
int32_t PhotosConduit::storeFilesOnHandheld(const QVariantMap &images, KxProgress *progress)
{
    KxPalmInstallFiles installer(QStringLiteral("com.kestrix.corvane.palmos"));
    const KxEncodingUtilities *encoding = KxEncodingUtilities::sharedUtilities();
    QVariantList kept;
    QList<QByteArray> unknown;
    int32_t result = 0;

    CCardInfo card{};
    const uint32_t cardRead = mSyncMgr->readSingleCardInfo(&card);
    if (cardRead != 0) {
        result = int32_t(cardRead);
    } else if (card.m_RamDbCount > 0) {
        std::vector<CDbList> entries(card.m_RamDbCount);
        int32_t count = int32_t(entries.size());
        const uint32_t listed = mSyncMgr->readDBList(0, 0, 1, entries.data(), &count);
        // A list that did not read whole says nothing about what to remove.
        if (listed != 0) {
            result = int32_t(listed);
            count = 0;
        }
        // Keeps the loop inside the buffer whatever count comes back.
        count = std::clamp<int32_t>(count, 0, int32_t(entries.size()));
        for (int32_t i = 0; i < count; ++i) {
            const CDbList &db = entries[size_t(i)];
            // Both type and creator must match, which keeps databases of other applications out of
            // the deletion below.
            if (db.m_DbType != PhotoStreamDatabase::kType || db.m_Creator != PhotoStreamDatabase::kCreator)
                continue;
            // The length is bounded by the field, as a name may fill it without a closing NUL.
            const QByteArray name(db.m_Name, qsizetype(qstrnlen(db.m_Name, sizeof db.m_Name)));
            QVariantMap entry{{QStringLiteral("Filename"), encoding->convertFromCString(name.constData())},
                              {QStringLiteral("On Card"), 0}};
            QString path;
            if (imagesContainsImage(entry, images, &path)) {
                entry.insert(QStringLiteral("ImagePath"), path);
                kept << entry;
            } else {
                unknown << name;
            }
        }
    }
    // Deleting comes before the installs, so the memory it frees is counted when each photo is
    // checked for room.
    for (const QByteArray &name : unknown) {
        if (mSyncMgr->deleteDB(name.constData()) == 0)
            log(Kx::format(localized("Removed \"%@\" from internal"), encoding->convertFromCString(name.constData())),
                -1);
    }

    if (!images.isEmpty()) {
        const uint64_t reserve = reserveBytes("Internal Free space to leave");
        for (const QVariant &value : images) {
            const QVariantMap image = value.toMap();
            const QString path = resolvedImagePath(image);
            if (path.isEmpty())
                continue;
            if (isCancelled()) {
                result = int32_t(kSyncErrCancelled);
                break;
            }
            if (existingImageAlreadyOnHandheld(path, kept))
                continue;
            // Read anew for each photo, because every install changes the free memory.
            CCardInfo now{};
            if (mSyncMgr->readSingleCardInfo(&now) != 0)
                break;
            const QString fileName = QFileInfo(path).fileName();
            if (!isJpegPath(path))
                continue;

            const QString base = PhotoNames::databaseBase(imageTitle(image, path));
            QByteArray name;
            // A name counts as free when no database opens under it. It has to be settled before
            // the conversion, which writes it into the database file. If all 65536 names are
            // taken, the photo is skipped.
            for (uint32_t attempt = 0; attempt <= kMostNameAttempts; ++attempt) {
                const QByteArray candidate = PhotoNames::databaseName(base, attempt);
                uint8_t handle = 0;
                if (mSyncMgr->openDB(candidate.constData(), &handle, kOpenReadOnly) != 0) {
                    name = candidate;
                    break;
                }
                mSyncMgr->closeDB(handle);
            }
            if (name.isEmpty())
                continue;

            const QString scaled = scaleFile(path);
            const QString photo = scaled.isEmpty() ? path : scaled;
            const QString database = convertToPDB(photo, name);
            // Must run on every way out of this round from here on, or the temporary files stay
            // behind. It removes only the scaled copy and the database, never the library's own
            // photo.
            auto removeCopies = [&] {
                if (!scaled.isEmpty())
                    QFile::remove(scaled);
                if (!database.isEmpty())
                    QFile::remove(database);
            };
            if (database.isEmpty()) {
                removeCopies();
                continue;
            }
            const uint64_t size = uint64_t(QFileInfo(photo).size());
            // The first test keeps the subtraction from going below zero. With 8,000,000 bytes
            // free and a reserve of 5,000,000, a photo of 3,000,000 still fits, as exactly the
            // reserve is left; one byte more ends the loop for all the remaining photos.
            if (size > now.m_FreeRam || now.m_FreeRam - size < reserve) {
                removeCopies();
                break;
            }
            installer.setProgress(progress);
            const int32_t installed = installer.processPalmFile(database);
            removeCopies();
            // Unlike a failed copy to a card, a failed install stops the remaining photos as well.
            if (installed != 0) {
                log(Kx::format(localized("Unable to install \"%@\" (%d)"), fileName, installed), 22);
                break;
            }
            log(Kx::format(localized("Installed \"%@\""), fileName), -1);
            // Same form as the entries built from the database list: the name keeps its case and
            // there is no "Card Name".
            kept << QVariantMap{{QStringLiteral("Filename"), encoding->convertFromCString(name.constData())},
                                {QStringLiteral("On Card"), 0},
                                {QStringLiteral("ImagePath"), path}};
        }
    }
    // Reached after a cancel or an early end too, so photos installed before it are still
    // recorded.
    mPreferences.insert(QStringLiteral("Stored Images"), kept);
    return result;
}
