// Import, export and pasteboard transfer of notes.
#include "nightwick_AppDelegate.h"

#include "KxStickiesImport.h"
#include "ManualCategory.h"
#include "Memo.h"
#include "SmartCategory.h"

#include <KxQTUtils.h>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QMainWindow>
#include <QMimeData>
#include <QSet>

#include <algorithm>
#include <utility>

#include <sys/stat.h>

namespace {
// Unsaved note content is kept under this between intermediate saves.
constexpr qint64 kImportSaveThreshold = 10485759;

// The visible files under the items. A folder met again (a link to an
// ancestor, or to a folder already walked) is skipped by its device and
// inode, so a loop of links ends.
void collectFiles(const QList<KxFileInfo> &items, QList<KxFileInfo> &files, QSet<std::pair<quint64, quint64>> &walked)
{
    // Each item is taken by value because resolveAlias changes it. Resolving comes first, so the
    // tests for visibility, file and folder ask about what an alias points to and not about the
    // alias. Results keep the order of the walk, with a folder's files standing where the folder
    // stood in the list.
    for (KxFileInfo item : items) {
        item.resolveAlias();
        if (!item.visible())
            continue;
        if (item.isFile()) {
            files.append(item);
        } else if (item.isFolder()) {
            // stat follows symbolic links, so a folder and a link to it give the same pair. A
            // folder whose stat fails has no identity to remember and is left out with all it
            // holds.
            struct stat status {};
            if (::stat(QFile::encodeName(item.path()).constData(), &status) != 0)
                continue;
            // An inode number is unique only within its device, so both halves are needed: inode 2
            // on two mounted volumes means two different folders.
            const std::pair<quint64, quint64> identity{quint64(status.st_dev), quint64(status.st_ino)};
            if (walked.contains(identity))
                continue;
            // The folder is recorded before the descent. Recorded afterwards, a link inside it
            // that points back to it would not be recognised and the recursion would not end.
            walked.insert(identity);
            collectFiles(item.folderContents(), files, walked);
        }
    }
}

// One non-native dialog for files and folders: "Open" on a folder, chosen
// or typed, takes the folder instead of entering it.
class FileOrFolderDialog : public QFileDialog
{
public:
    explicit FileOrFolderDialog(QWidget *parent) : QFileDialog(parent)
    {
        setObjectName(QStringLiteral("importDialog"));
        // A platform's own dialog decides for itself what Open does on a folder; the accept
        // override below needs Qt's widget dialog to have its say.
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(QFileDialog::ExistingFiles);
        setAcceptMode(QFileDialog::AcceptOpen);
    }
    // Meaningful once exec has returned Accepted, since accept is what fills the list. Callers
    // read this and not selectedFiles, which may still name paths that accept dropped.
    QStringList chosen() const { return mChosen; }
    void accept() override
    {
        // Replaces the Open step with two routes. With no folder among the picks, QFileDialog does
        // its usual checks; with at least one, the whole selection is taken, files included, and
        // the dialog closes.
        QStringList picked = selectedFiles();
        const bool folder = std::any_of(picked.cbegin(), picked.cend(),
                                        [](const QString &path) { return QFileInfo(path).isDir(); });
        if (!folder) {
            // The base class may refuse, for example when a typed name does not exist, and then
            // the dialog stays open. A later accept overwrites whatever is stored here.
            QFileDialog::accept();
            mChosen = selectedFiles();
            return;
        }
        // A folder typed or chosen is taken as it stands; QFileDialog would enter it.
        picked.erase(std::remove_if(picked.begin(), picked.end(), [](const QString &path) { return !QFileInfo::exists(path); }),
                     picked.end());
        // At least one pick was an existing folder, so the list is not empty after the missing
        // paths have been removed.
        mChosen = picked;
        // QDialog::accept is called directly to step over QFileDialog::accept, yet exec still
        // returns Accepted.
        QDialog::accept();
    }

private:
    QStringList mChosen;
};
}

// One note gets a save dialog with a suggested file name and a filter on its own extension; two or
// more get a folder dialog, and each note picks its file there through exportToFolder. A cancelled
// dialog returns an empty path, and nothing is written.
void nightwick_AppDelegate::exportMemos(const QList<Memo *> &memos)
{
    if (memos.isEmpty())
        return;
    if (memos.size() == 1) {
        Memo *memo = memos.first();
        const QString path = QFileDialog::getSaveFileName(
            mMainWindow, {}, memo->preferredFilename(), QStringLiteral("*.%1").arg(memo->preferredFileExtension()));
        if (!path.isEmpty())
            exportMemoToFile(memo, KxFileInfo(path));
        return;
    }
    const QString folder = QFileDialog::getExistingDirectory(mMainWindow, localized("Choose a folder"));
    if (!folder.isEmpty())
        exportMemosToFolder(memos, KxFileInfo(folder));
}

bool nightwick_AppDelegate::exportMemoToFile(Memo *memo, const KxFileInfo &file)
{
    return memo->writeToFile(file);
}

// The result holds the files that were really written, in the order of the notes. A note whose
// export gives no file is passed over and the rest go on, so the list can be shorter than the
// input.
QList<KxFileInfo> nightwick_AppDelegate::exportMemosToFolder(const QList<Memo *> &memos, const KxFileInfo &folder)
{
    QList<KxFileInfo> written;
    for (Memo *memo : memos)
        if (auto file = memo->exportToFolder(folder))
            written.append(*file);
    return written;
}

void nightwick_AppDelegate::exportCategory(Category *category)
{
    const QString folder = QFileDialog::getExistingDirectory(mMainWindow, localized("Choose a folder"));
    if (!folder.isEmpty())
        exportCategoryToFolder(category, KxFileInfo(folder));
}

std::optional<KxFileInfo> nightwick_AppDelegate::exportCategoryToFolder(Category *category, const KxFileInfo &folder)
{
    // A null category gives the same empty result as an export that produced nothing, so callers
    // have one case to test.
    return category ? category->exportToFolder(folder) : std::nullopt;
}

// Runs the dialog, settles the target category and hands the paths to importMemosFromFiles. A null
// current category is passed on as it is, and that method then makes a new one.
void nightwick_AppDelegate::importFromFileOrFolder()
{
    FileOrFolderDialog dialog(mMainWindow);
    if (dialog.exec() != QDialog::Accepted || dialog.chosen().isEmpty())
        return;
    // The library shows every note but holds none: its imports are Unfiled.
    Category *category = curCategory();
    if (category && !category->allowsMemos())
        category = mUnfiledCategory;
    importMemosFromFiles(KxFileInfo::fileInfoArrayFromPathsArray(dialog.chosen()), category);
}

void nightwick_AppDelegate::importFromMemoPad()
{
    runAlert(localized("Sorry, importing from MemoPad is not yet implemented."), {}, {localized("OK")});
}

QList<KxFileInfo> nightwick_AppDelegate::findAllFilesInArray(const QList<KxFileInfo> &items)
{
    // The set of walked folders lives for one call, so it spans all the items given: a folder
    // listed twice, or listed beside its parent, is walked once.
    QList<KxFileInfo> files;
    QSet<std::pair<quint64, quint64>> walked;
    collectFiles(items, files, walked);
    return files;
}

int nightwick_AppDelegate::memoTypeForFile(const KxFileInfo &file)
{
    // Built on the first call and kept, because the list of formats is needed for every imported
    // file. Both sides are lower-cased, so "PHOTO.PNG" matches "png".
    static const QStringList imageTypes = [] {
        QStringList types;
        for (const QByteArray &format : QImageReader::supportedImageFormats())
            types.append(QString::fromLatin1(format).toLower());
        return types;
    }();
    // The image test goes by extension alone and comes before the movie test, so a format that
    // both would claim becomes an image note.
    if (imageTypes.contains(file.extension().toLower()))
        return Memo::ImageKind;
    bool audioOnly = false;
    if (KxQTUtils::isMovieFile(file, &audioOnly))
        return audioOnly ? Memo::AudioKind : Memo::MovieKind;
    // Text is the fallback for whatever neither test recognised, including files without an
    // extension.
    return Memo::TextKind;
}

Category *nightwick_AppDelegate::bestCategoryFromFileInfoArray(const QList<KxFileInfo> &items)
{
    // A new category in every case, as a drop of files outside any
    // category asks for.
    Category *made = nullptr;
    // A single folder lends its name to the category. Several items, a lone file, or a failed
    // first attempt end with the general new name below. The result is null only if that creation
    // fails too.
    if (items.size() == 1 && items.first().isFolder())
        made = createCategoryWithTitle(newCategoryNameWithName(items.first().name()));
    if (!made)
        made = createCategoryWithTitle(newCategoryName());
    return made;
}

// Imports in one pass: choose a category, flatten the items to files, make and fill a note for
// each, and save at intervals and at the end. The notes made are returned even if the user cancels
// or a read throws.
QList<Memo *> nightwick_AppDelegate::importMemosFromFiles(const QList<KxFileInfo> &items, Category *category)
{
    QList<Memo *> made;
    mImporting = true;
    // Tells whether this call opened the status display. If it was already open, its owner closes
    // it, which is why removeStatus below depends on this value.
    const bool started = initStatusWithText(localized("Preparing to import files..."), {}, -1, 0);
    if (mMainWindow)
        mMainWindow->setUpdatesEnabled(false);
    if (!category)
        category = bestCategoryFromFileInfoArray(items);
    const QList<KxFileInfo> files = findAllFilesInArray(items);
    if (!files.isEmpty()) {
        updateProgress(localized("Importing %d %@...")
                           .replace(QLatin1String("%d"), QString::number(files.size()))
                           .replace(QLatin1String("%@"), files.size() == 1 ? localized("file") : localized("files")),
                       -1, true);
        qint64 pending = 0;
        // Forces the first progress update, and the first one after each intermediate save so that
        // "Saving..." is replaced by the next file name.
        bool forceNext = true;
        double percent = 0;
        try {
            // Cancelling is noticed between files, so the note being read is finished first and
            // stays.
            for (qsizetype i = 0; i < files.size() && !mStatusUserCanceled; ++i) {
                KxFileInfo file = files[i];
                file.resolveAlias();
                // Counts the current file as done: the second of four files shows 2 * 100 / 4 =
                // 50.
                percent = double(i + 1) * 100.0 / double(files.size());
                updateProgress(localized("file: \"%@\"").replace(QLatin1String("%@"), file.name()), percent,
                               forceNext);
                forceNext = false;
                if (KxQTUtils::isProtectedFile(file)) {
                    qWarning("%s", qUtf8Printable(localized("File \"%@\" is a protected file and cannot be imported.")
                                                      .replace(QLatin1String("%@"), file.name())));
                    continue;
                }
                const QString extension = file.extension().toLower();
                // These four extensions are passed over without a warning, whereas a protected
                // file is logged. Either way no note is created, as both tests come before
                // createNewMemoWithKind.
                if (extension == QLatin1String("scxml") || extension == QLatin1String("scbin") ||
                    extension == QLatin1String("scdb") || extension == QLatin1String("scbu"))
                    continue;
                Memo *memo = createNewMemoWithKind(memoTypeForFile(file), category);
                if (!memo)
                    continue;
                // Appended before the file is read: if readFromFile throws, the note already
                // exists and still belongs in the result. The exception leaves the loop, so the
                // files after it are not imported.
                made.append(memo);
                memo->readFromFile(file);
                if (memo->isUsingAutoTitle())
                    memo->setAutoTitle();
                pending += memo->size();
                // The comparison is strict, so a running total of 10485759 waits and 10485760
                // saves. The total then restarts at zero, and it is tested after each note, so one
                // large note can pass the limit by itself.
                if (pending > kImportSaveThreshold) {
                    updateProgress(localized("Saving..."), percent, true);
                    save(nullptr);
                    pending = 0;
                    forceNext = true;
                }
            }
        } catch (const std::exception &) {
            // The notes made so far stay and are saved below.
        }
        updateProgress(localized("Saving..."), 99, true);
        save(nullptr);
    }
    if (mMainWindow)
        mMainWindow->setUpdatesEnabled(true);
    if (started)
        removeStatus();
    mImporting = false;
    // The saves above found an import running; the sync is due now.
    if (!made.isEmpty())
        syncIfNeeded();
    return made;
}

// Takes the best form on the pasteboard. Private notes are looked up by UUID and put in the target
// category; another form fills one new text note. If there is no usable form, it returns before
// the sync flag is touched.
QList<Memo *> nightwick_AppDelegate::createMemoFromPasteboard(const QMimeData *pasteboard, Category *category,
                                                             bool moveMemos)
{
    Q_UNUSED(moveMemos);
    QList<Memo *> made;
    Category *target = category ? category : mUnfiledCategory;
    QString best;
    if (!Memo::canInitFromPasteboard(pasteboard, nullptr, &best))
        return made;
    if (best == Memo::kPrivatePasteboardType) {
        auto memos = Memo::privateMemosFromPasteboard(pasteboard, [this](const QString &uuid) {
            return dynamic_cast<Memo *>(objectFromUUIDString(uuid));
        });
        for (Memo *memo : memos.value_or(QList<Memo *>())) {
            Category *destination = target && target->allowsMemos() ? target : mUnfiledCategory;
            // setCategory is called only for a real change, so pasting a note into the category it
            // is already in does not reassign it.
            if (destination && memo->category() != destination)
                memo->setCategory(destination);
            // The same note may be listed more than once on the pasteboard; callers get it once.
            if (!made.contains(memo))
                made.append(memo);
        }
    } else if (Memo *memo = createNewMemoWithKind(Memo::TextKind, QString(QLatin1String("")), target)) {
        memo->readFromPasteboard(pasteboard, best);
        memo->setAutoTitle();
        made.append(memo);
    }
    setNeedsSync(hasChanges());
    return made;
}

// Tries three sources in order: private notes, then files, then any other form. When the private
// form yields no note, the later ones still get their turn.
QList<Memo *> nightwick_AppDelegate::createMemosFromPasteboardIntoCategory(const QMimeData *pasteboard,
                                                                          Category *category, bool moveMemos)
{
    // Our own notes, copied or dragged, move: their file forms are for
    // other programs.
    if (pasteboard && pasteboard->hasFormat(Memo::kPrivatePasteboardType)) {
        Category *target = category && category->allowsMemos() ? category : mUnfiledCategory;
        const QList<Memo *> moved = createMemoFromPasteboard(pasteboard, target, moveMemos);
        if (!moved.isEmpty())
            return moved;
    }
    const QList<KxFileInfo> files = KxFileInfo::fileInfoArrayFromPasteboard(pasteboard);
    Category *target = category;
    // A null category asks for a new one, even when the pasteboard holds no files; a category that
    // cannot hold notes is replaced by Unfiled.
    if (!target)
        target = bestCategoryFromFileInfoArray(files);
    else if (!target->allowsMemos())
        target = mUnfiledCategory;
    if (!files.isEmpty())
        return importMemosFromFiles(files, target);
    return createMemoFromPasteboard(pasteboard, target, moveMemos);
}

QList<Memo *> nightwick_AppDelegate::createMemosFromPasteboardInCategory(const QMimeData *pasteboard,
                                                                        Category *category, bool moveMemos)
{
    // Adds the save that createMemosFromPasteboardIntoCategory leaves to its caller.
    const QList<Memo *> made = createMemosFromPasteboardIntoCategory(pasteboard, category, moveMemos);
    saveAction();
    return made;
}

QList<Memo *> nightwick_AppDelegate::createMemosFromPasteboardInCurrentCategory(const QMimeData *pasteboard)
{
    return createMemosFromPasteboardInCategory(pasteboard, curCategory(), true);
}

bool nightwick_AppDelegate::enableCreateMemoFromPasteboard(const QMimeData *pasteboard) const
{
    return mContext && Memo::canInitFromPasteboard(pasteboard, nullptr, nullptr);
}

QList<Memo *> nightwick_AppDelegate::importStickiesFileIntoCategory(Category *category)
{
    Category *target = category;
    if (!target || !target->allowsMemos()) {
        const QString title = localized("Imported from Stickies");
        QList<Category *> found;
        // Whatever the fetch returns is narrowed to titles that are equal apart from case. The
        // last match is reused, so a repeated import goes to the existing category and does not
        // create another.
        for (Category *candidate : fetchCategoriesWithTitle(title))
            if (candidate->title().compare(title, Qt::CaseInsensitive) == 0)
                found.append(candidate);
        target = found.isEmpty() ? createCategoryWithTitle(title) : found.last();
    }
    QList<Memo *> made;
    const KxStickiesImport stickies;
    for (int i = 0; i < stickies.numStickies(); ++i) {
        if (Memo *memo = createNewMemoWithKind(Memo::TextKind, QString(QLatin1String("")), target)) {
            memo->setString(stickies.stickyAtIndex(i));
            made.append(memo);
        }
    }
    return made;
}
