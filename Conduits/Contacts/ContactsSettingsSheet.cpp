/*
 * Lets the user choose which contact groups take part in the sync and turns that choice into
 * settings. run() copies the settings, has readGroups() collect the groups from the sync manager,
 * fills the check list and opens the sheet; configureConduitOK() goes the other way, from ticked
 * rows back to group identifiers in mSettings. mEntries holds the rows in display order and
 * _groupIdentifiersDictionary the full records by identifier, both rebuilt on each run.
 * _prefsGroupsArray keeps the stored selection, so that the OK handler can tell whether it has
 * changed.
 */
#include "ContactsSettingsSheet.h"

#include "ConfigureConduitProgress.h"
#include "ContactSettingsKeys.h"
#include "CvAddressBookConduit.h"
#include "CvPalmContactSync.h"
#include "CvSyncConstants.h"
#include "ISyncConstants.h"
#include "ISyncManager.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char *const kUnregisterQuestion = "Are you sure you want to unregister the sync clients? This action will "
                                        "reset ALL data and is not reversible.";

PIMSheetKeys contactSheetKeys()
{
    return {SyncPreferencesContactOverwriteKey, kCvSyncPreferencesContactOverwriteAlwaysKey,
            SyncPreferencesContactHandheldOverwritesKey, SyncPreferencesContactUseDebugLogKey};
}

} // namespace

// The unregister action captures the conduit pointer, so the conduit has to outlive the sheet. The
// engine it creates is a temporary that lasts for that one call.
ContactsSettingsSheet::ContactsSettingsSheet(CvAddressBookConduit *conduit, QObject *parentWindow)
    : PIMSettingsSheet(conduit, parentWindow, contactSheetKeys(), kUnregisterQuestion,
                       [conduit] { CvPalmContactSync::forUnregister(conduit)->unregisterClient(); }),
      mContacts(conduit)
{
    setObjectName(QStringLiteral("ConfigureAddressBook"));
    auto *groups = new QGroupBox(text("Groups"), this);
    auto *groupsLayout = new QVBoxLayout(groups);
    allGroups = new QRadioButton(text("All groups"), groups);
    selectedGroups = new QRadioButton(text("Selected groups"), groups);
    auto *groupsRadio = new QButtonGroup(this);
    groupsRadio->addButton(allGroups, 0);
    groupsRadio->addButton(selectedGroups, 1);
    groupsList = new QListWidget(groups);
    groupsLayout->addWidget(allGroups);
    groupsLayout->addWidget(selectedGroups);
    groupsLayout->addWidget(groupsList);
    content()->addWidget(groups);
    addDesktopSourcePopup(DesktopSourceKind::AddressBook, text("Desktop address book:"));
    // idClicked comes from user clicks, not from setChecked(), so run() has to set the state of
    // the list itself when it preselects a button.
    connect(groupsRadio, &QButtonGroup::idClicked, this, &ContactsSettingsSheet::contactsRadioMatrixHit);
}

// Asks for the groups with a null client, which here stands for the global records and not one
// client's view of them. Without a manager or a snapshot the list still gets its Unfiled row.
void ContactsSettingsSheet::readGroups()
{
    QWidget panel(this, Qt::Dialog);
    auto *panelLayout = new QVBoxLayout(&panel);
    auto *label = new QLabel(&panel);
    auto *indicator = new QProgressBar(&panel);
    panelLayout->addWidget(label);
    panelLayout->addWidget(indicator);
    panel.setWindowModality(Qt::ApplicationModal);
    panel.show();
    ConfigureConduitProgressContacts progress(&panel, indicator, label);

    _groupIdentifiersDictionary.clear();
    mEntries.clear();
    ISyncManager *manager = ISyncManager::sharedManager();
    const auto snapshot = manager ? manager->snapshotOfRecordsInTruth({CvContactSyncEntity_Group}, nullptr) : std::nullopt;
    if (snapshot) {
        const QVariantMap records = snapshot->records();
        for (auto it = records.begin(); it != records.end(); ++it) {
            const QVariantMap record = it.value().toMap();
            if (record.value(ISyncRecordEntityNameKey).toString() != CvContactSyncEntity_Group)
                continue;
            _groupIdentifiersDictionary.insert(it.key(), record);
            QString name = record.value(CvContactSyncGroupName).toString();
            if (name.isNull())
                name = QStringLiteral("");
            progress.setMessage(name);
            mEntries << QVariantMap{{QStringLiteral("id"), it.key()}, {QStringLiteral("name"), name}};
        }
    }
    // Unfiled is no group record, so it is added by hand and is missing from
    // _groupIdentifiersDictionary. That is why configureConduitOK() handles it apart from the
    // other rows.
    mEntries << QVariantMap{{QStringLiteral("id"), QString(kContactUnfiledGroupIdentifier)},
                            {QStringLiteral("name"), mContacts->localizedString(QStringLiteral("Unfiled"))}};
    // Unfiled is sorted in among the groups by its localized name. Names that differ only in case
    // keep the order in which they were added, which is by identifier.
    std::stable_sort(mEntries.begin(), mEntries.end(), &CvAddressBookConduit::compareTitles);
    panel.close();
}

std::optional<QVariantMap> ContactsSettingsSheet::run(const QVariantMap &settings)
{
    mSettings = settings;
    noteOptionKey();

    // The optional keeps "never stored" apart from "stored but empty". When the key is missing,
    // configureConduitOK() counts any selection as a change.
    if (mSettings.contains(SyncPreferencesContactGroupKey))
        _prefsGroupsArray = mSettings.value(SyncPreferencesContactGroupKey).toStringList();
    else
        _prefsGroupsArray.reset();
    groupsList->clear();
    readGroups();

    const bool all = mSettings.value(SyncPreferencesContactAllGroupsKey, true).toBool();
    QStringList chosen;
    // Reconciling drops stored groups that no longer exist: stored A and B, with rows for A and
    // Unfiled, leaves A ticked.
    if (_prefsGroupsArray && !_prefsGroupsArray->isEmpty())
        chosen = CvAddressBookConduit::_reconcilePrefsGroupsToFullList(*_prefsGroupsArray, mEntries);
    else if (all)
        chosen = CvAddressBookConduit::extractGroupNames(mEntries);

    for (const QVariant &entry : std::as_const(mEntries)) {
        auto *item = new QListWidgetItem(entry.toMap().value(QStringLiteral("name")).toString(), groupsList);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setData(Qt::UserRole, entry.toMap().value(QStringLiteral("id")));
        // When all groups are synchronized each row is ticked, even one that the stored list
        // lacks, such as a group created since the sheet was last used.
        item->setCheckState(all || chosen.contains(entry.toMap().value(QStringLiteral("id")).toString()) ? Qt::Checked
                                                                                                         : Qt::Unchecked);
    }
    if (all) {
        mSettings.insert(SyncPreferencesContactAllGroupsKey, 1);
        allGroups->setChecked(true);
        setListEnabled(false);
    } else {
        mSettings.insert(SyncPreferencesContactAllGroupsKey, 0);
        selectedGroups->setChecked(true);
        setListEnabled(true);
    }
    groupsList->scrollToTop();
    setUpMethod();
    return runSheet();
}

void ContactsSettingsSheet::setListEnabled(bool enabled)
{
    groupsList->setEnabled(enabled);
}

// Choosing all groups ticks the rows before the list is disabled, so the OK handler can read the
// rows in the same way for both buttons. Switching back to selected groups leaves those ticks for
// the user to remove.
void ContactsSettingsSheet::contactsRadioMatrixHit()
{
    if (allGroups->isChecked()) {
        for (int row = 0; row < groupsList->count(); ++row)
            groupsList->item(row)->setCheckState(Qt::Checked);
        setListEnabled(false);
    } else {
        setListEnabled(true);
    }
}

void ContactsSettingsSheet::configureConduitOK()
{
    const QString unfiled = mContacts->localizedString(QStringLiteral("Unfiled"));
    QStringList identifiers;
    bool hasUnfiled = false;
    for (int row = 0; row < groupsList->count(); ++row) {
        const QListWidgetItem *item = groupsList->item(row);
        if (item->checkState() != Qt::Checked)
            continue;
        if (item->text() == unfiled) {
            identifiers << QString(kContactUnfiledGroupIdentifier);
            hasUnfiled = true;
            continue;
        }
        // Groups can share a name, so a ticked row adds the identifier of each record with that
        // name. The contains() test keeps a second ticked row with the same name from adding them
        // again.
        for (auto it = _groupIdentifiersDictionary.begin(); it != _groupIdentifiersDictionary.end(); ++it) {
            QString name = it.value().toMap().value(CvContactSyncGroupName).toString();
            if (name.isNull())
                name = QStringLiteral("");
            if (name == item->text() && !identifiers.contains(it.key()))
                identifiers << it.key();
        }
    }
    // Nothing has been written to mSettings yet, so returning here leaves the settings as they
    // were and does not accept the sheet.
    if (warnOfTooManyCategories(identifiers.size(), hasUnfiled))
        return;
    mSettings.insert(SyncPreferencesContactAllGroupsKey, allGroups->isChecked() ? 1 : 0);
    // A different selection needs a full push at the next sync. The lists are compared in order,
    // so the same groups in another order also count as a change.
    if (!_prefsGroupsArray || *_prefsGroupsArray != identifiers)
        mSettings.insert(SyncPreferencesContactForcePushAllRecordsKey, 1);
    mSettings.insert(SyncPreferencesContactGroupKey, identifiers);
    storeMethod();
    // Marks the selection as the user's own. While this state is set, or missing, the engine's
    // _validateAndUpdatePreferences() replaces the stored groups with all available ones.
    mSettings.insert(SyncPreferencesContactDefaultStateKey, 0);
    acceptSettings();
}

