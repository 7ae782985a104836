// The sync entry and the settings the contacts, tasks and events conduits
// share; each conduit names its database, its keys and its engine.
#include "PIMConduit.h"

#include "CvPalmSync.h"
#include "LogManager.h"
#include "PIMConduitLinkErrors.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "UmErrorCodes.h"
#include "UserManager.h"

#include <exception>

namespace {

constexpr uint8_t kOpenReadWriteSecret = 0xD0;

} // namespace

QVariantMap &PIMConduit::settings()
{
    if (!_prefsDict)
        _prefsDict.emplace();
    return *_prefsDict;
}

QVariantMap PIMConduit::readDomainSettings() const
{
    QVariantMap stored;
    const UserManager *users = mUserMgr ? mUserMgr : UserManager::defaultManager();
    if (!users ||
        users->getDictionaryForConduitDomain(users->getCurrentPalmUserID(), conduitDomain(), &stored) != kUmErrNone)
        stored.clear();
    return stored;
}

bool PIMConduit::storeDomainSettings(const QVariantMap &settings)
{
    UserManager *users = mUserMgr ? mUserMgr : UserManager::defaultManager();
    return users &&
           users->setDictionaryForConduitDomain(users->getCurrentPalmUserID(), conduitDomain(), settings) == kUmErrNone;
}

QString PIMConduit::actionStringForOverwriteKey(QLatin1String overwriteKey)
{
    const QVariantMap stored = readSettingsForConduit().toMap();
    if (stored.contains(overwriteKey) && stored.value(overwriteKey).toInt() == 1)
        return localizedString(QStringLiteral("Desktop overwrites handheld"));
    return localizedString(QStringLiteral("Synchronize"));
}

bool PIMConduit::runPIMSync(bool)
{
    return false;
}

int32_t PIMConduit::runPIMEntry(KxProgress *progress, CSyncProperties *syncProperties, const PIMEntrySteps &steps)
{
    _prefsDict = readSettingsForConduit().toMap();
    mNeedSlowSync = syncProperties && syncProperties->m_SyncType == 1;
    const int32_t opened = PIMConduit::openConduitWithProgress(progress, syncProperties);
    if (mHardReset && steps.unregisterWhateverTheOpening && steps.unregisterClient)
        steps.unregisterClient();
    if (opened != 0 || mDone)
        return opened;
    if (mHardReset && !steps.unregisterWhateverTheOpening && steps.unregisterClient)
        steps.unregisterClient();

    const QByteArray name = steps.chooseDatabase ? steps.chooseDatabase() : QByteArray();
    const uint32_t opening = mSyncMgr->openDB(name.constData(), &mDbHandle, kOpenReadWriteSecret);
    auto result = static_cast<int32_t>(opening);
    if (opening != kSyncErrNone) {
        // A lost link is no fault of the database; the host's own line says
        // the conduit failed.
        if (!PIMConduitLostLink(opening))
            mLogMgr->addEntryToCurrentUser(localizedString(steps.openFailedText), 0, false);
    } else {
        bool synced = false;
        try {
            synced = runPIMSync(mNeedSlowSync);
        } catch (const std::exception &) {
            // The engine logs its own failures.
        }
        // A failed engine or session is the conduit's failure, not an "OK".
        if (!synced)
            result = -1;
    }
    if (_prefsDict)
        storeSettingsForConduit(*_prefsDict);
    endConduit();
    if (steps.afterEnd)
        steps.afterEnd();
    return result;
}

bool PIMConduit::runPIMEngine(CvPalmSync &engine, bool pushAll, QLatin1String forcePushKey,
                              QLatin1String defaultStateKey)
{
    QVariantMap &prefs = settings();
    bool force = prefs.value(forcePushKey, 0).toInt() != 0;
    if (prefs.value(defaultStateKey).toInt() == 1)
        force = true;
    if (force || pushAll)
        engine.setForcePushAllRecords(true);
    const bool ok = engine.sync();
    if (ok) {
        settings().insert(forcePushKey, 0);
        // No flags are set when nothing was read as changed or written.
        if (databaseTouched())
            mSyncMgr->resetSyncFlags(mDbHandle);
    }
    return ok;
}
