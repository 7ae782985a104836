// The two-way pairs: both sides collected, each entry given an action by
// what the last sync of the pair left on both sides, then copies and
// deletions, and the new last-sync lists.
//
// A deletion needs proof that the entry is gone: both folders read
// completely, the same card as last time, and a folder goes only with
// everything below it. When both sides changed a file since the last sync,
// the losing version is kept beside the winner.

#include "FolderSyncConduit.h"
#include "FolderSyncPaths.h"

#include "FileAttributes.h"
#include "Format.h"
#include "KxDateExtensions.h"
#include "KxEncodingUtilities.h"
#include "KxFileManagerExtensions.h"
#include "VFSManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <functional>
#include <numeric>

using namespace FolderSyncPaths;

namespace {

// Values of Entry::action. An entry still at -1 has not been decided on, which is how pass 2
// recognizes card entries that the Mac did not match.
constexpr int kNothing = 0;
constexpr int kToCard = 1;
constexpr int kToDesktop = 2;
constexpr int kDeleteOnDesktop = 3;
constexpr int kDeleteOnCard = 4;

// 0 gives an invalid date, and pass 1 leaves a matched file alone when either date is invalid.
QDateTime cardDate(uint32_t macDate)
{
    return macDate ? KxDateExtensions::dateWithMacDate(macDate) : QDateTime();
}

bool isLater(const QDateTime &date, const QDateTime &other)
{
    return KxDateExtensions::compareDateWithSlop(date, other) == KxDateExtensions::Order::Descending;
}

// Old lists are held as pathKey values, the same form the passes use for their lookups; raw paths
// would miss entries spelled differently.
QSet<QString> keysOf(const QStringList &paths)
{
    QSet<QString> keys;
    for (const QString &path : paths)
        keys.insert(pathKey(path));
    return keys;
}

} // namespace

// Puts the stamp before the extension: "report.txt" becomes "report (conflict yyyy-MM-dd
// HH.mm).txt" with the local time filled in. A dot at the start or the end does not begin an
// extension, so ".profile" and "notes." get the stamp at their end, and "a.tar.gz" is split before
// ".gz".
QString FolderSyncConduit::conflictName(const QString &name, const QDateTime &date)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString base = hasExtension ? name.left(dot) : name;
    const QString stamp = date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH.mm"));
    QString result = base + QStringLiteral(" (conflict ") + stamp + QLatin1Char(')');
    if (hasExtension)
        result += name.mid(dot);
    return result;
}

// Walks the Mac folder and appends one entry per file or folder, with its path relative to the
// root. A folder is appended before its contents, and pass 3 relies on that to create card folders
// before the files in them.
void FolderSyncConduit::collectDesktopFolderInformation(const QString &desktopPath, QList<Entry> &entries)
{
    std::function<void(const QString &, const QString &)> walk = [&](const QString &folder, const QString &relative) {
        for (const QFileInfo &info : QDir(folder).entryInfoList(
                 QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
            const QString name = info.fileName();
            const QString rel = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
            std::optional<QVariantMap> attributes;
            bool directory = false;
            // Links are caught here before the isDir() branch, because isDir() is also true for a
            // link to a folder. Dates then come from the link's target, while the entry keeps the
            // link's own name.
            if (info.isSymLink() || (info.isFile() && !info.isDir())) {
                const QString resolved = KxFileManagerExtensions::absolutePathForPath(info.filePath());
                if (resolved.isEmpty())
                    continue;
                attributes = Kx::fileAttributes(resolved, Kx::LinkHandling::NoFollow);
                // A link to a folder is not followed.
                if (attributes && attributes->value(Kx::NSFileType).toString() == Kx::NSFileTypeDirectory)
                    continue;
                if (name.startsWith(QLatin1Char('.')))
                    continue;
            } else if (info.isDir()) {
                if (name.startsWith(QLatin1Char('.')))
                    continue;
                directory = true;
                attributes = Kx::fileAttributes(info.filePath(), Kx::LinkHandling::NoFollow);
            } else {
                continue;
            }
            Entry entry;
            entry.path = rel;
            entry.directory = directory;
            // An entry without attributes is still listed, only without dates. Leaving it out
            // would make the file look deleted on the Mac, and the card copy would go.
            if (attributes) {
                entry.modDate = attributes->value(Kx::NSFileModificationDate).toDateTime();
                if (entry.modDate.isValid())
                    entry.createDate = attributes->value(Kx::NSFileCreationDate).toDateTime();
            }
            entries << entry;
            if (directory)
                walk(info.filePath(), rel);
        }
    };
    walk(desktopPath, QString());
}

// Lists the card folder and opens each entry to read its type and dates. The result is false as
// soon as something could not be listed, opened or typed, and the caller then drops its deletions.
bool FolderSyncConduit::collectHandheldInformation(uint16_t volume, const QString &handheldPath,
                                                   QList<Entry> &entries)
{
    Listing listing;
    getPathnamesForVolume(volume, handheldPath, true, listing);
    bool complete = listing.complete;
    QStringList paths = listing.paths;
    // Paths become relative to the pair's folder, so they can be matched with the Mac side. For
    // the card's root there is no leading part to take off.
    if (handheldPath != QLatin1String("/")) {
        for (QString &path : paths)
            path = removeFirstPathComponent(path, handheldPath);
    }
    std::sort(paths.begin(), paths.end(), CompareHandheldPaths);
    const KxEncodingUtilities *encoding = KxEncodingUtilities::sharedUtilities();
    for (const QString &path : std::as_const(paths)) {
        if (path.isEmpty() || lastComponent(path).startsWith(QLatin1Char('.')))
            continue;
        uint32_t file = 0;
        cardCall();
        if (mVFSMgr->fileOpen(volume, encoding->convertToCString(joinCardPath(handheldPath, path)).constData(),
                              kReadMode, &file) != 0) {
            // Listed but unreadable: it is there, so nothing may act as if
            // it were gone.
            complete = false;
            continue;
        }
        uint32_t attributes = 0;
        uint32_t modified = 0;
        uint32_t created = 0;
        cardCall();
        // The entry would pass for a file here, since attributes stays 0. Marking the listing
        // incomplete keeps that guess from leading to a deletion.
        if (mVFSMgr->fileGetAttributes(file, &attributes) != 0)
            complete = false;
        cardCall();
        // An unreadable date does not make the listing incomplete: the entry is known to exist,
        // and without a date it is simply not compared.
        if (mVFSMgr->fileGetDate(file, kModifiedDate, &modified) != 0)
            modified = 0;
        cardCall();
        if (mVFSMgr->fileGetDate(file, kCreatedDate, &created) != 0)
            created = 0;
        cardCall();
        mVFSMgr->fileClose(file);
        Entry entry;
        entry.path = path;
        entry.directory = attributes & kDirectoryAttribute;
        entry.modDate = cardDate(modified);
        entry.createDate = cardDate(created);
        entries << entry;
    }
    return complete;
}

// Copies the Mac version to a new name in the same folder before the card's version replaces it.
// The caller must skip the replacement when this returns false. The copy is on no list yet, so the
// next sync sees it as a new Mac file and sends it to the card.
bool FolderSyncConduit::saveDesktopConflict(const QString &macPath, const QDateTime &date, const QString &cardPath)
{
    const QString resolved = KxFileManagerExtensions::absolutePathForPath(macPath);
    const QFileInfo info(macPath);
    // The stamp goes down to the minute, so a second conflict within that minute would produce the
    // same name; the unique path keeps the first copy from being overwritten.
    const QString target = KxFileManagerExtensions::uniqueFilePath(
        info.dir().filePath(conflictName(info.fileName(), date)));
    const bool saved = KxFileManagerExtensions::copyFile(resolved, target, nullptr, nullptr) == 0;
    if (saved && date.isValid())
        (void)Kx::setFileModificationDate(target, date);
    if (saved)
        log(Kx::format(localized("   \"%@\" was changed on the Mac and on the card (\"%@\"); the Mac version is kept "
                                 "as \"%@\""),
                       macPath, cardPath, target),
            22);
    else
        log(Kx::format(localized("   \"%@\" was changed on the Mac and on the card (\"%@\") and could not be kept; "
                                 "it was not replaced"),
                       macPath, cardPath),
            22);
    return saved;
}

// The card's version is renamed, not copied. This frees cardPath for the Mac version that putFile
// writes next, and a later sync brings the renamed file to the Mac as a new one. On failure the
// file still has its old name and must not be overwritten.
bool FolderSyncConduit::saveHandheldConflict(uint16_t volume, const QString &label, const QString &cardPath,
                                             const QDateTime &date, const QString &macPath)
{
    const KxEncodingUtilities *encoding = KxEncodingUtilities::sharedUtilities();
    // A bare file name, as the rename stays within the same folder.
    const QString newName = conflictName(lastComponent(cardPath), date);
    cardCall();
    const uint32_t answer = mVFSMgr->fileRename(volume, encoding->convertToCString(cardPath).constData(),
                                                encoding->convertToCString(newName).constData());
    if (answer == 0)
        log(Kx::format(localized("   \"%@\" was changed on %@ and on the Mac (\"%@\"); the card's version is kept "
                                 "as \"%@\""),
                       cardPath, label, macPath, joinCardPath(parentPath(cardPath), newName)),
            22);
    else
        log(Kx::format(localized("   \"%@\" was changed on %@ and on the Mac (\"%@\") and could not be kept "
                                 "(0x%x); it was not replaced"),
                       cardPath, label, macPath, answer),
            22);
    return answer == 0;
}

// Gives each entry on both sides an action, and links the two halves of a path by their positions
// in mac and card through counterpart. Those positions must stay valid, so entries are appended
// but not removed or reordered. Failures of single files are logged; only a card folder that
// cannot be created returns an error.
int32_t FolderSyncConduit::doTwoWaySync(uint16_t volume, const QString &label, const QString &desktopPath,
                                        const QString &handheldPath)
{
    QVariantMap &pair = mCurrentPairDictionary;
    const QString lastCard = pair.value(QStringLiteral("Last Card Name")).toString();
    // The old lists describe one card. With another card, or on a first sync, they stay empty, so
    // pass 1 and pass 2 can find nothing deleted and missing entries are copied instead.
    const bool sameCard = !lastCard.isEmpty() && lastCard.compare(label, Qt::CaseInsensitive) == 0;
    QSet<QString> oldDesktop;
    QSet<QString> oldHandheld;
    QDateTime lastSync;
    if (sameCard) {
        oldDesktop = keysOf(pair.value(QStringLiteral("Desktop Paths")).toStringList());
        oldHandheld = keysOf(pair.value(QStringLiteral("Handheld Paths")).toStringList());
        lastSync = pair.value(QStringLiteral("Last Sync Date")).toDateTime();
    }
    // Taken before either side is read. A file changed while the sync runs is then later than the
    // stored date and counts as changed next time.
    const QDateTime syncStart = QDateTime::currentDateTimeUtc();

    if (const int32_t created = createDevicePath(volume, handheldPath, label))
        return created;
    const QFileInfo desktop(desktopPath);
    const bool desktopThere = desktop.isDir() && !desktop.isSymLink();
    // desktopThere stays false for a folder made here. The run then counts as incomplete: card
    // files are copied down, but the empty new folder is not taken as proof that the user deleted
    // them.
    if (!desktopThere && !(desktop.exists() || desktop.isSymLink()))
        QDir().mkpath(desktopPath);

    QList<Entry> mac;
    QList<Entry> card;
    if (desktopThere)
        collectDesktopFolderInformation(desktopPath, mac);
    const bool cardComplete = collectHandheldInformation(volume, handheldPath, card);
    bool complete = desktopThere && cardComplete && !cancelled();
    // Counted before the passes append their placeholders, so pass 1 and the index cover just the
    // entries that were really found.
    const qsizetype desktopCount = mac.size();
    const qsizetype handheldCount = card.size();

    QHash<QString, int> cardIndex;
    // If two card entries share a key, the first is the one matched.
    for (int j = 0; j < handheldCount; ++j) {
        if (!cardIndex.contains(pathKey(card[j].path)))
            cardIndex.insert(pathKey(card[j].path), j);
    }

    // Pass 1: every Mac entry against the card.
    for (int i = 0; i < desktopCount; ++i) {
        // A reference into mac. It stays valid because this pass appends to card alone; pass 2
        // does the reverse.
        Entry &x = mac[i];
        const auto found = cardIndex.constFind(pathKey(x.path));
        if (found == cardIndex.cend()) {
            // The path was on the card after the last sync and is gone now, so it was deleted
            // there. If it was not in that list it is new on the Mac and goes to the card.
            if (oldHandheld.contains(pathKey(x.path))) {
                x.action = kDeleteOnDesktop;
            } else {
                x.action = kToCard;
                // A placeholder for what pass 3 will create. It puts the path into the new
                // "Handheld Paths" list, and its action keeps pass 2 from treating it as a card
                // entry the Mac lacks.
                Entry added;
                // Below the card's root folder the card side keeps absolute paths.
                added.path = handheldPath == QLatin1String("/") ? QLatin1Char('/') + x.path : x.path;
                added.directory = x.directory;
                added.action = kToCard;
                added.counterpart = i;
                card << added;
                x.counterpart = int(card.size() - 1);
            }
            continue;
        }
        Entry &j = card[*found];
        x.matched = j.matched = true;
        x.counterpart = *found;
        j.counterpart = i;
        // A file and a folder of the same name cannot replace each other, so both stay and the
        // user is told.
        if (x.directory != j.directory) {
            x.action = j.action = kNothing;
            const QString macPath = joinDesktopPath(desktopPath, x.path);
            const QString cardPath = joinCardPath(handheldPath, j.path);
            log(Kx::format(localized("   \"%@\" is a folder while \"%@\" is a file. Correct this."),
                           x.directory ? macPath : cardPath, x.directory ? cardPath : macPath),
                22);
        } else if (x.directory || !x.modDate.isValid() || !j.modDate.isValid()) {
            x.action = j.action = kNothing;
        } else {
            // The later file wins. With the card at 12:00 and the Mac at 10:00 the card's version
            // goes to the Mac. If the last sync was at 11:00, only the card changed; if it was at
            // 09:00, both did, and the pair is marked as a conflict.
            const auto order = KxDateExtensions::compareDateWithSlop(j.modDate, x.modDate);
            x.action = j.action = order == KxDateExtensions::Order::Descending  ? kToDesktop
                                  : order == KxDateExtensions::Order::Ascending ? kToCard
                                                                                 : kNothing;
            if (x.action != kNothing && lastSync.isValid() && isLater(x.modDate, lastSync) &&
                isLater(j.modDate, lastSync))
                x.conflict = j.conflict = true;
        }
    }

    // Pass 2: card entries the Mac does not have.
    for (int j = 0; j < card.size(); ++j) {
        Entry &y = card[j];
        if (y.action != -1)
            continue;
        // The mirror of pass 1: known on the Mac at the last sync and missing now means deleted
        // there, otherwise the entry is new on the card.
        if (oldDesktop.contains(pathKey(y.path))) {
            y.action = kDeleteOnCard;
        } else {
            y.action = kToDesktop;
            Entry added;
            // Mac entries are relative to the root, so a leading slash is taken off.
            added.path = y.path.startsWith(QLatin1Char('/')) ? y.path.mid(1) : y.path;
            added.directory = y.directory;
            added.action = kToDesktop;
            added.counterpart = j;
            mac << added;
            y.counterpart = int(mac.size() - 1);
        }
    }

    // A folder goes only together with everything below it.
    const auto keepFolders = [&](QList<Entry> &list, int action, const QString &root, bool onCard) {
        // The prefix test reaches any depth, so a kept "docs/old/a.txt" spares both "docs/old" and
        // "docs", in whatever order the folders are visited. The slash at the end keeps "doc" from
        // matching "docs/a.txt".
        for (Entry &folder : list) {
            if (folder.action != action || !folder.directory)
                continue;
            const QString prefix = pathKey(folder.path) + QLatin1Char('/');
            const bool mixed = std::any_of(list.cbegin(), list.cend(), [&](const Entry &other) {
                return other.action != action && pathKey(other.path).startsWith(prefix);
            });
            if (mixed) {
                folder.action = kNothing;
                log(Kx::format(localized("   \"%@\" was not removed: it holds entries that are still in use."),
                               onCard ? joinCardPath(root, folder.path) : joinDesktopPath(root, folder.path)),
                    22);
            }
        }
    };
    keepFolders(mac, kDeleteOnDesktop, desktopPath, false);
    keepFolders(card, kDeleteOnCard, handheldPath, true);

    if (!complete) {
        // Notes whether a deletion was really withheld, so a cancelled run with nothing to delete
        // does not log a message about unreadable folders.
        bool held = false;
        for (QList<Entry> *list : {&mac, &card}) {
            for (Entry &entry : *list) {
                if (entry.action == kDeleteOnDesktop || entry.action == kDeleteOnCard) {
                    entry.action = kNothing;
                    held = true;
                }
            }
        }
        if (held || !desktopThere || !cardComplete)
            log(Kx::format(localized("   \"%@\" or \"%@\" on %@ could not be read completely; nothing was removed."),
                           desktopPath, handheldPath, label),
                22);
    }

    // Pass 3: to the card, in collection order; Mac deletions deepest first.
    bool keepBookkeeping = false;
    // Deletions are gathered as positions and carried out after the copies, because they need a
    // different order from the collection order used here.
    QList<int> desktopDeletions;
    for (int i = 0; i < mac.size(); ++i) {
        Entry &x = mac[i];
        if (lastComponent(x.path).startsWith(QLatin1Char('.')))
            continue;
        if (x.action == kDeleteOnDesktop) {
            desktopDeletions << i;
            continue;
        }
        if (x.action != kToCard)
            continue;
        const QString cardPath = joinCardPath(handheldPath, x.path);
        if (x.directory) {
            // The folder is not on the card, so it must not enter "Handheld Paths". Otherwise the
            // next sync would take its absence for a deletion and remove the Mac folder.
            if (createDevicePath(volume, cardPath, label) != 0 && x.counterpart >= 0)
                card[x.counterpart].recorded = false;
            continue;
        }
        // After an incomplete listing, an unmatched Mac file may still exist on the card. Opening
        // the path settles it before anything is written.
        if (!cardComplete && !x.matched) {
            bool opened = false;
            cardAttributes(volume, cardPath, &opened);
            if (opened)
                continue; // there after all: not overwritten unseen
        }
        const QString macPath = joinDesktopPath(desktopPath, x.path);
        if (x.conflict && x.counterpart >= 0 &&
            !saveHandheldConflict(volume, label, cardPath, card[x.counterpart].modDate, macPath)) {
            // The conflict is unsolved. Keeping the old lists and date lets the next sync
            // recognize it as a conflict again instead of letting one version win.
            keepBookkeeping = true;
            continue;
        }
        // A folder kept on the Mac may be missing on the card.
        createDevicePath(volume, parentPath(cardPath), QString());
        // The result is not needed here: on failure putFile protects the Mac path, and the
        // protection check before Mac deletions then spares the file in later syncs.
        putFile(volume, label, macPath, KxFileManagerExtensions::absolutePathForPath(macPath), cardPath,
                x.createDate, x.modDate);
    }
    std::sort(desktopDeletions.begin(), desktopDeletions.end(),
              [&](int a, int b) { return CompareHandheldPaths(mac[a].path, mac[b].path); });
    for (const int i : std::as_const(desktopDeletions)) {
        const QString macPath = joinDesktopPath(desktopPath, mac[i].path);
        if (!isProtected(macPath))
            removeDesktopPath(macPath, false);
    }

    // Pass 4: to the Mac, folders before their contents.
    QList<int> order(card.size());
    // Positions are sorted instead of the entries, since counterpart refers to places in the list.
    // A folder's path is a prefix of the paths below it and so sorts ahead of them, which mkdir()
    // needs because it creates one level at a time.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return QString::compare(card[a].path, card[b].path, Qt::CaseInsensitive) < 0;
    });
    for (const int j : std::as_const(order)) {
        Entry &y = card[j];
        if (y.action != kToDesktop)
            continue;
        const QString macPath = joinDesktopPath(desktopPath, y.path);
        bool inPlace = false;
        if (y.directory) {
            const QFileInfo info(macPath);
            inPlace = (info.isDir() && !info.isSymLink()) || QDir().mkdir(macPath);
        } else {
            const QString cardPath = joinCardPath(handheldPath, y.path);
            // The Mac version has to be saved before syncFileFromCard writes over it; if that
            // fails, the Mac file is left as it is.
            if (y.conflict && y.counterpart >= 0 &&
                !saveDesktopConflict(macPath, mac[y.counterpart].modDate, cardPath)) {
                keepBookkeeping = true;
                continue;
            }
            inPlace = syncFileFromCard(volume, label, cardPath, macPath, true);
        }
        // The Mac did not get the entry. If it were listed in "Desktop Paths", the next sync would
        // see it missing there and delete it from the card.
        if (!inPlace && y.counterpart >= 0)
            mac[y.counterpart].recorded = false;
    }

    // Pass 5: card deletions, contents before their folders.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return CompareHandheldPaths(card[a].path, card[b].path); });
    // Runs after the copies in both directions, and order has just been sorted again for this
    // purpose.
    for (const int j : std::as_const(order)) {
        if (card[j].action == kDeleteOnCard)
            deleteCardPath(volume, label, joinCardPath(handheldPath, card[j].path));
    }

    // What both sides hold now, unless something above could not be
    // settled: then the old lists stay, so the next sync decides again.
    if (complete && !keepBookkeeping && !cancelled()) {
        // Builds the list the next sync compares with. Entries marked for deletion and those that
        // failed to arrive are left out, while entries with nothing to do stay in, as both sides
        // still hold them.
        const auto paths = [](const QList<Entry> &list) {
            QStringList kept;
            for (const Entry &entry : list) {
                if (entry.action == kDeleteOnDesktop || entry.action == kDeleteOnCard || !entry.recorded ||
                    entry.path.isEmpty())
                    continue;
                kept << entry.path;
            }
            return kept;
        };
        pair.insert(QStringLiteral("Desktop Paths"), paths(mac));
        pair.insert(QStringLiteral("Handheld Paths"), paths(card));
        pair.insert(QStringLiteral("Last Card Name"), label);
        pair.insert(QStringLiteral("Last Sync Date"), syncStart);
    }
    // Also done when the lists were not renewed; the pair then goes back with its old ones.
    if (mCurrentArrayIndex >= 0 && mCurrentArrayIndex < mFolderPairsArray.size())
        mFolderPairsArray[mCurrentArrayIndex] = pair;
    return 0;
}
