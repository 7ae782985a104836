/*
 * Collects the installed conduits from up to three folders, finds those that compete with each
 * other, and produces the warning text while dropping them from the list. populateConduitsList
 * runs walkFolder on each folder, which filters the entries and creates the accessors; in LoadNow
 * mode it also settles duplicates and sorts. generateConflictTextAndTrimConduits then calls
 * conduitConflict repeatedly, each call reporting at most one group, until none is left. The
 * conflict check can be switched off by a user preference, in which case the list stays whole and
 * the text is empty.
 */
#include "ConduitUtilities.h"

#include "Bundle.h"
#include "KxFrameworkLog.h"
#include "KxFileManagerExtensions.h"
#include "KxFinderInfo.h"
#include "KxFrameworkStrings.h"
#include "KxPathLocator.h"
#include "KxResourceFile.h"
#include "PreferredLanguages.h"
#include "PropertyList.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

ConduitUtilities *gSharedUtilities = nullptr;

constexpr char kPreferencesDomain[] = "com.kestrix.corvane.palmos";
// A handheld list may hold this in place of a name; it is never matched against another conduit's
// databases.
constexpr char kWildcardDatabase[] = "?";
// Looked for among the handheld names by conduitConflict, where it can excuse two conduits that
// share a database.
constexpr char kExceptionMarker[] = "dummy";
constexpr uint32_t kPimCreator = kxFourCharCode("appl");
constexpr char kSupportArticle[] = "https://support.kestrix.com/corvane/conduit-conflicts";
// The trailing space matters, because the support address is appended directly after this text.
constexpr char kConflictMessage[] =
    "Corvane detected a conduit conflict for the database. One or more of the following conduits conflict. Select "
    "which conduit(s) you wish to sync with and disable the other conduits by either unchecking the box next to the "
    "conduit in the conduit view or by moving the conduit to the Disabled Conduits folder (select the conduit and hit "
    "command + delete). For more information on Conduit Conflicts, please see: ";

// walkFolder treats Global and LocalizedGlobal alike. User bars one more bundle identifier and
// skips the loadOnCurrentOS test.
enum class FolderKind { Global, User, LocalizedGlobal };

// Compares whole identifiers, ignoring case. walkFolder asks this for bundles only; plain conduit
// files are not checked against these names.
bool excludedIdentifier(const QString &identifier, FolderKind kind)
{
    static const char *const everywhere[] = {"com.palm.HS.C.B", "com.palm.HS.C.I"};
    for (const char *excluded : everywhere) {
        if (identifier.compare(QLatin1String(excluded), Qt::CaseInsensitive) == 0)
            return true;
    }
    return kind == FolderKind::User
        && identifier.compare(QLatin1String("com.apple.isync.palm"), Qt::CaseInsensitive) == 0;
}

// Goes by the Finder file type, not the file name; a file without Finder information is not a
// conduit.
bool isConduitFile(const QString &resolvedPath)
{
    const auto finderInfo = KxFinderInfo::read(resolvedPath);
    return finderInfo && finderInfo->fileType == kxFourCharCode("Gld9");
}

// The accessors of one conduit folder, in the folder's (name) order.
KxConduitList walkFolder(const QString &folder, FolderKind kind, KxConduitAccessor::LoadMode mode)
{
    KxConduitList found;
    const QDir dir(folder);
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &entry : entries) {
        const QString path = folder + QLatin1Char('/') + entry;
        // The tests below look at the resolved path, while the accessor is given both this and the
        // path inside the folder.
        const QString resolved = KxFileManagerExtensions::absolutePathForPath(path);
        const QFileInfo attributes(resolved);
        if (attributes.isDir()) {
            if (!ConduitUtilities::isValidConduitBundle(resolved))
                continue;
            const auto bundle = Kx::Bundle::open(resolved);
            if (!bundle || bundle->identifier().isEmpty() || excludedIdentifier(bundle->identifier(), kind))
                continue;
        } else if (!attributes.isFile() || !isConduitFile(resolved)) {
            // Also drops entries that are neither directory nor regular file, which the System
            // filter above lets into the listing.
            continue;
        }
        std::shared_ptr<KxConduitAccessor> accessor = KxConduitAccessor::create(path, resolved, mode);
        if (!accessor)
            continue;
        if (kind != FolderKind::User && !accessor->loadOnCurrentOS())
            continue;
        found.append(std::move(accessor));
    }
    return found;
}

// Names must match exactly, including case. The isNull test keeps two unnamed conduits from
// matching by name; they can still match by creator.
bool sameNameOrCreator(KxConduitAccessor &a, KxConduitAccessor &b)
{
    const QString nameA = a.name();
    return (!nameA.isNull() && nameA == b.name()) || a.creatorID() == b.creatorID();
}

// A missing domain or key answers false, so conflicts are looked for unless the preference is set.
bool conflictsAllowed()
{
    Kx::UserDefaults &defaults = Kx::UserDefaults::standardUserDefaults();
    defaults.synchronize();
    const auto domain = defaults.persistentDomainForName(QLatin1String(kPreferencesDomain));
    return domain && domain->value(QLatin1String(ConduitUtilities::kAllowConduitConflictsKey)).toBool();
}

// Conduits with the kPimCreator code always answer these three databases, whatever their own
// information says. An empty result means the conduit can conflict only by name or creator.
QStringList handheldNames(KxConduitAccessor &accessor)
{
    if (accessor.creatorID() == kPimCreator)
        return {QStringLiteral("DatebookDB"), QStringLiteral("AddressDB"), QStringLiteral("ToDoDB")};
    const auto information = accessor.info();
    return information && information->remoteDatabaseNames() ? *information->remoteDatabaseNames() : QStringList();
}

QStringList desktopNames(KxConduitAccessor &accessor)
{
    const auto information = accessor.info();
    return information && information->localDatabaseNames() ? *information->localDatabaseNames() : QStringList();
}

// Packs up to four Latin-1 characters, first one highest: "memo" gives 0x6D656D6F. Shorter text is
// not padded, so "ab" gives 0x6162, and empty text gives 0, which the caller skips.
uint32_t packCreator(const QString &text)
{
    const QByteArray bytes = text.toLatin1().left(4);
    uint32_t code = 0;
    for (char c : bytes)
        code = (code << 8) | uint8_t(c);
    return code;
}

// The creator a conflict-table entry is compared with.
uint32_t conflictCreator(KxConduitAccessor &accessor)
{
    const uint32_t creator = accessor.creatorID();
    // The substitution serves only the lookup in the conflict table; conduitConflict still
    // compares the accessors' own creators.
    if (!accessor.name().startsWith(QLatin1String("Oracle")))
        return creator;
    if (creator == kxFourCharCode("addr"))
        return kxFourCharCode("ORad");
    if (creator == kxFourCharCode("date"))
        return kxFourCharCode("ORda");
    if (creator == kxFourCharCode("todo"))
        return kxFourCharCode("ORto");
    return creator;
}

} // namespace

ConduitUtilities *ConduitUtilities::sharedConduitUtilities()
{
    if (!gSharedUtilities)
        gSharedUtilities = new ConduitUtilities;
    return gSharedUtilities;
}

// Pointers handed out earlier are invalid after this. Repeating the call is harmless, and the next
// sharedConduitUtilities call makes a new object.
void ConduitUtilities::destroySharedConduitUtilities()
{
    delete gSharedUtilities;
    gSharedUtilities = nullptr;
}

bool ConduitUtilities::isValidConduitBundle(const QString &bundlePath)
{
    if (bundlePath.isEmpty())
        return false;
    const auto bundle = Kx::Bundle::open(bundlePath);
    if (!bundle) {
        // Only a malformed bundle is logged; other failures to open it are silent, since
        // walkFolder tries every directory it meets.
        if (bundle.code() == Kx::BundleInfoMalformed)
            kxFrameworkLog(QStringLiteral("conduit %1 skipped: %2").arg(bundlePath, bundle.message()));
        return false;
    }
    // Any one of the three is enough, so a bundle of another type passes as long as it names an
    // executable.
    return bundle->infoValue(QStringLiteral("CFBundlePackageType")).toString() == QLatin1String(kConduitPackageType)
        || bundle->infoValue(QStringLiteral("CFBundleSignature")).toString() == QLatin1String(kConduitBundleSignature)
        || !bundle->infoValue(QStringLiteral("CFBundleExecutable")).toString().isEmpty();
}

// Appends to the list without clearing it, so in LoadNow mode entries already there take part in
// the duplicate checks and the sort.
void ConduitUtilities::populateConduitsList(KxConduitList &list, KxConduitAccessor::LoadMode mode) const
{
    const bool loaded = mode == KxConduitAccessor::LoadMode::LoadNow;
    const QString global = KxPathLocator::sharedPathLocator()->conduitsFolderPath();
    // Without the global folder nothing is added at all, not even from the user's folder.
    if (global.isEmpty() || !QFileInfo(global).isDir())
        return;
    list.append(walkFolder(global, FolderKind::Global, mode));

    const QString user = KxPathLocator::sharedPathLocator()->conduitsFolderPathForUser();
    if (!user.isEmpty() && QFileInfo(user).isDir()) {
        for (auto &accessor : walkFolder(user, FolderKind::User, mode)) {
            if (loaded) {
                // A user conduit displaces the first listed one with its name or creator, which
                // may also be a user conduit added earlier in this loop.
                const auto replaced = std::find_if(list.begin(), list.end(), [&](const auto &listed) {
                    return sameNameOrCreator(*accessor, *listed);
                });
                if (replaced != list.end())
                    list.erase(replaced);
            }
            list.append(std::move(accessor));
        }
    }

    const QStringList languages = Kx::preferredLanguages();
    const QString first = languages.isEmpty() ? QStringLiteral("en") : languages.first();
    // Only the part before the first hyphen counts, so "ja-JP" qualifies as well as "ja".
    if (first.section(QLatin1Char('-'), 0, 0).compare(QLatin1String("ja"), Qt::CaseInsensitive) == 0) {
        const QString localized =
            QFileInfo(global).absolutePath() + QLatin1Char('/') + kxFrameworkString("Conduits");
        // When the translated name is the same as the global folder's, that folder would otherwise
        // be walked twice.
        if (QDir::cleanPath(localized) != QDir::cleanPath(global)) {
            // Listing can therefore create the folder. Failure needs no handling here, because the
            // isDir test below then skips it.
            if (!QFileInfo::exists(localized))
                QDir().mkpath(localized);
            if (QFileInfo(localized).isDir()) {
                for (auto &accessor : walkFolder(localized, FolderKind::LocalizedGlobal, mode)) {
                    // The opposite of the user folder's rule: here the conduit already listed
                    // stays and the newcomer is dropped.
                    const bool duplicate = loaded && std::any_of(list.begin(), list.end(), [&](const auto &listed) {
                        return sameNameOrCreator(*accessor, *listed);
                    });
                    if (!duplicate)
                        list.append(std::move(accessor));
                }
            }
        }
    }

    if (loaded) {
        // The sort is stable, so names that differ only in case keep the order in which the
        // folders were read.
        std::stable_sort(list.begin(), list.end(),
                         [](const auto &a, const auto &b) { return CompareConduits(*a, *b, nullptr) < 0; });
    }
}

// Returns no group or exactly one, headed by the first conduit in list order found to conflict.
// For a clash of names or creators the database name stays null; for a shared database it is set.
QList<KxConduitList> ConduitUtilities::conduitConflict(const KxConduitList &list, QString *outDatabaseName) const
{
    if (outDatabaseName)
        *outDatabaseName = QString();
    // This return comes before the unloading, so accessors stay as they are when conflicts are
    // allowed.
    if (conflictsAllowed())
        return {};
    for (const auto &accessor : list)
        accessor->unload();

    // Indexes are 16-bit in the stored lists; longer lists are cut there.
    const qsizetype count = std::min<qsizetype>(list.size(), 65535);
    for (qsizetype a = 0; a < count; ++a) {
        KxConduitAccessor &first = *list[a];
        KxConduitList group;
        // The conduit under test goes in ahead of its first partner, so a group that is not empty
        // has at least two entries.
        auto join = [&](const std::shared_ptr<KxConduitAccessor> &other) {
            if (group.isEmpty())
                group.append(list[a]);
            group.append(other);
        };
        for (qsizetype b = 0; b < count; ++b) {
            if (b != a && sameNameOrCreator(first, *list[b]))
                join(list[b]);
        }
        if (!group.isEmpty())
            return {group};

        const QStringList namesA = handheldNames(first);
        for (const QString &name : namesA) {
            if (name.isEmpty() || name == QLatin1String(kWildcardDatabase))
                continue;
            for (qsizetype b = 0; b < count; ++b) {
                if (b == a)
                    continue;
                const QStringList namesB = handheldNames(*list[b]);
                // Database names match regardless of case: "MemoDB" meets "memodb".
                const auto match = std::find_if(namesB.begin(), namesB.end(), [&](const QString &other) {
                    return other != QLatin1String(kWildcardDatabase) && other.compare(name, Qt::CaseInsensitive) == 0;
                });
                if (match == namesB.end())
                    continue;
                if (outDatabaseName)
                    *outDatabaseName = name;
                const QStringList desktopA = desktopNames(first);
                const QStringList desktopB = desktopNames(*list[b]);
                // The marker excuses the pair whichever of the two lists it:
                // asked only of the first, the same pair would conflict again
                // when the other one's turn comes.
                const bool marked = namesA.contains(QLatin1String(kExceptionMarker))
                    || namesB.contains(QLatin1String(kExceptionMarker));
                // Sharing is excused only when both desktop lists have the same non-zero size,
                // their first names differ and the marker is present. With the marker, {"Work"}
                // and {"Home"} pass, while {"Work"} and {"Work", "Home"} conflict because the
                // sizes are 1 and 2.
                const bool excused = !desktopA.isEmpty() && desktopA.size() == desktopB.size()
                    && desktopA.first() != desktopB.first() && marked;
                if (excused) {
                    if (outDatabaseName)
                        *outDatabaseName = QString();
                    continue;
                }
                join(list[b]);
            }
        }
        if (!group.isEmpty())
            return {group};
    }
    return {};
}

// Changes the caller's list: every member of a conflicting group is removed and none is preferred.
// Without a conflict the text is empty and no conduit is removed.
QString ConduitUtilities::generateConflictTextAndTrimConduits(KxConduitList &list) const
{
    QString text;
    // Each pass removes the reported group, so the list shrinks until conduitConflict finds
    // nothing.
    for (;;) {
        QString databaseName;
        const QList<KxConduitList> groups = conduitConflict(list, &databaseName);
        if (groups.isEmpty())
            break;
        QVariantList applications;
        const QString table = Kx::Bundle::mainBundle().pathForResource(QLatin1String(kConflictTableName),
                                                                       QStringLiteral("plist"));
        if (!table.isEmpty()) {
            // If the table cannot be read, applications stays empty and the lines below show
            // conduit names alone.
            if (auto read = Kx::readPropertyListFile(table))
                applications = read->toMap().value(QStringLiteral("ConduitApplications")).toList();
            else
                kxFrameworkLog(QStringLiteral("ConduitConflict.plist unreadable: %1").arg(read.message()));
        }
        text += kxFrameworkString(kConflictMessage) + QLatin1String(kSupportArticle) + QLatin1Char('\n');
        const KxConduitList &group = groups.first();
        for (const auto &accessor : group) {
            const uint32_t creator = conflictCreator(*accessor);
            QString line = accessor->name() + QLatin1Char('\n');
            for (const QVariant &item : applications) {
                const QVariantMap entry = item.toMap();
                const uint32_t code = packCreator(entry.value(QStringLiteral("CreatorID")).toString());
                if (code == 0 || code != creator)
                    continue;
                const QString database = entry.value(QStringLiteral("Database Name")).toString();
                // An entry without a database name fits any conflict. One with a name fits only a
                // conflict over that database, so it never fits a clash of names or creators,
                // where databaseName is null.
                if (!database.isEmpty() && database.compare(databaseName, Qt::CaseInsensitive) != 0)
                    continue;
                const QString application = entry.value(QStringLiteral("ApplicationName")).toString();
                if (!application.isEmpty())
                    line = application + QStringLiteral(" (") + accessor->name() + QStringLiteral(")\n");
                // The first fitting entry ends the search, even if it has no application name and
                // the plain conduit name stays.
                break;
            }
            text += line;
        }
        text += QLatin1Char('\n');
        for (const auto &accessor : group) {
            // Removal goes by path, so other listed accessors with the same path leave too. The
            // group shares ownership of its accessors, which keeps them alive while the list drops
            // them.
            const QString path = accessor->conduitPath();
            list.removeIf([&](const auto &listed) { return listed->conduitPath() == path; });
        }
    }
    return text;
}

int CompareConduits(KxConduitAccessor &first, KxConduitAccessor &second, void *)
{
    const QString a = first.name();
    const QString b = second.name();
    if (a.isNull() || b.isNull())
        return 0;
    return a.compare(b, Qt::CaseInsensitive);
}

// Higher priority sorts first: 3 against 1 gives 1 - 3 = -2, placing the first conduit ahead. The
// widest difference, 65535, fits in an int.
int CompareConduitsByPriority(KxConduitAccessor &first, KxConduitAccessor &second, void *)
{
    const auto a = first.info();
    const auto b = second.info();
    if (!a || !b)
        return 0;
    return int(b->priority()) - int(a->priority());
}
