// A test-only conduit that runs the photo importer of the connected
// handheld with removal on, into "Photos" of the handheld user's folder,
// registering what it downloads. With PHOTO_IMPORT_TEST_MODE=media it only
// lists the media application's collection files into the sync log.
#include "CorvaneConduit.h"
#include "KxDownloadedPhotosDB.h"
#include "KxPhotoImporter.h"
#include "KxTreo650Importer.h"
#include "LogManager.h"
#include "PrincipalClass.h"
#include "PropertyList.h"
#include "UserManager.h"

#include <QDir>

// Reports everything it does through the handheld user's Sync Log, so a test can judge a sync from
// outside the process. The work happens inside openConduit: it asks for an importer suited to the
// connected handheld, then either lists photos or downloads them, never both in one sync. Each
// path returns 0, so a missing importer shows as a log line and not as a failed conduit.
class PhotoImportTestConduit : public CorvaneConduit
{
    Q_OBJECT

public:
    QVariantMap getConduitInformation() override
    {
        // Without a bundle or a readable ConduitInfo.plist the information is an empty map.
        const auto bundle = classBundle();
        if (!bundle)
            return {};
        const auto info =
            Kx::readPropertyListFile(bundle->pathForResource(QStringLiteral("ConduitInfo"), QStringLiteral("plist")));
        return info ? info->toMap() : QVariantMap();
    }
    QString getConduitName() override { return QStringLiteral("Photo Import Test"); }

    int32_t openConduit(CorvaneConduitProgressFn, CSyncProperties *) override
    {
        const auto bundle = classBundle();
        const auto importer = KxPhotoImporter::createImporterWithBundle(bundle ? *bundle : Kx::Bundle());
        LogManager *log = LogManager::manager();
        if (!importer) {
            log->addEntryToCurrentUser(QStringLiteral("Photo Import Test: no importer for this handheld."), 0, false);
            return 0;
        }
        if (qEnvironmentVariable("PHOTO_IMPORT_TEST_MODE") == QLatin1String("media")) {
            // The cast gives null for an importer of another kind; the result then stays
            // 0xFFFFFFFF and is logged as 0xffffffff, which a test can tell from a listing that
            // ran and returned 0.
            auto *treo = dynamic_cast<KxTreo650Importer *>(importer.get());
            QList<QVariantMap> photos;
            const uint32_t result = treo ? treo->callSyncMedia(&photos) : 0xFFFFFFFF;
            for (const QVariantMap &photo : std::as_const(photos)) {
                const QString album = photo.value(QString::fromLatin1(KxPhotoEntry::kAlbumName)).toString();
                // Album "Vacation" and name "IMG_0001.jpg" give "Vacation\IMG_0001.jpg"; a photo
                // without an album is logged by its name alone.
                log->addEntryToCurrentUser(QStringLiteral("Photo Import Test: listed %1%2")
                                               .arg(album.isEmpty() ? QString() : album + QLatin1Char('\\'))
                                               .arg(photo.value(QString::fromLatin1(KxPhotoEntry::kName)).toString()),
                                           0, false);
            }
            log->addEntryToCurrentUser(QStringLiteral("Photo Import Test: media listing 0x%1").arg(result, 0, 16), 0,
                                       false);
            return 0;
        }
        QString user;
        if (UserManager::defaultManager()->copyUserDirectoryString(0, &user) != 0)
            return 0;
        const QString folder = user + QStringLiteral("/Photos");
        QDir().mkpath(folder);
        // The importer is handed this local's address, so it has to stay alive until the download
        // below has returned.
        KxDownloadedPhotosDB registered;
        importer->setDelegate(&registered);
        const auto written = importer->downloadPhotosToFolder(folder, nullptr, true);
        log->addEntryToCurrentUser(QStringLiteral("Photo Import Test: model %1, %2 files")
                                       .arg(importer->getModel())
                                       .arg(written ? written->size() : -1),
                                   0, false);
        return 0;
    }
};

KX_PRINCIPAL_CLASS(PhotoImportTestConduit)

#include "PhotoImportTestConduit.moc"
