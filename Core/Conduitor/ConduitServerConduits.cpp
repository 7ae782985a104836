// The conduit list of a sync and the run of each conduit.

#include "ConduitServer.h"

#include "Bundle.h"
#include "BusNames.h"
#include "CarbonShims.h"
#include "Clock.h"
#include "DistributedNotificationCenter.h"
#include "Format.h"
#include "HandheldText.h"
#include "HostedConduit.h"
#include "SyncErrorCodes.h"
#include "SyncLogWriter.h"
#include "SyncManager.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>
#include <vector>

namespace {

// The two creator values that decide a conduit's place in the run rather than naming an
// application: in a list of several conduits, one with 0 runs at both ends, and one with
// 0xFFFFFFFF is moved behind all others. `buildAndRunConduits` arranges this after sorting.
constexpr uint32_t kCreatorFirstAndLast = 0;
constexpr uint32_t kCreatorLast = 0xFFFFFFFF;
// A conduit's answer that counts as success when it logged no warnings, but leaves its last sync
// date as it was.
constexpr uint32_t kResultNotDue = 30000;
constexpr uint16_t kActionDoNothing = 3;
constexpr uint8_t kSyncTypeFast = 0;
constexpr uint8_t kSyncTypeSlow = 1;
constexpr uint8_t kSyncTypeDoNothing = 6;
constexpr uint8_t kConnectionField = 2;
// Room made for the database list when the handheld's card information can't be read.
constexpr int32_t kUnknownDatabaseCount = 5000;
// Set once the creator 0 conduit has run, so that its second run in the same sync can be told from
// its first.
constexpr uint32_t kStatusBitCreatorZeroRan = 2;
constexpr int32_t kActivityError = 22;

// Packs four characters with the first in the highest byte: "DATA" gives 0x44415441. The parameter
// type takes a literal of exactly four characters plus its NUL, and the casts through uint8_t keep
// a character above 0x7F from spreading its sign into the other bytes.
constexpr uint32_t code(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint8_t(c[3]);
}

QString localized(const char *text)
{
    return Kx::Bundle::mainBundle().localizedString(QLatin1String(text));
}

// Translates a stored user action into the sync type a conduit is given, with the action as the
// index: 1 gives 3, and 3 (do nothing) gives 6. An action above 7 falls back to 0, the fast sync,
// which `runConduit` may still turn into a slow one.
uint8_t syncTypeForAction(uint16_t action)
{
    static constexpr uint8_t kTypes[] = {0, 3, 2, 6, 7, 0, 4, 5};
    return action < std::size(kTypes) ? kTypes[action] : 0;
}

// Copies text into a fixed field, NUL-terminated, never splitting a UTF-8
// sequence; false when it had to be cut.
bool copyField(char *field, size_t size, const QByteArray &text)
{
    // Clearing the whole field first supplies the terminating NUL, since at most size - 1 bytes
    // are copied below. The size must therefore be at least 1.
    std::memset(field, 0, size);
    qsizetype length = std::min<qsizetype>(text.size(), qsizetype(size) - 1);
    // Steps back while the first byte left out is a UTF-8 continuation byte. With a field of 4 and
    // "abé" (61 62 C3 A9), length starts at 3, the byte at 3 is A9, so it drops to 2; the byte
    // there is C3, which starts a sequence, so "ab" is copied and the result is false.
    while (length > 0 && length < text.size() && (uchar(text.at(length)) & 0xC0) == 0x80)
        --length;
    std::memcpy(field, text.constData(), size_t(length));
    return length == text.size();
}

QString exceptionName(const std::exception &error)
{
    int status = 0;
    // The demangled name is a malloc'd buffer that belongs to the caller, so it is copied into the
    // QString before being freed. When demangling fails the raw type name is used, and freeing the
    // null pointer does nothing.
    char *demangled = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
    const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : typeid(error).name());
    std::free(demangled);
    return name;
}

void postConduitNotification(const char *objectFormat, uint32_t creator, const QString &name)
{
    Kx::DistributedNotificationCenter::defaultCenter()->postNotification(
        QStringLiteral("com.kestrix.corvane.syncmanager.notification"), Kx::busNameFor(QLatin1String(objectFormat)),
        {{QStringLiteral("Conduit Creator ID"), creator}, {QStringLiteral("Conduit name"), name}});
}

} // namespace

std::optional<KxArchbridgeProxy> ConduitServer::proxyForCompatibilityApp(float seconds)
{
    // The conversion goes through double so that fractions of a second survive: 0.5 becomes 500
    // ms.
    return KxArchbridgeProxy::connect(std::chrono::milliseconds(qint64(double(seconds) * 1000.0)));
}

std::optional<KxArchbridgeProxy> ConduitServer::proxyForCompatibilityApp()
{
    return proxyForCompatibilityApp(1.0F);
}

void ConduitServer::unloadConduitsIfNeeded()
{
    // With no Archbridge to connect to there is nothing to unload. A failed call is just noted in
    // the debug output, so the sync goes on without it.
    const auto proxy = proxyForCompatibilityApp();
    if (!proxy)
        return;
    try {
        proxy->unloadAllConduits();
    } catch (const KxArchbridgeError &error) {
        debug(QString::fromStdString(error.what()));
    }
}

// Turns the installed conduits into the run order and hands it to `handleConduits`. The steps
// depend on their order: the enabled set is recorded before a profile changes it, disabled and
// conflicting conduits are dropped before sorting, and the special places for creators 0 and
// 0xFFFFFFFF are given last because sorting would undo them.
void ConduitServer::buildAndRunConduits()
{
    UserManager *users = UserManager::defaultManager();
    Kx::UserDefaults shared{QString::fromLatin1(UserManager::kDomain)};

    // Lets go of the conduits of an earlier list before Archbridge is asked to unload its own; the
    // catalog is read after both.
    mConduits.clear();
    unloadConduitsIfNeeded();
    mConduits = mEnv.catalog->installedConduits();

    QString profileName;
    // The profile follows the connection of this sync: 16 takes the network profile, 256 the
    // Bluetooth one and any other value the USB one. Without the setting the name stays empty and
    // no profile is applied.
    if (shared.boolForKey(QStringLiteral("Use connection based profiles"))) {
        if (mCurrentConnection == 16)
            users->getNetworkProfile(0, &profileName);
        else if (mCurrentConnection == 256)
            users->getBluetoothProfile(0, &profileName);
        else
            users->getUSBProfile(0, &profileName);
    }

    // Recorded before a profile switches conduits on or off. `stopSync` puts exactly this set back
    // and then clears the record, so a profile's choice lasts for one sync.
    QStringList enabledAtStart;
    for (const auto &conduit : std::as_const(mConduits))
        if (users->isConduitEnabled(0, conduit->fileName()))
            enabledAtStart << conduit->fileName();
    mEnabledConduitsAtStart = enabledAtStart;

    const QString allConduits = localized("All Conduits");
    const QVariantList profiles = shared.arrayForKey(QStringLiteral("conduitProfiles"));
    bool appliedAll = false;
    // Looks for the named profile and stops at the first match, ignoring case. The localized "All
    // Conduits" stands for every conduit and needs no entry of its own. A name that matches
    // nothing leaves `found` false and the enabled set untouched.
    if (!profileName.isEmpty() && !profiles.isEmpty()) {
        bool found = false;
        QStringList profileConduits;
        for (const QVariant &entry : profiles) {
            const QVariantMap profile = entry.toMap();
            if (profileName.compare(allConduits, Qt::CaseInsensitive) == 0) {
                found = appliedAll = true;
                break;
            }
            if (profile.value(QStringLiteral("conduitProfileName")).toString().compare(profileName,
                                                                                        Qt::CaseInsensitive) == 0) {
                found = true;
                profileConduits = profile.value(QStringLiteral("conduitProfileConduits")).toStringList();
                break;
            }
        }
        if (found) {
            // Both suspensions span the whole loop and are lifted by the two calls after it, so an
            // early exit added in between would leave them in force.
            users->suspendWrites(true);
            users->suspendNotifications(true);
            for (const auto &conduit : std::as_const(mConduits)) {
                // When mFirstSync is 2, the conduits with creators 0 and 0xFFFFFFFF stay enabled
                // even if the profile doesn't list them.
                const bool keptForPickedUser = mFirstSync == 2 && (conduit->creatorID() == kCreatorFirstAndLast ||
                                                                   conduit->creatorID() == kCreatorLast);
                if (appliedAll || profileConduits.contains(conduit->fileName()) || keptForPickedUser)
                    users->enableConduit(0, conduit->fileName());
                else
                    users->disableConduit(0, conduit->fileName());
            }
            users->suspendWrites(false);
            users->suspendNotifications(false);
        }
    }
    // Chooses a name for the log line below and changes no conduit. Both lists are sorted so that
    // their stored order doesn't matter: B, A and A, B compare equal. The first profile listing
    // the same conduits as were enabled at the start gives its name, unless that name is empty.
    if (!appliedAll && !profiles.isEmpty()) {
        QStringList enabled = enabledAtStart;
        enabled.sort(Qt::CaseInsensitive);
        for (const QVariant &entry : profiles) {
            const QVariantMap profile = entry.toMap();
            QStringList listed = profile.value(QStringLiteral("conduitProfileConduits")).toStringList();
            listed.sort(Qt::CaseInsensitive);
            const QString name = profile.value(QStringLiteral("conduitProfileName")).toString();
            if (listed == enabled) {
                if (!name.isEmpty())
                    profileName = name;
                break;
            }
        }
    }
    mEnv.log->addEntry(0,
                       Kx::format(localized("Using profile named: %@"),
                                  {profileName.isEmpty() ? QStringLiteral("<None>") : profileName}),
                       0);

    if (const MainApplicationLink *status = ui())
        status->checkSetupAssistantsWithCurrentPalmUserID();
    // Reads the preferences again after the main application was asked for its check, and before
    // the disabled conduits are taken from them.
    users->readPreferences();

    if (const std::optional<QStringList> disabled = users->getDisabledConduits(0)) {
        for (const QString &fileName : *disabled) {
            for (qsizetype i = 0; i < mConduits.size(); ++i) {
                const auto &conduit = mConduits.at(i);
                if (conduit->fileName() != fileName)
                    continue;
                // With mFirstSync at 2, two kinds of disabled conduit still run: those with
                // creator 0, and the Safestow one if its creator is 0xFFFFFFFF. This is narrower
                // than the exception made for profiles above.
                const bool keep =
                    mFirstSync == 2 &&
                    (conduit->creatorID() == kCreatorFirstAndLast ||
                     (conduit->creatorID() == kCreatorLast &&
                      fileName.compare(QLatin1String("Safestow Conduit.plugin"), Qt::CaseInsensitive) == 0));
                // `conduit` refers into the list, so it must not be used after this removal; the
                // break that follows sees to that and also keeps the index from skipping an entry.
                if (!keep)
                    mConduits.removeAt(i);
                break;
            }
        }
    }

    // The list is handed over to be trimmed as well as described. Any conflict text marks the sync
    // with mConduitError, which `handleConduits` passes to `stopSync` even if the remaining
    // conduits succeed.
    const QString conflicts = mEnv.catalog->generateConflictTextAndTrimConduits(mConduits);
    if (!conflicts.isEmpty()) {
        mConduitError = true;
        mEnv.log->addEntry(0, conflicts, 0);
    }

    ConduitCatalog::sortByPriority(mConduits);

    // Moves the creator 0 conduit to the front and adds the same object again at the end: A, Z, B
    // becomes Z, A, B, Z. It thus runs before and after the others, while a conduit alone in the
    // list runs once. `first` is a copy, so it outlives the removal.
    if (mConduits.size() > 1) {
        for (qsizetype i = 0; i < mConduits.size(); ++i) {
            if (mConduits.at(i)->creatorID() != kCreatorFirstAndLast)
                continue;
            const auto first = mConduits.at(i);
            mConduits.removeAt(i);
            mConduits.prepend(first);
            mConduits.append(first);
            break;
        }
    }
    // Done after the creator 0 step so that this conduit follows even that one's second run: Z, A,
    // S, B, Z becomes Z, A, B, Z, S.
    for (qsizetype i = 0; i < mConduits.size(); ++i) {
        if (mConduits.at(i)->creatorID() == kCreatorLast) {
            mConduits.append(mConduits.takeAt(i));
            break;
        }
    }

    QStringList names;
    for (const auto &conduit : std::as_const(mConduits)) {
        conduit->unload();
        names << conduit->name();
    }
    debug(Kx::format(QStringLiteral("Conduits: %@"), {names}));
    try {
        handleConduits();
    } catch (...) {
    }
}

// Reads the handheld's database list once, runs the conduits over it in order and closes the sync.
// Handheld failures while gathering don't stop it here; they go to `noteHandheldResult`, and the
// loop's link check then decides whether any conduit runs.
void ConduitServer::handleConduits()
{
    setStatusText(localized("Gathering information"));
    SyncManager *sync = SyncManager::manager();
    UserManager *users = UserManager::defaultManager();

    // Stays at 5000 if the card information fails or throws, so that the list can still be asked
    // for with a generous buffer.
    int32_t count = kUnknownDatabaseCount;
    try {
        CCardInfo card{};
        const uint32_t result = sync->readSingleCardInfo(&card);
        noteHandheldResult(result);
        if (result == kSyncErrNone)
            count = card.m_RamDbCount;
    } catch (const std::exception &) {
    }
    // Must come before the first conduit: `runConduit` takes bit 1 as the handheld's cancel and
    // bit 2 as the creator 0 conduit's first run, and a leftover bit would end the sync or confuse
    // the two runs.
    sync->clearStatusBits(0xFFFFFFFF);
    const uint32_t userID = users->getCurrentPalmUserID();
    QString userName;
    users->getUserNameByID(userID, &userName);

    QList<CDbList> databases;
    if (count > 0) {
        std::vector<CDbList> list(static_cast<size_t>(count));
        // Carries the buffer's capacity in and the handheld's count out. The copy below is bounded
        // by the smaller of the two, so a count of 150 for a buffer of 120 still reads 120
        // entries.
        int32_t read = count;
        try {
            const uint32_t result = sync->readDBList(0, 0, 1, list.data(), &read);
            noteHandheldResult(result);
            // "Not found" brings the first `count` of a longer list.
            if (result == kSyncErrNone || result == kSyncErrNotFound)
                for (int32_t i = 0; i < std::min(read, count); ++i)
                    databases << list[size_t(i)];
        } catch (const std::exception &) {
        }
    }

    if (!mConduits.isEmpty() && !mCancel)
        if (const MainApplicationLink *status = ui()) {
            // The maximum counts runs, not distinct conduits: five conduits with a creator 0 one
            // among them make six steps.
            status->setProgressMaximumValue(int32_t(mConduits.size()));
            status->setProgressCurrentValue(0);
        }

    const uint32_t pcID = users->getPCId();
    int32_t done = 0;
    for (const auto &conduit : std::as_const(mConduits)) {
        // Queued work of the main thread (a cancel among it) runs between conduits.
        QCoreApplication::processEvents();
        // Past a lost link nothing more can be synced: a later conduit would
        // only fail, or take an empty handheld for the truth.
        if (mCancel || mQuitting || linkLost())
            break;
        runConduit(conduit, databases, userID, userName, pcID);
        if (const MainApplicationLink *status = ui())
            status->setProgressCurrentValue(++done);
    }
    // Reached after a cancel, a quit or a lost link as well as after the last conduit. `stopSync`
    // works out which it was from the members set along the way.
    stopSync(mConduitError, mConduitMessages);
}

// Runs one conduit: fills its CSyncProperties, opens it between a start and a stop notification,
// then judges it by its result and the warnings it logged. An exception from the conduit is logged
// here and goes no further, so the caller's loop can move on.
void ConduitServer::runConduit(const std::shared_ptr<HostedConduit> &conduit, const QList<CDbList> &databases,
                               uint32_t, const QString &userName, uint32_t pcID)
{
    UserManager *users = UserManager::defaultManager();
    SyncManager *sync = SyncManager::manager();
    const QString name = conduit->name();
    const uint32_t creator = conduit->creatorID();
    try {
        // Makes the count read after the run this conduit's own, not a sum over the earlier ones.
        mEnv.log->resetWarningCount();
        CSyncProperties properties;
        std::memset(static_cast<void *>(&properties), 0, sizeof properties);
        debug(Kx::format(QStringLiteral("working with conduit: %@"), {name}));
        setStatusText(Kx::format(localized("Synchronizing %@"), {name}));

        uint16_t action = 0;
        if (users->getUserTempSyncPreferences(0, creator, &action) != 0)
            action = 0;
        // A conduit without a user interface isn't left on do nothing. Its stored action is reset
        // along with the local one, so it runs with type 0 instead of 6.
        if (!conduit->wantsUI() && action == kActionDoNothing) {
            action = 0;
            users->setUserTempSyncPreferences(0, creator, 0);
        }
        properties.m_SyncType = syncTypeForAction(action);
        // A fast sync holds only if the handheld last synced with this computer; `stopSync` stores
        // that ID on the handheld after a successful sync. If the record says 7 and this computer
        // is 9, type 0 becomes 1. The other types pass unchanged.
        if (properties.m_SyncType == kSyncTypeFast && (mUserInfo.m_LastSyncPC != pcID || mFirstSync == 2))
            properties.m_SyncType = kSyncTypeSlow;

        QString folder;
        users->copyUserDirectoryString(0, &folder);
        if (folder.isEmpty() || !copyField(properties.m_PathName, sizeof properties.m_PathName,
                                           (folder + QLatin1Char('/')).toUtf8()))
            debug(QStringLiteral("could not convert path to FSSpec"));

        // The lists the conduit gets: copies, alive until it returns.
        std::vector<CDbList> remoteDatabases;
        std::vector<QByteArray> remoteNames;
        const std::optional<QStringList> wanted = conduit->remoteDatabaseNames();
        // A conduit that names databases gets the matching ones, compared without case, but all of
        // its wanted names. If it wants A and B and the handheld has just A, m_nRemoteCount is 1
        // while m_RemoteName holds two names and the null.
        if (wanted && !wanted->isEmpty()) {
            for (const CDbList &database : databases) {
                const QString databaseName = HandheldText::decode(database.m_Name, sizeof database.m_Name);
                if (wanted->contains(databaseName, Qt::CaseInsensitive))
                    remoteDatabases.push_back(database);
            }
            debug(Kx::format(QStringLiteral("actualRemoteDatabases: %d"), {int(remoteDatabases.size())}));
            for (const QString &wantedName : *wanted)
                if (!wantedName.isEmpty())
                    remoteNames.push_back(HandheldText::encode(wantedName, 255));
        } else {
            for (const CDbList &database : databases) {
                remoteDatabases.push_back(database);
                // The length is bounded by the field, so a name that fills it without a NUL isn't
                // read past its end. The bytes go over as the handheld stores them, without
                // decoding.
                remoteNames.push_back(QByteArray(database.m_Name, qstrnlen(database.m_Name, sizeof database.m_Name)));
            }
        }
        // The pointers are gathered once the vectors are complete, because a later push_back could
        // move the entries and leave these pointing at freed memory.
        std::vector<CDbList *> remoteDatabasePointers;
        for (CDbList &database : remoteDatabases)
            remoteDatabasePointers.push_back(&database);
        std::vector<char *> remoteNamePointers;
        for (QByteArray &remoteName : remoteNames)
            remoteNamePointers.push_back(remoteName.data());
        // Both lists end in a null pointer: the names may be fewer or more
        // than m_nRemoteCount, and a conduit must be able to tell where they end.
        remoteDatabasePointers.push_back(nullptr);
        remoteNamePointers.push_back(nullptr);
        properties.m_RemoteDbList = remoteDatabasePointers.data();
        properties.m_nRemoteCount = int32_t(remoteDatabases.size());
        properties.m_RemoteName = remoteNamePointers.data();

        copyField(properties.m_UserName, sizeof properties.m_UserName, userName.toUtf8());
        if (const auto local = conduit->localDatabaseNames(); local && !local->isEmpty())
            copyField(properties.m_LocalName, sizeof properties.m_LocalName, local->first().toUtf8());
        properties.m_Creator = creator;
        properties.m_CardNo = 0;
        properties.m_DbType = code("DATA");
        properties.m_FirstDevice = uint8_t(mFirstSync);
        properties.m_Connection = kConnectionField;

        if (const MainApplicationLink *status = ui())
            status->setConduitName(name);
        debug(QStringLiteral("about to open conduit"));
        // The conduit gets a pointer to the properties and may change m_SyncType, so the type it
        // started with is kept for the debug line. The type it leaves behind decides below whether
        // it "did nothing".
        const uint8_t initialType = properties.m_SyncType;
        postConduitNotification("com.kestrix.corvane.syncmanager.syncstart-%@", creator, name);
        debug(QStringLiteral("distributed notification posted"));

        // Marks whose code is running, for the ExitToShell handling, and is cleared on both ways
        // out so that a later exit isn't charged to this conduit.
        setRunningConduitName(name);
        uint32_t result = 0;
        try {
            result = conduit->openConduit(CarbonStatusFunction, ClassicStatusFunction, &properties);
        } catch (...) {
            setRunningConduitName({});
            // What the conduit left open must not stay open for the next one.
            sync->closeAllOpenDatabases();
            throw;
        }
        setRunningConduitName({});
        sync->closeAllOpenDatabases();
        postConduitNotification("com.kestrix.corvane.syncmanager.syncstop-%@", creator, name);
        debug(Kx::format(QStringLiteral("initial sync type: %d  out synctype: %d"),
                         {int(initialType), int(properties.m_SyncType)}));
        debug(Kx::format(QStringLiteral("conduit done (%@): %d"), {name, qint64(result)}));

        const int32_t warnings = mEnv.log->warningCount();
        const bool didNothing = properties.m_SyncType == kSyncTypeDoNothing;
        bool succeeded = false;
        if ((result == kSyncErrNone || result == kResultNotDue) && warnings == 0) {
            succeeded = true;
            users->readPreferences();
            if (didNothing) {
                mEnv.log->addEntry(0, Kx::format(localized("%@ did nothing"), {name}), 0);
            } else {
                mEnv.log->addEntry(0, Kx::format(localized("OK %@"), {name}), 0);
                // The handheld's own log gets the line too. Its result is noted because a link
                // lost at this point must stop the next conduit.
                noteHandheldResult(
                    sync->addLogEntry(HandheldText::encode(Kx::format(localized("OK %@\n"), {name}), 255).constData()));
            }
            // A conduit that answered 30000 is logged as OK, yet its last sync date doesn't move.
            if (result == kSyncErrNone)
                setLastSyncDate(creator);
        } else if (result == kSyncErrNone) {
            // Warnings don't make a result of 0 a failure. They change the log line and set
            // mConduitMessages, which can make the outcome CompletedWithMessages.
            succeeded = true;
            if (didNothing) {
                mEnv.log->addEntry(0, Kx::format(localized("%@ did nothing"), {name}), 0);
            } else {
                mEnv.log->addEntry(0, Kx::format(localized("OK %@ with %d message(s)"), {name, warnings}), 0);
                noteHandheldResult(
                    sync->addLogEntry(HandheldText::encode(Kx::format(localized("OK %@\n"), {name}), 255).constData()));
            }
            setLastSyncDate(creator);
            mConduitMessages = true;
        } else if (result == kSyncErrCancelled) {
            cancelSync();
        } else {
            const QString failed = Kx::format(localized("Failed %@ (0x%04x)"), {name, result});
            mEnv.log->addEntry(0, failed, 0);
            // The first failure is kept and later ones don't replace it, as `stopSync` reports it
            // as the cause when it finds no stronger one, such as a lost link.
            if (mFailureCause.isEmpty())
                mFailureCause = failed;
            mConduitError = true;
            // A conduit that failed leaves the sync incomplete, whatever the
            // others did.
            mSyncSuccessful = false;
            // A conduit may return the link failure it ran into; 202, for instance, marks the link
            // as lost and ends the loop before the next conduit.
            noteHandheldResult(result);
        }
        // The handheld's cancel (its answer to the conduit's opening) reaches
        // the conduits as the cancel bit; the sync ends there too.
        if (!mCancel && (sync->getStatusBits() & 1))
            cancelSync();
        if (succeeded) {
            uint16_t permanent = 0;
            // A one-time action ends with a successful run and the permanent one takes its place.
            // The creator 0 conduit runs twice and needs the action both times: in its first run
            // bit 2 is still clear, so nothing is restored, and in its second the bit is set and
            // the permanent action returns.
            if (users->getUserPermSyncPreferences(0, creator, &permanent) == 0 &&
                (creator != kCreatorFirstAndLast || (sync->getStatusBits() & kStatusBitCreatorZeroRan)))
                users->setUserTempSyncPreferences(0, creator, permanent);
        }
        // Has to follow the check above; set earlier, it would end the one-time action after the
        // first of the two runs.
        if (creator == kCreatorFirstAndLast)
            sync->setStatusBits(kStatusBitCreatorZeroRan);
    } catch (const std::exception &error) {
        mEnv.log->addEntry(0,
                           Kx::format(QStringLiteral("(%@) %@ %@"),
                                      {name, exceptionName(error), QString::fromUtf8(error.what())}),
                           kActivityError);
        debug(Kx::format(QStringLiteral("Exception caught while handling conduit. - %@ %@"),
                         {exceptionName(error), QString::fromUtf8(error.what())}));
    } catch (...) {
        mEnv.log->addEntry(0, Kx::format(QStringLiteral("(%@) %@ %@"), {name, QStringLiteral("unknown"), QString()}),
                           kActivityError);
        debug(QStringLiteral("Exception caught while handling conduit. - unknown"));
    }
}

// Stores the date of one conduit, or without a creator the date of the user's whole sync, which
// `stopSync` asks for after a successful one. The main application, when connected, is told to do
// the same.
void ConduitServer::setLastSyncDate(std::optional<uint32_t> creator)
{
    // Every write of the user list replaces the whole list, and this
    // process writes its own copy again within the sync (a conduit's next
    // one-time action, the handheld's record): a date that only the main
    // application stored would be lost to that write whenever the main
    // application's came first. Keeping it here too holds it whichever
    // writes last.
    UserManager *users = UserManager::defaultManager();
    const QDateTime now = Kx::currentDateTime();
    if (creator)
        users->setLastSyncTime(0, *creator, now);
    else
        users->setLastUserSyncTime(0, now);
    if (const MainApplicationLink *status = ui())
        status->setLastSyncDateForConduit(creator);
}
