/*
 * Runs the modal debug settings dialog. debugButton builds it on first use, keeps its widgets in
 * the shared settings state and refills them from the user defaults and the user manager at each
 * opening. Edits stay in the widgets until debugOKButton validates and saves them together, while
 * debugCancelButton just closes the dialog. A changed logging or time-out value makes OK set up
 * logging again and, if there is a monitor proxy, restart the monitor.
 */
#include "KxDovErudController.h"
#include "KxDovErudControllerSettingsState_p.h"

#include "AlertPresenter.h"

#include "LogFunctions.h"
#include "StringEncoding.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kDomain = QStringLiteral("com.kestrix.corvane.palmos");
const QString kMacEncodingKey = QStringLiteral("Mac Encoding");
// Menu tag that means no encoding override. Choosing it deletes the stored key instead of saving
// 65535.
constexpr uint kDeviceEncodingTag = 0xFFFF;
constexpr qint64 kDefaultTimeoutSeconds = 15;

Kx::UserDefaults &defaults()
{
    return Kx::UserDefaults::standardUserDefaults();
}

} // namespace

// Builds title and tag pairs for the encoding menu, with the device entry first. The tag, not the
// title or position, is what gets stored, so the order can change without affecting saved
// settings.
QList<QPair<QString, uint>> KxDovErudController::encodingMenuItems()
{
    QList<QPair<QString, uint>> items;
    items.append({QStringLiteral(" Device Encoding "), kDeviceEncodingTag});
    for (const Kx::StringEncodingInfo &encoding : Kx::stringEncodings())
        items.append({QString::fromLatin1(encoding.constantName), encoding.value});
    for (const Kx::StringEncodingInfo &encoding : Kx::coreFoundationEncodings()) {
        // Core Foundation values are converted so that every tag in the menu uses the same
        // numbering. Encodings without a counterpart are left out, since they would share one
        // invalid tag.
        const Kx::NSStringEncoding tag = Kx::CFStringConvertEncodingToNSStringEncoding(encoding.value);
        if (tag == Kx::kCFStringEncodingInvalidId)
            continue;
        items.append({QString::fromLatin1(encoding.constantName), tag});
    }
    return items;
}

QDialog *KxDovErudController::debugWindow() const
{
    return settingsState().debugWindow;
}

void KxDovErudController::debugButton()
{
    SettingsState &state = settingsState();
    // The dialog and its connections are made once and reused. Building them at each opening would
    // leave the earlier dialog behind as a child of mWindow.
    if (!state.debugWindow) {
        auto *dialog = new QDialog(mWindow);
        dialog->setObjectName(QStringLiteral("debugWindow"));
        dialog->setWindowTitle(tr("Debug Settings"));
        dialog->setWindowModality(Qt::ApplicationModal);
        auto *layout = new QVBoxLayout(dialog);
        auto *form = new QFormLayout;
        state.debugLog = new QCheckBox(tr("Debug log"));
        state.debugLog->setObjectName(QStringLiteral("debugLog"));
        state.logPackets = new QCheckBox(tr("Verbose debug log"));
        state.logPackets->setObjectName(QStringLiteral("logPackets"));
        state.debugConduits = new QCheckBox(tr("Debug conduits"));
        state.debugConduits->setObjectName(QStringLiteral("debugConduits"));
        state.allowConduitConflicts = new QCheckBox(tr("Allow conduit conflicts"));
        state.allowConduitConflicts->setObjectName(QStringLiteral("allowConduitConflicts"));
        state.timeoutSecondsField = new QLineEdit;
        state.timeoutSecondsField->setObjectName(QStringLiteral("timeoutSecondsField"));
        state.debugDeviceEncodingButton = new QComboBox;
        state.debugDeviceEncodingButton->setObjectName(QStringLiteral("debugDeviceEncodingButton"));
        form->addRow(state.debugLog);
        form->addRow(state.logPackets);
        form->addRow(state.debugConduits);
        form->addRow(state.allowConduitConflicts);
        form->addRow(tr("Time-out (seconds):"), state.timeoutSecondsField);
        form->addRow(tr("Text encoding:"), state.debugDeviceEncodingButton);
        layout->addLayout(form);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        layout->addWidget(buttons);
        connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
                &KxDovErudController::debugOKButton);
        connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this,
                &KxDovErudController::debugCancelButton);
        // clicked is emitted for user clicks but not for setChecked. Filling in the boxes below
        // therefore does not bring up the conduit conflict warning.
        connect(state.debugLog, &QCheckBox::clicked, this, &KxDovErudController::toggleLogAction);
        connect(state.allowConduitConflicts, &QCheckBox::clicked, this,
                &KxDovErudController::toggleAllowConduitConflicts);
        state.debugWindow = dialog;
    }

    // Refilled at each opening, which throws away edits left in the widgets by an earlier Cancel.
    state.debugLog->setChecked(defaults().boolForKey(QStringLiteral("Logging")));
    state.logPackets->setChecked(defaults().boolForKey(QStringLiteral("Vebose Logging")));
    state.timeoutSecondsField->setText(QString::number(defaults().integerForKey(QStringLiteral("seconds for timeout"))));
    // Set by hand because setChecked above does not run toggleLogAction.
    state.logPackets->setEnabled(state.debugLog->isChecked());
    state.debugConduits->setChecked(defaults().boolForKey(QStringLiteral("debugConduits")));
    state.allowConduitConflicts->setChecked(defaults().boolForKey(QStringLiteral("Allow Conduit Conflicts")));

    QComboBox *menu = state.debugDeviceEncodingButton;
    menu->clear();
    for (const auto &[title, tag] : encodingMenuItems())
        menu->addItem(title, tag);
    // A nonzero result from getInteger counts as failure, and the menu then falls back to the
    // device entry.
    int32_t stored = int32_t(kDeviceEncodingTag);
    if (userManager()->getInteger(0, kDomain, kMacEncodingKey, int32_t(kDeviceEncodingTag), &stored) != 0)
        stored = int32_t(kDeviceEncodingTag);
    // Tags are unsigned but stored as int32_t, so the cast restores large ones: 0x80000001 is
    // stored as -2147483647 and comes back as 0x80000001. A value that is not in the menu gives
    // index -1, which leaves nothing selected.
    menu->setCurrentIndex(menu->findData(uint(stored)));

    AlertPresenter::shared().exec(state.debugWindow);
}

void KxDovErudController::debugOKButton()
{
    SettingsState &state = settingsState();
    if (!state.debugWindow)
        return;
    const bool logging = state.debugLog->isChecked();
    const bool verbose = state.logPackets->isChecked();
    const bool conduits = state.debugConduits->isChecked();
    const bool conflicts = state.allowConduitConflicts->isChecked();
    const qint64 previousTimeout = defaults().integerForKey(QStringLiteral("seconds for timeout"));
    // toLongLong gives 0 for text it cannot convert, so " 30 " becomes 30, while "2.5" becomes 0
    // and then the default of 15.
    qint64 timeout = state.timeoutSecondsField->text().trimmed().toLongLong();
    // Empty, not a number, or below 1: the monitor must never get a zero or
    // negative time-out.
    if (timeout <= 0)
        timeout = kDefaultTimeoutSeconds;

    QComboBox *menu = state.debugDeviceEncodingButton;
    // With nothing selected, as after an unknown stored value, the stored encoding is left as it
    // is.
    if (menu->currentIndex() >= 0) {
        const uint tag = menu->currentData().toUInt();
        if (tag == kDeviceEncodingTag)
            (void)userManager()->deleteKey(0, kDomain, kMacEncodingKey);
        else
            (void)userManager()->setInteger(0, kDomain, kMacEncodingKey, int32_t(tag));
    }

    // Must be worked out before the writes below, or the new values would be compared with
    // themselves. The two conduit options and the encoding are not part of it, so changing just
    // those saves them without a monitor restart.
    const bool changed = logging != defaults().boolForKey(QStringLiteral("Logging"))
        || verbose != defaults().boolForKey(QStringLiteral("Vebose Logging")) || timeout != previousTimeout;

    defaults().setObject(conflicts, QStringLiteral("Allow Conduit Conflicts"));
    defaults().setObject(logging, QStringLiteral("Logging"));
    defaults().setObject(verbose, QStringLiteral("Vebose Logging"));
    defaults().setObject(conduits, QStringLiteral("debugConduits"));
    defaults().setObject(timeout, QStringLiteral("seconds for timeout"));
    defaults().synchronize();
    userManager()->readPreferences();
    state.debugWindow->accept();

    if (changed) {
        // Logging is set up again before the monitor is restarted. The restart is skipped when
        // there is no monitor proxy.
        LogManagerSetupLogging();
        if (getTransportMonitorProxy())
            notifyTransportMonitorForConnections(true);
    }
}

// There is nothing to undo, because the widgets' values are written to the settings in
// debugOKButton alone.
void KxDovErudController::debugCancelButton()
{
    if (QDialog *dialog = settingsState().debugWindow)
        dialog->reject();
}

// The null check on debugLog covers logPackets too, since both are created together. Disabling the
// verbose box keeps its tick, and debugOKButton still saves that tick.
void KxDovErudController::toggleLogAction()
{
    SettingsState &state = settingsState();
    if (state.debugLog)
        state.logPackets->setEnabled(state.debugLog->isChecked());
}

// Asks for confirmation when the box is ticked; unticking needs none. The setting itself is not
// stored until debugOKButton runs.
void KxDovErudController::toggleAllowConduitConflicts()
{
    QCheckBox *box = settingsState().allowConduitConflicts;
    if (!box || !box->isChecked())
        return;
    const int answer = AlertPresenter::shared().runAlert(
        {tr("Corvane"),
         tr("Turning on this feature has the potential to cause data loss. Kestrix, Inc. cannot provide support nor "
            "is responsible for any failure that may result by activating this feature. If you understand this, "
            "click OK below."),
         {tr("Cancel"), tr("OK")},
         Alert::Style::Warning});
    // The answer is an index into the button list: 0 is Cancel and 1 is OK. Any answer but OK
    // takes the tick away again.
    if (answer != 1)
        box->setChecked(false);
}
