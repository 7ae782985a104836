/*
 * Reads application bundles, folders with a Contents folder inside, and finds their details,
 * resources and localized strings. Copies of a bundle share one data block that stays fixed after
 * construction, apart from a cache of strings tables with its own lock. Resource and string
 * lookups both walk the folders in the order searchOrder() gives, and the first hit wins. The main
 * bundle is one process-wide value under a separate lock: it is worked out from the running
 * executable on first use, unless it was set before.
 */
#include "Bundle.h"

#include "PreferredLanguages.h"
#include "PropertyList.h"
#include "StringsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>

#include <mutex>

#include <dlfcn.h>
#include <link.h>

namespace Kx {

// Shared by all copies of a bundle. `path` is empty for a bundle that is only an identity, and
// `localizations` holds folder names without their suffix.
struct Bundle::Data {
    QString path;
    QVariantMap info;
    QStringList localizations;

    // Guards `tables` only; the other fields do not change once a Bundle holds the data.
    mutable std::mutex mutex;
    // Keyed by the full path of the strings file. A file that could not be read is kept as an
    // empty table.
    mutable QHash<QString, std::shared_ptr<const StringsTable>> tables;
};

namespace {

constexpr QLatin1String kInfoPlist("Info.plist");
constexpr QLatin1String kLprojSuffix(".lproj");
constexpr QLatin1String kDefaultTable("Localizable");

// Older bundles name their localizations in English words.
const struct {
    const char *code;
    const char *legacyName;
} kLegacyLocalizationNames[] = {
    {"en", "English"}, {"ja", "Japanese"}, {"fr", "French"},   {"de", "German"},
    {"it", "Italian"}, {"es", "Spanish"},  {"nl", "Dutch"},    {"sv", "Swedish"},
    {"da", "Danish"},  {"fi", "Finnish"},  {"no", "Norwegian"}, {"pt", "Portuguese"},
    {"ko", "Korean"},
};

// The folder names that may hold a language's localization, best first.
QStringList localizationCandidates(const QString &language)
{
    QStringList candidates;
    // Keeps the first place of a name, so "en", which joins the same way with either separator, is
    // listed once.
    auto add = [&](const QString &name) {
        if (!name.isEmpty() && !candidates.contains(name))
            candidates.append(name);
    };
    QString tag = language;
    tag.replace(QLatin1Char('_'), QLatin1Char('-'));
    const QStringList parts = tag.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return candidates;
    // "zh_Hant_TW" gives zh-Hant-TW, zh_Hant_TW, zh-TW, zh_TW, zh-Hant and zh, in that order.
    add(parts.join(QLatin1Char('-')));
    add(parts.join(QLatin1Char('_')));
    if (parts.size() == 3) {  // language-Script-REGION
        add(parts[0] + QLatin1Char('-') + parts[2]);
        add(parts[0] + QLatin1Char('_') + parts[2]);
    }
    if (parts.size() >= 2)
        add(parts[0] + QLatin1Char('-') + parts[1]);
    add(parts[0]);
    // Works both ways: "fr" also tries French, and a bundle whose region is "French" also tries
    // fr.
    for (const auto &entry : kLegacyLocalizationNames) {
        if (parts[0].compare(QLatin1String(entry.code), Qt::CaseInsensitive) == 0)
            add(QLatin1String(entry.legacyName));
        else if (parts[0].compare(QLatin1String(entry.legacyName), Qt::CaseInsensitive) == 0)
            add(QLatin1String(entry.code));
    }
    return candidates;
}

bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
           && name != QLatin1String("..") && !name.contains(QChar(0));
}

bool looksLikeBundleFolder(const QString &path)
{
    // A Contents folder alone is not enough, or the walk up in containing() could stop at an
    // unrelated folder of that name.
    const QString contents = path + QStringLiteral("/Contents");
    return QFileInfo(contents).isDir()
           && (QFileInfo::exists(contents + QLatin1Char('/') + kInfoPlist)
               || QFileInfo(contents + QStringLiteral("/Linux")).isDir());
}

QString runningExecutablePath()
{
    // The kernel's link leads to the real file, however the program was started. The result is
    // empty if the link cannot be resolved, which containing() answers with nothing.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// Held while the main bundle is worked out. It is not recursive, so nothing called from there may
// ask for mainBundle().
std::mutex gMainMutex;
std::optional<Bundle> gMainBundle;

Bundle mainBundleFromExecutable()
{
    const QString executable = runningExecutablePath();
    if (std::optional<Bundle> bundle = Bundle::containing(executable))
        return *bundle;
    // Outside a bundle the program still gets a valid one, named after its executable but without
    // a folder.
    return Bundle::withIdentity(QString(), QFileInfo(executable).fileName());
}

} // namespace

Bundle::Bundle() = default;

Bundle::Bundle(std::shared_ptr<const Data> data) : d(std::move(data)) {}

Result<Bundle> Bundle::open(const QString &path)
{
    // An absolute path without a trailing slash or ".." lets operator== compare folders as text.
    // Symbolic links are not resolved.
    const QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!QFileInfo(folder).isDir())
        return Result<Bundle>::failure(BundleNotFound, QStringLiteral("no bundle folder at %1").arg(folder));
    const QString contents = folder + QStringLiteral("/Contents");
    if (!QFileInfo(contents).isDir())
        return Result<Bundle>::failure(BundleNotFound, QStringLiteral("%1 has no Contents folder").arg(folder));

    auto data = std::make_shared<Data>();
    data->path = folder;
    const QString infoPath = contents + QLatin1Char('/') + kInfoPlist;
    // A bundle may lack this file, but one that is there and cannot be used makes opening fail.
    if (QFileInfo::exists(infoPath)) {
        const Result<QVariant> info = readPropertyListFile(infoPath);
        if (!info)
            return Result<Bundle>::failure(BundleInfoMalformed, info.message());
        if (info->typeId() != QMetaType::QVariantMap)
            return Result<Bundle>::failure(BundleInfoMalformed,
                                           QStringLiteral("%1 does not hold a dictionary").arg(infoPath));
        data->info = info->toMap();
    }
    const QDir resources(contents + QStringLiteral("/Resources"));
    for (const QString &entry : resources.entryList({QStringLiteral("*.lproj")}, QDir::Dirs | QDir::NoDotAndDotDot))
        data->localizations.append(entry.chopped(kLprojSuffix.size()));
    return Bundle(std::move(data));
}

std::optional<Bundle> Bundle::containing(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Walks up from the path itself, so the innermost bundle wins: /opt/App/Contents/Linux/app is
    // tried first, then each folder above it until /opt/App fits.
    for (;;) {
        if (looksLikeBundleFolder(folder)) {
            // A folder that looks right but does not open is passed over, and the search goes on
            // above it.
            if (Result<Bundle> bundle = open(folder))
                return *bundle;
        }
        const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
        // A slash at 0 means a folder directly below the root, such as /opt, has just been tried;
        // the root itself is not.
        if (slash <= 0)
            return std::nullopt;
        folder.truncate(slash);
    }
}

std::optional<Bundle> Bundle::forAddress(const void *address)
{
    Dl_info info{};
    link_map *object = nullptr;
    // Asks the loader which loaded object the address lies in; the link map gives the name the
    // object was loaded under.
    if (!address || !dladdr1(address, &info, reinterpret_cast<void **>(&object), RTLD_DL_LINKMAP) || !object)
        return std::nullopt;
    // The program itself has no name in the loader's list (dladdr would
    // answer argv[0], which may be relative or made up).
    if (!object->l_name || !object->l_name[0])
        return containing(runningExecutablePath());
    // Objects without a file (the vDSO) have a bare name, which must not be
    // taken for a path below the current folder.
    const QString file = QFile::decodeName(object->l_name);
    return QDir::isAbsolutePath(file) ? containing(file) : std::nullopt;
}

std::optional<Bundle> Bundle::forClass(const QMetaObject &metaObject)
{
    // A class's static meta-object is data in the library that defines the class, so its address
    // leads to that library's bundle.
    return forAddress(&metaObject);
}

Bundle Bundle::mainBundle()
{
    // Held over the test and the work, so two first callers cannot each set a main bundle.
    const std::lock_guard lock(gMainMutex);
    if (!gMainBundle)
        gMainBundle = mainBundleFromExecutable();
    return *gMainBundle;
}

Bundle Bundle::initializeMainBundle(const QString &identifier, const QString &name)
{
    // Looked up before taking the lock, since it reads the disk. A bundle found around the
    // executable wins over the identity passed in.
    std::optional<Bundle> bundle = containing(runningExecutablePath());
    const std::lock_guard lock(gMainMutex);
    gMainBundle = bundle ? *bundle : withIdentity(identifier, name);
    return *gMainBundle;
}

Bundle Bundle::withIdentity(const QString &identifier, const QString &name)
{
    // `path` stays empty, so the folder functions answer with empty strings and string lookups
    // fall back to the key or the given value.
    auto data = std::make_shared<Data>();
    data->info.insert(QStringLiteral("CFBundleIdentifier"), identifier);
    data->info.insert(QStringLiteral("CFBundleName"), name);
    return Bundle(std::move(data));
}

bool Bundle::isValid() const
{
    return d != nullptr;
}

QString Bundle::path() const
{
    return d ? d->path : QString();
}

QString Bundle::contentsPath() const
{
    // Empty for a null bundle and for one without a folder; the folder functions below rely on
    // this instead of testing `d` themselves.
    return d && !d->path.isEmpty() ? d->path + QStringLiteral("/Contents") : QString();
}

QString Bundle::resourcesPath() const
{
    const QString contents = contentsPath();
    return contents.isEmpty() ? contents : contents + QStringLiteral("/Resources");
}

QString Bundle::sharedSupportPath() const
{
    const QString contents = contentsPath();
    return contents.isEmpty() ? contents : contents + QStringLiteral("/SharedSupport");
}

QString Bundle::builtInPlugInsPath() const
{
    const QString contents = contentsPath();
    return contents.isEmpty() ? contents : contents + QStringLiteral("/PlugIns");
}

QString Bundle::identifier() const
{
    return infoValue(QStringLiteral("CFBundleIdentifier")).toString();
}

QString Bundle::name() const
{
    const QString name = infoValue(QStringLiteral("CFBundleName")).toString();
    if (!name.isEmpty() || !d || d->path.isEmpty())
        return name;
    // Only the last suffix is cut: a folder My.Tool.app gives "My.Tool".
    return QFileInfo(d->path).completeBaseName();
}

QString Bundle::developmentRegion() const
{
    const QString region = infoValue(QStringLiteral("CFBundleDevelopmentRegion")).toString();
    return region.isEmpty() ? QStringLiteral("en") : region;
}

QVariantMap Bundle::infoDictionary() const
{
    return d ? d->info : QVariantMap();
}

QVariant Bundle::infoValue(const QString &key) const
{
    return d ? d->info.value(key) : QVariant();
}

QVariant Bundle::localizedInfoValue(const QString &key) const
{
    // A translation in an InfoPlist strings table comes before the value in the dictionary.
    if (std::optional<QString> text = findLocalizedString(key, QStringLiteral("InfoPlist")))
        return *text;
    return infoValue(key);
}

QString Bundle::executablePath() const
{
    const QString contents = contentsPath();
    const QString name = infoValue(QStringLiteral("CFBundleExecutable")).toString();
    // The name comes from a file: a path in it must not lead out of the bundle.
    if (contents.isEmpty() || !isPlainFileName(name))
        return {};
    const QString path = contents + QStringLiteral("/Linux/") + name;
    return QFileInfo(path).isFile() ? path : QString();
}

QStringList Bundle::localizations() const
{
    return d ? d->localizations : QStringList();
}

QStringList Bundle::searchOrder() const
{
    if (!d)
        return {};
    // With fr-CA preferred and the folders fr and en present, the order is fr, the empty entry,
    // en.
    QStringList order;
    auto addPresent = [&](const QString &language) {
        for (const QString &candidate : localizationCandidates(language)) {
            // Only folders the bundle really has are listed, each once, at its best place.
            if (d->localizations.contains(candidate) && !order.contains(candidate))
                order.append(candidate);
        }
    };
    for (const QString &language : preferredLanguages())
        addPresent(language);
    // The empty entry stands for the Resources folder itself. Unlocalized files thus come after
    // the user's languages but before the fallback ones.
    order.append(QString());
    addPresent(developmentRegion());
    addPresent(QStringLiteral("en"));
    return order;
}

QString Bundle::pathForResource(const QString &name, const QString &type, const QString &subfolder) const
{
    const QString resources = resourcesPath();
    if (resources.isEmpty() || name.isEmpty())
        return {};
    QString file = name;
    // The type may be given with or without its dot: "png" and ".png" name the same file.
    if (!type.isEmpty())
        file += type.startsWith(QLatin1Char('.')) ? type : QLatin1Char('.') + type;
    for (const QString &localization : searchOrder()) {
        QString path = resources;
        if (!localization.isEmpty())
            path += QLatin1Char('/') + localization + kLprojSuffix;
        // The subfolder lies inside the localization folder, as in Resources/fr.lproj/sub/file.
        if (!subfolder.isEmpty())
            path += QLatin1Char('/') + subfolder;
        path += QLatin1Char('/') + file;
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

std::optional<QString> Bundle::findLocalizedString(const QString &key, const QString &table) const
{
    const QString resources = resourcesPath();
    if (resources.isEmpty())
        return std::nullopt;
    const QString fileName = (table.isEmpty() ? QString(kDefaultTable) : table) + QStringLiteral(".strings");
    for (const QString &localization : searchOrder()) {
        const QString path = localization.isEmpty()
                                 ? resources + QLatin1Char('/') + fileName
                                 : resources + QLatin1Char('/') + localization + kLprojSuffix + QLatin1Char('/') + fileName;
        std::shared_ptr<const StringsTable> strings;
        {
            // The lock covers only the cache, not the reading below. Two threads may read the same
            // file at once; the later insert replaces the earlier, and each keeps its own table
            // alive through the shared pointer.
            const std::lock_guard lock(d->mutex);
            strings = d->tables.value(path);
        }
        if (!strings) {
            // A missing file is not remembered, so one that is added later will be found.
            if (!QFileInfo::exists(path))
                continue;
            Result<StringsTable> read = readStringsFile(path);
            if (!read)
                qWarning("ignoring the strings table %s", qUtf8Printable(read.message()));
            // A broken file is stored as an empty table, so later lookups do not read it and warn
            // again.
            strings = std::make_shared<const StringsTable>(read ? std::move(read).value() : StringsTable());
            const std::lock_guard lock(d->mutex);
            d->tables.insert(path, strings);
        }
        const auto found = strings->constFind(key);
        // A table without the key does not end the search; a half-translated language falls
        // through to the next folder.
        if (found != strings->constEnd())
            return *found;
    }
    return std::nullopt;
}

QString Bundle::localizedString(const QString &key, const QString &value, const QString &table) const
{
    if (std::optional<QString> text = findLocalizedString(key, table))
        return *text;
    // The key itself is the last resort, so the text is empty only if the key is.
    return value.isEmpty() ? key : value;
}

bool Bundle::operator==(const Bundle &other) const
{
    // Copies of one bundle share their data, and two null bundles are equal as well.
    if (d == other.d)
        return true;
    if (!d || !other.d)
        return false;
    // One path is enough to decide by path, so a bundle with a folder never equals one without.
    // Only two identities are compared by their dictionaries.
    if (!d->path.isEmpty() || !other.d->path.isEmpty())
        return d->path == other.d->path;
    return d->info == other.d->info;
}

ScopedMainBundle::ScopedMainBundle(const Bundle &bundle)
{
    const std::lock_guard lock(gMainMutex);
    // May be empty if no main bundle was set yet; restoring that lets mainBundle() work it out
    // afresh.
    mPrevious = gMainBundle;
    gMainBundle = bundle;
}

ScopedMainBundle::~ScopedMainBundle()
{
    const std::lock_guard lock(gMainMutex);
    // Puts back what was there at construction, so nested scopes must end in reverse order, and a
    // main bundle set in between is lost.
    gMainBundle = mPrevious;
}

} // namespace Kx
