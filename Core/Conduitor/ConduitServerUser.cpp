// The first half of a sync: the handheld's user and system records, the
// password, matching the handheld to a desktop user (or refusing it), the
// sync log's head and the suite's handheld application.

#include "ConduitServer.h"

#include "Bundle.h"
#include "Clock.h"
#include "CarbonShims.h"
#include "Format.h"
#include "HandheldApplication.h"
#include "HandheldText.h"
#include "MonitorLink.h"
#include "SyncErrorCodes.h"
#include "SyncLogWriter.h"
#include "SyncManager.h"
#include "Timing.h"
#include "UserDefaults.h"
#include "UmErrorCodes.h"
#include "UnreadableSettingsAlert.h"
#include "UserManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <chrono>
#include <cstring>

using namespace std::chrono_literals;

namespace {

// Compared with the monitor's connection type. A value that is neither of these two is shown as
// USB and skips the network checks.
constexpr int32_t kConnectionNetwork = 16;
constexpr int32_t kConnectionBluetooth = 256;
// Upper bound for the name bytes read from mUserInfo. Writing a name uses at most 63 of them, plus
// the NUL.
constexpr int kUserNameField = 64;
constexpr int kPasswordField = 64;
constexpr auto kDebugReadInterval = 500ms;

constexpr const char *kSeparator = "------------------------------------------------------------------";
constexpr const char *kNotAuthorized = "This handheld is not authorized to perform a network sync.";

// Packs four characters into one number, the first in the highest byte: "appl" gives 0x6170706C.
// The array reference accepts only four characters plus the NUL, and the uint8_t casts stop a
// negative char from spreading its sign over the higher bytes.
constexpr uint32_t code(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint8_t(c[3]);
}

QString localized(const char *text)
{
    return Kx::Bundle::mainBundle().localizedString(QLatin1String(text));
}

// The section of values kept for a user outside every conduit.
QString noSection()
{
    return QStringLiteral("");
}

} // namespace

QString ConduitServer::handheldUserName() const
{
    // The length comes from the handheld's record, so it is held to 0..64 before it is used; a
    // negative one reads as an empty name.
    return HandheldText::decode(mUserInfo.m_pName, std::clamp<int>(mUserInfo.m_NameLength, 0, kUserNameField));
}

void ConduitServer::setHandheldUserName(const QString &name)
{
    // One byte is kept for the terminating NUL the handheld expects.
    const QByteArray bytes = HandheldText::encode(name, kUserNameField - 1);
    // Cleared first, so that a shorter name leaves no tail of a longer one behind it.
    std::memset(mUserInfo.m_pName, 0, sizeof mUserInfo.m_pName);
    std::memcpy(mUserInfo.m_pName, bytes.constData(), size_t(bytes.size()));
    // The stored length counts the NUL: a 5-byte name stores 6, an empty one 1.
    mUserInfo.m_NameLength = int32_t(bytes.size() + 1);
}

// Runs the steps before the conduits in a fixed order: user record, system info, password, user,
// log header, per-user settings. Each early return has already ended the sync through stopSync or
// quit, directly or in identifyUser, so the caller has nothing to finish.
void ConduitServer::doSync()
{
    UserManager *users = UserManager::defaultManager();
    users->readPreferences();
    // The names are taken before identifyUser can add or rename a user; mUserNotSeenBefore is
    // later worked out from this list. A user whose name cannot be read is left out.
    QStringList knownNames;
    for (uint16_t i = 0; i < users->numUsers(); ++i) {
        QString name;
        if (users->getUserName(i, &name) == 0)
            knownNames << name;
    }

    // Results and causes of an earlier sync on the same server must not leak into this one, so
    // they are cleared before the first step that can stop.
    mSyncSuccessful = false;
    mLinkLost = false;
    mRefusalCause.clear();
    mFailureCause.clear();
    mOutcome.reset();
    mCancel = false;
    mDoingSync = true;
    mManagersLive = true;
    debug(QStringLiteral("checking for transportProxy"));
    if (!mEnv.monitor->isAvailable()) {
        stopSync(false, false);
        return;
    }
    debug(QStringLiteral("asking for current connection"));
    // Kept for the whole sync: the password check and the network permission in identifyUser both
    // depend on it.
    mCurrentConnection = mEnv.monitor->currentConnectionType();
    debug(QStringLiteral("got current connection"));

    {
        Kx::UserDefaults shared{QString::fromLatin1(UserManager::kDomain)};
        shared.synchronize();
        // Read for the record, as before; it changes nothing.
        (void)shared.boolForKey(QStringLiteral("logMoreDetails"));
        mAllowUnknownNetworkSync = shared.boolForKey(QStringLiteral("Allow Unknown Handhelds to Network Sync"));
    }

    if (!ui() || !mUI.startSync()) {
        // The main application is ended only if it was not already running at startup; otherwise
        // just the proxy is torn down.
        if (ui() && !mUIAppRunningOnStartup)
            mUI.terminateUI();
        tearDownUIProxy();
        quit();
        return;
    }

    SyncManager *sync = SyncManager::manager();
    // A thrown exception becomes kSyncErrNoConnection, so the code below has a single kind of
    // failure to test.
    auto readUser = [&] {
        try {
            return sync->readUserID(&mUserInfo);
        } catch (const std::exception &) {
            return kSyncErrNoConnection;
        }
    };
    uint32_t result = readUser();
    if (result != kSyncErrNone) {
        // With mDebugConduits set, a failed read is tried again every half second until it
        // succeeds or mCancel is set. Otherwise the first failure stops the monitor's sync, shows
        // an alert and ends.
        if (mDebugConduits) {
            while (result != kSyncErrNone) {
                if (mCancel) {
                    if (const MainApplicationLink *status = ui()) {
                        status->endSync(false, false);
                        status->terminateUI();
                    }
                    quit();
                    return;
                }
                Kx::Timing::sleep(kDebugReadInterval);
                // This loop does not return to the event loop, so pending events are handled here;
                // a cancel delivered as an event would otherwise not be seen.
                QCoreApplication::processEvents();
                result = readUser();
            }
        } else {
            (void)mEnv.monitor->stopSync();
            if (const MainApplicationLink *status = ui())
                status->displayErrorAlert(Kx::format(
                    localized("An error occurred reading information from the handheld. (%d)"), {int(result)}));
            stopSync(false, false);
            return;
        }
    }

    QString connectionText;
    if (mCurrentConnection == kConnectionNetwork)
        connectionText = Kx::format(localized("Network from: %@"), {mEnv.monitor->incomingIPAddressString()});
    else if (mCurrentConnection == kConnectionBluetooth)
        connectionText = localized("Bluetooth");
    else
        connectionText = localized("USB");

    // A failure here does not stop the sync. If readSystemInfo throws, setupEncoding is skipped
    // too; both come before the user name is first decoded.
    try {
        (void)sync->readSystemInfo(&mSystemInfo);
        HandheldText::setupEncoding();
    } catch (const std::exception &) {
    }
    debug(Kx::format(QStringLiteral("username: %@"), {handheldUserName()}));

    // The password is checked before the handheld is tied to a desktop
    // user: a refused handheld adds, renames, moves and writes nothing.
    if (!handheldPasswordAccepted()) {
        // Nothing of the handheld is read and nothing is written to it.
        debug(QStringLiteral("Stopping sync because the handheld's password was not confirmed"));
        // The usual header is written only after the user is identified, so this path writes its
        // own before the reason for stopping.
        writeSyncLogHeader(connectionText);
        mEnv.log->addEntry(0, localized("The handheld's password was not confirmed; nothing was synchronized."), 0);
        stopSync(true, false);
        return;
    }
    // On false, identifyUser has already called stopSync and given its reasons.
    if (!identifyUser(knownNames))
        return;

    // Common steps once the user is known.
    mSyncSuccessful = true;
    // Taken from the desktop side, where identifyUser or the user's selection has just set it. The
    // settings below are stored under this ID.
    const uint32_t userID = users->getCurrentPalmUserID();
    users->setInteger(userID, noSection(), QStringLiteral("Palm OS Version"), int32_t(mSystemInfo.m_RomSoftVersion));
    writeSyncLogHeader(connectionText);

    QString userName;
    users->getUserNameByID(userID, &userName);
    users->setUserInstall(userID, true);
    queueHandheldApplication(userName);
    // Stored only after the handheld was accepted, for comparison at a later network sync. The
    // length is capped at 64 bytes, and a handheld without a password clears the stored one.
    if (mUserInfo.m_PasswdLength > 0)
        users->setUserPassword(
            userID, QByteArray(mUserInfo.m_Password, std::min<int>(mUserInfo.m_PasswdLength, kPasswordField)));
    else
        users->setUserPassword(userID, QByteArray());
    // Asking the user manager now would be too late, since identifyUser may have added this very
    // name.
    mUserNotSeenBefore = !knownNames.contains(userName);
    if (const MainApplicationLink *status = ui())
        status->setUserText(userName);
    debug(Kx::format(QStringLiteral("current user:%@"), {userName}));

    checkHandheldApplicationVersion(!mUserNotSeenBefore);
    readAcceptedFileTypes(userID);

    // Optional: if the feature cannot be read, the stored value stays as it was and the sync goes
    // on.
    uint32_t manufacturer = 0;
    try {
        if (sync->readFeature(code("psys"), 20, &manufacturer) == kSyncErrNone)
            users->setInteger(userID, QLatin1String(UserManager::kDomain), QStringLiteral("Manufacturer ID"),
                              int32_t(manufacturer));
    } catch (const std::exception &) {
    }

    buildAndRunConduits();
}

// Ties the handheld to a desktop user, first by ID, then by name, and last by asking at the
// desktop. On true, the current user is set and mFirstSync is 0 for a user already known, 1 for
// one added here, 2 for one selected at the desktop. On false, the sync has been stopped.
bool ConduitServer::identifyUser(const QStringList &)
{
    UserManager *users = UserManager::defaultManager();
    const bool network = mCurrentConnection == kConnectionNetwork;
    const QString name = handheldUserName();
    mFirstSync = 0;

    // Both an ID and a name are needed; a record with only one of them is handled as a handheld
    // without a user.
    if (mUserInfo.m_Id != 0 && !name.isEmpty()) {
        const uint32_t handheldID = mUserInfo.m_Id;
        debug(Kx::format(QStringLiteral("userID: %ld"), {qint64(handheldID)}));
        uint16_t index = 0;
        if (!users->getIndexWithID(handheldID, &index)) {
            uint32_t idOfName = 0;
            if (users->getIDFromName(name, &idOfName) != 0) {
                // Tested before addUser, so a refused network handheld leaves no new user on the
                // desktop.
                if (network && !mAllowUnknownNetworkSync) {
                    refuseUnknownNetworkHandheld();
                    return false;
                }
                // addUser takes only a name, so the handheld's own ID is assigned in a second
                // step.
                users->addUser(name);
                users->setuserID(name, handheldID);
                mFirstSync = 1;
            } else if (users->setuserID(name, handheldID) != 0) {
                // Reached when the name is known but cannot be given the handheld's ID. The ID is
                // taken over only if its user is surely not installed: an error from
                // isUserInstalled counts as installed and stops the sync.
                bool installed = false;
                if (users->isUserInstalled(handheldID, &installed) != 0 || installed) {
                    (void)mEnv.monitor->stopSync();
                    if (const MainApplicationLink *status = ui())
                        status->displayErrorAlert(Kx::format(
                            localized("A different handheld is using the name \"%@\". Unable to continue the sync."),
                            {name}));
                    stopSync(false, false);
                    return false;
                }
                QString holder;
                // The holder moves to a new ID first; otherwise the second attempt for this name
                // would meet the same conflict.
                if (users->getUserNameByID(handheldID, &holder) == 0)
                    users->setuserID(holder, users->getNextUserID());
                users->setuserID(name, handheldID);
            }
        } else {
            QString macName;
            users->getUserNameByID(handheldID, &macName);
            if (macName != name) {
                // The ID matches but the names differ. For an installed user, or when that cannot
                // be told, the desktop's name wins; otherwise the handheld's does. With "Home" on
                // the desktop and "Work" on the handheld, an installed user makes the handheld
                // "Home", and one not installed becomes "Work" on the desktop. A failed write to
                // the handheld is ignored.
                bool installed = false;
                if (users->isUserInstalled(handheldID, &installed) != 0 || installed) {
                    setHandheldUserName(macName);
                    try {
                        (void)SyncManager::manager()->writeUserID(&mUserInfo);
                    } catch (const std::exception &) {
                    }
                } else {
                    users->setUserNameByID(handheldID, name);
                }
            }
        }

        // Local links pass at once, as does a network link when unknown handhelds are allowed.
        // Otherwise the user's own setting must be both readable and on. The ID is looked up again
        // because the steps above may just have given it to a known name.
        bool allowed = !network || mAllowUnknownNetworkSync;
        if (!allowed && users->getIndexWithID(handheldID, &index)) {
            bool userAllows = false;
            allowed = users->allowNetworkConnect(handheldID, &userAllows) == 0 && userAllows;
        }
        if (allowed) {
            // doSync reads the current user straight after this returns, so it must be set before
            // returning true.
            users->setCurrentPalmUserID(handheldID);
            return true;
        }
        QString macName;
        users->getUserNameByID(handheldID, &macName);
        debug(Kx::format(QStringLiteral("Stopping sync because user \"%@\" is not allowed to connect over the network"),
                         {macName}));
        // The entry carries the refused user's ID rather than 0, because that user has not been
        // made current and 0 would put it under another one.
        uint32_t refusedID = 0;
        if (users->getIDFromName(macName, &refusedID) == 0) {
            mEnv.log->addEntry(0, QLatin1String(kSeparator), 0);
            // Settings that started afresh are often why a known handheld
            // is refused; this sync writes no header to say it there.
            reportUnreadableSettings();
            mEnv.log->addEntry(
                refusedID,
                Kx::format(localized("User \"%@\" is not allowed to connect over the network"), {macName}), 0);
        }
        // The handheld's log gets the notice if the link allows it; a failure changes nothing
        // about the refusal.
        try {
            (void)SyncManager::manager()->addLogEntry(HandheldText::encode(localized(kNotAuthorized), 255).constData());
        } catch (const std::exception &) {
        }
        mRefusalCause = Kx::format(localized("A handheld (\"%@\") tried to sync over the network from %@ and was "
                                             "refused. To allow it, turn on its network sync in the Handhelds window."),
                                   {name, mEnv.monitor->incomingIPAddressString()});
        stopSync(false, false);
        return false;
    }

    // No user on the handheld.
    if (network && !mAllowUnknownNetworkSync) {
        refuseUnknownNetworkHandheld();
        return false;
    }
    const MainApplicationLink *status = ui();
    // A missing main application counts as a cancel, since nobody can choose a user.
    if (!status || !status->selectUser()) {
        debug(QStringLiteral("Stopping sync because of cancel on selectUser"));
        stopSync(false, false);
        return false;
    }
    debug(QStringLiteral("We selected a user"));
    // The selection is made through the main application, so the preferences are read again before
    // the current user is asked for.
    users->readPreferences();
    const uint32_t current = users->getCurrentPalmUserID();
    QString currentName;
    users->getUserNameByID(current, &currentName);
    setHandheldUserName(currentName);
    // Name and ID are set together, then written to the handheld so that the next sync finds it by
    // ID. If the write fails, this sync still goes on with the selected user.
    mUserInfo.m_Id = current;
    try {
        (void)SyncManager::manager()->writeUserID(&mUserInfo);
    } catch (const std::exception &) {
    }
    mFirstSync = 2;
    return true;
}

// Leaves a notice on the handheld, sets the cause for the desktop and stops the sync. Callers must
// return false straight after it.
void ConduitServer::refuseUnknownNetworkHandheld()
{
    debug(QStringLiteral("Stopping sync because of an unknown user over network sync"));
    try {
        (void)SyncManager::manager()->addLogEntry(HandheldText::encode(localized(kNotAuthorized), 255).constData());
    } catch (const std::exception &) {
    }
    // The desktop hears of it too, in the current user's Sync Log and from
    // the main application, without a dialog to answer.
    mRefusalCause = Kx::format(localized("A handheld (\"%@\") tried to sync over the network from %@ and was "
                                         "refused. To allow it, turn on \"Allow unknown handhelds to sync over the "
                                         "network\" in Preferences."),
                               {handheldUserName(), mEnv.monitor->incomingIPAddressString()});
    mEnv.log->addEntry(0, QLatin1String(kSeparator), 0);
    reportUnreadableSettings();
    stopSync(false, false);
}

QString ConduitServer::dateText() const
{
    // Read once, so that the date and the time with seconds describe the same moment. The time is
    // padded to two digits, as in 09:05:03.
    const QDateTime now = Kx::currentLocalDateTime();
    const QString date = QLocale().toString(now, QLocale::ShortFormat);
    const QString time = Kx::format(QStringLiteral("%02d:%02d:%02d"),
                                    {now.time().hour(), now.time().minute(), now.time().second()});
    return Kx::format(QStringLiteral("%@ (%@)"), {date, time});
}

// The ID takes precedence; the name is tried only when the ID is 0 or unknown. An empty result
// means that neither leads to a desktop user.
std::optional<uint32_t> ConduitServer::userNamedByHandheld() const
{
    // Only looked up: nothing is added, renamed or made current to find it.
    const UserManager *users = UserManager::defaultManager();
    // ID 0 would stand for the desktop's current user, which the handheld
    // does not name.
    if (mUserInfo.m_Id != 0 && users->getIndexWithID(mUserInfo.m_Id, nullptr))
        return mUserInfo.m_Id;
    uint32_t byName = 0;
    if (users->getIDFromName(handheldUserName(), &byName) == kUmErrNone)
        return byName;
    return std::nullopt;
}

// Over the network, a password equal to the stored one passes, and a missing one fails if one is
// stored. With none on either side the handheld passes. Other cases go to the user at the desktop,
// except an unknown handheld that identifyUser will refuse anyway.
bool ConduitServer::handheldPasswordAccepted()
{
    // Local links sync as they always have: whoever holds the handheld
    // holds its data.
    if (mCurrentConnection != kConnectionNetwork)
        return true;
    const bool presented = mUserInfo.m_PasswdLength > 0;
    // The handheld may claim more than the record holds; only those bytes exist.
    const QByteArray password =
        presented ? QByteArray(mUserInfo.m_Password, std::min<int>(mUserInfo.m_PasswdLength, kPasswordField))
                  : QByteArray();
    const std::optional<uint32_t> named = userNamedByHandheld();
    const QByteArray stored = named ? UserManager::defaultManager()->userPasswordData(*named) : QByteArray();
    if (!stored.isEmpty()) {
        if (password == stored)
            return true;
        // Anyone may present a user's name or ID over the network; without
        // a password there is nothing the user at the desktop could confirm.
        if (!presented)
            return false;
    } else if (!presented) {
        // Accepting here settles only the password; identifyUser still decides whether the
        // handheld may sync over the network.
        return true;
    } else if (!named && !mAllowUnknownNetworkSync) {
        // Refused as an unknown handheld anyway; nobody need be asked.
        return true;
    }
    // Other bytes (a password changed on the handheld, or a user who had
    // none): the user at the desktop must confirm the handheld's password.
    const MainApplicationLink *status = ui();
    // Without a main application nobody can confirm, so the handheld is refused.
    return status && status->verifyPassword(password, mSystemInfo.m_RomSoftVersion);
}

void ConduitServer::writeSyncLogHeader(const QString &connectionText)
{
    const QString version =
        Kx::Bundle::mainBundle().infoValue(QStringLiteral("CFBundleShortVersionString")).toString();
    mEnv.log->addEntry(0, QLatin1String(kSeparator), 0);
    mEnv.log->addEntry(0, Kx::format(localized("Sync starting at %@ on %@ (%@)"), {dateText(), connectionText, version}),
                       0);
    // doSync does not reset this flag with the others, so an error of an earlier sync is cleared
    // here, before the conduits run.
    mConduitError = false;
    if (UserManager::defaultManager()->isLoggingEnabled(nullptr))
        mEnv.log->addEntry(
            0, localized("**** Debug logging is turned on; syncing will be significantly slower. ****"), 0);
    reportUnreadableSettings();
}

void ConduitServer::reportUnreadableSettings()
{
    // A settings file that could not be read is set aside (".unreadable")
    // and the settings start afresh; the user hears of each such file once.
    const QString domain = QString::fromLatin1(UserManager::kDomain);
    Kx::UserDefaults defaults{domain};
    const QFileInfo aside(defaults.pathForDomain(domain) + QStringLiteral(".unreadable"));
    if (!aside.isFile())
        return;
    // The file's modification time identifies the incident. After one with stamp 1000 was
    // reported, 1000 stays silent, while a file set aside later with stamp 2000 is reported again.
    const qint64 stamp = aside.lastModified().toSecsSinceEpoch();
    const QString key = QStringLiteral("Reported Unreadable Settings");
    if (defaults.integerForKey(key) == stamp)
        return;
    mEnv.log->addEntry(0, Kx::unreadableSettingsText(aside.filePath()), 0);
    // Stored after the log entry is added, so the stamp marks only files that were reported.
    defaults.setObject(stamp, key);
}

// Puts the suite's handheld application into the user's install folder unless it is already marked
// as installed. Each lookup that fails ends the attempt quietly, and the sync continues.
void ConduitServer::queueHandheldApplication(const QString &userName)
{
    UserManager *users = UserManager::defaultManager();
    uint32_t userID = 0;
    if (users->getIDFromName(userName, &userID) != 0)
        return;
    bool installed = false;
    // An error counts as installed, so nothing is queued on an unclear answer.
    if (users->palmAppInstalled(userID, &installed) != 0 || installed)
        return;
    const QString prc = HandheldApplication::prcPath(mEnv.bundlePath);
    if (prc.isEmpty())
        return;
    QString folder;
    if (users->copyFilesToInstallDirectoryString(userID, &folder) != 0 || folder.isEmpty())
        return;
    // Only a queued copy counts: a missing or uncopyable file is tried again
    // at the next sync.
    if (HandheldApplication::copyInto(prc, folder))
        users->setPalmAppInstalled(userID, true);
    else
        debug(Kx::format(QStringLiteral("could not queue %@ into %@"), {prc, folder}));
}

// Runs after doSync's own queueing and looks at what is really on the handheld. An older version
// is queued again; a missing one only has its file's type and creator set, under the condition
// below.
void ConduitServer::checkHandheldApplicationVersion(bool userKnownAtStart)
{
    SyncManager *sync = SyncManager::manager();
    std::optional<HandheldApplication::Version> version;
    bool found = false;
    try {
        SyncFindDbByTypeCreatorParams params{0xC0, 0x80, code("appl"), code("CORV")};
        SyncDatabaseInfoType info{};
        if (sync->findDbByTypeCreator(&params, &info) == kSyncErrNone) {
            // Set before the version is read: if that throws, the application still counts as
            // found, with no version, and nothing is queued.
            found = true;
            version = HandheldApplication::readVersion(*sync, info.baseInfo.m_Name);
        }
    } catch (const std::exception &) {
    }
    if (found) {
        if (version && *version < HandheldApplication::kCurrentVersion) {
            UserManager *users = UserManager::defaultManager();
            const uint32_t userID = users->getCurrentPalmUserID();
            QString name;
            users->getUserNameByID(userID, &name);
            // The mark must be cleared first, because queueHandheldApplication does nothing for a
            // user marked as installed.
            users->setPalmAppInstalled(userID, false);
            queueHandheldApplication(name);
        }
        return;
    }
    // Left out for a user who was new at the start of this sync or was just selected at the
    // desktop.
    if (userKnownAtStart && mFirstSync != 2) {
        const QString prc = HandheldApplication::prcPath(mEnv.bundlePath);
        if (!prc.isEmpty())
            (void)setFileTypeAndCreator(prc, code("PRC "), code("Crvc"));
    }
}

// Asks the suite's application on the handheld which file types it accepts. The call is made only
// if the expansion feature reads as non-zero and the monitor reports at least one slot. A failure
// keeps the types stored before.
void ConduitServer::readAcceptedFileTypes(uint32_t userID)
{
    SyncManager *sync = SyncManager::manager();
    try {
        uint32_t expansion = 0;
        if (sync->readFeature(code("expn"), 0, &expansion) != kSyncErrNone || expansion == 0)
            return;
        if (mEnv.monitor->slotCount() < 1)
            return;
        constexpr uint32_t kResultSize = 5000;
        // The parameters hold a raw pointer into this buffer, so it must outlive the call and must
        // not be resized before the result is read.
        QByteArray buffer(kResultSize, '\0');
        CCallModuleParams params{};
        params.m_Creator = code("CORV");
        params.m_Type = code("appl");
        params.m_ActionCode = 0;
        params.m_ResultBufSize = kResultSize;
        params.m_pResultBuf = buffer.data();
        // Two results must both be good: that of the call itself and the code the handheld's
        // application returned.
        if (sync->callRemoteModule(&params) != kSyncErrNone || params.m_ResultCode != 0)
            return;
        // The reported size is capped at the buffer: a claim of 6000 bytes parses 5000, and 120
        // parses only those 120.
        const QStringList types = HandheldApplication::parseAcceptedTypes(
            buffer.left(int(std::min(params.m_ActualResultSize, kResultSize))));
        // An empty list is not stored, so an answer without types does not erase the known ones.
        if (!types.isEmpty())
            UserManager::defaultManager()->setAcceptedTypes(userID, types);
    } catch (const std::exception &) {
    }
}
