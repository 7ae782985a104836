#include "CvAddressBookConduit.h"

#include "ContactSettingsKeys.h"
#include "ContactsSettingsSheet.h"
#include "CvPalmContactSync.h"
#include "LogManager.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "UserManager.h"

#include <exception>

namespace {

const char *const kOpenFailed =
    "Address Book conduit was unable to open the Address Book database on the handheld.";

} // namespace

CvAddressBookConduit::CvAddressBookConduit()
{
    setFlags(kWantsProgressObject);
}

CvAddressBookConduit::~CvAddressBookConduit()
{
    delete mSheet;
}

QString CvAddressBookConduit::conduitDomain() const
{
    return QString(kContactConduitDomain);
}

QVariantMap &CvAddressBookConduit::settings()
{
    if (!_prefsDict)
        _prefsDict.emplace();
    return *_prefsDict;
}

uint32_t CvAddressBookConduit::currentUserID() const
{
    const UserManager *users = mUserMgr ? mUserMgr : UserManager::defaultManager();
    return users ? users->getCurrentPalmUserID() : 0;
}

QVariant CvAddressBookConduit::readSettingsForConduit()
{
    QVariantMap stored;
    const UserManager *users = mUserMgr ? mUserMgr : UserManager::defaultManager();
    if (!users || users->getDictionaryForConduitDomain(currentUserID(), conduitDomain(), &stored) != kUmErrNone)
        stored.clear();
    return stored;
}

bool CvAddressBookConduit::storeSettingsForConduit(const QVariant &settings)
{
    UserManager *users = mUserMgr ? mUserMgr : UserManager::defaultManager();
    return users && users->setDictionaryForConduitDomain(currentUserID(), conduitDomain(), settings.toMap()) == kUmErrNone;
}

QString CvAddressBookConduit::getActionString(CSyncPreference *, const QString &)
{
    const QVariantMap stored = readSettingsForConduit().toMap();
    if (stored.contains(SyncPreferencesContactOverwriteKey) && stored.value(SyncPreferencesContactOverwriteKey).toInt() == 1)
        return localizedString(QStringLiteral("Desktop overwrites handheld"));
    return localizedString(QStringLiteral("Synchronize"));
}

int32_t CvAddressBookConduit::configureConduit(CSyncPreference *, const QString &, QObject *parentWindow)
{
    const QVariant answer = configureConduitAndReturnSettings(parentWindow, QVariant());
    if (answer.isValid())
        storeSettingsForConduit(answer);
    return 0;
}

int32_t CvAddressBookConduit::openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties)
{
    _prefsDict = readSettingsForConduit().toMap();
    mNeedSlowSync = syncProperties && syncProperties->m_SyncType == 1;
    const int32_t opened = PIMConduit::openConduitWithProgress(progress, syncProperties);
    // A handheld that was reset starts its sync client afresh, whatever the
    // opening answered.
    if (mHardReset)
        CvPalmContactSync::forUnregister(this)->unregisterClient();
    if (opened != 0 || mDone)
        return opened;

    const bool contacts = doesHandheldApplicationExistByCreator(kContactsCreator);
    setHasNewApplication(contacts);
    const char *name = contacts ? "ContactsDB-PAdd" : "AddressDB";
    const uint32_t result = mSyncMgr->openDB(name, &mDbHandle, kOpenReadWriteSecret);
    if (result != kSyncErrNone) {
        mLogMgr->addEntryToCurrentUser(localizedString(QString::fromUtf8(kOpenFailed)), 0, false);
    } else {
        try {
            _sync(mNeedSlowSync);
        } catch (const std::exception &) {
            // The engine logs its own failures.
        }
    }
    if (_prefsDict)
        storeSettingsForConduit(*_prefsDict);
    endConduit();
    return static_cast<int32_t>(result);
}

int32_t CvAddressBookConduit::writeAllToHandheld()
{
    return _sync(true) ? 0 : -1;
}

int32_t CvAddressBookConduit::doSlowSync()
{
    return _sync(true) ? 0 : -1;
}

int32_t CvAddressBookConduit::doFastSync()
{
    return _sync(false) ? 0 : -1;
}

bool CvAddressBookConduit::_sync(bool pushAll)
{
    CvPalmContactSync engine(this);
    QVariantMap &prefs = settings();
    bool force = prefs.value(SyncPreferencesContactForcePushAllRecordsKey, 0).toInt() != 0;
    if (prefs.value(SyncPreferencesContactDefaultStateKey).toInt() == 1)
        force = true;
    if (force || pushAll)
        engine.setForcePushAllRecords(true);
    const bool ok = engine.sync();
    mLastEngineResult = ok;
    if (ok) {
        settings().insert(SyncPreferencesContactForcePushAllRecordsKey, 0);
        mSyncMgr->resetSyncFlags(mDbHandle);
    }
    return ok;
}

QStringList CvAddressBookConduit::_reconcilePrefsGroupsToFullList(const QStringList &stored, const QVariantList &entries)
{
    const QStringList known = extractGroupNames(entries);
    QStringList out;
    for (const QString &id : stored) {
        if (known.contains(id))
            out << id;
    }
    return out;
}

QStringList CvAddressBookConduit::extractGroupNames(const QVariantList &entries)
{
    QStringList out;
    for (const QVariant &entry : entries) {
        if (entry.userType() == QMetaType::QVariantMap && entry.toMap().contains(QStringLiteral("id")))
            out << entry.toMap().value(QStringLiteral("id")).toString();
    }
    return out;
}

bool CvAddressBookConduit::compareTitles(const QVariant &a, const QVariant &b)
{
    return a.toMap().value(QStringLiteral("name")).toString().compare(
               b.toMap().value(QStringLiteral("name")).toString(), Qt::CaseInsensitive) < 0;
}

QVariant CvAddressBookConduit::configureConduitAndReturnSettings(QObject *parentWindow, const QVariant &settingsIn)
{
    _prefsDict = settingsIn.isValid() ? settingsIn.toMap() : readSettingsForConduit().toMap();
    delete mSheet;
    mSheet = new ContactsSettingsSheet(this, parentWindow);
    const std::optional<QVariantMap> answer = mSheet->run(settings());
    delete mSheet;
    if (!answer)
        return QVariant();
    _prefsDict = *answer;
    return *answer;
}

void CvAddressBookConduit::configureConduitCancel(QObject *)
{
    if (mSheet)
        mSheet->cancel();
}
