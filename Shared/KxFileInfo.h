#pragma once

#include "FSRef.h"
#include "FSSpec.h"
#include "KeyedArchive.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>
#include <optional>

class KxFileInfoFilter;
class QImage;
class QMimeData;

// One file-system item named by a path; the item need not exist. Aliases
// are symbolic links. Answers are worked out on first use and cached until
// refresh() (an item once seen existing keeps answering that it exists), so
// the questions are const but may fill the caches, and exists() and the
// reference calls may replace a path that runs through a linked folder by
// its resolved form. A copy takes the path and every cache with it. Use an
// item on one thread at a time.
class KxFileInfo
{
public:
    enum class AliasMode { KeepAliases, ResolveAliases };
    enum class NameMode { KeepName, EnsureUniqueName };

    // The code answered when a file has no type or creator.
    static constexpr std::uint32_t kUnknownCode = 0x3F3F3F3F;
    // The codes answered by the reference calls.
    static constexpr int kFound = 0;
    static constexpr int kNoItem = -1;
    static constexpr int kNoPath = -50;

    // An empty item: no path.
    KxFileInfo();
    // The path standardized ("~" expanded, ".", ".." and doubled "/"
    // removed); a null path gives an empty item.
    explicit KxFileInfo(const QString &path, AliasMode mode = AliasMode::KeepAliases);

    static KxFileInfo fileInfoWithPath(const QString &path);
    // The referenced item, with the reference cached; an empty item for a
    // null pointer or a reference to nothing.
    static KxFileInfo fileInfoWithFileRef(const Kx::FSRef *ref, AliasMode mode = AliasMode::KeepAliases);
    static KxFileInfo fileInfoWithFileSpec(const Kx::FSSpec *spec, AliasMode mode = AliasMode::KeepAliases);
    // An empty item for a URL that is no file URL.
    static KxFileInfo fileInfoWithURL(const QUrl &url, AliasMode mode = AliasMode::KeepAliases);
    static KxFileInfo fileInfoWithFileInfo(const KxFileInfo &info);
    static KxFileInfo fileInfoResolveAliasesWithPath(const QString &path);
    static KxFileInfo fileInfoResolveAliasesWithFileRef(const Kx::FSRef *ref);
    static KxFileInfo fileInfoResolveAliasesWithFileSpec(const Kx::FSSpec *spec);
    static KxFileInfo fileInfoResolveAliasesWithURL(const QUrl &url);
    static QList<KxFileInfo> fileInfoArrayFromPathsArray(const QStringList &paths);
    // The items of the local files the data's "text/uri-list" names; empty
    // without that type.
    static QList<KxFileInfo> fileInfoArrayFromPasteboard(const QMimeData *pasteboard);

    // Keyed coding: only the path, under "KxFileInfo_path".
    Kx::ArchivedObject encodeWithCoder() const;
    static KxFileInfo initWithCoder(const Kx::ArchivedObject &coder);

    // Identity and names. path() is null for an empty item.
    QString path() const;
    QString name() const;
    QString nameWithoutExtension() const;
    QString extension() const;
    QString description() const;
    QUrl URL() const;
    // The very same object; hash() goes with it.
    bool isEqual(const KxFileInfo &other) const { return this == &other; }
    std::size_t hash() const;
    // Paths equal ignoring case.
    bool isEqualTo(const KxFileInfo &other) const;
    bool isEqualToFileInfo(const KxFileInfo &other) const;
    // Whether this is a folder whose path, upper-cased, begins the other
    // item's path, upper-cased: a plain prefix test.
    bool contains(const KxFileInfo &other) const;

    // Conversions; failures give a null path or a null reference.
    static QUrl urlFromPath(const QString &path);
    static QString pathFromURL(const QUrl &url);
    static QString pathFromFileRef(const Kx::FSRef &ref);
    static QString pathFromFileSpec(const Kx::FSSpec &spec);
    static Kx::FSRef fileRefFromPath(const QString &path);
    static Kx::FSRef fileRefFromURL(const QUrl &url);
    static Kx::FSRef fileRefFromFileSpec(const Kx::FSSpec &spec);
    static Kx::FSSpec fileSpecFromFileRef(const Kx::FSRef &ref);

    // The item's own reference (a link's, not its target's), or null;
    // stores kFound, kNoItem or kNoPath through `error` (may be null). The
    // pointer lives as long as the item and its caches.
    const Kx::FSRef *fileRefWithError(int *error) const;
    const Kx::FSRef *fileRef() const;
    Kx::FSSpec fileSpecWithError(int *error) const;
    Kx::FSSpec fileSpec() const;
    bool exists() const;
    // Forgets every cached answer.
    void refresh();

    // Aliases and kinds: all NO when the item cannot be examined (missing,
    // a broken link, a loop of links).
    bool isAlias() const;
    bool isFolder() const;
    bool isFile() const;
    std::optional<KxFileInfo> aliasTarget() const;
    KxFileInfo resolvedFileInfo() const;
    // Makes the item name its alias target; true when it was an alias.
    bool resolveAlias();
    // The path with every link along it resolved; null when that fails.
    QString resolvedPath() const;

    // Attributes (Platform FileAttributes.h keys), of a link's target.
    bool cacheAttributes() const;
    QVariant attribute(const QString &key) const;
    QDateTime creationDate() const;
    QDateTime modificationDate() const;
    std::uint32_t creatorCode() const;
    std::uint32_t typeCode() const;
    // "'TEXT'" for a file of type TEXT; empty without a type.
    QString typeCodeString() const;
    // In bytes; files of 4 GiB and more answer 0xFFFFFFFF.
    std::uint32_t size() const;
    std::uint32_t resolvedSize() const;
    QString kindString() const;
    // Locked means no write bits.
    bool isLocked() const;
    void setLocked(bool locked);
    // Extensions are always shown here: does nothing but forget attributes.
    void setHideExtension(bool hidden);
    // The file system keeps no settable creation date: does nothing.
    void setCreationDate(const QDateTime &date);
    void setModificationDate(const QDateTime &date);
    bool visible() const;
    // The file as an image when it is one, else its icon at 128 x 128; a
    // null image when the item does not exist.
    QImage preview() const;

    // Folders and listings. Listings are in name order, hidden entries
    // included; their items are made with fileInfoWithPath().
    KxFileInfo find(const QString &name, AliasMode mode = AliasMode::KeepAliases) const;
    QList<KxFileInfo> findDeep(const QString &name) const;
    std::optional<KxFileInfo> findFirstDeep(const QString &name) const;
    // The listing primitive: appends the entries `filter` (may be null)
    // accepts; sets *stopAccumulating (may be null) when the filter ended
    // the listing.
    void folderContentsWithFilter(KxFileInfoFilter *filter, QList<KxFileInfo> &array, bool *stopAccumulating) const;
    QList<KxFileInfo> folderContentsWithFilter(KxFileInfoFilter *filter) const;
    QList<KxFileInfo> folderContents() const;
    // Every accepted entry at any depth, a folder's entries before the
    // folder. A linked folder already being walked is not entered again.
    QList<KxFileInfo> folderContentsDeepWithFilter(KxFileInfoFilter *filter) const;
    void addFolderContentsToArray(QList<KxFileInfo> &array) const;

    // Standard folders: domain and four-character type (FSFindFolder.h).
    static QString findFolderPath(std::int16_t domain, std::uint32_t folderType, bool createIfNotExist);
    // An empty item when the folder is not found.
    static KxFileInfo findFolder(std::int16_t domain, std::uint32_t folderType, bool createIfNotExist);
    static std::optional<KxFileInfo> globalAppSupportFolder();
    static std::optional<KxFileInfo> userAppSupportFolder();
    // There is no system-wide Library folder here: always nothing.
    static std::optional<KxFileInfo> globalLibraryFolder();
    static std::optional<KxFileInfo> userLibraryFolder();
    // The user's own 0700 folder in the temporary folder.
    static KxFileInfo tempFolder();
    // A modal panel choosing one folder, through the installed
    // Kx::OpenPanelPresenter, else a file dialog; nothing when cancelled.
    // Main thread only.
    static std::optional<KxFileInfo> chooseFolderWithPrompt(const QString &prompt, const QString &startFolderPath);
    static std::optional<KxFileInfo> chooseFolderWithPrompt(const QString &prompt, const KxFileInfo &startFolder);
    static QString makeNameOSCompliant(const QString &name);

    // File operations. Names are single path components: a name holding
    // "/" or being "." or ".." is refused.
    std::optional<QByteArray> fileContents() const;
    // Replaces an existing, unlocked file's contents (written beside it and
    // renamed into place, keeping its mode and Finder information).
    bool setFileContents(const QByteArray &data);
    std::optional<KxFileInfo> createFile(const QString &name, const QByteArray &contents,
                                         const QVariantMap &attributes, NameMode mode = NameMode::KeepName);
    std::optional<KxFileInfo> createFolder(const QString &name);
    // 0; -50 when this item does not exist; -1 when the copy fails, for one
    // when the destination folder already holds an item of this name.
    int copyTo(const KxFileInfo &destination, std::optional<KxFileInfo> *outNewItem = nullptr) const;
    // True when nothing is left at the path. Links inside are removed, never
    // followed.
    bool remove();
    bool removeContents();
    // Never replaces an item of the new name.
    bool setName(const QString &name);
    bool setNameKeepingExtension(const QString &name);
    QString uniqueFilename(const QString &name) const;

private:
    void setPath(const QString &path);
    void workOutFlags() const;
    void dropAttributes() const;
    void collectDeep(KxFileInfoFilter *filter, QList<KxFileInfo> &result, QStringList &walking) const;
    friend class _GoDeepFilter;

    mutable QString itsPath;
    mutable bool folderAliasValid = false;
    mutable bool isFolderFlag = false;
    mutable bool isAliasFlag = false;
    mutable Kx::FSRef aliasRef;
    mutable bool fileRefValid = false;
    mutable Kx::FSRef itsFileRef;
    mutable std::optional<QVariantMap> attrs;
};
