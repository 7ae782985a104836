// The settings window with its table of folder pairs, and the edit sheet of
// one pair.

#include "FolderSyncConduit.h"

#include "Folders.h"
#include "Format.h"
#include "KxAlertPresenter.h"
#include "KxBoxWithFileDrop.h"
#include "KxTextFieldWithFileDrop.h"
#include "KxWindowFrame.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The frame is saved and restored under this string, so changing it loses the stored window
// position.
constexpr const char *kWindowFrameKey = "com.kestrix.corvane.palmos.FolderSyncConduit.windowframe";
constexpr int kComboBoxRows = 9;

// Shortens a path for display only; stored pairs keep the full path. With home "/home/ann",
// "/home/ann/Docs" becomes "~/Docs". Home itself stays in full, and so does "/home/anna/Docs",
// because the comparison includes the slash after the home path.
QString abbreviated(const QString &path)
{
    const QString home = QDir::homePath();
    if (path == home || !path.startsWith(home + QLatin1Char('/')))
        return path;
    return QLatin1Char('~') + path.mid(home.size());
}

// Strips every trailing slash but never the last remaining character, so "/a/b//" becomes "/a/b"
// while the root "/" survives.
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

// Builds the four cell texts in the order of the header labels set in buildWindow. A row outside
// the array yields an empty map, and therefore blank cells with the "First available" card.
QStringList FolderSyncConduit::rowTexts(int row) const
{
    const QVariantMap pair = mFolderPairsArray.value(row).toMap();
    QString direction;
    // A pair without a stored direction must show a blank cell. Without this test, toInt() on the
    // missing value would give 0 and the row would claim "Synchronize".
    if (pair.contains(QStringLiteral("Sync Direction"))) {
        switch (pair.value(QStringLiteral("Sync Direction")).toInt()) {
        case 0:
            direction = localized("Synchronize");
            break;
        case 1:
            direction = localized("Overwrite handheld");
            break;
        case 2:
            direction = localized("Overwrite desktop");
            break;
        default:
            break;
        }
    }
    const QString card = pair.value(QStringLiteral("Card Name")).toString();
    return {abbreviated(pair.value(QStringLiteral("Desktop Path")).toString()), direction,
            pair.value(QStringLiteral("Handheld Path")).toString(), card.isEmpty() ? localized("First available") : card};
}

// Runs the whole settings dialog and blocks until it closes. The buttons change mFolderPairsArray
// directly while the window is open; mWriteSettings then decides whether that array is handed
// back. An invalid QVariant means there is nothing to save, which is the result of Cancel or of
// closing the window.
QVariant FolderSyncConduit::configureConduitAndReturnSettings(QObject *parentWindow, const QVariant &settings)
{
    // Widgets need a QApplication; under a plain QCoreApplication creating one would abort the
    // process.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return {};
    const QVariantMap given = settings.toMap();
    mFolderPairsArray = given.value(QStringLiteral("Sync Array")).toList();
    mCardNames = given.value(QStringLiteral("Card Name Array")).toStringList();
    mHandheldFolderPathArray = given.value(QStringLiteral("Handheld Folder Paths")).toStringList();
    // Reset on each run, because only configureConduitOK sets it to true and an earlier OK would
    // otherwise make a later Cancel save.
    mWriteSettings = false;
    buildWindow(parentWindow);
    reloadTable();

    const QString frameKey = QString::fromLatin1(kWindowFrameKey);
    KxWindowFrame::restoreFrame(configureWindow, frameKey);
    configureWindow->exec();
    // Checked again because exec() runs an event loop, during which the window can be destroyed
    // together with its parent.
    if (configureWindow) {
        KxWindowFrame::saveFrame(configureWindow, frameKey);
        configureWindow->hide();
    }
    // The sheet is a child of configureWindow, so it goes first; deleting the parent first would
    // already have destroyed it.
    delete mEditWindow;
    delete configureWindow;
    mHandheldFolderPathArray.clear();
    mCurrentDesktopPath.clear();
    mCardNames.clear();
    if (!mWriteSettings)
        return {};
    // Starting from the given map keeps the entries this window doesn't edit. Only "Sync Array"
    // changes, and it is removed altogether when no pair is left, so readers find either a missing
    // key or a non-empty list.
    QVariantMap answer = given;
    if (mFolderPairsArray.isEmpty())
        answer.remove(QStringLiteral("Sync Array"));
    else
        answer.insert(QStringLiteral("Sync Array"), mFolderPairsArray);
    return answer;
}

// Creates the main window, its table and its buttons, then the edit sheet, which needs
// configureWindow as its parent. The table stays empty until reloadTable runs.
void FolderSyncConduit::buildWindow(QObject *parentWindow)
{
    mParentWindow = parentWindow;
    // The parent arrives as a plain QObject. If it isn't a widget the cast gives null, and the
    // dialog becomes a top-level window that exec() makes application modal.
    auto *parent = qobject_cast<QWidget *>(parentWindow);
    configureWindow = new QDialog(parent);
    configureWindow->setWindowTitle(localized("Folder Sync"));
    if (parent)
        configureWindow->setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(configureWindow);
    layout->addWidget(new QLabel(localized("Folders to synchronize with the handheld's cards:")));
    mTableView = new QTableView;
    mTableModel = new QStandardItemModel(0, 4, mTableView);
    mTableModel->setHorizontalHeaderLabels(
        {localized("Desktop Folder"), localized("Direction"), localized("Handheld Folder"), localized("Card")});
    mTableView->setModel(mTableModel);
    // Whole-row, single selection is what lets the handlers take the first selected row as the
    // index into mFolderPairsArray.
    mTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are only a rendering of the pairs, so typing into one would change the text without
    // changing the data. Edits go through the sheet instead.
    mTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    mTableView->verticalHeader()->hide();
    layout->addWidget(mTableView);
    QObject::connect(mTableView, &QTableView::doubleClicked, this, [this] { clickEditButton(); });
    // This must follow setModel(), which installs the selection model being connected here.
    QObject::connect(mTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { updateButtons(); });

    auto *row = new QHBoxLayout;
    auto *add = new QPushButton(localized("Add..."));
    mEditButton = new QPushButton(localized("Edit..."));
    mRemoveButton = new QPushButton(localized("Remove"));
    add->setObjectName(QStringLiteral("add"));
    mEditButton->setObjectName(QStringLiteral("edit"));
    mRemoveButton->setObjectName(QStringLiteral("remove"));
    row->addWidget(add);
    row->addWidget(mEditButton);
    row->addWidget(mRemoveButton);
    row->addStretch();
    layout->addLayout(row);
    QObject::connect(add, &QPushButton::clicked, this, [this] { clickAddButton(); });
    QObject::connect(mEditButton, &QPushButton::clicked, this, [this] { clickEditButton(); });
    QObject::connect(mRemoveButton, &QPushButton::clicked, this, [this] { clickRemoveButton(); });

    auto *buttons = new QDialogButtonBox;
    QPushButton *ok = buttons->addButton(localized("OK"), QDialogButtonBox::AcceptRole);
    QPushButton *cancel = buttons->addButton(localized("Cancel"), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("ok"));
    cancel->setObjectName(QStringLiteral("cancel"));
    ok->setDefault(true);
    layout->addWidget(buttons);
    QObject::connect(ok, &QPushButton::clicked, this, [this] { configureConduitOK(); });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { configureConduitCancel(); });
    configureWindow->resize(620, 320);
    buildEditWindow();
    updateButtons();
}

// Builds the sheet once per run; Add and Edit share it and fill it before showing it. Its fields
// keep their contents between openings, so both handlers must set each one.
void FolderSyncConduit::buildEditWindow()
{
    mEditWindow = new QDialog(configureWindow);
    mEditWindow->setWindowTitle(localized("Folder Pair"));
    mEditWindow->setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(mEditWindow);

    auto *box = new KxBoxWithFileDrop;
    box->setTitle(localized("Desktop folder"));
    auto *boxLayout = new QHBoxLayout(box);
    auto *field = new KxTextFieldWithFileDrop;
    field->setReadOnly(true);
    field->setObjectName(QStringLiteral("desktopField"));
    // The casts give both list elements the same type, without which the braced list could not be
    // deduced.
    for (auto *control : {static_cast<QWidget *>(box), static_cast<QWidget *>(field)}) {
        control->setAcceptDrops(true);
    }
    box->setDirectoriesOnly(true);
    box->setAcceptSingleFile(true);
    box->setTarget(this);
    field->setDirectoriesOnly(true);
    field->setAcceptSingleFile(true);
    field->setTarget(this);
    field->setHighlightView(box);
    mEditPathField = new QLabel;
    mEditPathField->setObjectName(QStringLiteral("desktopPath"));
    boxLayout->addWidget(mEditPathField, 1);
    boxLayout->addWidget(field);
    field->hide(); // the label shows the folder; the field takes drops over it
    auto *choose = new QPushButton(localized("Choose..."));
    choose->setObjectName(QStringLiteral("choose"));
    boxLayout->addWidget(choose);
    QObject::connect(choose, &QPushButton::clicked, this, [this] { editChooseDesktopAction(); });
    layout->addWidget(box);

    layout->addWidget(new QLabel(localized("Handheld folder:")));
    mEditHandheldPathComboBox = new QComboBox;
    mEditHandheldPathComboBox->setEditable(true);
    mEditHandheldPathComboBox->setObjectName(QStringLiteral("handheldPath"));
    layout->addWidget(mEditHandheldPathComboBox);

    layout->addWidget(new QLabel(localized("Card:")));
    mEditCardPopUpButton = new QComboBox;
    mEditCardPopUpButton->setObjectName(QStringLiteral("card"));
    layout->addWidget(mEditCardPopUpButton);

    mEditSyncTypeMatrix = new QButtonGroup(mEditWindow);
    // The position in this list is the button id, and that id is stored as "Sync Direction": 0
    // both ways, 1 desktop to handheld, 2 handheld to desktop. Reordering the titles would change
    // the meaning of saved pairs; rowTexts and checkHandheldPath rely on the same numbers.
    const char *titles[] = {"Synchronize the files", "Desktop overwrites handheld", "Handheld overwrites desktop"};
    for (int tag = 0; tag < 3; ++tag) {
        auto *radio = new QRadioButton(localized(titles[tag]));
        radio->setObjectName(QStringLiteral("direction%1").arg(tag));
        mEditSyncTypeMatrix->addButton(radio, tag);
        layout->addWidget(radio);
    }

    auto *buttons = new QDialogButtonBox;
    QPushButton *ok = buttons->addButton(localized("OK"), QDialogButtonBox::AcceptRole);
    mEditCancelButton = buttons->addButton(localized("Cancel"), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("editOK"));
    mEditCancelButton->setObjectName(QStringLiteral("editCancel"));
    ok->setDefault(true);
    layout->addWidget(buttons);
    QObject::connect(ok, &QPushButton::clicked, this, [this] { editOKAction(); });
    QObject::connect(mEditCancelButton, &QPushButton::clicked, this, [this] { editCancelAction(); });
}

// Rebuilds all rows from mFolderPairsArray, keeping table row and array index equal. Removing the
// old rows also drops the selection, so callers must read the selected row beforehand, and Edit
// and Remove end up disabled.
void FolderSyncConduit::reloadTable()
{
    if (!mTableModel)
        return;
    mTableModel->setRowCount(0);
    for (int row = 0; row < mFolderPairsArray.size(); ++row) {
        QList<QStandardItem *> items;
        for (const QString &text : rowTexts(row))
            items << new QStandardItem(text);
        mTableModel->appendRow(items);
    }
    updateButtons();
}

void FolderSyncConduit::updateButtons()
{
    const bool selected = mTableView && mTableView->selectionModel() && mTableView->selectionModel()->hasSelection();
    if (mRemoveButton)
        mRemoveButton->setEnabled(selected);
    if (mEditButton)
        mEditButton->setEnabled(selected);
}

// The flag is set before accept(), since configureConduitAndReturnSettings reads it once exec()
// returns.
void FolderSyncConduit::configureConduitOK()
{
    mWriteSettings = true;
    if (configureWindow)
        configureWindow->accept();
}

void FolderSyncConduit::configureConduitCancel()
{
    if (configureWindow)
        configureWindow->reject();
}

// Fills the card list and selects "First available". With cards the layout is index 0 for that
// entry, 1 for the separator and 2 onwards for the card names, so editOKAction can treat any index
// above 0 as a named card.
void FolderSyncConduit::setupCardMenu()
{
    if (!mEditCardPopUpButton)
        return;
    mEditCardPopUpButton->clear();
    mEditCardPopUpButton->addItem(localized("First available"));
    if (!mCardNames.isEmpty()) {
        mEditCardPopUpButton->insertSeparator(1);
        mEditCardPopUpButton->addItems(mCardNames);
    }
    mEditCardPopUpButton->setCurrentIndex(0);
}

// Refreshes the handheld folder suggestions and opens the sheet. It returns at once, as open()
// doesn't block; the outcome arrives through editOKAction or editCancelAction.
void FolderSyncConduit::showEditSheet()
{
    if (!mEditHandheldPathComboBox)
        return;
    // clear() also empties the edit line of an editable combo box, and addItems() then selects the
    // first suggestion. The text set by the caller is therefore saved here and put back
    // afterwards.
    const QString typed = mEditHandheldPathComboBox->currentText();
    mEditHandheldPathComboBox->clear();
    mEditHandheldPathComboBox->addItems(mHandheldFolderPathArray);
    // Shows as many rows as there are folders, within 1 to 9: no folders give 1, 4 give 4, and 20
    // give 9 with scrolling.
    mEditHandheldPathComboBox->setMaxVisibleItems(
        mHandheldFolderPathArray.size() <= kComboBoxRows ? std::max<int>(1, int(mHandheldFolderPathArray.size()))
                                                         : kComboBoxRows);
    mEditHandheldPathComboBox->setEditText(typed);
    mEditWindow->open();
}

// Clears what an earlier opening left in the sheet. mDoingEdit must be false so that OK appends a
// pair even while a table row is selected.
void FolderSyncConduit::clickAddButton()
{
    mDoingEdit = false;
    setDesktopSyncFolderText(QString());
    if (QAbstractButton *first = mEditSyncTypeMatrix->button(0))
        first->setChecked(true);
    mEditHandheldPathComboBox->setEditText(QString());
    setupCardMenu();
    showEditSheet();
}

// Loads the selected pair into the sheet; a double click in the table lands here too. The array
// isn't touched until editOKAction, so cancelling needs no undo.
void FolderSyncConduit::clickEditButton()
{
    if (!mTableView || !mTableView->selectionModel()->hasSelection())
        return;
    const int row = mTableView->selectionModel()->selectedRows().value(0).row();
    const QVariantMap pair = mFolderPairsArray.value(row).toMap();
    mDoingEdit = true;
    setDesktopSyncFolderText(pair.value(QStringLiteral("Desktop Path")).toString());
    mEditHandheldPathComboBox->setEditText(pair.value(QStringLiteral("Handheld Path")).toString());
    // A missing direction reads as 0 and checks the first button. A number without a button, such
    // as 5, gives null and leaves the checked button as it was.
    if (QAbstractButton *button = mEditSyncTypeMatrix->button(pair.value(QStringLiteral("Sync Direction")).toInt()))
        button->setChecked(true);
    // The menu has to be refilled before the lookup, because refilling resets the choice to index
    // 0.
    setupCardMenu();
    const QString card = pair.value(QStringLiteral("Card Name")).toString();
    if (!card.isEmpty()) {
        const int index = mEditCardPopUpButton->findText(card);
        // findText gives -1 for a card that isn't listed, in which case "First available" stays
        // selected.
        if (index > 0)
            mEditCardPopUpButton->setCurrentIndex(index);
    }
    showEditSheet();
}

void FolderSyncConduit::clickRemoveButton()
{
    if (!mTableView || !mTableView->selectionModel()->hasSelection())
        return;
    const int row = mTableView->selectionModel()->selectedRows().value(0).row();
    // Guards removeAt(), which requires a valid index.
    if (row >= 0 && row < mFolderPairsArray.size())
        mFolderPairsArray.removeAt(row);
    reloadTable();
}

// Validates the sheet, builds a new pair and either replaces the selected one or appends. Each
// failed check returns before anything is stored and leaves the sheet open, so the user can
// correct the input.
void FolderSyncConduit::editOKAction()
{
    const QString handheldPath = mEditHandheldPathComboBox->currentText().trimmed();
    if (handheldPath.isEmpty() || mCurrentDesktopPath.isEmpty()) {
        KxAlertPresenter::shared().runAlert(localized("Kestrix Folder Sync Conduit"),
                                            localized("Fill in all the fields before clicking \"OK\"."),
                                            {localized("OK")});
        return;
    }
    // checkedId() is -1 when no button is checked, which max() turns into 0, the two-way
    // direction.
    const int direction = std::max(0, mEditSyncTypeMatrix->checkedId());
    if (!checkHandheldPath(handheldPath, direction))
        return;
    QVariantMap pair{{QStringLiteral("Desktop Path"), mCurrentDesktopPath},
                     {QStringLiteral("Handheld Path"), handheldPath},
                     {QStringLiteral("Sync Direction"), direction}};
    const int cardIndex = mEditCardPopUpButton->currentIndex();
    // Index 0 becomes an empty title, and the pair is then stored without "Card Name". rowTexts
    // and clickEditButton read that absence as "First available".
    const QString cardTitle = cardIndex > 0 ? mEditCardPopUpButton->currentText() : QString();
    if (!cardTitle.isEmpty())
        pair.insert(QStringLiteral("Card Name"), cardTitle);

    const int row = mTableView->selectionModel()->hasSelection()
                        ? mTableView->selectionModel()->selectedRows().value(0).row()
                        : -1;
    if (mDoingEdit && row >= 0 && row < mFolderPairsArray.size()) {
        const QVariantMap old = mFolderPairsArray.at(row).toMap();
        const QString oldCard = old.value(QStringLiteral("Card Name")).toString();
        // The card is unchanged if both sides name the same one regardless of case, or if neither
        // names one. Old "Main" and new "MAIN" match; old "Main" and "First available" don't.
        const bool sameCard = old.contains(QStringLiteral("Card Name"))
                                  ? oldCard.compare(cardTitle, Qt::CaseInsensitive) == 0 && !cardTitle.isEmpty()
                                  : cardTitle.isEmpty();
        const bool sameFolders =
            old.value(QStringLiteral("Desktop Path")).toString().compare(mCurrentDesktopPath, Qt::CaseInsensitive) ==
                0 &&
            old.value(QStringLiteral("Handheld Path")).toString().compare(handheldPath, Qt::CaseInsensitive) == 0;
        // The records of the last sync describe one particular pair of folders on one card. They
        // are carried over only for a two-way pair whose folders and card are unchanged; any other
        // edit stores the pair without them, so old listings are never applied to different
        // folders.
        if (direction == 0 && sameCard && sameFolders) {
            for (const char *key : {"Desktop Paths", "Handheld Paths", "Last Card Name", "Last Sync Date"}) {
                const QString name = QLatin1String(key);
                if (old.contains(name))
                    pair.insert(name, old.value(name));
            }
        }
        mFolderPairsArray[row] = pair;
    } else {
        // Reached for Add, and also for an edit that no longer has a valid selected row.
        mFolderPairsArray << pair;
    }
    reloadTable();
    mEditWindow->accept();
}

void FolderSyncConduit::editCancelAction()
{
    if (mEditWindow)
        mEditWindow->reject();
}

// Lets the user pick a folder, starting at the current one if set. The sheet keeps its present
// folder if the dialog is cancelled or the warning in checkPathname is declined.
void FolderSyncConduit::editChooseDesktopAction()
{
    QFileDialog dialog(mEditWindow, localized("Select a desktop folder to synchronize to your handheld"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, localized("Choose"));
    if (!mCurrentDesktopPath.isEmpty())
        dialog.setDirectory(mCurrentDesktopPath);
    if (KxAlertPresenter::shared().exec(&dialog) != QDialog::Accepted)
        return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.size() == 1 && checkPathname(chosen.first()))
        setDesktopSyncFolderText(withoutTrailingSlash(chosen.first()));
}

// Sets the folder and its label together. mCurrentDesktopPath holds the full path that
// editOKAction stores, while the label may show a "~" form or a placeholder and must not be read
// back as a path.
void FolderSyncConduit::setDesktopSyncFolderText(const QString &path)
{
    mCurrentDesktopPath = path;
    if (!mEditPathField)
        return;
    if (path.isEmpty())
        mEditPathField->setText(localized("(No folder selected)"));
    else
        mEditPathField->setText(abbreviated(path));
}

// A drop counts only when it holds exactly one path; with several, the current folder stays.
void FolderSyncConduit::handleFileDrag(const QStringList &paths)
{
    if (paths.size() == 1)
        setDesktopSyncFolderText(withoutTrailingSlash(paths.first()));
}

// Returns true if the folder may be used, asking first for the home folder and four well-known
// folders in it. Only those exact folders ask: Documents does, while a subfolder of Documents
// passes at once.
bool FolderSyncConduit::checkPathname(const QString &path)
{
    const QString home = withoutTrailingSlash(Kx::folderPath(Kx::Folder::Home));
    const QString candidate = withoutTrailingSlash(path);
    if (home.isEmpty() || !candidate.startsWith(home))
        return true;
    bool special = candidate.compare(home, Qt::CaseInsensitive) == 0;
    for (const Kx::Folder folder : {Kx::Folder::Documents, Kx::Folder::Music, Kx::Folder::Library, Kx::Folder::Desktop}) {
        const QString found = withoutTrailingSlash(Kx::folderPath(folder));
        // A well-known folder located outside home is skipped here. The empty check covers a
        // folder with no known path.
        if (!found.isEmpty() && found.startsWith(home) && candidate.compare(found, Qt::CaseInsensitive) == 0)
            special = true;
    }
    if (!special)
        return true;
    const int answer = KxAlertPresenter::shared().runAlert(
        localized("Folder Sync Conduit"),
        Kx::format(localized("Synchronizing the folder you have selected \"%@\" could lead to major problems. Are you "
                             "sure you want to use this folder?"),
                   candidate),
        {localized("No"), localized("Yes")});
    // Answers count from 0 in the order of the button list, so 1 is "Yes"; any other result is
    // taken as a refusal.
    return answer == 1;
}

// Asks before the desktop overwrites the root of a card, the one combination of direction 1 and
// "/". Input such as "//" is reduced to "/" and asks as well; other directions and folders pass
// without a question.
bool FolderSyncConduit::checkHandheldPath(const QString &handheldPath, int direction)
{
    if (direction != 1 || withoutTrailingSlash(handheldPath) != QLatin1String("/"))
        return true;
    const int answer = KxAlertPresenter::shared().runAlert(
        localized("Folder Sync Conduit"),
        Kx::format(localized("Synchronizing the folder you have selected \"%@\" could lead to major problems. Are you "
                             "sure you want to use this folder?"),
                   handheldPath),
        {localized("No"), localized("Yes")});
    return answer == 1;
}
