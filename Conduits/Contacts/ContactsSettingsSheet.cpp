#include "ContactsSettingsSheet.h"

#include "ConfigureConduitProgress.h"
#include "ContactSettingsKeys.h"
#include "CvAddressBookConduit.h"
#include "CvPalmContactSync.h"
#include "CvSyncConstants.h"
#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "KxAlertPresenter.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

std::optional<bool> optionDownOverride;
constexpr int kMaxUserGroups = 15;

const char *const kOverwriteMessage = "Your handheld data can be overwritten on the next sync only or on every sync. "
                                      "Select one of the options below.";
const char *const kTooManyGroups =
    "There are too many categories selected for syncing. The handheld can sync at most %d user-defined "
    "categories, plus Unfiled. Correct this in the conduit settings.";
const char *const kDebugWarning = "This setting should only be made at the request of Kestrix support. It will "
                                  "significantly slow down synchronization. Are you sure you want to set this?";
const char *const kUnregisterQuestion = "Are you sure you want to unregister the sync clients? This action will "
                                        "reset ALL data and is not reversible.";

} // namespace

void ContactsSettingsSheet::setOptionDownForTesting(std::optional<bool> down)
{
    optionDownOverride = down;
}

ContactsSettingsSheet::ContactsSettingsSheet(CvAddressBookConduit *conduit, QObject *parentWindow)
    : QDialog(qobject_cast<QWidget *>(parentWindow)), mConduit(conduit)
{
    const auto tr = [conduit](const char *text) { return conduit->localizedString(QString::fromUtf8(text)); };
    setWindowTitle(conduit->getConduitName());
    setWindowModality(Qt::WindowModal);
    setObjectName(QStringLiteral("ConfigureAddressBook"));

    auto *layout = new QVBoxLayout(this);
    auto *method = new QGroupBox(tr("Sync method"), this);
    auto *methodLayout = new QVBoxLayout(method);
    methodSynchronize = new QRadioButton(tr("Synchronize"), method);
    methodOverwrite = new QRadioButton(tr("Desktop overwrites handheld"), method);
    mMethodGroup = new QButtonGroup(this);
    mMethodGroup->addButton(methodSynchronize, 0);
    mMethodGroup->addButton(methodOverwrite, 1);
    methodLayout->addWidget(methodSynchronize);
    methodLayout->addWidget(methodOverwrite);
    layout->addWidget(method);

    auto *groups = new QGroupBox(tr("Groups"), this);
    auto *groupsLayout = new QVBoxLayout(groups);
    allGroups = new QRadioButton(tr("All groups"), groups);
    selectedGroups = new QRadioButton(tr("Selected groups"), groups);
    auto *groupsRadio = new QButtonGroup(this);
    groupsRadio->addButton(allGroups, 0);
    groupsRadio->addButton(selectedGroups, 1);
    groupsList = new QListWidget(groups);
    groupsLayout->addWidget(allGroups);
    groupsLayout->addWidget(selectedGroups);
    groupsLayout->addWidget(groupsList);
    layout->addWidget(groups);

    auto *buttons = new QHBoxLayout;
    advancedButton = new QPushButton(tr("Advanced..."), this);
    unregisterButton = new QPushButton(tr("Unregister"), this);
    cancelButton = new QPushButton(tr("Cancel"), this);
    okButton = new QPushButton(tr("OK"), this);
    okButton->setDefault(true);
    buttons->addWidget(advancedButton);
    buttons->addWidget(unregisterButton);
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    buttons->addWidget(okButton);
    layout->addLayout(buttons);

    connect(mMethodGroup, &QButtonGroup::idClicked, this, &ContactsSettingsSheet::contactsMethodMatrixHit);
    connect(groupsRadio, &QButtonGroup::idClicked, this, &ContactsSettingsSheet::contactsRadioMatrixHit);
    connect(okButton, &QPushButton::clicked, this, &ContactsSettingsSheet::configureConduitOK);
    connect(cancelButton, &QPushButton::clicked, this, &ContactsSettingsSheet::configureConduitCancel);
    connect(advancedButton, &QPushButton::clicked, this, &ContactsSettingsSheet::showAdvancedOptions);
    connect(unregisterButton, &QPushButton::clicked, this, &ContactsSettingsSheet::unregisterButtonHit);
}

void ContactsSettingsSheet::readGroups()
{
    QWidget panel(this, Qt::Dialog);
    auto *panelLayout = new QVBoxLayout(&panel);
    auto *text = new QLabel(&panel);
    auto *indicator = new QProgressBar(&panel);
    panelLayout->addWidget(text);
    panelLayout->addWidget(indicator);
    panel.setWindowModality(Qt::ApplicationModal);
    panel.show();
    CONFIGURE_CONDUIT_PROGRESS_CLASS progress(&panel, indicator, text);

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
    mEntries << QVariantMap{{QStringLiteral("id"), QString(kContactUnfiledGroupIdentifier)},
                            {QStringLiteral("name"), mConduit->localizedString(QStringLiteral("Unfiled"))}};
    std::stable_sort(mEntries.begin(), mEntries.end(), &CvAddressBookConduit::compareTitles);
    panel.close();
}

std::optional<QVariantMap> ContactsSettingsSheet::run(const QVariantMap &settings)
{
    mSettings = settings;
    mPreferences.reset();
    const bool optionDown =
        optionDownOverride.value_or(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier));

    if (mSettings.contains(SyncPreferencesContactGroupKey))
        _prefsGroupsArray = mSettings.value(SyncPreferencesContactGroupKey).toStringList();
    else
        _prefsGroupsArray.reset();
    groupsList->clear();
    readGroups();

    const bool all = mSettings.value(SyncPreferencesContactAllGroupsKey, true).toBool();
    QStringList chosen;
    if (_prefsGroupsArray && !_prefsGroupsArray->isEmpty())
        chosen = CvAddressBookConduit::_reconcilePrefsGroupsToFullList(*_prefsGroupsArray, mEntries);
    else if (all)
        chosen = CvAddressBookConduit::extractGroupNames(mEntries);

    for (const QVariant &entry : std::as_const(mEntries)) {
        auto *item = new QListWidgetItem(entry.toMap().value(QStringLiteral("name")).toString(), groupsList);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setData(Qt::UserRole, entry.toMap().value(QStringLiteral("id")));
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
    const bool overwrite = mSettings.value(SyncPreferencesContactOverwriteKey).toInt() == 1;
    (overwrite ? methodOverwrite : methodSynchronize)->setChecked(true);
    mLastSelectedAction = overwrite ? 1 : 0;
    advancedButton->setVisible(optionDown);

    KxAlertPresenter::shared().exec(this);
    return mPreferences;
}

void ContactsSettingsSheet::cancel()
{
    configureConduitCancel();
}

void ContactsSettingsSheet::setListEnabled(bool enabled)
{
    groupsList->setEnabled(enabled);
}

void ContactsSettingsSheet::contactsMethodMatrixHit(int row)
{
    if (row == 0) {
        mLastSelectedAction = 0;
        return;
    }
    const auto tr = [this](const char *text) { return mConduit->localizedString(QString::fromUtf8(text)); };
    const int answer = KxAlertPresenter::shared().runAlert(
        tr("Overwrite Data"), tr(kOverwriteMessage),
        {tr("Overwrite on Next Sync"), tr("Cancel"), tr("Overwrite Always")});
    if (answer == 0 || answer == 2) {
        mSettings.insert(SyncPreferencesContactOverwriteKey, 1);
        mSettings.insert(kCvSyncPreferencesContactOverwriteAlwaysKey, answer == 2 ? 1 : 0);
        mSettings.insert(SyncPreferencesContactHandheldOverwritesKey, 0);
        mLastSelectedAction = 1;
    } else {
        mSettings.insert(SyncPreferencesContactOverwriteKey, 0);
        mSettings.insert(kCvSyncPreferencesContactOverwriteAlwaysKey, 0);
        mSettings.insert(SyncPreferencesContactHandheldOverwritesKey, 0);
        mMethodGroup->button(mLastSelectedAction)->setChecked(true);
    }
}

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
    const QString unfiled = mConduit->localizedString(QStringLiteral("Unfiled"));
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
        for (auto it = _groupIdentifiersDictionary.begin(); it != _groupIdentifiersDictionary.end(); ++it) {
            QString name = it.value().toMap().value(CvContactSyncGroupName).toString();
            if (name.isNull())
                name = QStringLiteral("");
            if (name == item->text() && !identifiers.contains(it.key()))
                identifiers << it.key();
        }
    }
    const int limit = hasUnfiled ? kMaxUserGroups + 1 : kMaxUserGroups;
    if (identifiers.size() > limit) {
        QString text = mConduit->localizedString(QString::fromUtf8(kTooManyGroups));
        text.replace(QLatin1String("%d"), QString::number(kMaxUserGroups));
        KxAlertPresenter::shared().runAlert(mConduit->localizedString(QStringLiteral("Warning")), text,
                                            {mConduit->localizedString(QStringLiteral("OK"))});
        return;
    }
    mSettings.insert(SyncPreferencesContactAllGroupsKey, allGroups->isChecked() ? 1 : 0);
    if (!_prefsGroupsArray || *_prefsGroupsArray != identifiers)
        mSettings.insert(SyncPreferencesContactForcePushAllRecordsKey, 1);
    mSettings.insert(SyncPreferencesContactGroupKey, identifiers);
    if (methodOverwrite->isChecked()) {
        mSettings.insert(SyncPreferencesContactHandheldOverwritesKey, 0);
        mSettings.insert(SyncPreferencesContactOverwriteKey, 1);
    } else {
        mSettings.insert(SyncPreferencesContactHandheldOverwritesKey, 0);
        mSettings.insert(SyncPreferencesContactOverwriteKey, 0);
        mSettings.insert(kCvSyncPreferencesContactOverwriteAlwaysKey, 0);
    }
    mSettings.insert(SyncPreferencesContactDefaultStateKey, 0);
    mPreferences = mSettings;
    accept();
}

void ContactsSettingsSheet::configureConduitCancel()
{
    reject();
}

void ContactsSettingsSheet::showAdvancedOptions()
{
    const auto tr = [this](const char *text) { return mConduit->localizedString(QString::fromUtf8(text)); };
    QDialog advanced(this);
    advanced.setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(&advanced);
    auto *logCheckbox = new QCheckBox(tr("Write debug information to the sync log"), &advanced);
    logCheckbox->setChecked(mSettings.value(SyncPreferencesContactUseDebugLogKey, 0).toInt() != 0);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &advanced);
    layout->addWidget(logCheckbox);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &advanced, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &advanced, &QDialog::reject);
    connect(logCheckbox, &QCheckBox::toggled, &advanced, [&, logCheckbox](bool on) {
        if (!on)
            return;
        const int answer =
            KxAlertPresenter::shared().runAlert(tr("Warning"), tr(kDebugWarning), {tr("No"), tr("Yes")});
        if (answer != 1)
            logCheckbox->setChecked(false);
    });
    if (KxAlertPresenter::shared().exec(&advanced) == QDialog::Accepted)
        mSettings.insert(SyncPreferencesContactUseDebugLogKey, logCheckbox->isChecked() ? 1 : 0);
}

void ContactsSettingsSheet::unregisterButtonHit()
{
    const auto tr = [this](const char *text) { return mConduit->localizedString(QString::fromUtf8(text)); };
    const int answer =
        KxAlertPresenter::shared().runAlert(tr("Corvane for Palm OS"), tr(kUnregisterQuestion), {tr("No"), tr("Yes")});
    if (answer == 1)
        CvPalmContactSync::forUnregister(mConduit)->unregisterClient();
}
