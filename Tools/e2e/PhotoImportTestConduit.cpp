// A test-only conduit that runs the photo importer of the connected
// handheld with removal on, into "Photos" of the handheld user's folder,
// registering what it downloads.
#include "CorvaneConduit.h"
#include "KxDownloadedPhotosDB.h"
#include "KxPhotoImporter.h"
#include "LogManager.h"
#include "PrincipalClass.h"
#include "PropertyList.h"
#include "UserManager.h"

#include <QDir>

class PhotoImportTestConduit : public CorvaneConduit
{
    Q_OBJECT

public:
    QVariantMap getConduitInformation() override
    {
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
        QString user;
        if (UserManager::defaultManager()->copyUserDirectoryString(0, &user) != 0)
            return 0;
        const QString folder = user + QStringLiteral("/Photos");
        QDir().mkpath(folder);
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
