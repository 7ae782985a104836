/*
 * Erases the application's records from the sync service, or merges duplicate categories there, by
 * acting for a while as the sync source of a borrowed SyncIt. Both jobs sync once to pull the
 * truth, read a snapshot of it, fill the change and delete lists, and sync again to push them.
 * mPhase steers the callbacks made during a session: the lists are handed out only in a pushing
 * phase, and the answers are empty otherwise. The lists must therefore be complete before the
 * phase is set.
 */
#include "ScribletSyncUtils.h"

#include "SyncIt.h"

#include <ISyncConstants.h>
#include <ISyncManager.h>
#include <__LogDebug.h>
#include <gSharedLogDebug.h>

#include <QSet>

using namespace std::chrono_literals;

namespace {

const QString kCategoryEntity = QStringLiteral("com.kestrix.scriblet.Category");
const QString kNoteEntity = QStringLiteral("com.kestrix.scriblet.Note");
const QString kUnfiledUUID = QStringLiteral("category://Unfiled");
// Applies to each sync by itself: a pull and a push may take 300 s each, 600 s together.
constexpr auto kSessionLimit = 300s;

void debug(const QString &text)
{
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    if (gSharedLogDebug != 0)
        qDebug("%s", qUtf8Printable(text));
}

} // namespace

const QString ScribletSyncUtils::kClientIdentifier = QStringLiteral("com.kestrix.Scriblet-utils");

ScribletSyncUtils::ScribletSyncUtils(QString schemaBundlePath, QString clientDescriptionPath)
    : mSchemaBundlePath(std::move(schemaBundlePath)), mClientDescriptionPath(std::move(clientDescriptionPath))
{
}

ScribletSyncUtils::~ScribletSyncUtils() = default;

QStringList ScribletSyncUtils::entityNames()
{
    return {kCategoryEntity, kNoteEntity};
}

std::optional<QVariantMap> ScribletSyncUtils::changedRecordsForEntityName(const QString &entityName)
{
    // Outside this phase the answer is an empty map, not an empty optional.
    if (mPhase == PushingCategoryFixes && entityName == kCategoryEntity)
        return mCategoriesToChange;
    return QVariantMap();
}

std::optional<QStringList> ScribletSyncUtils::deletedRecordsForEntityName(const QString &entityName)
{
    if (mPhase == PushingDeletions && entityName == kNoteEntity)
        return mNotesToDelete;
    // Categories are deleted in both pushing phases but notes only in PushingDeletions, so merging
    // duplicate categories deletes no notes.
    if ((mPhase == PushingCategoryFixes || mPhase == PushingDeletions) && entityName == kCategoryEntity)
        return mCategoriesToDelete;
    return QStringList();
}

bool ScribletSyncUtils::addObjectFromChange(const ISyncChange &change, const QString &, ISyncSession &,
                                            std::optional<QVariantMap> &, QString &)
{
    if (mPhase == PullingTheTruth)
        debug(QStringLiteral("Received new object '%1'.").arg(change.recordIdentifier));
    // Incoming records are accepted but not kept; the snapshot taken after the pull supplies the
    // data.
    return true;
}

bool ScribletSyncUtils::modifyObjectFromChange(const ISyncChange &change, const QString &, ISyncSession &,
                                               std::optional<QVariantMap> &, QString &)
{
    if (mPhase == PullingTheTruth)
        debug(QStringLiteral("Received modified object '%1'.").arg(change.recordIdentifier));
    return true;
}

bool ScribletSyncUtils::deleteObjectForRecordIdentifier(const QString &identifier)
{
    if (mPhase == PushingCategoryFixes)
        debug(QStringLiteral("Received delete message for object '%1'.").arg(identifier));
    return true;
}

void ScribletSyncUtils::releaseLists()
{
    mCategoriesToChange.clear();
    mCategoriesToDelete.clear();
    mNotesToDelete.clear();
}

// Runs erase() or fix() with this object as the sync source. The source, phase and lists are put
// back after a normal return and after a std::exception, so the caller gets its SyncIt back with
// its own source.
bool ScribletSyncUtils::borrow(SyncIt &syncIt, bool (ScribletSyncUtils::*repair)(SyncIt &))
{
    // Checked before the source is exchanged, so a missing or disabled manager leaves syncIt
    // untouched.
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager || !manager->isEnabled())
        return false;
    SyncingSource *kept = syncIt.syncSource();
    syncIt.setSyncSource(this);
    bool result = false;
    try {
        result = (this->*repair)(syncIt);
    } catch (const std::exception &) {
        debug(QStringLiteral("We caught an exception while trying to fix the categories in sync services."));
        result = false;
    }
    mPhase = Idle;
    releaseLists();
    syncIt.setSyncSource(kept);
    return result;
}

bool ScribletSyncUtils::eraseSyncScribletData(SyncIt &syncIt)
{
    return borrow(syncIt, &ScribletSyncUtils::erase);
}

bool ScribletSyncUtils::fixUnfiledCategoryInSyncServices(SyncIt &syncIt)
{
    return borrow(syncIt, &ScribletSyncUtils::fix);
}

bool ScribletSyncUtils::erase(SyncIt &syncIt)
{
    if (syncIt.isRegistered())
        syncIt.unregisterClient();
    syncIt.setPreferredSyncMode(SyncIt::RefreshSync);
    mPhase = PullingTheTruth;
    syncIt.syncItWithTimeout(deadlineAfter(kSessionLimit));
    mPhase = Idle;

    const std::optional<ISyncRecordSnapshot> snapshot = syncIt.snapshotOfRecordsInTruth();
    if (snapshot) {
        // The keys of the matching records are their identifiers, which is all a deletion needs.
        mCategoriesToDelete =
            snapshot->recordsWithMatchingAttributes({{QString(ISyncRecordEntityNameKey), kCategoryEntity}}).keys();
        mNotesToDelete =
            snapshot->recordsWithMatchingAttributes({{QString(ISyncRecordEntityNameKey), kNoteEntity}}).keys();
    }
    // False also means that there was nothing to delete or no snapshot, so it does not by itself
    // signal a failed push.
    if (mCategoriesToDelete.isEmpty() && mNotesToDelete.isEmpty())
        return false;
    mPhase = PushingDeletions;
    try {
        return syncIt.syncItWithTimeout(deadlineAfter(kSessionLimit));
    } catch (const std::exception &) {
        return false;
    }
}

bool ScribletSyncUtils::fix(SyncIt &syncIt)
{
    syncIt.setPreferredSyncMode(SyncIt::RefreshSync);
    mPhase = PullingTheTruth;
    // Duplicates are judged from the truth, so without a completed pull there is nothing reliable
    // to compare.
    if (!syncIt.syncItWithTimeout(deadlineAfter(kSessionLimit))) {
        debug(QStringLiteral("*** Failed to pull changes."));
        syncIt.unregisterClient();
        return false;
    }
    mPhase = Idle;

    const std::optional<ISyncRecordSnapshot> snapshot = syncIt.snapshotOfRecordsInTruthWithEntityNames({kCategoryEntity});
    if (!snapshot)
        return false;
    const QVariantMap categories =
        snapshot->recordsWithMatchingAttributes({{QString(ISyncRecordEntityNameKey), kCategoryEntity}});
    if (categories.isEmpty())
        return false;

    struct Kept {
        QVariantMap record;
        QString identifier;
    };
    // Maps each category uuid to the first record seen with it; later records with that uuid are
    // merged into this one.
    QHash<QString, Kept> kept;
    mCategoriesToChange.clear();
    mCategoriesToDelete.clear();
    // QVariantMap iterates in ascending key order, so among duplicates the record with the lowest
    // identifier is the one kept.
    for (auto it = categories.cbegin(); it != categories.cend(); ++it) {
        QVariantMap copy = it->toMap();
        const QString uuid = copy.value(QStringLiteral("uuid")).toString();
        auto found = kept.find(uuid);
        if (found == kept.end()) {
            if (uuid == kUnfiledUUID && copy.value(QStringLiteral("title")).toString() != QLatin1String("Unfiled"))
                copy.insert(QStringLiteral("title"), QStringLiteral("Unfiled"));
            kept.insert(uuid, Kept{copy, it.key()});
            continue;
        }
        // If A and B share a uuid and hold notes [1, 2] and [2, 3], A ends with [1, 2, 3] and B is
        // listed for deletion. The set answers membership while the list keeps the order.
        QStringList notes = found->record.value(QStringLiteral("notes")).toStringList();
        QSet<QString> seen(notes.begin(), notes.end());
        for (const QString &note : copy.value(QStringLiteral("notes")).toStringList())
            if (!seen.contains(note)) {
                seen.insert(note);
                notes.append(note);
            }
        found->record.insert(QStringLiteral("notes"), notes);
        // The kept record holds the running union, so a third duplicate extends it and this insert
        // replaces the earlier entry under the same identifier.
        mCategoriesToChange.insert(found->identifier, found->record);
        mCategoriesToDelete.append(it.key());
        debug(QStringLiteral("*** Found a duplicate category:\n%1").arg(it.key()));
    }
    // False here means that no duplicates were found and nothing needs pushing.
    if (mCategoriesToChange.isEmpty() && mCategoriesToDelete.isEmpty())
        return false;

    debug(QStringLiteral("Changing %1 categories, deleting %2 categories.")
              .arg(mCategoriesToChange.size())
              .arg(mCategoriesToDelete.size()));
    mPhase = PushingCategoryFixes;
    try {
        if (syncIt.syncItWithTimeout(deadlineAfter(kSessionLimit)))
            return true;
    } catch (const std::exception &) {
        return false;
    }
    // Reached when the push returned false; an exception has already left through the handler
    // above.
    debug(QStringLiteral("*** Failed to push our fixes."));
    syncIt.unregisterClient();
    return false;
}
