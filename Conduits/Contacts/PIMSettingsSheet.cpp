/*
 * Builds the settings dialog the PIM conduits have in common and edits a working copy of the
 * settings in mSettings. noteOptionKey() comes first, setUpMethod() needs mSettings filled, and
 * runSheet() then blocks until the dialog closes. Clicks change mSettings along the way. At OK,
 * storeMethod() writes the method keys and acceptSettings() copies mSettings to mPreferences,
 * which runSheet() returns; after Cancel mPreferences is still empty, so the edits never reach the
 * caller.
 */
#include "PIMSettingsSheet.h"

#include "KxAlertPresenter.h"
#include "PIMConduit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Without a value, noteOptionKey() asks the keyboard.
std::optional<bool> optionDownOverride;
DesktopSourcePopup::Lister desktopSourceLister;
constexpr int kMaxUserCategories = 15;

const char *const kOverwriteMessage = "Your handheld data can be overwritten on the next sync only or on every sync. "
                                      "Select one of the options below.";
const char *const kTooManyCategories =
    "There are too many categories selected for syncing. The handheld can sync at most %d user-defined "
    "categories, plus Unfiled. Correct this in the conduit settings.";
const char *const kDebugWarning = "This setting should only be made at the request of Kestrix support. It will "
                                  "significantly slow down synchronization. Are you sure you want to set this?";

} // namespace

void PIMSettingsSheet::setOptionDownForTesting(std::optional<bool> down)
{
    optionDownOverride = down;
}

void PIMSettingsSheet::setDesktopSourceListerForTesting(DesktopSourcePopup::Lister lister)
{
    desktopSourceLister = std::move(lister);
}

void PIMSettingsSheet::addDesktopSourcePopup(DesktopSourceKind kind, const QString &label)
{
    // The lister is handed over when the pop-up is made, so a lister set later does not affect
    // this sheet.
    desktopSource = new DesktopSourcePopup(kind, label, this, desktopSourceLister);
    mContent->addWidget(desktopSource);
}

PIMSettingsSheet::PIMSettingsSheet(PIMConduit *conduit, QObject *parentWindow, const PIMSheetKeys &keys,
                                   const char *unregisterQuestion, std::function<void()> unregister)
    : QDialog(qobject_cast<QWidget *>(parentWindow)), mConduit(conduit), mKeys(keys),
      mUnregisterQuestion(unregisterQuestion), mUnregister(std::move(unregister))
{
    setWindowTitle(conduit->getConduitName());
    setWindowModality(Qt::WindowModal);

    auto *layout = new QVBoxLayout(this);
    auto *method = new QGroupBox(text("Sync method"), this);
    auto *methodLayout = new QVBoxLayout(method);
    methodSynchronize = new QRadioButton(text("Synchronize"), method);
    methodOverwrite = new QRadioButton(text("Desktop overwrites handheld"), method);
    mMethodGroup = new QButtonGroup(this);
    // The IDs are the row numbers methodMatrixHit() receives and mLastSelectedAction holds: 0
    // synchronizes, 1 overwrites.
    mMethodGroup->addButton(methodSynchronize, 0);
    mMethodGroup->addButton(methodOverwrite, 1);
    methodLayout->addWidget(methodSynchronize);
    methodLayout->addWidget(methodOverwrite);
    layout->addWidget(method);

    mContent = new QVBoxLayout;
    layout->addLayout(mContent);

    auto *buttons = new QHBoxLayout;
    advancedButton = new QPushButton(text("Advanced..."), this);
    unregisterButton = new QPushButton(text("Unregister"), this);
    cancelButton = new QPushButton(text("Cancel"), this);
    okButton = new QPushButton(text("OK"), this);
    okButton->setDefault(true);
    buttons->addWidget(advancedButton);
    buttons->addWidget(unregisterButton);
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    buttons->addWidget(okButton);
    layout->addLayout(buttons);

    // idClicked reports the user's clicks, not setChecked(), so setUpMethod() and the step back
    // after a cancelled alert do not open the overwrite alert.
    connect(mMethodGroup, &QButtonGroup::idClicked, this, &PIMSettingsSheet::methodMatrixHit);
    connect(okButton, &QPushButton::clicked, this, &PIMSettingsSheet::configureConduitOK);
    connect(cancelButton, &QPushButton::clicked, this, &PIMSettingsSheet::configureConduitCancel);
    connect(advancedButton, &QPushButton::clicked, this, &PIMSettingsSheet::showAdvancedOptions);
    connect(unregisterButton, &QPushButton::clicked, this, &PIMSettingsSheet::unregisterButtonHit);
}

QString PIMSettingsSheet::text(const char *english) const
{
    return mConduit->localizedString(QString::fromUtf8(english));
}

void PIMSettingsSheet::noteOptionKey()
{
    // Drops the result of an earlier run; otherwise cancelling this one would return the old
    // settings.
    mPreferences.reset();
    mOptionDown = optionDownOverride.value_or(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier));
}

void PIMSettingsSheet::setUpMethod()
{
    // A missing key reads as 0 and so selects Synchronize.
    const bool overwrite = mSettings.value(mKeys.overwrite).toInt() == 1;
    (overwrite ? methodOverwrite : methodSynchronize)->setChecked(true);
    mLastSelectedAction = overwrite ? 1 : 0;
}

std::optional<QVariantMap> PIMSettingsSheet::runSheet()
{
    advancedButton->setVisible(mOptionDown);
    if (desktopSource)
        desktopSource->load();
    KxAlertPresenter::shared().exec(this);
    return mPreferences;
}

void PIMSettingsSheet::cancel()
{
    configureConduitCancel();
}

void PIMSettingsSheet::methodMatrixHit(int row)
{
    if (row == 0) {
        mLastSelectedAction = 0;
        return;
    }
    // The answer is the index of the pressed button: 0 for the next sync only, 1 for Cancel, 2 for
    // every sync. Answer 2 sets both overwrite and overwriteAlways to 1, answer 0 only the first.
    const int answer = KxAlertPresenter::shared().runAlert(
        text("Overwrite Data"), text(kOverwriteMessage),
        {text("Overwrite on Next Sync"), text("Cancel"), text("Overwrite Always")});
    if (answer == 0 || answer == 2) {
        mSettings.insert(mKeys.overwrite, 1);
        mSettings.insert(mKeys.overwriteAlways, answer == 2 ? 1 : 0);
        mSettings.insert(mKeys.handheldOverwrites, 0);
        mLastSelectedAction = 1;
    } else {
        mSettings.insert(mKeys.overwrite, 0);
        mSettings.insert(mKeys.overwriteAlways, 0);
        mSettings.insert(mKeys.handheldOverwrites, 0);
        // The click has already checked the overwrite button, so the last row that took effect is
        // checked again.
        mMethodGroup->button(mLastSelectedAction)->setChecked(true);
    }
}

bool PIMSettingsSheet::warnOfTooManyCategories(qsizetype count, bool hasUnfiled)
{
    // Unfiled does not count as user-defined: with it 16 categories pass and 17 bring the warning,
    // without it 15 pass and 16 do not.
    const int limit = hasUnfiled ? kMaxUserCategories + 1 : kMaxUserCategories;
    if (count <= limit)
        return false;
    QString warning = text(kTooManyCategories);
    // The number goes in after the lookup, so a translation has to keep the "%d" for the limit to
    // appear.
    warning.replace(QLatin1String("%d"), QString::number(kMaxUserCategories));
    KxAlertPresenter::shared().runAlert(text("Warning"), warning, {text("OK")});
    return true;
}

void PIMSettingsSheet::storeMethod()
{
    // With overwrite chosen, overwriteAlways is left as methodMatrixHit() or the loaded settings
    // have it, which keeps the choice between the next sync and every sync. Synchronize clears
    // both keys.
    mSettings.insert(mKeys.handheldOverwrites, 0);
    if (methodOverwrite->isChecked()) {
        mSettings.insert(mKeys.overwrite, 1);
    } else {
        mSettings.insert(mKeys.overwrite, 0);
        mSettings.insert(mKeys.overwriteAlways, 0);
    }
}

void PIMSettingsSheet::acceptSettings()
{
    // The desktop source lives in the shared domain and not in mSettings, so it is written
    // separately, and only at OK.
    if (desktopSource)
        desktopSource->store();
    // Has to be set before the dialog closes, because runSheet() returns it as soon as exec()
    // ends.
    mPreferences = mSettings;
    accept();
}

void PIMSettingsSheet::configureConduitCancel()
{
    reject();
}

void PIMSettingsSheet::showAdvancedOptions()
{
    QDialog advanced(this);
    advanced.setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(&advanced);
    auto *logCheckbox = new QCheckBox(text("Write debug information to the sync log"), &advanced);
    logCheckbox->setChecked(mSettings.value(mKeys.useDebugLog, 0).toInt() != 0);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &advanced);
    layout->addWidget(logCheckbox);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &advanced, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &advanced, &QDialog::reject);
    // Connected after the stored state is set, so a box that starts out checked raises no warning.
    // Answering No unchecks the box, which calls this handler again with `on` false and ends
    // there.
    connect(logCheckbox, &QCheckBox::toggled, &advanced, [this, logCheckbox](bool on) {
        if (!on)
            return;
        const int answer =
            KxAlertPresenter::shared().runAlert(text("Warning"), text(kDebugWarning), {text("No"), text("Yes")});
        if (answer != 1)
            logCheckbox->setChecked(false);
    });
    // Changes the working copy only, so cancelling the main sheet afterwards still drops the
    // debug-log choice.
    if (KxAlertPresenter::shared().exec(&advanced) == QDialog::Accepted)
        mSettings.insert(mKeys.useDebugLog, logCheckbox->isChecked() ? 1 : 0);
}

void PIMSettingsSheet::unregisterButtonHit()
{
    const int answer = KxAlertPresenter::shared().runAlert(text("Corvane for Palm OS"), text(mUnregisterQuestion),
                                                           {text("No"), text("Yes")});
    // Index 1 is "Yes". An empty callback is allowed and does nothing.
    if (answer == 1 && mUnregister)
        mUnregister();
}
