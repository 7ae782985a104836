// The window's commands: new notes and categories (with the naming sheet),
// deletion with its alerts, paste, and export of the focused list.
#include "nightwick_AppDelegate.h"
#include "nightwick_AppDelegate_Ui.h"

#include "CategoriesController.h"
#include "Category.h"
#include "ManualCategory.h"
#include "Memo.h"
#include "MemosController.h"
#include "ObjContextLocker.h"
#include "SmartCategory.h"

#include <KxAlertPresenter.h>
#include <MainThread.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include <gSharedLogDebug.h>

namespace {

// The text is passed as an argument to "%s" and not as the format, because item descriptions may
// contain percent signs that qDebug would try to interpret.
void debug(const QString &text)
{
    if (gSharedLogDebug > 0)
        qDebug("%s", qUtf8Printable(text));
}

} // namespace

// Cancelling the sheet gives a null category, which postCreateNewCategory accepts and ignores.
void nightwick_AppDelegate::createCategoryAction()
{
    checkContentDirty();
    postCreateNewCategory(promptCreateCategoryWithTitle(newCategoryName()));
}

bool nightwick_AppDelegate::canCreateSubCategory() const
{
    const QList<Category *> selected = selectedCategoriesInList();
    // The last selected category decides, as it is the one createSubCategoryAction takes for the
    // parent. The cast limits parents to manual categories.
    return !selected.isEmpty() && dynamic_cast<ManualCategory *>(selected.last());
}

void nightwick_AppDelegate::createSubCategoryAction()
{
    if (!canCreateSubCategory())
        return;
    checkContentDirty();
    // The parent is read before the sheet runs, because creating the child reloads the category
    // list and the selection may no longer be the same afterwards.
    Category *parent = selectedCategoriesInList().last();
    ManualCategory *child = promptCreateCategoryWithTitle(newCategoryName());
    if (!child)
        return;
    // The parent is set before postCreateNewCategory, so its reload, selection and save already
    // see the child in its place.
    child->setToOne(QStringLiteral("parent"), parent);
    postCreateNewCategory(child);
}

// Shows the naming sheet until the name is free or the user cancels, and returns the new category
// or null. It neither selects nor saves; postCreateNewCategory does that once the caller has
// finished with the category.
ManualCategory *nightwick_AppDelegate::promptCreateCategoryWithTitle(const QString &title)
{
    if (mUi && !categoriesListIsShowing())
        showCategoriesList();
    // The sheet lives on the stack and owns its widgets, so every return from this method frees
    // them together.
    QDialog sheet(mMainWindow);
    sheet.setObjectName(QStringLiteral("newCategoryWindow"));
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setWindowTitle(localized("New Category"));
    auto *layout = new QVBoxLayout(&sheet);
    auto *field = new QLineEdit(title, &sheet);
    field->setObjectName(QStringLiteral("newCategoryNameField"));
    auto *message = new QLabel(localized("Category names must be unique."), &sheet);
    message->setObjectName(QStringLiteral("newCategoryMessageField"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &sheet);
    layout->addWidget(field);
    layout->addWidget(message);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &sheet, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &sheet, &QDialog::reject);
    field->selectAll();
    // Each round reuses the same sheet, so after a clash the rejected name is still in the field
    // for editing and the message says why it was refused.
    for (;;) {
        if (KxAlertPresenter::shared().exec(&sheet) != QDialog::Accepted)
            return nullptr;
        const QString name = field->text();
        if (!categoryExistsWithTitle(name)) {
            ManualCategory *category = createCategoryWithTitle(name);
            reloadCategories();
            return category;
        }
        QApplication::beep();
        message->setText(localized("A category with the name \"%@\" already exists.").replace(QLatin1String("%@"), name));
    }
}

void nightwick_AppDelegate::postCreateNewCategory(Category *category)
{
    if (!category || !mContext)
        return;
    // Pending changes are processed first so that the reload finds the new category, and the
    // reload comes before the selection because a category without a row cannot be selected.
    mContext->processPendingChanges();
    reloadCategories();
    selectCategory(category);
    saveAction();
}

void nightwick_AppDelegate::createMemoAction(int kind)
{
    checkContentDirty();
    postCreateNewMemo(createNewMemoWithKind(kind, curCategory()));
}

// Brings a new note into view: the search is cleared, since a filter could hide it, and the list
// is reloaded before the note is selected.
void nightwick_AppDelegate::postCreateNewMemo(Memo *memo)
{
    if (!memo || !mContext)
        return;
    clearSearchField();
    mContext->processPendingChanges();
    reloadMemos();
    QPointer<nightwick_AppDelegate> self(this);
    // Selection and focus wait for the event loop, so they run after this method has returned and
    // saveAction has been called. By then the delegate may be gone or the note deleted, hence the
    // two tests at the start of the lambda.
    QMetaObject::invokeMethod(
        this,
        [self, memo] {
            if (!self || !memo->isValid())
                return;
            self->selectMemos({memo});
            self->memoContentViewMakeFirstResponder(memo);
        },
        Qt::QueuedConnection);
    saveAction();
}

// Collects the items of whichever list has the keyboard focus, asks if the preference wants it,
// and passes the answer on. With focus elsewhere nothing is deleted, whatever is selected.
void nightwick_AppDelegate::deleteAction()
{
    if (!mUi)
        return;
    QList<nightwickManagedObject *> items;
    bool deletingCategory = false;
    if (mUi->memosTable->hasFocus()) {
        for (Memo *memo : controllerSelectedMemos())
            items << memo;
    } else if (mUi->categoriesTree->hasFocus()) {
        // A category goes with its sub-categories, and their notes count too.
        const std::function<void(Category *)> add = [&](Category *category) {
            // The containment test keeps a sub-category that is selected along with its parent
            // from being added and counted twice.
            if (!category || items.contains(category))
                return;
            // A parent is added before its children, so _deleteItems reaches it first.
            items << category;
            for (Category *child : category->children())
                if (child->isValid() && child->canDelete())
                    add(child);
        };
        for (Category *category : selectedCategoriesInList())
            add(category);
        deletingCategory = true;
    } else {
        return;
    }
    if (items.isEmpty())
        return;
    if (!promptWhenDeleting()) {
        // Without a prompt the gentler choice applies: notes in a deleted category are moved to
        // Unfiled and not deleted.
        _deleteItems(items, false, true);
        return;
    }
    int answer = -1;
    if (!deletingCategory) {
        const bool one = items.size() == 1;
        const int button = runAlert(localized("Are you sure you want to delete the selected %@?")
                                        .replace(QLatin1String("%@"), one ? localized("note") : localized("notes")),
                                    {},
                                    {localized("Delete %@").replace(QLatin1String("%@"),
                                                                    one ? localized("Note") : localized("Notes")),
                                     localized("Cancel")});
        // Button 0 is Delete and becomes answer 1; button 1 is Cancel and becomes 0, which
        // confirmAlertDidDismiss ignores for notes. Any other result becomes -1.
        answer = button == 0 ? 1 : button == 1 ? 0 : -1;
    } else {
        int count = 0;
        for (nightwickManagedObject *item : items)
            if (auto *category = dynamic_cast<Category *>(item); category && category->allowsMemos())
                count += category->numMemos();
        // With no notes to lose there is nothing to choose between, so the categories go without
        // an alert.
        if (count == 0) {
            _deleteItems(items, false, true);
            return;
        }
        // The title is the selected one's, not a sub-category's that went with it.
        Category *last = selectedCategoriesInList().value(selectedCategoriesInList().size() - 1, nullptr);
        const QString noun = count == 1 ? localized("note") : localized("notes");
        // The first placeholder takes the title, the second the count.
        QString filled = localized("Would you like to delete just the category \"%@\" or delete both the category "
                                   "and the %@ it contains?");
        // The later placeholder first, so a title holding "%@" stays as it is.
        const qsizetype first = filled.indexOf(QLatin1String("%@"));
        const qsizetype second = filled.indexOf(QLatin1String("%@"), first + 2);
        if (second >= 0)
            filled.replace(second, 2, QStringLiteral("%1 %2").arg(count).arg(noun));
        if (first >= 0)
            filled.replace(first, 2, last ? last->title() : QString());
        const QString message =
            localized("If you choose to delete just the category, any notes it contains will be moved to the "
                      "category \"%@\".")
                .replace(QLatin1String("%@"), mUnfiledCategory ? mUnfiledCategory->title() : QString());
        const int button = runAlert(filled, message,
                                    {localized("Delete Category Only"),
                                     localized("Delete Category & %@")
                                         .replace(QLatin1String("%@"), count == 1 ? localized("Note") : localized("Notes")),
                                     localized("Cancel")});
        // The same numbers carry another meaning here: button 0, category only, becomes 1, and
        // button 1, category and notes, becomes 0. Cancel is button 2 and becomes -1.
        answer = button == 0 ? 1 : button == 1 ? 0 : -1;
    }
    confirmAlertDidDismiss(answer, items, deletingCategory);
}

// Turns the answer into a deletion. For notes only 1 deletes; for categories both 1 and 0 do, and
// 0 also sets the flag that deletes their notes.
void nightwick_AppDelegate::confirmAlertDidDismiss(int answer, const QList<nightwickManagedObject *> &items,
                                                   bool deletingCategory)
{
    if (items.isEmpty() || answer == -1)
        return;
    if (deletingCategory || answer == 1)
        _deleteItems(items, answer == 0, true);
}

Category *nightwick_AppDelegate::categoryInFrontOf(Category *category) const
{
    if (!mUi)
        return nullptr;
    const int row = mUi->categoriesController->rowOfCategory(category);
    // Row 3 gives the category at row 2. The top row has nothing in front of it and gives null, as
    // does a negative row.
    return row > 0 ? mUi->categoriesController->categoryAt(row - 1) : nullptr;
}

// Deletes what may be deleted, skipping items that are invalid, protected by canDelete or from
// another context, then repairs the selection, refreshes the views and saves. It can run without a
// window, in which case the selection work is left out.
void nightwick_AppDelegate::_deleteItems(const QList<nightwickManagedObject *> &items, bool deleteNotesInCategories,
                                         bool showStatus)
{
    if (!mContext)
        return;
    const bool started = showStatus && initStatusWithText(localized("Deleting items..."), QString(QLatin1String("")),
                                                          -1, 0);
    // Remembers the category on show so that the loop can tell whether it is being deleted. Null
    // after the loop means that a new selection is needed.
    Category *current = mUi ? curCategory() : nullptr;
    if (mUi && selectedCategoriesInList().isEmpty())
        current = nullptr;
    Category *next = nullptr;
    {
        // The lock covers the loop and the final processing of changes; the inner scope releases
        // it before the views are reloaded and the save begins.
        ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, _deleteItems:"));
        const int n = int(items.size());
        for (int i = 0; i < n; ++i) {
            nightwickManagedObject *item = items.at(i);
            updateProgress(localized("Deleting item %d.").replace(QLatin1String("%d"), QString::number(i + 1)),
                           i * 100.0 / n, false);
            if (!item || !item->isValid() || !item->canDelete()) {
                debug(QStringLiteral("Deleting items: obj cannot be deleted ('%1').")
                          .arg(item ? item->description() : QString()));
                continue;
            }
            if (item->managedObjectContext() != mContext.get()) {
                debug(QStringLiteral("Deleting items: obj is not in our managed object context ('%1').")
                          .arg(item->description()));
                continue;
            }
            auto *category = dynamic_cast<Category *>(item);
            // Moves the future selection upwards past deleted rows. If row 3 is current and rows 3
            // and 2 are deleted in that order, next becomes row 2 and then row 1.
            if (category && (category == current || category == next)) {
                next = categoryInFrontOf(category);
                current = nullptr;
            }
            if (category && !deleteNotesInCategories && category->allowsMemos() && mUnfiledCategory) {
                // Notes are moved out before their category is deleted, and each move is processed
                // at once, so none of them still belongs to the category when deleteObject is
                // called on it.
                for (Memo *memo : category->memos()) {
                    memo->setCategory(mUnfiledCategory);
                    mContext->processPendingChanges();
                }
            } else if (category && deleteNotesInCategories) {
                for (Memo *memo : category->memos())
                    mContext->deleteObject(memo);
            }
            mContext->deleteObject(item);
        }
        mContext->processPendingChanges();
    }
    if (mUi) {
        reloadCategories();
        if (!current && mUi->firstCategorySelectionHandled) {
            // The neighbour may itself have been deleted earlier in the loop, so its validity is
            // checked again. With no usable neighbour the library is selected.
            if (!next || !next->isValid() || !selectCategory(next))
                selectLibraryCategory();
        }
        reloadMemos();
    }
    updateMemoContentView();
    updateProgress(localized("Saving."), -1, true);
    saveAction();
    if (started)
        removeStatus();
}

void nightwick_AppDelegate::createMemoFromPasteboardAction()
{
    const QList<Memo *> memos = createMemosFromPasteboardInCurrentCategory(QApplication::clipboard()->mimeData());
    reloadMemos();
    selectMemos(memos);
}

void nightwick_AppDelegate::paste()
{
    const QList<Memo *> memos = createMemosFromPasteboardInCurrentCategory(QApplication::clipboard()->mimeData());
    // An empty result ends here, leaving the list and the selection as they were.
    if (memos.isEmpty())
        return;
    reloadMemos();
    selectMemos(memos);
}

void nightwick_AppDelegate::copy()
{
    const QList<Memo *> memos = controllerSelectedMemos();
    if (memos.isEmpty())
        return;
    // Edits still in the content view are taken in before the notes are written, so the clipboard
    // gets the current text.
    checkContentDirty();
    auto data = std::make_unique<QMimeData>();
    bool written = Memo::writeMemos(memos, data.get());
    // A lone rich-text note has no form of its own for a drag; copied, it
    // goes as RTF and as its text too, beside the note itself and its file.
    if (memos.size() == 1 && memos.first()->memoKind() == Memo::RichTextKind) {
        Memo *memo = memos.first();
        Memo::writePrivateMemos(memos, data.get());
        // Each conversion may fail by itself; a missing form is left out and the others are still
        // offered.
        if (const auto rtf = Memo::rtfdToRTF(memo->data()))
            data->setData(QStringLiteral("text/rtf"), *rtf);
        if (const auto text = Memo::rtfdToPlainText(memo->data()))
            data->setText(*text);
        if (const auto file = memo->exportToFolder(KxFileInfo::tempFolder()))
            data->setUrls({QUrl::fromLocalFile(file->path())});
        written = true;
    }
    // The clipboard takes ownership of the data, hence the release. If nothing was written, the
    // old clipboard content stays and the unique_ptr frees the unused object.
    if (written)
        QApplication::clipboard()->setMimeData(data.release());
}

void nightwick_AppDelegate::exportAction()
{
    // Selected notes take precedence, and a category is exported only when no note is selected. Of
    // several selected categories, the last one is exported.
    if (const QList<Memo *> memos = selectedMemos(); !memos.isEmpty())
        exportMemos(memos);
    else if (const QList<Category *> categories = selectedCategories(); !categories.isEmpty())
        exportCategory(categories.last());
}
