/*
 * Joins the handheld's address database, the contact sync engine and the settings sheet in one
 * conduit. A sync starts in openConduitWithProgress(), which hands its contact-specific steps to
 * runPIMEntry(); _sync() then builds a fresh engine for each run and keeps its result. The
 * settings sheet takes a separate path through runSettingsSheet() and uses the static helpers here
 * to order and match its groups.
 */
#include "CvAddressBookConduit.h"

#include "ContactSettingsKeys.h"
#include "ContactsSettingsSheet.h"
#include "CvPalmContactSync.h"


namespace {

const char *const kOpenFailed =
    "Address Book conduit was unable to open the Address Book database on the handheld.";

} // namespace

CvAddressBookConduit::CvAddressBookConduit()
    : PIMEntryConduit(SyncPreferencesContactOverwriteKey)
{
}

CvAddressBookConduit::~CvAddressBookConduit()
{
    delete mSheet;
}

QString CvAddressBookConduit::conduitDomain() const
{
    return QString(kContactConduitDomain);
}

int32_t CvAddressBookConduit::openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties)
{
    PIMEntrySteps steps;
    // A handheld that was reset starts its sync client afresh, whatever the
    // opening answered.
    steps.unregisterWhateverTheOpening = true;
    steps.unregisterClient = [this] { CvPalmContactSync::forUnregister(this)->unregisterClient(); };
    steps.chooseDatabase = [this] {
        // One check decides both the flag and the database name, so the two cannot disagree.
        const bool contacts = doesHandheldApplicationExistByCreator(kContactsCreator);
        setHasNewApplication(contacts);
        return QByteArray(contacts ? "ContactsDB-PAdd" : "AddressDB");
    };
    steps.openFailedText = QString::fromUtf8(kOpenFailed);
    return runPIMEntry(progress, syncProperties, steps);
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
        // Entries that are not maps or have no "id" are skipped, so the result can be shorter than
        // the input.
        if (entry.userType() == QMetaType::QVariantMap && entry.toMap().contains(QStringLiteral("id")))
            out << entry.toMap().value(QStringLiteral("id")).toString();
    }
    return out;
}

bool CvAddressBookConduit::compareTitles(const QVariant &a, const QVariant &b)
{
    // Strictly less, so equal names give false both ways, as the sort in the sheet requires.
    return a.toMap().value(QStringLiteral("name")).toString().compare(
               b.toMap().value(QStringLiteral("name")).toString(), Qt::CaseInsensitive) < 0;
}

std::optional<QVariantMap> CvAddressBookConduit::runSettingsSheet(QObject *parentWindow)
{
    // The QPointer turns null once the sheet is destroyed, here or elsewhere, so a later delete
    // does nothing and cancelSettingsSheet() finds no sheet to cancel.
    delete mSheet;
    mSheet = new ContactsSettingsSheet(this, parentWindow);
    const std::optional<QVariantMap> answer = mSheet->run(settings());
    delete mSheet;
    return answer;
}

void CvAddressBookConduit::cancelSettingsSheet()
{
    if (mSheet)
        mSheet->cancel();
}
