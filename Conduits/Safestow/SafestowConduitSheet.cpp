// The settings sheet: Backup or Restore, which databases, card files and how
// many earlier backups to keep, for the current handheld user.

#include "SafestowConduit.h"

#include "Bundle.h"
#include "KxAlertPresenter.h"
#include "UserManager.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Looks the text up in the running program's bundle, whereas localized() uses the conduit's own.
// The English text is both the key and the fallback.
QString hostLocalized(const char *text)
{
    const QString key = QString::fromUtf8(text);
    return Kx::Bundle::mainBundle().localizedString(key, key);
}

} // namespace

// Without a bundle for the class the English text itself is returned, so the sheet still has
// readable labels.
QString SafestowConduit::localized(const char *text) const
{
    const QString key = QString::fromUtf8(text);
    const auto bundle = classBundle();
    return bundle ? bundle->localizedString(key, key) : key;
}

int32_t SafestowConduit::configureConduit(CSyncPreference *, const QString &, QObject *parentWindow)
{
    // Only a program with windows can show the sheet; Conduitor has none.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return 0;
    auto *parent = qobject_cast<QWidget *>(parentWindow);
    auto *window = new QDialog(parent);
    // Held in a QPointer because the dialog may be destroyed with its parent while exec() runs;
    // the member then turns null.
    configureWindow = window;
    window->setObjectName(QStringLiteral("SafestowConduit"));
    window->setWindowTitle(localized("Safestow Conduit"));
    auto *layout = new QVBoxLayout(window);

    auto *backup = new QRadioButton(localized("Backup"));
    backup->setObjectName(QStringLiteral("backupButton"));
    auto *restore = new QRadioButton(localized("Restore"));
    restore->setObjectName(QStringLiteral("restoreButton"));
    // The ids 0 for Backup and 1 for Restore are what the other sheet methods get from
    // checkedId(). They are positions in the group, not the action codes: Backup is stored as
    // kActionBackup, which is 7.
    selectMatrix = new QButtonGroup(window);
    selectMatrix->addButton(backup, 0);
    selectMatrix->addButton(restore, 1);
    layout->addWidget(backup);
    layout->addWidget(restore);

    backupAllConduitsButton = new QCheckBox(localized("Backup All Databases"));
    backupAllConduitsButton->setObjectName(QStringLiteral("backupAllConduitsButton"));
    backupCardsButton = new QCheckBox(localized("Backup card"));
    backupCardsButton->setObjectName(QStringLiteral("backupCardsButton"));
    layout->addWidget(backupAllConduitsButton);
    layout->addWidget(backupCardsButton);

    auto *previous = new QHBoxLayout;
    previousBackupText1 = new QLabel(localized("Keep"));
    previousBackupEdit = new QLineEdit;
    previousBackupEdit->setObjectName(QStringLiteral("previousBackupEdit"));
    previousBackupEdit->setValidator(new QIntValidator(previousBackupEdit));
    previousBackupText2 = new QLabel(localized("previous backups"));
    previous->addWidget(previousBackupText1);
    previous->addWidget(previousBackupEdit);
    previous->addWidget(previousBackupText2);
    previous->addStretch();
    layout->addLayout(previous);

    auto *buttons = new QDialogButtonBox;
    QPushButton *cancel = buttons->addButton(localized("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *ok = buttons->addButton(localized("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    layout->addWidget(buttons);

    // Restore can only be chosen through the confirmation; the buttons'
    // clicks are the user's, never the sheet setting itself up.
    connect(backup, &QAbstractButton::clicked, this, &SafestowConduit::changeBackupSetting);
    connect(restore, &QAbstractButton::clicked, this, &SafestowConduit::alertForRestore);
    connect(ok, &QPushButton::clicked, this, &SafestowConduit::configureConduitOK);
    connect(cancel, &QPushButton::clicked, this, &SafestowConduit::configureConduitCancel);

    // An action other than kActionRestore is shown as Backup. setChecked() does not emit
    // clicked(), so opening the sheet on Restore raises no alert, and the dependent controls have
    // to be set by hand below.
    const bool restoring = readAction() == kActionRestore;
    (restoring ? restore : backup)->setChecked(true);
    // The keys must match those written by configureConduitOK(). A user without stored settings
    // gets both boxes unchecked and two previous backups.
    backupAllConduitsButton->setChecked(readSetting("Backup All Databases", 0) != 0);
    backupCardsButton->setChecked(readSetting("Backup card", 0) != 0);
    previousBackupEdit->setText(QString::number(readSetting("Number of previous backups", 2)));
    setBackupControlsEnabled(!restoring);

    if (parent)
        window->setWindowModality(Qt::WindowModal);
    // Blocks in a nested event loop until a slot accepts or rejects the dialog, or the user closes
    // it. The settings have been stored by then if OK was clicked.
    window->exec();
    if (configureWindow)
        configureWindow->hide();
    // Takes the child widgets along, so the QPointer members for the controls become null too;
    // deleting a null pointer does nothing if the dialog is already gone.
    delete configureWindow;
    return 0;
}

// The two radio buttons are left out on purpose: the user must be able to return to Backup while
// the other controls are disabled.
void SafestowConduit::setBackupControlsEnabled(bool enabled)
{
    for (QWidget *control : {static_cast<QWidget *>(backupAllConduitsButton.data()),
                             static_cast<QWidget *>(backupCardsButton.data()),
                             static_cast<QWidget *>(previousBackupEdit.data())}) {
        if (control)
            control->setEnabled(enabled);
    }
}

void SafestowConduit::changeBackupSetting()
{
    if (selectMatrix)
        setBackupControlsEnabled(selectMatrix->checkedId() == 0);
}

// Runs after the click has already checked Restore, so a refusal has to be undone by
// restoreSheetDidEnd().
void SafestowConduit::alertForRestore()
{
    const int answer = KxAlertPresenter::shared().runAlert(
        localized("Safestow Conduit"),
        localized("Restoring from a backup will erase all data on your handheld. After the data is restored, the "
                  "Safestow Conduit will revert to Backup.\n\nAre you sure you want to restore from your backup?"),
        {hostLocalized("Yes"), hostLocalized("No")});
    // Only answer 0, the position of "Yes" in the list above, confirms; another answer counts as a
    // refusal.
    restoreSheetDidEnd(answer == 0 ? 1 : 0);
}

// A confirmation leaves Restore checked and disables the backup settings. Nothing is stored or
// restored here; the choice takes effect through configureConduitOK().
void SafestowConduit::restoreSheetDidEnd(int returnCode)
{
    if (returnCode == 1) {
        setBackupControlsEnabled(false);
        return;
    }
    // The group is exclusive, so checking Backup unchecks Restore. As this emits no clicked(),
    // changeBackupSetting() does not run and the controls are enabled explicitly.
    if (selectMatrix && selectMatrix->button(0))
        selectMatrix->button(0)->setChecked(true);
    setBackupControlsEnabled(true);
}

// Stores the action and the three settings before it closes the dialog, while the controls still
// exist. The settings are written for a restore as well, so they are in place when the conduit
// returns to Backup.
void SafestowConduit::configureConduitOK()
{
    UserManager *users = UserManager::defaultManager();
    const QString section = sectionName();
    const bool restore = selectMatrix && selectMatrix->checkedId() != 0;
    users->setUserPermSyncPreferences(0, kCreator, uint16_t(restore ? kActionRestore : kActionBackup));
    users->setInteger(0, section, QStringLiteral("Backup All Databases"),
                      backupAllConduitsButton && backupAllConduitsButton->isChecked() ? 1 : 0);
    users->setInteger(0, section, QStringLiteral("Backup card"),
                      backupCardsButton && backupCardsButton->isChecked() ? 1 : 0);
    // Empty text gives 0, which means that no previous backup is kept. If the field is gone, the
    // stored number is left as it was.
    if (previousBackupEdit)
        users->setInteger(0, section, QStringLiteral("Number of previous backups"),
                          previousBackupEdit->text().toInt());
    if (configureWindow)
        configureWindow->accept();
}

// Writes nothing, so the settings stay as they were before the sheet opened.
void SafestowConduit::configureConduitCancel()
{
    if (configureWindow)
        configureWindow->reject();
}
