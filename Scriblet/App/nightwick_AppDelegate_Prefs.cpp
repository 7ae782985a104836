// The Preferences sheet (fonts, the delete prompt, row colours, link
// underlining), the Advanced Options sheet with its two Sync Services
// repairs, and the category repair run at start-up.
#include "nightwick_AppDelegate.h"
#include "nightwick_AppDelegate_Ui.h"

#include "KxTextView.h"
#include "ScribletSyncUtils.h"
#include "SyncIt.h"

#include <KxAlertPresenter.h>
#include <UserDefaults.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Reads and edits user defaults, and repairs the app's Sync Services data. The three getters turn
// stored flags into answers; preferences() fills its sheet from them and from the stored fonts,
// and writes back only after the sheet is accepted. The advanced sheet opened from there runs
// replaceTruth() or unregister(), which both need _syncIt and end by marking a sync as needed. Two
// of the flags are stored in the negative, so reading and writing must both invert them.
const QString kDontPromptKey = QStringLiteral("Don't Prompt When Deleting");
const QString kAlternatingRowsKey = QStringLiteral("Notes List Uses Alternating Row Colors");
const QString kDontUnderlineKey = QStringLiteral("Don't Underline Hyperlinks in Text Notes");

// Sorts without regard to case, since the plain QString order would put "Zapfino" before "apple".
QStringList sortedFamilies()
{
    QStringList families = QFontDatabase::families();
    std::sort(families.begin(), families.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return families;
}

// Ties one line of the sheet to the defaults it edits: the prefix plus " Font Name" or " Font
// Size" gives the keys, and target supplies the font shown when nothing usable is stored. The two
// edit widgets belong to the sheet, so a row must not be used after the sheet is gone.
struct FontRow {
    QString prefix;
    QWidget *target = nullptr;
    QComboBox *family = nullptr;
    QLineEdit *size = nullptr;
    QString shownSize;
    // Kept at full precision beside the whole number shown, so that accepting an untouched size
    // doesn't round it.
    double storedSize = 0;
};

} // namespace

// The stored flag says "don't prompt", so a stored false means that the prompt is shown.
bool nightwick_AppDelegate::promptWhenDeleting() const
{
    return !mEnvironment.defaults->boolForKey(kDontPromptKey);
}

bool nightwick_AppDelegate::useAlternatingRowColors() const
{
    return mEnvironment.defaults->boolForKey(kAlternatingRowsKey);
}

bool nightwick_AppDelegate::underlineLinksInText() const
{
    return !mEnvironment.defaults->boolForKey(kDontUnderlineKey);
}

// Builds the sheet afresh on each call, runs it modally, then stores the choices. Without mUi it
// returns at once, as the font rows take their fallback from its views. The argument only decides
// whether the Advanced Options button is visible.
void nightwick_AppDelegate::preferences(bool advancedOptionsShown)
{
    if (!mUi)
        return;
    QDialog sheet(mMainWindow);
    // Points at a local dialog, so it is valid only while the sheet runs and has to be cleared
    // before this method returns.
    mPrefsWindow = &sheet;
    sheet.setObjectName(QStringLiteral("prefsWindow"));
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setWindowTitle(localized("Preferences"));
    auto *layout = new QVBoxLayout(&sheet);
    auto *form = new QFormLayout;
    layout->addLayout(form);

    const QStringList families = sortedFamilies();
    QList<FontRow> rows(3);
    rows[0].prefix = QStringLiteral("Categories Table");
    rows[0].target = mUi->categoriesTree;
    rows[1].prefix = QStringLiteral("Notes List");
    rows[1].target = mUi->memosTable;
    rows[2].prefix = QStringLiteral("Text Notes");
    rows[2].target = mUi->textView;
    const char *labels[] = {"Categories list font:", "Notes list font:", "Text notes font:"};
    for (int i = 0; i < rows.size(); ++i) {
        FontRow &row = rows[i];
        QString family = mEnvironment.defaults->stringForKey(row.prefix + QStringLiteral(" Font Name"));
        double size = mEnvironment.defaults->doubleForKey(row.prefix + QStringLiteral(" Font Size"));
        const QFont current = row.target->font();
        // A stored size of 0 counts as not set. A font sized in pixels reports -1 points, and such
        // a row is skipped on saving unless a positive size is typed.
        if (size == 0)
            size = current.pointSizeF();
        // A stored font that is no longer installed can't be selected in the list, so the view's
        // present family stands in for it.
        if (family.isEmpty() || !families.contains(family))
            family = current.family();
        row.storedSize = size;
        row.family = new QComboBox(&sheet);
        row.family->setObjectName(row.prefix + QStringLiteral(" family"));
        row.family->addItems(families);
        row.family->setCurrentText(family);
        // Sizes show as whole numbers; the stored size stays as it is.
        row.shownSize = QString::number(qint64(size));
        row.size = new QLineEdit(row.shownSize, &sheet);
        row.size->setObjectName(row.prefix + QStringLiteral(" size"));
        auto *line = new QHBoxLayout;
        line->addWidget(row.family, 1);
        line->addWidget(row.size);
        form->addRow(localized(labels[i]), line);
    }
    auto *prompt = new QCheckBox(localized("Prompt when deleting"), &sheet);
    prompt->setObjectName(QStringLiteral("promptToDeleteCheckbox"));
    prompt->setChecked(promptWhenDeleting());
    auto *alternating = new QCheckBox(localized("Use alternating row colors"), &sheet);
    alternating->setObjectName(QStringLiteral("useAlternatingRowColors"));
    alternating->setChecked(useAlternatingRowColors());
    auto *underline = new QCheckBox(localized("Underline links in text notes"), &sheet);
    underline->setObjectName(QStringLiteral("underlineLinksInText"));
    underline->setChecked(underlineLinksInText());
    for (QCheckBox *box : {prompt, alternating, underline})
        layout->addWidget(box);

    auto *advanced = new QPushButton(localized("Advanced Options..."), &sheet);
    advanced->setObjectName(QStringLiteral("advancedOptionsButton"));
    advanced->setVisible(advancedOptionsShown);
    // Both repairs act as soon as their own alert is confirmed, so cancelling the Preferences
    // sheet afterwards doesn't take them back. Capturing the sheet by reference works because it
    // is also the connection's context: the connection ends with it.
    connect(advanced, &QPushButton::clicked, &sheet, [this, &sheet] {
        QDialog options(&sheet);
        options.setObjectName(QStringLiteral("advancedOptionsWindow"));
        options.setWindowModality(Qt::WindowModal);
        auto *optionsLayout = new QVBoxLayout(&options);
        auto *replace = new QPushButton(localized("Replace Sync Data..."), &options);
        replace->setObjectName(QStringLiteral("replaceTruthButton"));
        auto *unregisterButton = new QPushButton(localized("Unregister..."), &options);
        unregisterButton->setObjectName(QStringLiteral("unregisterButton"));
        auto *done = new QPushButton(localized("Done"), &options);
        done->setObjectName(QStringLiteral("advancedOptionsDone"));
        optionsLayout->addWidget(replace);
        optionsLayout->addWidget(unregisterButton);
        optionsLayout->addWidget(done);
        connect(replace, &QPushButton::clicked, this, &nightwick_AppDelegate::replaceTruth);
        connect(unregisterButton, &QPushButton::clicked, this, &nightwick_AppDelegate::unregister);
        connect(done, &QPushButton::clicked, &options, &QDialog::accept);
        KxAlertPresenter::shared().exec(&options);
    });
    layout->addWidget(advanced, 0, Qt::AlignLeft);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &sheet);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, &sheet, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &sheet, &QDialog::reject);
    layout->addWidget(buttons);

    // Blocks until the sheet closes. The sheet's widgets outlive the call because the dialog is
    // local to this method, which lets the code below read them.
    const int answer = KxAlertPresenter::shared().exec(&sheet);
    mPrefsWindow = nullptr;
    if (answer != QDialog::Accepted)
        return;
    for (const FontRow &row : rows) {
        const QString family = row.family->currentText();
        bool ok = false;
        double size = row.size->text().toDouble(&ok);
        // Unchanged text means the stored size is meant: 12.5 shows as "12" and is saved as 12.5
        // again, whereas typing "14" saves 14.
        if (row.size->text() == row.shownSize)
            size = row.storedSize;
        // A size that is no number, zero or negative, or a family not installed, leaves both
        // stored values of this row alone. The other rows and the checkboxes are still saved,
        // without a message.
        if (!ok || size <= 0 || !QFontDatabase::families().contains(family))
            continue;
        mEnvironment.defaults->setObject(family, row.prefix + QStringLiteral(" Font Name"));
        mEnvironment.defaults->setObject(size, row.prefix + QStringLiteral(" Font Size"));
    }
    // This flag and the underline one are inverted to match their "Don't" keys; the row colour
    // flag is stored as it is shown.
    mEnvironment.defaults->setObject(!prompt->isChecked(), kDontPromptKey);
    mEnvironment.defaults->setObject(alternating->isChecked(), kAlternatingRowsKey);
    mEnvironment.defaults->setObject(!underline->isChecked(), kDontUnderlineKey);
    postponeSyncTimer();
    mEnvironment.defaults->synchronize();
    // Comes after all the writes, so that the new values are already in the defaults when the
    // update runs.
    updateFromPrefs();
}

// Erases the synced data, unregisters the client and asks for a new sync, in that order. Nothing
// happens unless the user confirms and _syncIt exists.
void nightwick_AppDelegate::replaceTruth()
{
    const int answer = runAlert(
        localized("Erase all Scriblet data from Sync Services?"),
        localized("You have chosen to remove all Scriblet data from Sync Services and replace it with your current "
                  "notes and categories.\n\nClick \"Erase Sync Data\" to proceed or \"Cancel\" to leave the sync data "
                  "untouched."),
        {localized("Cancel"), localized("Erase Sync Data")});
    // The answer is the button's index in the list above: 0 is "Cancel", 1 is "Erase Sync Data".
    if (answer != 1 || !_syncIt)
        return;
    // The erase and a sync of our own would be two sessions at once.
    _waitUntilDoneSyncing();
    // Lasts until the method returns, so it covers the erase, the unregistering and the marking
    // below. It is taken only after the running sync has ended.
    const SyncHold hold(*this);
    {
        // The inner block destroys the eraser before the client it worked with is unregistered.
        ScribletSyncUtils eraser(schemaBundlePaths().value(0), clientDescriptionPath());
        eraser.eraseSyncScribletData(*_syncIt);
    }
    _syncIt->unregisterClient();
    setNeedsSync(true);
}

// Drops the client registration without erasing anything, then marks a sync as needed. As in
// replaceTruth(), button 1 is the one that proceeds.
void nightwick_AppDelegate::unregister()
{
    const int answer = runAlert(
        localized("Unregister Scriblet with Sync Services?"),
        localized("You have chosen to unregister Scriblet with Sync Services. Subsequent syncs may create duplicate "
                  "entries which will need to be cleaned up.\n\nClick \"Unregister\" to proceed or \"Cancel\" to keep "
                  "Scriblet registered."),
        {localized("Cancel"), localized("Unregister")});
    if (answer != 1 || !_syncIt)
        return;
    _syncIt->unregisterClient();
    setNeedsSync(true);
}

// Returns true only if fixCategories() reported a repair, and then tells the user; false shows no
// alert.
bool nightwick_AppDelegate::verifyAndFixSyncServices()
{
    if (!fixCategories())
        return false;
    runAlert(localized("Problems were found with the categories data in Sync Services and have been fixed."), {},
             {localized("OK")});
    return true;
}
