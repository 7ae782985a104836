/*
 * Locates the photo library, answers questions about its albums and images, and imports photos
 * into it. The static methods look things up afresh on each call, while the album queries go
 * through _iPhotoAlbumDataWithProgress, which holds one parsed copy and replaces it once its
 * source has changed. Whether an album-data file exists decides the route of an import: a script
 * run per file, or a copy into the Pictures folder. KxIPhotoAlbumData calls back into the static
 * path methods here to find its source.
 */
#include "KxIPhoto.h"

#include "Bundle.h"
#include "FSFindFolder.h"
#include "KxAppleScriptExecutor.h"
#include "KxFrameworkStrings.h"
#include "KxIPhotoAlbumData.h"
#include "KxWorkspace.h"
#include "PicturesFolderImport.h"
#include "PropertyList.h"
#include "__LogDebug.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr char kTemplateName[] = "iPhotoImport.applescript";

// A property list whose root is not a dictionary counts as unreadable, so callers can look up keys
// at once.
std::optional<QVariantMap> readDictionary(const QString &path)
{
    const auto read = Kx::readPropertyListFile(path);
    if (!read || read->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return read->toMap();
}

// The application bundle: in the applications folder, else wherever the
// workspace finds its identifier.
KxFileInfo applicationBundle()
{
    const QString applications = KxFileInfo::findFolderPath(Kx::kOnAppropriateDisk, Kx::kApplicationsFolderType, false);
    if (!applications.isEmpty()) {
        const KxFileInfo inFolder =
            KxFileInfo::fileInfoResolveAliasesWithPath(KxFileInfo(applications).find(QStringLiteral("iPhoto.app")).path());
        // Tested on the resolved path; when nothing is there, the search by identifier below takes
        // over.
        if (inFolder.exists())
            return inFolder;
    }
    const QString found = KxWorkspace::pathForApplicationWithIdentifier(QStringLiteral("com.apple.iPhoto"));
    if (found.isEmpty())
        return {};
    return KxFileInfo::fileInfoResolveAliasesWithPath(found);
}

} // namespace

// Defaulted here and not in the header, because the unique_ptr member needs the complete
// KxIPhotoAlbumData type to delete it.
KxIPhoto::KxIPhoto() = default;
KxIPhoto::~KxIPhoto() = default;

QString KxIPhoto::picturesFolderPath()
{
    const QString path = KxFileInfo::findFolderPath(Kx::kUserDomain, Kx::kPictureDocumentsFolderType, false);
    if (path.isEmpty())
        __LogDebug(QStringLiteral("Couldn't find the user's Pictures folder."));
    return path;
}

std::optional<QVariantMap> KxIPhoto::iPhotoPrefs()
{
    const QString preferences = KxFileInfo::findFolderPath(Kx::kUserDomain, Kx::kPreferencesFolderType, false);
    if (preferences.isEmpty())
        return std::nullopt;
    const KxFileInfo file = KxFileInfo::fileInfoResolveAliasesWithPath(
        KxFileInfo(preferences).find(QStringLiteral("com.apple.iPhoto.plist")).path());
    if (!file.isFile())
        return std::nullopt;
    return readDictionary(file.path());
}

QString KxIPhoto::iPhotoVersion()
{
    const KxFileInfo bundle = applicationBundle();
    if (!bundle.exists())
        return {};
    const KxFileInfo contents = bundle.find(QStringLiteral("Contents"));
    if (!contents.isFolder())
        return {};
    // The information file's name is matched ignoring case.
    const QStringList entries = QDir(contents.path()).entryList(QDir::Files);
    for (const QString &entry : entries) {
        if (entry.compare(QLatin1String("info.plist"), Qt::CaseInsensitive) != 0)
            continue;
        // The first matching name settles the answer, even when that file cannot be read.
        const auto info = readDictionary(contents.find(entry).path());
        return info ? info->value(QStringLiteral("CFBundleVersion")).toString() : QString();
    }
    return {};
}

// The library is readable without its application: the album-data file,
// else the Pictures folder itself. No application bundle is looked for.
bool KxIPhoto::hasIPhoto()
{
    return hasIPhotoLibrary() || !folderLibraryPath().isEmpty();
}

// The same test as hasIPhoto: a readable library is enough, and no version is compared.
bool KxIPhoto::hasIPhoto5OrLater()
{
    return hasIPhoto();
}

// Judged by what the library file contains, not by the application's version. The whole file is
// read at each call.
bool KxIPhoto::hasIPhoto7OrLater()
{
    const auto file = KxIPhotoAlbumData::defaultAlbumDataXMLFileInfo();
    if (!file || !file->isFile())
        return false;
    const auto data = readDictionary(file->resolvedFileInfo().path());
    return data && data->contains(QStringLiteral("List of Rolls"));
}

// An existing album-data file makes this null, so the two kinds of library exclude each other.
// addPhotos and KxIPhotoAlbumData both choose their route by it.
QString KxIPhoto::folderLibraryPath()
{
    if (hasIPhotoLibrary())
        return {};
    const QString pictures = picturesFolderPath();
    return !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QString();
}

// KxIPhotoAlbumData::defaultAlbumDataXMLFileInfo calls this method and picturesFolderPath, so
// neither may use hasIPhotoLibrary or folderLibraryPath: those call it in turn, and the recursion
// would not end.
QString KxIPhoto::currentIPhotoLibraryPath()
{
    const auto prefs = iPhotoPrefs();
    if (!prefs)
        return {};
    return prefs->value(QStringLiteral("RootDirectory")).toString();
}

bool KxIPhoto::hasIPhotoLibrary()
{
    const auto file = KxIPhotoAlbumData::defaultAlbumDataXMLFileInfo();
    return file && file->exists();
}

// Also true before the first read, which is what makes the first query load the data.
bool KxIPhoto::albumsChanged() const
{
    return !_albumData || _albumData->xmlFileHasChanged();
}

// The reference holds only until a later call finds the albums changed and replaces the object, so
// the callers here take their result from it at once and do not keep it.
const KxIPhotoAlbumData &KxIPhoto::_iPhotoAlbumDataWithProgress(KxIndeterminantProgress *progress)
{
    if (albumsChanged())
        _albumData = KxIPhotoAlbumData::initWithProgress(progress);
    return *_albumData;
}

QVariantList KxIPhoto::albumsWithProgress(KxIndeterminantProgress *progress)
{
    return _iPhotoAlbumDataWithProgress(progress).albums();
}

QVariantList KxIPhoto::albumArray()
{
    return albumsWithProgress(nullptr);
}

QVariantList KxIPhoto::exportableAlbumsWithProgress(KxIndeterminantProgress *progress)
{
    return albumsWithProgress(progress);
}

QVariantList KxIPhoto::importableAlbumsWithProgress(KxIndeterminantProgress *progress)
{
    QVariantList importable;
    for (const QVariant &album : albumsWithProgress(progress)) {
        const QVariantMap map = album.toMap();
        const QString type = map.value(QStringLiteral("Type")).toString();
        // The comparison is exact: a Type that is present but empty, or in another case, is
        // refused, as are film rolls and the events folder.
        if (!map.contains(QStringLiteral("Type")) || type == QLatin1String("Library") || type == QLatin1String("Regular"))
            importable.append(album);
    }
    return importable;
}

// Counts every entry the album list holds, including the events folder and the rolls: two albums
// and three rolls give 6.
int KxIPhoto::numberOfAlbums()
{
    return int(albumArray().size());
}

QVariantMap KxIPhoto::imagesWithAlbumNamesOrIDs(const QVariantList &namesOrIDs)
{
    return _iPhotoAlbumDataWithProgress(nullptr).imagesWithAlbumNamesOrIDs(namesOrIDs);
}

int KxIPhoto::idWithAlbumOrEventName(const QString &name)
{
    return _iPhotoAlbumDataWithProgress(nullptr).idFromName(name);
}

QString KxIPhoto::nameWithAlbumOrEventID(int albumID)
{
    return _iPhotoAlbumDataWithProgress(nullptr).nameFromID(albumID);
}

std::optional<QVariantMap> KxIPhoto::findPhoto(const QVariantMap &description)
{
    return _iPhotoAlbumDataWithProgress(nullptr).findPhoto(description);
}

bool KxIPhoto::containsPhoto(const QVariantMap &description)
{
    return findPhoto(description).has_value();
}

QString KxIPhoto::escapedForScriptLiteral(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    // One pass over the source text, so an added backslash is not escaped again: a"b\c becomes
    // a\"b\\c.
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

QString KxIPhoto::addPhotos(const QList<KxFileInfo> &files, const QString &albumName, const Kx::Bundle &bundle,
                            void (*tickle)())
{
    // The folder library needs no script, so neither the bundle nor tickle is used on this route.
    if (const QString pictures = folderLibraryPath(); !pictures.isEmpty())
        return PicturesFolderImport::addFiles(files, albumName, pictures);
    const QString templatePath = bundle.pathForResource(QString::fromLatin1(kTemplateName));
    if (templatePath.isEmpty())
        return kxFrameworkString("Couldn't find AppleScript template file \"%@\".")
            .replace(QStringLiteral("%@"), QString::fromLatin1(kTemplateName));
    QString error;
    for (const KxFileInfo &file : files) {
        // Each file gets a fresh executor, since the tags are replaced in the loaded template. A
        // failure is noted in error and the loop goes on, so the later files are still tried.
        try {
            KxAppleScriptExecutor executor = KxAppleScriptExecutor::initWithFile(templatePath);
            // Handheld names reach the path: they must stay inside the literal.
            executor.replaceTag(QStringLiteral("(PhotosConduit:FolderPath)"), escapedForScriptLiteral(file.path()));
            executor.replaceTag(QStringLiteral("(PhotosConduit:AlbumName)"), escapedForScriptLiteral(albumName));
            const auto failure = executor.execute(true, tickle);
            if (failure)
                error = failure->value(QLatin1String(KxAppleScriptExecutor::kErrorMessageKey)).toString();
        } catch (const KxAppleScriptExecutorException &exception) {
            error = exception.reason();
        }
    }
    return error;
}
