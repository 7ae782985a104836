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
#include "StorageFailure.h"
#include "StringForByteCount.h"
#include "SyncManager.h"
#include "Timing.h"
#include "UserManager.h"
#include "VFSManager.h"

#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>

#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr auto kQuitDelay = 300ms;
// The handheld's end-of-sync codes.
constexpr uint16_t kEndNormal = 0;
constexpr uint16_t kEndCancelled = 2;
constexpr uint16_t kEndOther = 3;
// The link library's own failures, passed through by the monitor: the
// socket disconnected, timed out, or failed to read or write.
constexpr uint32_t kLinkDisconnected = 200;
constexpr uint32_t kLinkTimedOut = 202;
constexpr uint32_t kLinkIOError = 204;

QString localized(const char *text)
{
    return Kx::Bundle::mainBundle().localizedString(QLatin1String(text));
}

} // namespace

void ConduitServer::noteHandheldResult(uint32_t result)
{
    if (result == kSyncErrNoConnection || result == kLinkDisconnected || result == kLinkTimedOut ||
        result == kLinkIOError)
        mLinkLost = true;
}

QString ConduitServer::storageFailureLine() const
{
    const std::optional<Kx::StorageFailure> failure = Kx::StorageFailure::first();
    if (!failure)
        return {};
    // The room left where the file was to go: its folder, or the nearest
    // folder above it that still exists.
    QString folder = QFileInfo(failure->path).absolutePath();
    while (!folder.isEmpty() && !QFileInfo(folder).isDir() && folder != QLatin1String("/"))
        folder = QFileInfo(folder).absolutePath();
    const QStorageInfo storage(folder);
    const qint64 available = storage.isValid() ? storage.bytesAvailable() : -1;
    return Kx::format(localized("\"%@\" could not be written: %@ (%@ free)."),
                      {failure->path, failure->systemText, StringForByteCount(available)});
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
    bool lostLink = false;
    if (!mCancel && mDoingSync && linkLost()) {
        lostLink = true;
        if (mSyncSuccessful)
            debug(QStringLiteral("the handheld's link was lost during the sync"));
        mSyncSuccessful = false;
        errorOccurred = true;
    }
    // Nor one whose data could not all be written on this side, whatever
    // the conduits answered; the handheld then keeps its old record of the
    // last sync, so the next sync looks at everything again.
    const QString storageLine = mDoingSync ? storageFailureLine() : QString();
    if (!storageLine.isEmpty() && !mCancel) {
        debug(Kx::format(QStringLiteral("a write failed: %@"), {storageLine}));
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
            lostLink = lostLink || mLinkLost;
            if (mFailureCause.isEmpty())
                mFailureCause = Kx::format(localized("The handheld's record of this sync could not be written (%d)."),
                                           {qint64(written)});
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
            lostLink = true;
        }
    } catch (...) {
        debug(QStringLiteral("Unable to stop sync. Will restart Monitor"));
    }

    // One outcome, told the same way in the Sync Log and to the main
    // application. The storage line goes in once, before the closing line.
    if (!storageLine.isEmpty())
        mEnv.log->addEntry(0, storageLine, 0);
    SyncOutcome outcome = SyncOutcome::Failed;
    QString cause;
    if (mCancel) {
        cause = Kx::format(localized("Sync cancelled at %@"), {dateText()});
        mEnv.log->addEntry(0, cause, 0);
        outcome = SyncOutcome::Cancelled;
        errorOccurred = false;
    } else if (mSyncSuccessful && mDoingSync) {
        cause = Kx::format(localized("Sync completed successfully at %@"), {dateText()});
        mEnv.log->addEntry(0, cause, 0);
        setLastSyncDate(std::nullopt);
        outcome = conduitMessages ? SyncOutcome::CompletedWithMessages : SyncOutcome::Completed;
    } else {
        // "Did not complete" follows the one line that says why; a failed
        // conduit's own line is already in the log.
        QString causeLine;
        if (lostLink) {
            outcome = SyncOutcome::LinkLost;
            QString linkError;
            try {
                linkError = mEnv.monitor->lastLinkError();
            } catch (...) {
            }
            if (linkError.isEmpty())
                linkError = localized("the handheld no longer answered");
            cause = causeLine = Kx::format(localized("The connection to the handheld was lost (%@)."), {linkError});
        } else if (!mRefusalCause.isEmpty()) {
            outcome = SyncOutcome::Refused;
            cause = causeLine = mRefusalCause;
        } else if (!storageLine.isEmpty()) {
            cause = storageLine;
        } else if (!mFailureCause.isEmpty()) {
            cause = mFailureCause;
        } else {
            cause = localized("An error occurred during sync. Check the sync history for details.");
        }
        if (mDoingSync) {
            if (!causeLine.isEmpty())
                mEnv.log->addEntry(0, causeLine, 0);
            mEnv.log->addEntry(
                0,
                Kx::format(localized("Sync did not complete successfully %@"),
                           {QLocale().toString(Kx::currentLocalDateTime(), QLocale::LongFormat)}),
                0);
            errorOccurred = true;
        }
    }
    mOutcome = std::make_pair(outcome, cause);
    debug(Kx::format(QStringLiteral("sync outcome %d: %@"), {int(outcome), cause}));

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

    // A sync that never started (a busy main application) has nothing to
    // report; every other one is told as it ended, over the network too.
    if (const MainApplicationLink *status = ui()) {
        if (mDoingSync)
            status->setSyncOutcome(outcome, cause);
        status->endSync(errorOccurred, conduitMessages);
    }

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
