// The controller's install queue: the add-files panels, files handed to
// the application, removal, the card pop-up, the totals and badges, and
// the file page of the info drawer.

#include "KxDovErudController.h"

#include "AlertPresenter.h"
#include "DragDropImageView.h"
#include "KxDovErudModel.h"
#include "KxFileDestController.h"
#include "KxFileToInstall.h"
#include "KxFilesToInstallForFolder.h"
#include "KxFilesToInstallForHandheld.h"
#include "KxTableView.h"
#include "StringForByteCount.h"

#include "OpenPanelPresenter.h"
#include "Timing.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QMimeDatabase>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// Queues files for the handheld's memory or a card, takes them off again, and keeps the tables,
// totals and info page in step. Files picked in a panel and files opened from outside meet in
// addFiles, which hands plain files to the model and sends archives and descriptors through
// queueArchiveOrFolder. Removal takes one path for both tables, with an optional question before
// it. Card 0 means the handheld's own memory, and real cards count from 1. The selected card is
// read from the pop-up, so the pop-up has to be filled before tables and totals are refreshed.
constexpr auto kPanelAnswerDelay = 100ms;
constexpr int kPreviewSide = 128;
const QString kLastCardSection = QStringLiteral("com.kestrix.corvane.palmos");
const QString kLastCardKey = QStringLiteral("Last Card");

QList<int> selectedRowsOf(const QTableWidget *table)
{
    QList<int> rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool isDescriptor(const QString &path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("ini"), Qt::CaseInsensitive) == 0;
}

// The panel programs get when no presenter is installed.
std::optional<QStringList> runFilePanel(const Kx::OpenPanelRequest &request, QWidget *parent)
{
    QFileDialog dialog(parent, QString(), request.startFolder);
    dialog.setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // The suffixes are joined into one filter, so prc and pdb become "*.prc *.pdb". An empty list
    // sets no filter and leaves all files selectable.
    if (!request.allowedFileTypes.isEmpty()) {
        QStringList patterns;
        for (const QString &type : request.allowedFileTypes)
            patterns.append(QStringLiteral("*.") + type);
        dialog.setNameFilter(QStringLiteral("%1 (%2)").arg(KxDovErudController::tr("Installable files"),
                                                           patterns.join(QLatin1Char(' '))));
    }
    if (!request.prompt.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, request.prompt);
    // A sheet: it holds only the window it was opened from.
    dialog.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // Cancelling gives nullopt rather than an empty list; chooseFilesSheetDidEnd stops on it.
    if (AlertPresenter::shared().exec(&dialog) != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedFiles();
}

std::optional<QStringList> runOpenPanel(const QStringList &types, QWidget *parent)
{
    Kx::OpenPanelRequest request;
    request.canChooseFiles = true;
    request.canChooseFolders = false;
    request.canCreateFolders = false;
    request.allowsMultipleSelection = true;
    request.allowedFileTypes = types;
    // An installed presenter takes precedence and receives the same request; the parent window
    // matters only to the fallback dialog.
    if (Kx::OpenPanelPresenter *presenter = Kx::OpenPanelPresenter::current())
        return presenter->runModal(request);
    return runFilePanel(request, parent);
}

// Zero, one and several items need separate texts, and the text for zero leaves out the size.
QString countText(qsizetype count, int32_t size)
{
    if (count == 0)
        return KxDovErudController::tr("%1 items to install").arg(0);
    if (count == 1)
        return KxDovErudController::tr("%1 item to install, %2").arg(1).arg(StringForByteCount(size));
    return KxDovErudController::tr("%1 items to install, %2").arg(count).arg(StringForByteCount(size));
}

} // namespace

// --- the panels

void KxDovErudController::addFileToInstallOnHandHeld()
{
    // The archive types are added because an archive is not queued as it stands: addFiles unpacks
    // it and queues what it holds.
    QStringList types = KxDovErudModel::handHeldFileTypes();
    types += compressedFileTypes();
    chooseFilesSheetDidEnd(runOpenPanel(types, mHandheldTable->window()), mHandheldTable);
}

void KxDovErudController::addFileToInstallOnCard()
{
    // Without a card there is no card list to queue for.
    if (mMemoryCardPopup->count() == 0) {
        QApplication::beep();
        return;
    }
    QStringList types = mModel->cardFileTypes();
    types += compressedFileTypes();
    chooseFilesSheetDidEnd(runOpenPanel(types, mCardTable->window()), mCardTable);
}

void KxDovErudController::chooseFilesSheetDidEnd(const std::optional<QStringList> &files, KxTableView *context)
{
    if (!files)
        return;
    // The card is settled when the panel is answered. Choosing another card during the delay does
    // not redirect these files.
    const int card = context == mHandheldTable ? 0 : indexOfSelectedMemoryCard();
    // The table reaches the delayed installFile through this member, while the files and the card
    // travel in the captured request.
    mLastTableAddContext = context;
    const QVariantMap request{{QStringLiteral("files"), *files}, {QStringLiteral("cardIndex"), card}};
    // Later, so that the panel is gone before an archive's windows appear.
    QTimer::singleShot(Kx::Timing::scaled(kPanelAnswerDelay), this, [this, request] { installFile(request); });
}

void KxDovErudController::installFile(const QVariantMap &request)
{
    (void)addFiles(request.value(QStringLiteral("files")).toStringList(),
                   request.value(QStringLiteral("cardIndex")).toInt(), mLastTableAddContext);
}

// --- queueing

bool KxDovErudController::addFiles(const QStringList &paths, int cardIndex, KxTableView *context)
{
    const int handheld = indexOfSelectedHandheld();
    QStringList queued;
    bool handled = false;
    // A working copy that queueArchiveOrFolder may change. Plain files later in the list then go
    // to the newly chosen card, and the rows selected below are looked up there as well.
    int card = cardIndex;
    for (const QString &path : paths) {
        if (!canDecompressArchive(path) && !isDescriptor(path)) {
            if (mModel->addFileToInstall(path, handheld, card))
                queued.append(path);
            continue;
        }
        queued += queueArchiveOrFolder(path, handheld, &card);
        // An archive or descriptor counts as handled even if nothing from it was queued. openFile
        // then neither tries the card nor reports an unknown file type.
        handled = true;
    }
    // Without a table the files are still queued and the totals updated; only the reload and the
    // selection are skipped.
    if (context) {
        context->clearSelection();
        reloadInstallTables();
        KxFilesToInstallForFolder *folder = handheld >= 0 ? mModel->filesToInstallFolderAtIndex(card) : nullptr;
        KxTableView *shown = card == 0 ? mHandheldTable : mCardTable;
        if (folder && (shown == context || card == 0 || card == indexOfSelectedMemoryCard())) {
            // Keeps the table from signalling each row as it is added to the selection.
            const QSignalBlocker blocker(shown);
            for (const QString &path : std::as_const(queued)) {
                // The row is looked up by name after the reload; a file missing from the folder
                // gives a negative row and is passed over.
                const qsizetype row = folder->indexOfFileWithName(QFileInfo(path).fileName());
                if (row >= 0)
                    shown->selectionModel()->select(shown->model()->index(int(row), 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        }
    }
    updateTotalFilesSizeTexts();
    return handled || !queued.isEmpty();
}

QStringList KxDovErudController::queueArchiveOrFolder(const QString &path, int handheld, int *card)
{
    // A descriptor stands for the folder it lies in: /x/game/setup.ini is handled as /x/game.
    const QString item = isDescriptor(path) ? QFileInfo(path).absolutePath() : path;
    const int before = *card;
    QStringList queued;
    // card goes in as the suggested destination and may come back changed, so the loop below reads
    // it again through the pointer. A missing result counts as no files.
    const std::optional<QStringList> found = handleCompressedFileOrFolder(item, handheld, card);
    for (const QString &file : found.value_or(QStringList())) {
        if (mModel->addFileToInstall(file, handheld, *card))
            queued.append(file);
    }
    // If the destination has changed, the new card's list is brought up to date and both
    // selections are dropped, because their rows belonged to the earlier contents.
    if (*card != before) {
        (void)mModel->updateFilesToInstallListOnHandheld(handheld, *card);
        mHandheldTable->clearSelection();
        mCardTable->clearSelection();
        reloadInstallTables();
        updateTotalFilesSizeTexts();
    }
    // Left until the files have been queued, since unpacked files may lie in the temporary folder
    // until then.
    removeTempFolder();
    return queued;
}

bool KxDovErudController::openFile(const QString &path)
{
    // With neither window on screen the file is declined without a message.
    if (!mWindow->isVisible() && !mSmallWindow->isVisible())
        return false;
    // Conduits are sorted out first and never reach the queue; the answer is then that of
    // installConduit.
    if (isConduitBundle(path) || isCodeFragmentConduit(path))
        return installConduit(path);
    if (mWindow->isVisible())
        selectTabView(QStringLiteral("install"));
    // The handheld's memory is tried first. Only if it refuses the file, and the handheld has at
    // least one card, is the selected card tried; the alert follows when both have failed.
    bool queued = addFiles({path}, 0, mHandheldTable);
    const int handheld = indexOfSelectedHandheld();
    if (!queued && handheld >= 0 && mModel->memoryCardCountOnHandheld(handheld) >= 1)
        queued = addFiles({path}, indexOfSelectedMemoryCard(), mCardTable);
    if (queued)
        return true;
    AlertPresenter::shared().runAlert(
        {tr("Corvane"),
         tr("The file \"%1\" is not recognized as a valid file type that can be installed.")
             .arg(QFileInfo(path).fileName()),
         {tr("OK")},
         Alert::Style::Informational});
    return false;
}

// --- removing

void KxDovErudController::removeSelectedFileFromInstallOnHandheld()
{
    removeSelectedFilesFromInstall(mHandheldTable);
}

void KxDovErudController::removeSelectedFileFromInstallOnCard()
{
    removeSelectedFilesFromInstall(mCardTable);
}

void KxDovErudController::removeSelectedFilesFromInstall(KxTableView *table)
{
    const QList<int> rows = selectedRowsOf(table);
    if (rows.isEmpty()) {
        QApplication::beep();
        return;
    }
    // With the preference off, the removal goes ahead without a question, through the same
    // function that handles the answer.
    if (!Kx::UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("Confirm File Deletion"))) {
        removeFileSheetDidEnd(table, true);
        return;
    }
    const int card = table == mHandheldTable ? 0 : indexOfSelectedMemoryCard();
    QString message = tr("Do you really want to remove the selected files?");
    // A single file is named in the question; several, or one whose entry cannot be found, get the
    // general wording.
    if (rows.size() == 1) {
        KxFilesToInstallForFolder *folder = mModel->filesToInstallFolderAtIndex(card);
        const KxFileToInstall *file = folder ? folder->fileAtIndex(rows.first()) : nullptr;
        if (file)
            message = tr("Do you really want to remove the file \"%1\"?").arg(file->fileName());
    }
    const int answer = AlertPresenter::shared().runAlert(
        {table == mHandheldTable ? tr("Remove File To Install on Handheld") : tr("Remove File To Install on Memory Card"),
         message,
         {tr("OK"), tr("Cancel")},
         Alert::Style::Critical});
    // Answer 0 is the first button, OK; any other answer leaves the queue untouched.
    removeFileSheetDidEnd(table, answer == 0);
}

void KxDovErudController::removeFileSheetDidEnd(KxTableView *table, bool confirmed)
{
    if (!confirmed)
        return;
    const int card = table == mHandheldTable ? 0 : indexOfSelectedMemoryCard();
    const int handheld = indexOfSelectedHandheld();
    // The selection is read again here rather than passed in, so it must not be cleared between
    // the question and this call.
    QList<int> rows = selectedRowsOf(table);
    // Highest first, because a removal shifts the rows below it: taking row 1 out before row 3
    // would leave the wanted file at row 2.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (int row : rows)
        (void)mModel->removeFileToInstallAtIndex(row, handheld, card);
    table->clearSelection();
    reloadInstallTables();
    updateTotalFilesSizeTexts();
}

void KxDovErudController::deleteItem()
{
    // On the conduits tab the null table stands for the conduit selection. On other tabs the table
    // holding a selection is used, and without one nothing happens.
    if (mTabView->currentWidget()->objectName() == QLatin1String("conduits")) {
        tableViewDeleteSelection(nullptr);
        return;
    }
    if (KxTableView *table = tableWithSelection())
        tableViewDeleteSelection(table);
}

// --- the card pop-up and the totals

void KxDovErudController::updateMemoryCardPopup()
{
    // Clearing and refilling change the current entry several times. Unblocked, those changes
    // could reach showFilesForSelectedCard, which would store a passing entry as the last card.
    const QSignalBlocker blocker(mMemoryCardPopup);
    mMemoryCardPopup->clear();
    QWidget *addToCard = mWindow->findChild<QWidget *>(QStringLiteral("addFileToCardBtn"));
    // Switched off before the handheld is checked, so that the early return leaves it disabled.
    if (addToCard)
        addToCard->setEnabled(false);
    const int handheld = indexOfSelectedHandheld();
    if (handheld < 0)
        return;
    const int cards = mModel->memoryCardCountOnHandheld(handheld);
    if (addToCard)
        addToCard->setEnabled(cards > 0);
    // The card number is stored as the entry's data, where indexOfSelectedMemoryCard reads it
    // back.
    for (int card = 1; card <= cards; ++card)
        mMemoryCardPopup->addItem(mModel->memoryCardNameForIndex(card, handheld), card);
    UserManager *users = UserManager::defaultManager();
    QString lastCard;
    // The last card is remembered by name for each user. If no entry has that name any more, the
    // pop-up stays on its first entry, which Qt selects when the list is filled.
    if (users->getString(users->getCurrentPalmUserID(), kLastCardSection, kLastCardKey, QString(), &lastCard) == 0
        && !lastCard.isEmpty()) {
        const int item = mMemoryCardPopup->findText(lastCard, Qt::MatchExactly);
        if (item >= 0)
            mMemoryCardPopup->setCurrentIndex(item);
    }
}

void KxDovErudController::showFilesForSelectedCard()
{
    // An empty pop-up stores nothing, so the remembered card survives a time without cards.
    if (mMemoryCardPopup->currentIndex() >= 0) {
        UserManager *users = UserManager::defaultManager();
        (void)users->setString(users->getCurrentPalmUserID(), kLastCardSection, kLastCardKey,
                               mMemoryCardPopup->currentText());
    }
    reloadInstallTables();
    updateTotalFilesSizeTexts();
}

void KxDovErudController::updateTotalFilesSizeTexts()
{
    const int handheld = indexOfSelectedHandheld();
    // Without a handheld or lists the texts and badges keep their last values.
    if (handheld < 0 || !mModel->filesToInstall())
        return;
    // A folder the model does not have counts as empty, so the texts and badges need no null check
    // of their own.
    const auto countOf = [this](int card) -> qsizetype {
        KxFilesToInstallForFolder *folder = mModel->filesToInstallFolderAtIndex(card);
        return folder ? folder->count() : 0;
    };
    KxFilesToInstallForFolder *memory = mModel->filesToInstallFolderAtIndex(0);
    mHandheldTotalText->setText(countText(countOf(0), memory ? memory->totalFilesSize() : 0));
    auto *internal = static_cast<DragDropImageView *>(mInternalCardDropTarget);
    internal->setNumberOfFiles(int(countOf(0)));
    internal->update();

    const int card = indexOfSelectedMemoryCard();
    // Card 0 here means that no card is selected. Without this test the handheld's own folder
    // would be counted under the card list.
    KxFilesToInstallForFolder *selected = card > 0 ? mModel->filesToInstallFolderAtIndex(card) : nullptr;
    mCardTotalText->setText(countText(selected ? selected->count() : 0, selected ? selected->totalFilesSize() : 0));

    const int cards = mModel->memoryCardCountOnHandheld(handheld);
    // There are badges for three cards at most; with more than three, the card badges are left as
    // they are.
    if (cards >= 1 && cards <= 3) {
        for (int slot = 1; slot <= cards; ++slot) {
            DragDropImageView *target = dropTarget(slot);
            target->setNumberOfFiles(int(countOf(slot)));
            target->update();
        }
    }
}

// Number 0 gives the internal target and 1 upwards the card targets; a number beyond the list
// gives null. The casts are unchecked, so the labels held in these members must really be
// DragDropImageView objects.
DragDropImageView *KxDovErudController::dropTarget(int cardIndex) const
{
    if (cardIndex == 0)
        return static_cast<DragDropImageView *>(mInternalCardDropTarget);
    if (cardIndex < 1 || cardIndex > mCardDropTargets.size())
        return nullptr;
    return static_cast<DragDropImageView *>(mCardDropTargets.at(cardIndex - 1));
}

void KxDovErudController::showDropTargetFolder(int cardIndex)
{
    selectTabView(QStringLiteral("install"));
    if (cardIndex > 0) {
        // The pop-up has no entry for the handheld's memory, so card 2 is entry 1.
        mMemoryCardPopup->setCurrentIndex(cardIndex - 1);
        showFilesForSelectedCard();
    }
    // Done last, so that the tab and the card are already chosen when the window changes size.
    if (mIsSmall)
        doZoom();
}

// --- the file-destination sheet

KxFileDestController *KxDovErudController::fileDestController()
{
    // Made on first use, with the window that holds the handheld table as its parent, and reused
    // afterwards.
    if (!mFileDestController)
        mFileDestController = new KxFileDestController(mHandheldTable->window());
    return mFileDestController;
}

void KxDovErudController::changeInstallFileDestination()
{
    fileDestController()->window()->open();
}

// --- the info drawer's file page

void KxDovErudController::displayDetailsForFile(const KxFileToInstall &file)
{
    mInfoPages->setCurrentWidget(mInfoPages->findChild<QWidget *>(QStringLiteral("file")));
    const QString path = file.resolvedFilePath();
    const QFileInfo info(path);
    const QString extension = info.suffix();
    QString kind;
    // These two suffixes are named directly, in either case, before the system's MIME database is
    // asked about other files.
    if (extension.compare(QLatin1String("pdb"), Qt::CaseInsensitive) == 0) {
        kind = tr("Palm database");
    } else if (extension.compare(QLatin1String("prc"), Qt::CaseInsensitive) == 0) {
        kind = tr("Palm application");
    } else {
        const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
        // The database answers with its default type when it recognises nothing, so that type is
        // shown as unknown too.
        kind = type.isValid() && !type.isDefault() ? type.comment() : tr("unknown");
    }
    const QLocale locale;
    mInfoFields.value(QStringLiteral("infoFileName"))->setText(file.fileName());
    mInfoFields.value(QStringLiteral("infoFileKind"))->setText(kind);
    // Some file systems record no creation time; the date of the last change is shown then.
    mInfoFields.value(QStringLiteral("infoFileCreated"))
        ->setText(locale.toString(info.birthTime().isValid() ? info.birthTime().date() : info.lastModified().date(),
                                  QLocale::ShortFormat));
    mInfoFields.value(QStringLiteral("infoFileModified"))
        ->setText(locale.toString(info.lastModified().date(), QLocale::ShortFormat));
    // The size comes from the queue entry, while the dates are read from the file on disk.
    mInfoFields.value(QStringLiteral("infoFileSize"))->setText(StringForByteCount(file.fileSize()));
    mInfoFields.value(QStringLiteral("infoFileVersion"))->setText(tr("n/a"));
    mInfoFields.value(QStringLiteral("infoFileImagePreview"))
        ->setPixmap(QFileIconProvider().icon(info).pixmap(kPreviewSide, kPreviewSide));
}

void KxDovErudController::clearDetailsForFile()
{
    displayNothing();
}
