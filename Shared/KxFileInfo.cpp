/*
 * Answers questions about one path by filling caches in stages. fileRefWithError() turns the path
 * into a reference, workOutFlags() resolves that reference into the alias and folder flags, and
 * cacheAttributes() reads the attributes once the item is known to exist. Each stage calls the one
 * it needs, so callers may ask in any order. Failed lookups are not cached and are tried again on
 * the next question, while successes stay until refresh(). Setters that touch the disk drop only
 * the attributes.
 */
#include "KxFileInfo.h"

#include "Bundle.h"
#include "FSFindFolder.h"
#include "FileAttributes.h"
#include "FinderInfo.h"
#include "NSPathUtilities.h"

#include <QHash>
#include <QMimeData>
#include <QMimeDatabase>

#include <functional>

namespace {

constexpr QLatin1String kPathKey("KxFileInfo_path");

// Null stays null, which keeps an item without a path apart from one whose path is empty. The home
// folder is looked up only for paths that start with "~".
QString standardized(const QString &path)
{
    if (path.isNull())
        return {};
    const bool hasTilde = path.startsWith(QLatin1Char('~'));
    return NSPathUtilities::stringByStandardizingPath(path, hasTilde ? Kx::resolvedHomePath() : QString());
}

// Anchors the lookup of the bundle that holds this code.
void bundleAnchor() {}

} // namespace

KxFileInfo::KxFileInfo() = default;

KxFileInfo::KxFileInfo(const QString &path, AliasMode mode)
{
    setPath(standardized(path));
    if (mode == AliasMode::ResolveAliases)
        resolveAlias();
}

// Leaves the cached reference, flags and attributes alone; a caller that makes the path name
// another item has to deal with them.
void KxFileInfo::setPath(const QString &path)
{
    itsPath = path;
}

KxFileInfo KxFileInfo::fileInfoWithPath(const QString &path)
{
    return KxFileInfo(path);
}

KxFileInfo KxFileInfo::fileInfoWithFileRef(const Kx::FSRef *ref, AliasMode mode)
{
    KxFileInfo info;
    if (ref) {
        const QString path = pathFromFileRef(*ref);
        if (!path.isNull()) {
            // The path is taken as the reference gives it, without standardizing, so that it and
            // the cached reference name the same item.
            info.setPath(path);
            info.itsFileRef = *ref;
            info.fileRefValid = true;
        }
    }
    // Harmless on an empty item: no reference can be found, so resolveAlias() returns false and
    // changes nothing.
    if (mode == AliasMode::ResolveAliases)
        info.resolveAlias();
    return info;
}

KxFileInfo KxFileInfo::fileInfoWithFileSpec(const Kx::FSSpec *spec, AliasMode mode)
{
    return KxFileInfo(spec ? pathFromFileSpec(*spec) : QString(), mode);
}

KxFileInfo KxFileInfo::fileInfoWithURL(const QUrl &url, AliasMode mode)
{
    return KxFileInfo(pathFromURL(url), mode);
}

KxFileInfo KxFileInfo::fileInfoWithFileInfo(const KxFileInfo &info)
{
    return info;
}

KxFileInfo KxFileInfo::fileInfoResolveAliasesWithPath(const QString &path)
{
    return KxFileInfo(path, AliasMode::ResolveAliases);
}

KxFileInfo KxFileInfo::fileInfoResolveAliasesWithFileRef(const Kx::FSRef *ref)
{
    return fileInfoWithFileRef(ref, AliasMode::ResolveAliases);
}

KxFileInfo KxFileInfo::fileInfoResolveAliasesWithFileSpec(const Kx::FSSpec *spec)
{
    return fileInfoWithFileSpec(spec, AliasMode::ResolveAliases);
}

KxFileInfo KxFileInfo::fileInfoResolveAliasesWithURL(const QUrl &url)
{
    return fileInfoWithURL(url, AliasMode::ResolveAliases);
}

QList<KxFileInfo> KxFileInfo::fileInfoArrayFromPathsArray(const QStringList &paths)
{
    QList<KxFileInfo> items;
    items.reserve(paths.size());
    for (const QString &path : paths)
        items.append(fileInfoWithPath(path));
    return items;
}

QList<KxFileInfo> KxFileInfo::fileInfoArrayFromPasteboard(const QMimeData *pasteboard)
{
    static const QStringList wantedTypes{QStringLiteral("text/uri-list")};
    QList<KxFileInfo> items;
    if (!pasteboard || !pasteboard->hasFormat(wantedTypes.first()))
        return items;
    for (const QUrl &url : pasteboard->urls()) {
        // URLs that are not local files are skipped, so the result can be shorter than the URL
        // list.
        if (url.isLocalFile())
            items.append(fileInfoWithPath(url.toLocalFile()));
    }
    return items;
}

Kx::ArchivedObject KxFileInfo::encodeWithCoder() const
{
    Kx::ArchivedObject coder;
    coder.className = QStringLiteral("KxFileInfo");
    coder.classes = {QStringLiteral("KxFileInfo"), QStringLiteral("NSObject")};
    // A null path is stored as an invalid variant, which initWithCoder() turns back into an empty
    // item.
    coder.fields.insert(QString(kPathKey), itsPath.isNull() ? QVariant() : QVariant(itsPath));
    return coder;
}

KxFileInfo KxFileInfo::initWithCoder(const Kx::ArchivedObject &coder)
{
    const QVariant path = coder.fields.value(QString(kPathKey));
    // Anything but a string gives an empty item. A string goes through the constructor and is
    // standardized again.
    return KxFileInfo(path.typeId() == QMetaType::QString ? path.toString() : QString());
}

QString KxFileInfo::path() const
{
    return itsPath;
}

QString KxFileInfo::name() const
{
    return NSPathUtilities::lastPathComponent(itsPath);
}

QString KxFileInfo::nameWithoutExtension() const
{
    return NSPathUtilities::stringByDeletingPathExtension(name());
}

QString KxFileInfo::extension() const
{
    return NSPathUtilities::pathExtension(itsPath);
}

QString KxFileInfo::description() const
{
    return itsPath.isNull() ? QStringLiteral("KxFileInfo has (null) path.") : itsPath;
}

QUrl KxFileInfo::URL() const
{
    return urlFromPath(itsPath);
}

// Taken from the object's address, so an item and its copy may hash differently even though
// isEqualTo() holds for them.
std::size_t KxFileInfo::hash() const
{
    return std::hash<const void *>()(this);
}

bool KxFileInfo::isEqualTo(const KxFileInfo &other) const
{
    return isEqualToFileInfo(other);
}

bool KxFileInfo::isEqualToFileInfo(const KxFileInfo &other) const
{
    // compare() treats null and empty strings as equal; the second test keeps the two apart.
    return itsPath.compare(other.itsPath, Qt::CaseInsensitive) == 0 && itsPath.isNull() == other.itsPath.isNull();
}

bool KxFileInfo::contains(const KxFileInfo &other) const
{
    // isFolder() has to run first: it may replace itsPath by its resolved form, and the prefix is
    // then taken from that.
    return isFolder() && other.itsPath.toUpper().startsWith(itsPath.toUpper());
}

QUrl KxFileInfo::urlFromPath(const QString &path)
{
    return path.isNull() ? QUrl() : QUrl::fromLocalFile(path);
}

QString KxFileInfo::pathFromURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return {};
    return url.toLocalFile();
}

QString KxFileInfo::pathFromFileRef(const Kx::FSRef &ref)
{
    QString path;
    if (Kx::FSRefMakePath(ref, &path) != Kx::kNoError)
        return {};
    return path;
}

QString KxFileInfo::pathFromFileSpec(const Kx::FSSpec &spec)
{
    return pathFromFileRef(fileRefFromFileSpec(spec));
}

Kx::FSRef KxFileInfo::fileRefFromPath(const QString &path)
{
    Kx::FSRef ref;
    if (path.isNull() || Kx::FSPathMakeRef(path, &ref) != Kx::kNoError)
        return {};
    return ref;
}

Kx::FSRef KxFileInfo::fileRefFromURL(const QUrl &url)
{
    return fileRefFromPath(pathFromURL(url));
}

Kx::FSRef KxFileInfo::fileRefFromFileSpec(const Kx::FSSpec &spec)
{
    Kx::FSRef ref;
    if (Kx::FSpMakeFSRef(spec, &ref) != Kx::kNoError)
        return {};
    return ref;
}

Kx::FSSpec KxFileInfo::fileSpecFromFileRef(const Kx::FSRef &ref)
{
    Kx::FSSpec spec;
    if (Kx::FSGetFileSpec(ref, &spec) != Kx::kNoError)
        return {};
    return spec;
}

// Tries the cached reference, then the path as it stands, then the path with its links resolved.
// The result points into this object, so it must not outlive the item, and a lookup after
// refresh() overwrites what it points to.
const Kx::FSRef *KxFileInfo::fileRefWithError(int *error) const
{
    // Stored up front, so the successful returns below need not set it.
    if (error)
        *error = kFound;
    if (fileRefValid)
        return &itsFileRef;
    if (itsPath.isEmpty()) {
        if (error)
            *error = kNoPath;
        return nullptr;
    }
    if (Kx::FSPathMakeRef(itsPath, &itsFileRef) == Kx::kNoError) {
        fileRefValid = true;
        return &itsFileRef;
    }
    const QString resolved = resolvedPath();
    if (!resolved.isNull() && Kx::FSPathMakeRef(resolved, &itsFileRef) == Kx::kNoError) {
        fileRefValid = true;
        // The path is replaced together with the reference so that later calls by path reach the
        // same item.
        itsPath = resolved;
        return &itsFileRef;
    }
    if (error)
        *error = kNoItem;
    return nullptr;
}

const Kx::FSRef *KxFileInfo::fileRef() const
{
    return fileRefWithError(nullptr);
}

Kx::FSSpec KxFileInfo::fileSpecWithError(int *error) const
{
    const Kx::FSRef *ref = fileRefWithError(error);
    return ref ? fileSpecFromFileRef(*ref) : Kx::FSSpec();
}

Kx::FSSpec KxFileInfo::fileSpec() const
{
    return fileSpecWithError(nullptr);
}

bool KxFileInfo::exists() const
{
    if (itsPath.isEmpty())
        return false;
    if (fileRefValid)
        return true;
    // Called for its effect on fileRefValid.
    fileRef();
    return fileRefValid;
}

// The flags and references keep their old values, but they are read only while their valid marks
// are set. A path already replaced by its resolved form stays replaced.
void KxFileInfo::refresh()
{
    folderAliasValid = false;
    fileRefValid = false;
    attrs.reset();
}

// On failure folderAliasValid stays false, so isAlias(), isFolder() and isFile() all answer false
// and the next question tries again.
void KxFileInfo::workOutFlags() const
{
    if (folderAliasValid)
        return;
    int error = kFound;
    const Kx::FSRef *ref = fileRefWithError(&error);
    if (!ref || error != kFound)
        return;
    // A copy, because resolving overwrites its argument and itsFileRef must go on naming the link
    // itself.
    Kx::FSRef target = *ref;
    bool targetIsFolder = false;
    bool wasAliased = false;
    if (Kx::FSResolveAliasFile(&target, &targetIsFolder, &wasAliased) != Kx::kNoError)
        return;
    aliasRef = target;
    folderAliasValid = true;
    // Describes the target, so a link to a folder is both an alias and a folder.
    isFolderFlag = targetIsFolder;
    isAliasFlag = wasAliased;
}

bool KxFileInfo::isAlias() const
{
    workOutFlags();
    return folderAliasValid && isAliasFlag;
}

bool KxFileInfo::isFolder() const
{
    workOutFlags();
    return folderAliasValid && isFolderFlag;
}

bool KxFileInfo::isFile() const
{
    workOutFlags();
    // Not simply the opposite of isFolder(): an item that cannot be examined is neither.
    return folderAliasValid && !isFolderFlag;
}

std::optional<KxFileInfo> KxFileInfo::aliasTarget() const
{
    if (!isAlias())
        return std::nullopt;
    KxFileInfo target = fileInfoWithFileRef(&aliasRef);
    if (target.path().isNull())
        return std::nullopt;
    // Does nothing unless the target is itself still an alias.
    target.resolveAlias();
    return target;
}

KxFileInfo KxFileInfo::resolvedFileInfo() const
{
    if (std::optional<KxFileInfo> target = aliasTarget())
        return *target;
    return *this;
}

bool KxFileInfo::resolveAlias()
{
    workOutFlags();
    if (!folderAliasValid || !isAliasFlag)
        return false;
    const QString targetPath = pathFromFileRef(aliasRef);
    if (targetPath.isNull())
        return false;
    setPath(targetPath);
    itsFileRef = aliasRef;
    fileRefValid = true;
    // The other flags stay valid, since isFolderFlag already described the target. Only the alias
    // mark has to go.
    isAliasFlag = false;
    return true;
}

// Rebuilds the path one component at a time, switching to the target whenever the part built so
// far is a link. With /a/link pointing to /b, the path /a/link/f goes through /, /a, /a/link,
// which becomes /b, and ends as /b/f. Every step must exist, or the result is null.
QString KxFileInfo::resolvedPath() const
{
    if (itsPath.isEmpty())
        return {};
    const QStringList components = NSPathUtilities::pathComponents(itsPath);
    if (components.isEmpty())
        return {};
    QString partial = QLatin1String("");
    for (const QString &component : components) {
        partial = NSPathUtilities::stringByAppendingPathComponent(partial, component);
        Kx::FSRef ref;
        if (Kx::FSPathMakeRef(partial, &ref) != Kx::kNoError)
            return {};
        bool wasAliased = false;
        if (Kx::FSResolveAliasFile(&ref, nullptr, &wasAliased) != Kx::kNoError)
            return {};
        if (wasAliased)
            partial = ref.path;
    }
    return partial;
}

void KxFileInfo::dropAttributes() const
{
    attrs.reset();
}

bool KxFileInfo::cacheAttributes() const
{
    // Has to come first, as it may replace itsPath, which is read below.
    if (!exists())
        return false;
    if (!attrs)
        attrs = Kx::fileAttributes(itsPath, Kx::LinkHandling::FollowLinks);
    return attrs.has_value();
}

// The invalid variant for an unreadable item or an absent key becomes a null date, zero or false
// in the callers that convert it directly.
QVariant KxFileInfo::attribute(const QString &key) const
{
    if (!cacheAttributes())
        return {};
    return attrs->value(key);
}

QDateTime KxFileInfo::creationDate() const
{
    return attribute(Kx::NSFileCreationDate).toDateTime();
}

QDateTime KxFileInfo::modificationDate() const
{
    return attribute(Kx::NSFileModificationDate).toDateTime();
}

std::uint32_t KxFileInfo::creatorCode() const
{
    const QVariant code = attribute(Kx::NSFileHFSCreatorCode);
    // Tested for validity because a stored code of 0 is returned as 0, not as kUnknownCode.
    return code.isValid() ? code.toUInt() : kUnknownCode;
}

std::uint32_t KxFileInfo::typeCode() const
{
    const QVariant code = attribute(Kx::NSFileHFSTypeCode);
    return code.isValid() ? code.toUInt() : kUnknownCode;
}

QString KxFileInfo::typeCodeString() const
{
    const QVariant code = attribute(Kx::NSFileHFSTypeCode);
    // Unlike in typeCode(), a code of 0 counts as having no type here.
    if (!code.isValid() || code.toUInt() == 0)
        return QLatin1String("");
    const std::uint32_t value = code.toUInt();
    QString text(QLatin1Char('\''));
    // Takes the highest byte first: 0x54455854 gives 0x54, 0x45, 0x58 and 0x54, which read 'TEXT'.
    for (int shift = 24; shift >= 0; shift -= 8)
        text.append(QChar(char16_t((value >> shift) & 0xFF)));
    return text + QLatin1Char('\'');
}

std::uint32_t KxFileInfo::size() const
{
    const qulonglong bytes = attribute(Kx::NSFileSize).toULongLong();
    // Capped because a plain cast would wrap: 0x100000000 bytes would come out as 0.
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(bytes);
}

std::uint32_t KxFileInfo::resolvedSize() const
{
    return resolvedFileInfo().size();
}

QString KxFileInfo::kindString() const
{
    if (exists()) {
        // Judged by the file name alone; the contents are not read. The default type says nothing
        // about the file, so it falls through to the "unknown" text below.
        const QMimeType type = QMimeDatabase().mimeTypeForFile(itsPath, QMimeDatabase::MatchExtension);
        if (type.isValid() && !type.isDefault() && !type.comment().isEmpty())
            return type.comment();
    }
    const std::optional<Kx::Bundle> bundle = Kx::Bundle::forAddress(reinterpret_cast<const void *>(&bundleAnchor));
    // The text is looked up in the bundle that holds this code, or in the main bundle when there
    // is none. Without a translation the answer is empty.
    const Kx::Bundle holder = bundle ? *bundle : Kx::Bundle::mainBundle();
    return holder.findLocalizedString(QStringLiteral("unknown")).value_or(QLatin1String(""));
}

bool KxFileInfo::isLocked() const
{
    return attribute(Kx::NSFileImmutable).toBool();
}

void KxFileInfo::setLocked(bool locked)
{
    if (isLocked() == locked)
        return;
    (void)Kx::setFileImmutable(itsPath, locked);
    // Dropped whether or not the change succeeded, so the next isLocked() reads the real state.
    dropAttributes();
}

void KxFileInfo::setHideExtension(bool)
{
    dropAttributes();
}

void KxFileInfo::setCreationDate(const QDateTime &)
{
}

void KxFileInfo::setModificationDate(const QDateTime &date)
{
    if (!exists())
        return;
    (void)Kx::setFileModificationDate(itsPath, date);
    dropAttributes();
}

// A leading dot hides the item without a look at the disk. A missing item, or one without Finder
// information, counts as visible.
bool KxFileInfo::visible() const
{
    if (name().startsWith(QLatin1Char('.')))
        return false;
    if (!fileRef())
        return true;
    const std::optional<Kx::FinderInfo> info = Kx::FinderInfo::read(itsPath);
    return !info || (info->finderFlags & Kx::FinderInfo::kIsInvisible) == 0;
}
