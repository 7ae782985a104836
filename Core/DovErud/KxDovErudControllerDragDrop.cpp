// The controller's drag and drop: drags out of the install tables and the
// conduit table, drops on the tables, and drops on the small window's
// targets. A drag out offers copies made in a private folder as a URI
// list, since X11 has no promised files; a drop with move on a file
// manager's trash deletes the queued files.

#include "KxDovErudController.h"

#include "DragDropImageView.h"
#include "KxDovErudModel.h"
#include "KxFileToInstall.h"
#include "KxFilesToInstallForFolder.h"
#include "KxTableView.h"

#include "DistributedLock.h"
#include "FileOperations.h"
#include "FinderInfo.h"
#include "PropertyList.h"
#include "Timing.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMainWindow>
#include <QMimeData>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Carries files and conduits between the tables, the small window's targets and other programs. An
// event filter on the viewport of each of the three tables asks validateDrop for an action and, on
// release, hands the data to acceptDrop, which passes conduits on directly but postpones files to
// performFileDrop. In the other direction the drag starter collects the selected rows,
// dragDataForRows builds the data, and draggedImageEnded tidies up once the blocking drag returns.
// mDragRows joins both directions: it is filled when a drag starts and must survive the drag's
// end, because performFileDrop uses it to take moved rows off their old list.
constexpr auto kDropDelay = 100ms;
constexpr uint16_t kHasBundleFlag = 0x2000;
const QString kInstallFilepaths = QString::fromLatin1(KxTableView::kInstallFilepathsType);

QStringList fileNames(const QMimeData *data)
{
    return DragDropImageView::droppedFilePaths(data);
}

// Callers depend on three outcomes: nullopt when the drag lacks the application's own format, an
// empty list when the format is there but cannot be read as a list, and otherwise the paths. If
// the first two were merged, an unreadable internal drag would fall back to its URLs and count as
// a copy from outside.
std::optional<QStringList> installFilepaths(const QMimeData *data)
{
    if (!data || !data->hasFormat(kInstallFilepaths))
        return std::nullopt;
    const Kx::Result<QVariant> list = Kx::readPropertyList(data->data(kInstallFilepaths));
    if (!list || list->typeId() != QMetaType::QVariantList)
        return QStringList();
    QStringList paths;
    for (const QVariant &path : list->toList())
        paths.append(path.toString());
    return paths;
}

// One symbolic link followed, a relative one against the link's folder.
QString followLink(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString raw = QFile::symLinkTarget(path);
    // An unreadable target comes back empty; the link's own path is kept then, so the caller still
    // has a file name to look up.
    return raw.isEmpty() ? path : raw;
}

// Judged by the suffix alone, in either case: SETUP.INI counts, setup.ini.bak does not. The file
// need not exist.
bool isDescriptor(const QString &path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("ini"), Qt::CaseInsensitive) == 0;
}

// lstat does not follow links, so a dangling symbolic link still counts as occupying its name.
// generateUniqueFilename needs this, since an ordinary existence test would report such a name as
// free.
bool lexists(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Routes a table's drag events to the controller.
class TableDropFilter : public QObject
{
public:
    // The table is the filter's parent, so the filter is deleted with it and mTable cannot outlive
    // its table.
    TableDropFilter(KxDovErudController *controller, KxTableView *table)
        : QObject(table)
        , mController(controller)
        , mTable(table)
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events.
            auto *drag = static_cast<QDragMoveEvent *>(event);
            const Qt::DropAction action = mController->validateDrop(mTable, drag->mimeData(), drag->source());
            if (action == Qt::IgnoreAction) {
                drag->ignore();
            } else {
                drag->setDropAction(action);
                drag->accept();
            }
            // Consumed even when the drag is refused; otherwise the item view's own drag handling
            // would see the event and could give a different answer.
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            // Validated afresh on release, because the selected card or the conduit editing state
            // may differ from what the last move event saw.
            const Qt::DropAction action = mController->validateDrop(mTable, drop->mimeData(), drop->source());
            // The order matters: acceptDrop starts the work, so it runs only once the action is
            // known to be allowed.
            if (action != Qt::IgnoreAction && mController->acceptDrop(mTable, drop->mimeData())) {
                drop->setDropAction(action);
                drop->accept();
            } else {
                drop->ignore();
            }
            return true;
        }
        default:
            return false;
        }
    }

private:
    KxDovErudController *mController;
    KxTableView *mTable;
};

} // namespace

void KxDovErudController::setUpInstallDragAndDrop()
{
    auto *targets = new QHBoxLayout;
    targets->addWidget(mInternalCardDropTarget);
    dropTarget(0)->setMasterController(this, 0);
    dropTarget(0)->setName(tr("Internal"));
    // Card numbers start at 1 while the list starts at 0, since number 0 belongs to the internal
    // target. Card 3 is therefore list entry 2.
    for (int card = 1; card <= mCardDropTargets.size(); ++card) {
        targets->addWidget(mCardDropTargets.at(card - 1));
        dropTarget(card)->setMasterController(this, card);
    }
    targets->addStretch();
    if (auto *layout = qobject_cast<QVBoxLayout *>(mSmallWindow->layout()))
        layout->addLayout(targets);

    for (KxTableView *table : {mHandheldTable, mCardTable, mConduitsTable}) {
        table->setDragEnabled(true);
        table->setAcceptDrops(true);
        table->viewport()->setAcceptDrops(true);
        table->setDragDropMode(QAbstractItemView::DragDrop);
        // Qt delivers an item view's drag and drop events to its viewport, so a filter on the
        // table itself would not see them.
        table->viewport()->installEventFilter(new TableDropFilter(this, table));
        table->setDragStarter([this](KxTableView *which) {
            QList<int> rows;
            for (const QModelIndex &index : which->selectionModel()->selectedRows())
                rows.append(index.row());
            // The selection model promises no order; sorting makes the paths follow the order of
            // the table.
            std::sort(rows.begin(), rows.end());
            return tableViewWriteRows(which, rows);
        });
    }
}

// --- drags out

QMimeData *KxDovErudController::dragDataForRows(KxTableView *table, const QList<int> &rows)
{
    mDragTableView = table;
    if (table != mHandheldTable && table != mCardTable && table != mConduitsTable)
        return nullptr;
    // Both lists are kept beyond this call: the rows for performFileDrop, the paths for making the
    // copies and for draggedImageEnded.
    mDragRows = rows;
    mDragPaths.clear();
    const int card = table == mCardTable ? indexOfSelectedMemoryCard() : 0;
    if (table == mConduitsTable) {
        const KxConduitList &conduits = mModel->conduits();
        for (int row : rows) {
            // A row of this table need not be a position in the conduit list, so it is converted
            // first. Rows that map to no conduit are left out, and mDragPaths can then be shorter
            // than rows.
            const int index = convertRowToConduit(row);
            if (index >= 0 && index < conduits.size())
                mDragPaths.append(conduits.at(index)->conduitPath());
        }
    } else if (KxFilesToInstallForFolder *folder = mModel->filesToInstallFolderAtIndex(card)) {
        for (int row : rows) {
            if (const KxFileToInstall *file = folder->fileAtIndex(row))
                mDragPaths.append(file->resolvedFilePath());
        }
    }
    // Set just for the dragMimeData call and withdrawn right after it, so that the paths of this
    // drag do not linger in the table.
    table->setDragFileArray(mDragPaths);
    QMimeData *data = table->dragMimeData();
    table->setDragFileArray(std::nullopt);

    // What another program receives: copies of its own, in a private folder.
    mDragFolder.reset();
    // A QTemporaryDir deletes its folder when destroyed. Holding it in a member keeps the copies
    // alive after the drag returns, while the receiver may still be reading them; they go when the
    // next drag starts or the controller does.
    const Kx::Result<QString> privateFolder = Kx::DistributedLock::lockFolder();
    if (privateFolder)
        mDragFolder = std::make_unique<QTemporaryDir>(*privateFolder + QStringLiteral("/corvane-drag-XXXXXX"));
    QList<QUrl> urls;
    // Without a usable folder the drag still goes ahead, with an empty URL list.
    if (mDragFolder && mDragFolder->isValid()) {
        // The copies are made here, before the drag begins, so a large selection delays its start.
        for (const QString &name : namesOfPromisedFilesDroppedAtDestination(mDragFolder->path()))
            urls.append(QUrl::fromLocalFile(mDragFolder->filePath(name)));
    }
    data->setUrls(urls);
    return data;
}

bool KxDovErudController::tableViewWriteRows(KxTableView *table, const QList<int> &rows)
{
    QMimeData *data = dragDataForRows(table, rows);
    if (!data)
        return false;
    // The drag object takes ownership of the data, and Qt disposes of the drag object once it has
    // finished.
    auto *drag = new QDrag(table);
    drag->setMimeData(data);
    const QIcon icon = QApplication::style()->standardIcon(table == mConduitsTable ? QStyle::SP_FileDialogContentsView
                                                                                   : QStyle::SP_FileIcon);
    drag->setPixmap(icon.pixmap(32, 32));
    drag->setHotSpot(QPoint(16, 16));
    // exec runs its own event loop and returns after the drop or the cancellation. Copy is the
    // default; move has to be chosen by the receiver.
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    // A move accepted by another program (a trash) takes the files away; a
    // move inside the application is the drop's own business.
    const bool external = drag->target() == nullptr;
    // An internal move is reported as a copy. Reported as a move, it would make draggedImageEnded
    // delete the very files that performFileDrop is still waiting to queue.
    draggedImageEnded(external ? action : Qt::CopyAction);
    return true;
}

// Returns the path itself if it is free, and otherwise counts up from 1 in front of the last
// suffix. With a.b.prc and a.b_1.prc present, a.b.prc becomes a.b_2.prc; a name without a suffix
// gets the number at its end, so Notes becomes Notes_1. The name is probed but not reserved, which
// is why the caller copies without replacing.
QString KxDovErudController::generateUniqueFilename(const QString &path)
{
    if (!lexists(path))
        return path;
    const QFileInfo info(path);
    const QString folder = info.path();
    const QString extension = info.suffix();
    const QString base = extension.isEmpty() ? info.fileName() : info.completeBaseName();
    for (qulonglong n = 1;; ++n) {
        const QString name = extension.isEmpty() ? QStringLiteral("%1_%2").arg(base).arg(n)
                                                 : QStringLiteral("%1_%2.%3").arg(base).arg(n).arg(extension);
        const QString candidate = folder + QLatin1Char('/') + name;
        if (!lexists(candidate))
            return candidate;
    }
}

QStringList KxDovErudController::namesOfPromisedFilesDroppedAtDestination(const QString &folder)
{
    QStringList names;
    for (const QString &path : std::as_const(mDragPaths)) {
        // Each copy is made before the next name is chosen, so two dragged files called x.prc from
        // different folders become x.prc and x_1.prc.
        const QString target = generateUniqueFilename(folder + QLatin1Char('/') + QFileInfo(path).fileName());
        if (Kx::copyItemNoReplace(path, target) && QFileInfo(target).isDir()) {
            // An unreadable record is replaced by an empty one, while a readable one keeps its
            // other flags because the bundle bit is only added.
            Kx::FinderInfo info = Kx::FinderInfo::read(target).value_or(Kx::FinderInfo());
            info.finderFlags |= kHasBundleFlag;
            (void)Kx::FinderInfo::write(target, info);
        }
        names.append(QFileInfo(target).fileName());
    }
    return names;
}

void KxDovErudController::draggedImageEnded(Qt::DropAction operation)
{
    // tableViewWriteRows passes a move on only when the target lies outside the application. What
    // is removed here are the originals in mDragPaths, not the copies.
    if (operation == Qt::MoveAction) {
        for (const QString &path : std::as_const(mDragPaths))
            (void)Kx::removeItem(path);
    }
    // After a move the conduit list is rebuilt a little later, while the install tables are
    // brought up to date by periodicTask at once. A copy or a cancelled drag changes nothing on
    // disk and needs neither.
    if (mDragTableView == mConduitsTable) {
        if (operation == Qt::MoveAction)
            QTimer::singleShot(Kx::Timing::scaled(100ms), this, [this] { forceRebuildConduitsList(); });
    } else if (operation == Qt::MoveAction) {
        periodicTask();
    }
}

// --- drops on the tables

Qt::DropAction KxDovErudController::validateDrop(KxTableView *table, const QMimeData *data, QObject *source)
{
    if (mEditingConduit)
        return Qt::IgnoreAction;
    const std::optional<QStringList> internal = installFilepaths(data);
    const QStringList names = fileNames(data);
    if (table == mConduitsTable) {
        if (source == mConduitsTable)
            return Qt::IgnoreAction;
        // Files held over the conduit table bring the install tab forward, and conduits held over
        // a file table do the reverse further down. This table still refuses, but the user can
        // carry on to the right one without letting go.
        if (!dropIsConduit(internal ? *internal : names)) {
            selectTabView(QStringLiteral("install"));
            return Qt::IgnoreAction;
        }
        return Qt::CopyAction;
    }
    if (table != mHandheldTable && table != mCardTable)
        return Qt::IgnoreAction;
    // An internal drag with an empty list passes this test and is stopped by the check on paths
    // below.
    if (source == table || (!internal && names.isEmpty()))
        return Qt::IgnoreAction;
    const QStringList paths = internal ? *internal : names;
    if (dropIsConduit(paths)) {
        selectTabView(QStringLiteral("conduits"));
        return Qt::IgnoreAction;
    }
    if (paths.isEmpty())
        return Qt::IgnoreAction;
    const int card = table == mHandheldTable ? 0 : indexOfSelectedMemoryCard();
    const int handheld = indexOfSelectedHandheld();
    for (const QString &given : paths) {
        // The type is judged on the file a link leads to. performFileDrop resolves links in the
        // same way, so both steps look at the same path.
        const QString path = QFileInfo(given).isSymLink() ? QFileInfo(given).canonicalFilePath() : given;
        // Archives and descriptors are accepted unopened; what is inside them is sorted out by
        // queueArchiveOrFolder after the drop.
        if (canDecompressArchive(path) || isDescriptor(path))
            continue;
        // One unsuitable file refuses the whole drop.
        if (!mModel->validateFileToInstall(path, handheld, card))
            return Qt::IgnoreAction;
    }
    // Between the two install tables a drop moves the files; from anywhere else it copies them.
    return internal ? Qt::MoveAction : Qt::CopyAction;
}

bool KxDovErudController::acceptDrop(KxTableView *table, const QMimeData *data)
{
    const std::optional<QStringList> internal = installFilepaths(data);
    const QStringList paths = internal ? *internal : fileNames(data);
    if (table == mConduitsTable)
        return acceptConduitDrop(paths);
    // This flag and mDropTableView carry the drop over to the delayed call. The paths are captured
    // by value, as the MIME data may be gone by then.
    mInternalDrag = internal.has_value();
    if (paths.isEmpty())
        return false;
    mDropTableView = table;
    // Later, so that the drag has ended before any window appears.
    QTimer::singleShot(Kx::Timing::scaled(kDropDelay), this, [this, paths] { performFileDrop(paths); });
    return true;
}

void KxDovErudController::performFileDrop(const QStringList &paths)
{
    const int handheld = indexOfSelectedHandheld();
    // Not constant, because queueArchiveOrFolder may choose another card. Later files in the list,
    // and the selection made below, then follow to that card.
    int card = mDropTableView == mHandheldTable ? 0 : indexOfSelectedMemoryCard();
    QStringList noted;
    for (const QString &given : paths) {
        const QString path = QFileInfo(given).isSymLink() ? QFileInfo(given).canonicalFilePath() : given;
        if (canDecompressArchive(path) || isDescriptor(path))
            noted += queueArchiveOrFolder(path, handheld, &card);
        else if (mModel->addFileToInstall(path, handheld, card)) {
            noted.append(path);
        }
    }
    if (!noted.isEmpty()) {
        if (mInternalDrag && !mDragRows.isEmpty()) {
            // Completes a move: the rows leave the folder they came from.
            const int from = card == 0 ? indexOfSelectedMemoryCard() : 0;
            KxTableView *other = mDropTableView == mHandheldTable ? mCardTable : mHandheldTable;
            QList<int> rows = mDragRows;
            // Highest row first, so that the remaining numbers stay valid: removing row 2 before
            // row 5 would turn row 5 into row 4.
            std::sort(rows.begin(), rows.end(), std::greater<>());
            for (int row : rows)
                (void)mModel->removeFileToInstallAtIndex(row, handheld, from);
            other->clearSelection();
            reloadInstallTables();
        }
        mDropTableView->clearSelection();
        reloadInstallTables();
        if (KxFilesToInstallForFolder *folder = mModel->filesToInstallFolderAtIndex(card)) {
            // With the table's signals blocked, selecting several rows does not announce each
            // step. The info page is therefore set explicitly further down.
            const QSignalBlocker blocker(mDropTableView);
            for (const QString &path : std::as_const(noted)) {
                // Rows are found again by file name after the reload; a name that is not in the
                // list gives a negative row and is skipped.
                const qsizetype row = folder->indexOfFileWithName(QFileInfo(followLink(path)).fileName());
                if (row >= 0)
                    mDropTableView->selectionModel()->select(mDropTableView->model()->index(int(row), 0),
                                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        }
        mDropTableView->setFocus();
        updateTotalFilesSizeTexts();
        if (noted.size() == 1 && !mDropTableView->selectionModel()->selectedRows().isEmpty()) {
            KxFilesToInstallForFolder *folder = mModel->filesToInstallFolderAtIndex(card);
            const KxFileToInstall *file =
                folder ? folder->fileAtIndex(mDropTableView->selectionModel()->selectedRows().first().row()) : nullptr;
            if (file)
                displayDetailsForFile(*file);
        } else if (noted.size() > 1) {
            displayMultipleItems();
        }
    }
    // Cleared even if nothing was queued, so that a later drop cannot remove rows belonging to
    // this drag.
    mDragRows.clear();
}

// --- drops on the small window's targets

bool KxDovErudController::queueFilesForDropTarget(const QStringList &paths, int cardIndex)
{
    const int handheld = indexOfSelectedHandheld();
    bool noted = false;
    for (const QString &path : paths) {
        if (canDecompressArchive(path)) {
            // The target keeps standing for its own folder, whatever a
            // descriptor chooses for this drop.
            int card = cardIndex;
            const std::optional<QStringList> found = handleCompressedFileOrFolder(path, handheld, &card);
            for (const QString &file : found.value_or(QStringList())) {
                // card may differ from cardIndex here, but only for the files of this archive; the
                // next path starts from cardIndex again.
                if (mModel->addFileToInstall(file, handheld, card))
                    noted = true;
            }
            // Comes after the loop, since the files found may lie in the temporary folder until
            // the model has taken them.
            removeTempFolder();
        } else if (mModel->addFileToInstall(path, handheld, cardIndex)) {
            noted = true;
        }
    }
    if (noted) {
        updateTotalFilesSizeTexts();
        reloadInstallTables();
    }
    // True as soon as one file was queued, even if others were refused.
    return noted;
}
