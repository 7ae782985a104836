/*
 * Shows the window that lists the conduit profiles and the sheet that creates or edits one. The
 * stored list is what counts: actions read it afresh, and after a change they store it whole, have
 * the controller rebuild its menu and refill the table, whose row numbers are indexes into that
 * list. New and Edit prepare the sheet, openSheet() runs it, editOKAction() decides whether OK may
 * close it, and profileSheetDidEnd() saves the result.
 */
#include "ConduitProfileController.h"

#include "AlertPresenter.h"
#include "ConduitProfiles.h"
#include "KxDovErudController.h"
#include "KxDovErudModel.h"
#include "WindowFrameAutosave.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

ConduitProfileController::ConduitProfileController(KxDovErudController *controller, QObject *parent)
    : QObject(parent)
    , mController(controller)
{
    mWindow = new QWidget(nullptr, Qt::Window);
    mWindow->setObjectName(QStringLiteral("conduitProfiles"));
    mWindow->setWindowTitle(tr("Conduit Profiles"));
    mWindow->resize(360, 300);
    auto *layout = new QVBoxLayout(mWindow);
    mProfileTable = new QTableWidget(0, 1);
    mProfileTable->setObjectName(QStringLiteral("profileTable"));
    mProfileTable->setHorizontalHeaderLabels({tr("Profile")});
    mProfileTable->horizontalHeader()->setStretchLastSection(true);
    mProfileTable->verticalHeader()->hide();
    mProfileTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mProfileTable->setSelectionMode(QAbstractItemView::SingleSelection);
    mProfileTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(mProfileTable);
    auto *buttons = new QHBoxLayout;
    auto *add = new QPushButton(tr("New..."));
    mEditButton = new QPushButton(tr("Edit..."));
    mDeleteButton = new QPushButton(tr("Delete"));
    buttons->addWidget(add);
    buttons->addWidget(mEditButton);
    buttons->addWidget(mDeleteButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, &ConduitProfileController::newAction);
    connect(mEditButton, &QPushButton::clicked, this, &ConduitProfileController::editAction);
    connect(mDeleteButton, &QPushButton::clicked, this, &ConduitProfileController::deleteAction);
    // The slot takes no row; it works from the selection, which the click has already set.
    connect(mProfileTable, &QTableWidget::cellDoubleClicked, this, &ConduitProfileController::editAction);
    connect(mProfileTable, &QTableWidget::itemSelectionChanged, this, [this] {
        const bool selected = selectedProfileRow() >= 0;
        mEditButton->setEnabled(selected);
        mDeleteButton->setEnabled(selected);
    });

    mProfileSheet = new QDialog(mWindow);
    mProfileSheet->setWindowModality(Qt::WindowModal);
    auto *sheet = new QVBoxLayout(mProfileSheet);
    mNameTextField = new QLineEdit;
    sheet->addWidget(mNameTextField);
    mConduitTable = new QTableWidget(0, 1);
    mConduitTable->setHorizontalHeaderLabels({tr("Conduit")});
    mConduitTable->horizontalHeader()->setStretchLastSection(true);
    mConduitTable->verticalHeader()->hide();
    sheet->addWidget(mConduitTable);
    auto *sheetButtons = new QHBoxLayout;
    auto *checkAll = new QPushButton(tr("Check All"));
    auto *uncheckAll = new QPushButton(tr("Uncheck All"));
    auto *cancel = new QPushButton(tr("Cancel"));
    auto *ok = new QPushButton(tr("OK"));
    ok->setDefault(true);
    sheetButtons->addWidget(checkAll);
    sheetButtons->addWidget(uncheckAll);
    sheetButtons->addStretch();
    sheetButtons->addWidget(cancel);
    sheetButtons->addWidget(ok);
    sheet->addLayout(sheetButtons);
    connect(checkAll, &QPushButton::clicked, this, [this] { setAllChecked(true); });
    connect(uncheckAll, &QPushButton::clicked, this, [this] { setAllChecked(false); });
    connect(cancel, &QPushButton::clicked, mProfileSheet, &QDialog::reject);
    // OK is not wired straight to accept(), so a refused name or conduit list leaves the sheet
    // open with the input intact.
    connect(ok, &QPushButton::clicked, this, [this] {
        if (editOKAction())
            mProfileSheet->accept();
    });
    new WindowFrameAutosave(mWindow, QStringLiteral("conduitProfiles"));
    rebuildProfileList();
}

ConduitProfileController::~ConduitProfileController()
{
    // The window has no parent that would delete it. The sheet is its child and goes with it.
    delete mWindow;
}

void ConduitProfileController::displayWindow()
{
    rebuildProfileList();
    mWindow->show();
    mWindow->raise();
}

void ConduitProfileController::rebuildProfileList()
{
    const QVariantList profiles = ConduitProfiles::storedProfiles();
    mProfileTable->setRowCount(int(profiles.size()));
    for (int i = 0; i < profiles.size(); ++i)
        mProfileTable->setItem(i, 0, new QTableWidgetItem(ConduitProfiles::nameOf(profiles.at(i))));
    mProfileTable->clearSelection();
    // Set by hand, because clearing a selection that is already empty emits no signal to update
    // the buttons.
    mEditButton->setEnabled(false);
    mDeleteButton->setEnabled(false);
}

int ConduitProfileController::selectedProfileRow() const
{
    // One column and single selection mean there is at most one item here.
    const QList<QTableWidgetItem *> items = mProfileTable->selectedItems();
    return items.isEmpty() ? -1 : items.first()->row();
}

// No list at all checks every conduit, as for a new profile, while an empty list checks none.
void ConduitProfileController::buildConduitList(const std::optional<QStringList> &fileNames)
{
    mConduitFileNames.clear();
    const KxConduitSettingsList &settings = mController->model()->conduitSettings();
    mConduitTable->setRowCount(int(settings.size()));
    for (size_t i = 0; i < settings.size(); ++i) {
        const QString fileName = settings.at(i)->fileName();
        // Runs parallel to the table's rows: the user sees names, the profile stores file names.
        // checkedFileNames() looks them up by row, so the table must not be reordered after this.
        mConduitFileNames.append(fileName);
        auto *item = new QTableWidgetItem(settings.at(i)->name());
        // Neither editable nor selectable; the user can change just the check mark.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(!fileNames || fileNames->contains(fileName) ? Qt::Checked : Qt::Unchecked);
        mConduitTable->setItem(int(i), 0, item);
    }
}

QStringList ConduitProfileController::checkedFileNames() const
{
    QStringList names;
    for (int row = 0; row < mConduitTable->rowCount(); ++row) {
        // Just conduits with a row can be returned, so a file name in a profile that matches no
        // current conduit is not part of the result.
        if (mConduitTable->item(row, 0)->checkState() == Qt::Checked)
            names.append(mConduitFileNames.value(row));
    }
    return names;
}

void ConduitProfileController::setAllChecked(bool checked)
{
    for (int row = 0; row < mConduitTable->rowCount(); ++row)
        mConduitTable->item(row, 0)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void ConduitProfileController::openSheet()
{
    mNameTextField->setFocus();
    const int code = AlertPresenter::shared().exec(mProfileSheet);
    // Any code other than Accepted counts as cancelled and stores nothing.
    profileSheetDidEnd(code == QDialog::Accepted);
}

void ConduitProfileController::newAction()
{
    mNameTextField->clear();
    buildConduitList(std::nullopt);
    // Has to be set before the sheet runs, as editOKAction() reads it while the sheet is open. A
    // row may still be selected in the profile table, so the selection alone can't tell New from
    // Edit.
    mDoingEdit = false;
    openSheet();
}

void ConduitProfileController::editAction()
{
    const int row = selectedProfileRow();
    if (row < 0)
        return;
    mNameTextField->clear();
    const QVariantList profiles = ConduitProfiles::storedProfiles();
    // The stored list may have become shorter since the table was filled. The sheet then starts as
    // for a new profile, and profileSheetDidEnd() appends the result.
    if (row < profiles.size()) {
        mNameTextField->setText(ConduitProfiles::nameOf(profiles.at(row)));
        mNameTextField->selectAll();
        buildConduitList(ConduitProfiles::conduitsOf(profiles.at(row)));
    } else {
        buildConduitList(std::nullopt);
    }
    mDoingEdit = true;
    openSheet();
}

void ConduitProfileController::deleteAction()
{
    const int row = selectedProfileRow();
    if (row < 0)
        return;
    QVariantList profiles = ConduitProfiles::storedProfiles();
    if (row >= profiles.size())
        return;
    const QString message =
        tr("Do you really want to remove the profile \"%1\"?").arg(ConduitProfiles::nameOf(profiles.at(row)));
    // Remove is index 0 and Cancel is 1; any answer but 0 keeps the profile.
    if (AlertPresenter::shared().runAlert({tr("Remove Profile"), message, {tr("Remove"), tr("Cancel")},
                                           Alert::Style::Critical})
        != 0)
        return;
    profiles.removeAt(row);
    ConduitProfiles::storeProfiles(profiles);
    mController->buildConduitProfilesMenu();
    rebuildProfileList();
}

bool ConduitProfileController::editOKAction()
{
    const QString name = mNameTextField->text();
    // An empty name is refused without an alert; the sheet simply stays open.
    if (name.isEmpty())
        return false;
    const QStringList checked = checkedFileNames();
    const QVariantList profiles = ConduitProfiles::storedProfiles();
    // The edited profile is left out of the comparison, or saving it under its own name would
    // clash with itself. For a new profile -1 matches no index, so all are compared.
    const int editedRow = mDoingEdit ? selectedProfileRow() : -1;
    for (int i = 0; i < profiles.size(); ++i) {
        if (i == editedRow)
            continue;
        // Names clash regardless of case, so "travel" is refused next to "Travel". The name is
        // tested first, and the first profile that conflicts ends the loop with a single alert.
        QString message;
        if (ConduitProfiles::nameOf(profiles.at(i)).compare(name, Qt::CaseInsensitive) == 0)
            message = tr("The name \"%1\" is already in use by another profile").arg(name);
        else if (ConduitProfiles::conduitListsEqual(ConduitProfiles::conduitsOf(profiles.at(i)), checked))
            message = tr("The current profile matches the profile named \"%1\".")
                          .arg(ConduitProfiles::nameOf(profiles.at(i)));
        if (!message.isEmpty()) {
            AlertPresenter::shared().runAlert({tr("Conduit Profiles"), message, {tr("OK")}, Alert::Style::Critical});
            return false;
        }
    }
    // Kept for profileSheetDidEnd(), which runs after the sheet has closed and uses this name
    // instead of reading the field again.
    mTypedName = name;
    return true;
}

void ConduitProfileController::profileSheetDidEnd(bool accepted)
{
    if (!accepted)
        return;
    QVariantList profiles = ConduitProfiles::storedProfiles();
    const QVariantMap profile{{QLatin1String(ConduitProfiles::kNameKey), mTypedName},
                              {QLatin1String(ConduitProfiles::kConduitsKey), checkedFileNames()}};
    // Still the row chosen before the sheet opened, since the sheet is modal to this window. With
    // three profiles, editing row 1 replaces the second, and a new one is appended at index 3.
    const int row = selectedProfileRow();
    if (mDoingEdit && row >= 0 && row < profiles.size())
        profiles[row] = profile;
    else
        profiles.append(profile);
    ConduitProfiles::storeProfiles(profiles);
    mController->buildConduitProfilesMenu();
    rebuildProfileList();
    // Rebuilding the table dropped the selection, so the saved profile is looked up again by its
    // exact name, which editOKAction() has checked against the other profiles.
    const QVariantList stored = ConduitProfiles::storedProfiles();
    for (int i = 0; i < stored.size(); ++i) {
        if (ConduitProfiles::nameOf(stored.at(i)) == mTypedName)
            mProfileTable->selectRow(i);
    }
}
