/*
 * Holds what the photo importers share and picks the one that fits the connected handheld.
 * createImporterWithBundle reads two device features and returns a subclass, whose downloads can
 * draw on the helpers here: fileContents reads a card file through the VFS calls,
 * destinationForPhoto settles the path with the delegate, writeJpeg stores the picture with its
 * date, and isWholeFile checks what reached the disk. Progress texts come from the bundle given to
 * the constructor. Without a delegate the planned path stands.
 */
#include "KxPhotoImporter.h"

#include "KxEncodingUtilities.h"
#include "KxFrameworkLog.h"
#include "KxLifeDriveImporter.h"
#include "KxPercentDoneReceiver.h"
#include "KxPhotoExporter.h"
#include "KxPhotoImporterDelegate.h"
#include "KxTreo600Importer.h"
#include "KxTreo650Importer.h"
#include "KxTungstenImporter.h"
#include "KxZire72Importer.h"
#include "AtomicFile.h"
#include "LogManager.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "UserManager.h"
#include "VFSFunctions.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <sys/stat.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

constexpr uint32_t code(const char (&c)[5])
{
    // Going through uint8_t keeps a negative char from being sign-extended over the higher bytes.
    // code("Palm") packs 0x50, 0x61, 0x6C and 0x6D into 0x50616C6D.
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint8_t(c[3]);
}

QString fourChars(uint32_t value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    // The array has no terminating zero, so the length must be passed.
    return QString::fromLatin1(bytes, 4);
}

constexpr uint32_t kReadChunk = 16384;
constexpr uint16_t kVfsModeRead = 2;
constexpr char kProgressFormatKey[] = "Downloading photo \"%@\" (%d/%d)...";

} // namespace

KxPhotoImporterDelegate::~KxPhotoImporterDelegate() = default;

std::optional<bool> KxPhotoImporterDelegate::downloadPhoto(const QVariantMap &)
{
    return std::nullopt;
}

bool KxPhotoImporterDelegate::downloadingPhoto(const QVariantMap &, const QString &, QString *returnPath)
{
    // An empty path tells destinationForPhoto to keep the planned one.
    if (returnPath)
        *returnPath = QString();
    return true;
}

void KxPhotoImporterDelegate::photoDownloaded(const QVariantMap &) {}

KxPhotoImporter::KxPhotoImporter(const Kx::Bundle &bundle)
    : mSyncMgr(SyncManager::manager()), mUserMgr(UserManager::defaultManager()), mLogMgr(LogManager::manager()),
      myBundle(bundle)
{
    KxEncodingUtilities::sharedUtilities()->setupEncoding();
}

KxPhotoImporter::~KxPhotoImporter() = default;

std::unique_ptr<KxPhotoImporter> KxPhotoImporter::createImporterWithBundle(const Kx::Bundle &bundle)
{
    SyncManager *sync = SyncManager::manager();
    uint32_t company = 0;
    uint32_t device = 0;
    // A feature that cannot be read counts as 0, which equals none of the codes below, so the
    // choice then falls to the hasTreoPhotos test.
    if (sync->readFeature(code("psys"), 20, &company) != kSyncErrNone)
        company = 0;
    if (sync->readFeature(code("psys"), 21, &device) != kSyncErrNone)
        device = 0;
    kxFrameworkLog(QStringLiteral("Photo importer for company '%1', device '%2'").arg(fourChars(company), fourChars(device)));
    if (company == code("Palm")) {
        if (device == code("Zi72") || device == code("Zpth"))
            return std::make_unique<KxZire72Importer>(bundle);
        if (device == code("TunX"))
            return std::make_unique<KxLifeDriveImporter>(bundle);
        if (device == code("D050"))
            return std::make_unique<KxTungstenImporter>(bundle);
    }
    if (company == code("hspr") && device == code("H101"))
        return std::make_unique<KxTreo600Importer>(bundle);
    // Asked last, so that the named devices get their own importer first. A "Palm" handheld with a
    // device code not listed above also ends up here.
    if (KxEncodingUtilities::sharedUtilities()->hasTreoPhotos())
        return std::make_unique<KxTreo650Importer>(bundle);
    return nullptr;
}

int KxPhotoImporter::getModel() const
{
    return 0;
}

void KxPhotoImporter::setDelegate(KxPhotoImporterDelegate *delegate)
{
    // Null is allowed and detaches the delegate; only a real one is logged.
    if (delegate)
        kxFrameworkLog(QStringLiteral("Setting importer delegate."));
    _delegate = delegate;
}

std::optional<QList<KxFileInfo>> KxPhotoImporter::downloadPhotosToFolder(const QString &, KxPercentDoneReceiver *,
                                                                         bool)
{
    kxFrameworkLog(QStringLiteral("PhotoImporter doesn't know how to download photos."));
    return std::nullopt;
}

QString KxPhotoImporter::getProgressFormatString() const
{
    static std::once_flag once;
    static QString *format = nullptr; // process-wide, never released
    // The text is looked up once, in the bundle of whichever importer asks first; every later
    // call, from other importers too, gets that same string. call_once keeps two threads from both
    // loading it.
    std::call_once(once, [this] {
        format = new QString(myBundle.localizedString(QString::fromUtf8(kProgressFormatKey), QString()));
    });
    return *format;
}

void KxPhotoImporter::updateProgress(KxPercentDoneReceiver *progress, float percentDone, const QString &photoName,
                                     int curPhotoNum, int numPhotos) const
{
    if (!progress)
        return;
    // With the untranslated key as format, "a.jpg", 2 and 5 give: Downloading photo "a.jpg"
    // (2/5)...
    const QString text = fillFormat(getProgressFormatString(),
                                    {photoName, QString::number(curPhotoNum), QString::number(numPhotos)});
    progress->setPercentDone(percentDone, text);
}

bool KxPhotoImporter::_isSupportedFileExtension(const QString &extension)
{
    static const char *const kReadable[] = {"jpg", "jpeg", "bmp", "gif", "png", "tif", "tiff"};
    for (const char *readable : kReadable) {
        if (extension.compare(QLatin1String(readable), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool KxPhotoImporter::verifyFileExistsOnHHWithCreator(uint32_t creator, uint32_t type)
{
    SyncManager *sync = SyncManager::manager();
    if (!sync)
        throw std::logic_error("verifyFileExistsOnHHWithCreator: syncMgr is nil");
    // The structure takes the type before the creator, the reverse of this method's parameters.
    SyncFindDbByTypeCreatorParams params{0x80, 0x80, type, creator};
    SyncDatabaseInfoType info{};
    // Any error counts as "not there", not just a failed search.
    return sync->findDbByTypeCreator(&params, &info) == kSyncErrNone;
}

uint32_t KxPhotoImporter::photosPathOnHandheld(uint16_t volRefNum, char *path, uint16_t *maxLen)
{
    return VFSGetDefaultDirectory(volRefNum, "image/jpeg", path, maxLen);
}

// Reads the file in pieces of at most kReadChunk bytes until the size reported at the start is
// reached: 40000 bytes arrive as 16384, 16384 and 7232. An empty file skips the loop and gives an
// empty array, which differs from the nullopt of a failure. Partial data is dropped.
std::optional<QByteArray> KxPhotoImporter::fileContents(const char *path, uint16_t volRefNum,
                                                        KxPercentDoneReceiver *progress)
{
    uint32_t fileRef = 0;
    const uint32_t opened = VFSFileOpen(volRefNum, path, kVfsModeRead, &fileRef);
    if (opened != kSyncErrNone) {
        kxFrameworkLog(QStringLiteral("Couldn't open \"%1\", result=%2").arg(QString::fromUtf8(path)).arg(opened));
        return std::nullopt;
    }
    uint32_t size = 0;
    if (VFSFileSize(fileRef, &size) != kSyncErrNone) {
        // Once the file is open, every way out has to close it.
        VFSFileClose(fileRef);
        return std::nullopt;
    }
    std::vector<char> buffer(kReadChunk);
    QByteArray data;
    data.reserve(qsizetype(size));
    uint32_t remaining = size;
    bool failed = false;
    while (remaining > 0) {
        // Reported before each piece, so 40000 bytes show 0, 0.41 and 0.82, and the caller reports
        // completion itself. The division is sound because the loop runs only when size is above
        // 0.
        if (progress)
            progress->setPercentDone(1.0f - float(remaining) / float(size));
        const uint32_t wanted = std::min(remaining, kReadChunk);
        uint32_t read = 0;
        const uint32_t result = VFSFileRead(fileRef, wanted, buffer.data(), &read);
        if (result != kSyncErrNone) {
            kxFrameworkLog(QStringLiteral("VFSFileRead got error %1").arg(result));
            failed = true;
            break;
        }
        // A count above what was asked for would overrun the buffer in append and wrap the
        // unsigned remaining.
        read = std::min(read, wanted);
        if (read == 0) { // a file shorter than its size would never end
            failed = true;
            break;
        }
        data.append(buffer.data(), qsizetype(read));
        remaining -= read;
    }
    VFSFileClose(fileRef);
    if (failed)
        return std::nullopt;
    return data;
}

QString KxPhotoImporter::generateUniqueFilename(const QString &path)
{
    // exists() follows links and is false for a dangling one, so links are tested separately;
    // otherwise a name held by a broken link would pass as free.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return path;
    const QFileInfo info(path);
    const QString folder = info.path();
    const QString extension = info.suffix();
    // Only the last suffix is split off: "b.tar.gz" becomes "b.tar_1.gz", then "b.tar_2.gz". A
    // name without a suffix gets the number at its end.
    const QString stem = extension.isEmpty() ? info.fileName() : info.completeBaseName();
    for (unsigned long n = 1;; ++n) {
        const QString name = extension.isEmpty() ? QStringLiteral("%1_%2").arg(stem).arg(n)
                                                 : QStringLiteral("%1_%2.%3").arg(stem).arg(n).arg(extension);
        const QString candidate = folder + QLatin1Char('/') + name;
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            return candidate;
    }
}

QString KxPhotoImporter::fillFormat(const QString &format, const QStringList &arguments)
{
    QString text;
    qsizetype next = 0;
    // One pass over the format, so a "%" inside an inserted text is not looked at again. "%d%%"
    // with "50" gives "50%". Other letters after "%" and a "%" at the very end are copied as they
    // stand.
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar kind = format[i + 1];
            if (kind == QLatin1Char('@') || kind == QLatin1Char('d') || kind == QLatin1Char('s')) {
                // value() gives an empty string when the arguments run out; surplus arguments are
                // ignored.
                text += arguments.value(next++);
                ++i;
                continue;
            }
            if (kind == QLatin1Char('%')) {
                text += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        text += format[i];
    }
    return text;
}

bool KxPhotoImporter::isCancelled() const
{
    return (mSyncMgr->getStatusBits() & 1) != 0;
}

QString KxPhotoImporter::localizedString(const char *key) const
{
    return myBundle.localizedString(QString::fromUtf8(key), QString());
}

QString KxPhotoImporter::fileNameForHandheldName(const QString &name)
{
    const QString compliant = KxFileInfo::makeNameOSCompliant(name);
    if (compliant.isEmpty() || compliant == QLatin1String(".") || compliant == QLatin1String(".."))
        return QStringLiteral("_");
    return compliant;
}

std::optional<QString> KxPhotoImporter::destinationForPhoto(const QVariantMap &photo, const QString &folderPath,
                                                             const QString &fileName) const
{
    const QString planned = KxFileInfo(folderPath).find(fileName).path();
    if (!_delegate)
        return planned;
    QString returned;
    if (!_delegate->downloadingPhoto(photo, planned, &returned)) {
        kxFrameworkLog(QStringLiteral("Delegate says skip photo \"%1\"").arg(photo.value(KxPhotoEntry::kName).toString()));
        return std::nullopt;
    }
    if (returned.isEmpty())
        return planned;
    // Only a file of the destination folder: the delegate names the file.
    const QString name = QFileInfo(returned).fileName();
    // The directory part of the answer is dropped: "/tmp/x/pic.jpg" lands in folderPath as
    // "pic.jpg". The name is then cleaned like a handheld name, so ".." cannot lead out of the
    // folder.
    return KxFileInfo(folderPath).find(fileNameForHandheldName(name)).path();
}

bool KxPhotoImporter::writeJpeg(const QByteArray &data, const QString &finalPath, const QDateTime &creationDate) const
{
    KxFileInfo folder(QFileInfo(finalPath).path());
    // The temporary name is made unique within the destination folder, so a "temp.jpg" already
    // there is not overwritten.
    const QString tempPath = folder.find(folder.uniqueFilename(QStringLiteral("temp.jpg"))).path();
    const auto written = Kx::writeFileAtomically(tempPath, data);
    if (!written) {
        kxFrameworkLog(QStringLiteral("Couldn't write temp file: %1").arg(written.message()));
        return false;
    }
    bool exported = false;
    {
        // The inner block destroys the exporter before its input file is deleted. setInputFile
        // reports success as 0; on any other value exported stays false and the final path is not
        // written here.
        KxPhotoExporter exporter(KxPhotoExporter::kJpegType);
        if (exporter.setInputFile(tempPath) == 0) {
            exporter.addCreationDate(creationDate);
            exported = exporter.writeToFile(finalPath, true);
        }
    }
    // The temporary file goes whether or not the export worked. Failing to delete it is only
    // logged and does not change the result.
    if (!QFile::remove(tempPath))
        kxFrameworkLog(QStringLiteral("Couldn't delete temp file."));
    return exported;
}

bool KxPhotoImporter::isWholeFile(const QString &path)
{
    struct stat st;
    // lstat looks at the link itself, so a symbolic link fails the regular-file test even when its
    // target is a whole photo.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}
