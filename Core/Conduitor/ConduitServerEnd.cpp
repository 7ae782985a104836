// The end of every sync: the conduit set put back, the closing line, the
// handheld's user record, the end of the session and of Conduitor.

#include "ConduitServer.h"

#include "Bundle.h"
#include "Clock.h"
#include "CvGetDateTime.h"
#include "ExpManager.h"
#include "Format.h"
#include "HostedConduit.h"
#include "KxEncodingUtilities.h"
#include "MonitorLink.h"
#include "SyncErrorCodes.h"
#include "SyncLogWriter.h"
#include "SyncManager.h"
#include "Timing.h"
#include "UserManager.h"
#include "VFSManager.h"

#include <QLocale>

#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr auto kQuitDelay = 300ms;
constexpr int32_t kConnectionNetwork = 16;
// The handheld's end-of-sync codes.
constexpr uint16_t kEndNormal = 0;
constexpr uint16_t kEndCancelled = 2;
constexpr uint16_t kEndOther = 3;

QString localized(const char *text)
{
    return Kx::Bundle::mainBundle().localizedString(QLatin1String(text));
}

} // namespace

void ConduitServer::noteHandheldResult(uint32_t result)
{
    if (result == kSyncErrNoConnection)
        mLinkLost = true;
}

bool ConduitServer::linkLost()
{
    if (mLinkLost)
        return true;
    // A monitor that does not say leaves the sync's own account standing.
    try {
        return mEnv.monitor->isConnected() == false;
    } catch (...) {
        return false;
    }
}

void ConduitServer::stopSync(bool errorOccurred, bool conduitMessages)
{
    UserManager *users = UserManager::defaultManager();

    if (mEnabledConduitsAtStart) {
        const QStringList enabled = *mEnabledConduitsAtStart;
        for (const auto &conduit : mEnv.catalog->installedConduits()) {
            if (enabled.contains(conduit->fileName()))
                users->enableConduit(0, conduit->fileName());
            else
                users->disableConduit(0, conduit->fileName());
        }
        mEnabledConduitsAtStart.reset();
    }

    // A Conduitor told to quit mid-sync did not finish it.
    if (mQuitting)
        mSyncSuccessful = false;
    // Neither did one whose handheld went away: the monitor ended the
    // session underneath the conduits, which may still have answered 0.
    if (!mCancel && mSyncSuccessful && mDoingSync && linkLost()) {
        debug(QStringLiteral("the handheld's link was lost during the sync"));
        mSyncSuccessful = false;
        errorOccurred = true;
    }
    if (!mCancel && mSyncSuccessful && mDoingSync) {
        // The handheld's record of this sync goes first: a sync whose last
        // write did not reach the handheld did not complete.
        mUserInfo.m_LastSyncDate = int32_t(CvGetDateTime());
        mUserInfo.m_LastSyncPC = users->getPCId();
        uint32_t written = kSyncErrNoConnection;
        try {
            written = SyncManager::manager()->writeUserID(&mUserInfo);
        } catch (const std::exception &) {
        }
        noteHandheldResult(written);
        if (written != kSyncErrNone) {
            debug(Kx::format(QStringLiteral("writing the handheld's user record failed: %d"), {qint64(written)}));
            mSyncSuccessful = false;
            errorOccurred = true;
        }
    }
    // The handheld hears how the sync ended; one that did not get the word
    // ended with an error of its own, so the sync did not complete.
    debug(QStringLiteral("telling TM to stopSync"));
    const bool completing = !mCancel && mSyncSuccessful && mDoingSync;
    try {
        const uint16_t endCode = mCancel ? kEndCancelled : completing || !mDoingSync ? kEndNormal : kEndOther;
        const std::optional<bool> ended = mEnv.monitor->endSync(endCode);
        if (!ended)
            debug(QStringLiteral("Unable to stop sync. Will restart Monitor"));
        else if (completing && !*ended) {
            debug(QStringLiteral("the handheld did not answer the end of the sync"));
            mSyncSuccessful = false;
            errorOccurred = true;
        }
    } catch (...) {
        debug(QStringLiteral("Unable to stop sync. Will restart Monitor"));
    }

    if (mCancel) {
        mEnv.log->addEntry(0, Kx::format(localized("Sync cancelled at %@"), {dateText()}), 0);
        errorOccurred = false;
    } else if (mSyncSuccessful && mDoingSync) {
        mEnv.log->addEntry(0, Kx::format(localized("Sync completed successfully at %@"), {dateText()}), 0);
        setLastSyncDate(std::nullopt);
    } else if (mDoingSync) {
        mEnv.log->addEntry(
            0,
            Kx::format(localized("Sync did not complete successfully %@"),
                       {QLocale().toString(Kx::currentLocalDateTime(), QLocale::LongFormat)}),
            0);
    }

    debug(QStringLiteral("about to release managers"));
    {
        const std::lock_guard lock(mManagersMutex);
        mManagersLive = false;
        KxEncodingUtilities::destroySharedUtilities();
        SyncManager::releaseManager();
        // The card and slot managers hold bus links of the ended session.
        VFSManager::releaseManager();
        ExpManager::releaseManager();
    }
    debug(QStringLiteral("managers released"));

    if (const MainApplicationLink *status = ui())
        status->endSync(mCurrentConnection == kConnectionNetwork ? false : errorOccurred, conduitMessages);

    if (!mDoingSync) {
        quit();
        return;
    }
    mDoingSync = false;
    if (const MainApplicationLink *status = ui(); status && !mUIAppRunningOnStartup)
        status->terminateUI();
    tearDownUIProxy();
    Kx::Timing::sleep(kQuitDelay);
    quit();
}
