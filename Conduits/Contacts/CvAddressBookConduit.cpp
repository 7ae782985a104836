#include "CvAddressBookConduit.h"

#include "ContactSettingsKeys.h"
#include "ContactsSettingsSheet.h"
#include "CvPalmContactSync.h"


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

QVariant CvAddressBookConduit::readSettingsForConduit()
{
    return readDomainSettings();
}

bool CvAddressBookConduit::storeSettingsForConduit(const QVariant &settings)
{
    return storeDomainSettings(settings.toMap());
}

QString CvAddressBookConduit::getActionString(CSyncPreference *, const QString &)
{
    return actionStringForOverwriteKey(SyncPreferencesContactOverwriteKey);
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
    PIMEntrySteps steps;
    // A handheld that was reset starts its sync client afresh, whatever the
    // opening answered.
    steps.unregisterWhateverTheOpening = true;
    steps.unregisterClient = [this] { CvPalmContactSync::forUnregister(this)->unregisterClient(); };
    steps.chooseDatabase = [this] {
        const bool contacts = doesHandheldApplicationExistByCreator(kContactsCreator);
        setHasNewApplication(contacts);
        return QByteArray(contacts ? "ContactsDB-PAdd" : "AddressDB");
    };
    steps.openFailedText = QString::fromUtf8(kOpenFailed);
    return runPIMEntry(progress, syncProperties, steps);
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
    mLastEngineResult = runPIMEngine(engine, pushAll, SyncPreferencesContactForcePushAllRecordsKey,
                                     SyncPreferencesContactDefaultStateKey);
    return *mLastEngineResult;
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
