// The two lists' side of the delegate: the search filter, selecting and
// remembering categories and notes, in-place renaming of categories, and
// which list a command applies to.
#include "nightwick_AppDelegate.h"
#include "nightwick_AppDelegate_Ui.h"

#include "CategoriesController.h"
#include "Category.h"
#include "ManualCategory.h"
#include "Memo.h"
#include "MemosController.h"
#include "MemosFilterModel.h"
#include "KxTreeLookups.h"
#include "ObjContextLocker.h"
#include "SmartCategory.h"

#include <KeyedArchive.h>
#include <SortDescriptorList.h>
#include <UserDefaults.h>

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>

#include <algorithm>

namespace {

// Keeps the category tree, the notes table and the search filter in step. A change in the tree
// sets mCurrentCategory, after which reloadMemos() fills the table from curCategory() and the
// table's selection decides what the content view shows. The chosen category, the selected notes
// and the table's sort are stored in the user defaults under these keys. The first run of each
// list's selection handler restores what was stored, so both handlers keep a "first" flag in mUi.
// Where code changes a selection itself and the handler must not react, it blocks the selection
// model's signals or sets restoringSelection.
const QString kSelectedCategoryKey = QStringLiteral("Selected Category");
const QString kSelectedNoteIDsKey = QStringLiteral("Selected Note IDs");
const QString kSortDescriptorKey = QStringLiteral("Notes Table Sort Descriptor");

} // namespace

void nightwick_AppDelegate::searchWithString(const QString &text)
{
    if (!mUi)
        return;
    mUi->memosFilter->setFilterPredicate(MemosFilterModel::searchPredicate(text));
}

void nightwick_AppDelegate::doSearch()
{
    if (mUi && mUi->searchField)
        searchWithString(mUi->searchField->text());
}

void nightwick_AppDelegate::clearSearchField()
{
    if (!mUi)
        return;
    if (mUi->searchField)
        mUi->searchField->clear();
    // Resets the filter directly, so that it is also cleared when there is no search field.
    searchWithString({});
}

void nightwick_AppDelegate::searchMemos()
{
    if (!mUi || !mUi->searchField)
        return;
    if (mUi->toolbar && !mUi->toolbar->isVisible())
        hideToolbar();
    mUi->searchField->setFocus();
}

void nightwick_AppDelegate::reloadCategories()
{
    if (!mUi || !mContext)
        return;
    QList<Category *> categories;
    for (Category *category : allCategories())
        if (category->isValid())
            categories << category;
    // The library category is listed even if allCategories() left it out. It goes in before the
    // sort, so compare() still decides its place, and the stable sort keeps it ahead of equals.
    if (mLibraryCategory && !categories.contains(mLibraryCategory))
        categories.prepend(mLibraryCategory);
    std::stable_sort(categories.begin(), categories.end(),
                     [](const Category *a, const Category *b) { return a->compare(b) < 0; });
    // If the controller already shows this tree, a refresh is enough. The rebuild below expands
    // every row and then has to put the selection back.
    if (mUi->categoriesController->showsTreeOf(categories)) {
        mUi->categoriesController->refresh();
        return;
    }
    // Must be read before setCategories(), because the old rows say nothing about the new tree.
    // The categories themselves are kept and looked up again by row afterwards.
    const QList<Category *> selected = selectedCategoriesInList();
    mUi->categoriesController->setCategories(categories);
    mUi->categoriesTree->expandAll();
    QItemSelectionModel *selection = mUi->categoriesTree->selectionModel();
    // Blocked until the method returns, so that reselecting row by row is not taken for a series
    // of user selections.
    const QSignalBlocker blocker(selection);
    for (Category *category : selected)
        if (const int row = mUi->categoriesController->rowOfCategory(category); row >= 0)
            selection->select(mUi->categoriesController->index(row), QItemSelectionModel::Select);
    // The last selected category becomes the current row again. NoUpdate moves only the current
    // index and leaves the selection just rebuilt alone.
    if (!selected.isEmpty())
        if (const int row = mUi->categoriesController->rowOfCategory(selected.last()); row >= 0)
            selection->setCurrentIndex(mUi->categoriesController->index(row), QItemSelectionModel::NoUpdate);
}

void nightwick_AppDelegate::reloadMemos()
{
    if (!mUi)
        return;
    Category *category = curCategory();
    QList<Memo *> memos;
    if (category && category->isValid())
        for (Memo *memo : category->memos())
            if (memo && memo->isValid())
                memos << memo;
    // Taken before the table changes, since setMemos() replaces the rows this selection refers to.
    const QList<Memo *> selected = controllerSelectedMemos();
    // Compares the note pointers in order. The same notes in the same order need only a refresh,
    // which skips the reselecting below.
    if (memos == mUi->memosController->memos()) {
        mUi->memosController->refresh();
        return;
    }
    {
        // The block ends with this scope: replacing the rows reports nothing, while selectMemos()
        // below may emit as usual.
        const QSignalBlocker blocker(mUi->memosTable->selectionModel());
        mUi->memosController->setMemos(memos);
    }
    QList<Memo *> kept;
    for (Memo *memo : selected)
        if (memos.contains(memo))
            kept << memo;
    selectMemos(kept);
    // The loss of a selected note happened while signals were blocked, so the handler is called by
    // hand. With A and B selected and only B left in the new list, kept is [B], differs from [A,
    // B], and the content view is updated.
    if (kept != selected)
        tableViewSelectionDidChange();
}

QList<Category *> nightwick_AppDelegate::selectedCategoriesInList() const
{
    QList<Category *> categories;
    if (!mUi)
        return categories;
    for (const QModelIndex &index : mUi->categoriesTree->selectionModel()->selectedRows())
        if (Category *category = mUi->categoriesController->categoryForIndex(index))
            categories << category;
    // selectedRows() promises no order, so the categories are sorted by their row in the tree.
    // Callers rely on this when they take last() as the current category.
    const CategoriesController *controller = mUi->categoriesController;
    std::sort(categories.begin(), categories.end(), [controller](Category *a, Category *b) {
        return controller->rowOfCategory(a) < controller->rowOfCategory(b);
    });
    return categories;
}

QList<Memo *> nightwick_AppDelegate::controllerSelectedMemos() const
{
    QList<Memo *> memos;
    if (!mUi)
        return memos;
    QModelIndexList rows = mUi->memosTable->selectionModel()->selectedRows();
    // These are rows of the filter model, so the notes come back in the order the user sees. Each
    // row is then mapped to the source model, where memoAt() counts differently once a sort or
    // filter is active.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &index : rows)
        if (Memo *memo = mUi->memosController->memoAt(mUi->memosFilter->mapToSource(index).row()))
            memos << memo;
    return memos;
}

// Replaces the whole selection with the given notes. Notes that are not in the table or are hidden
// by the filter are skipped, and an empty list clears the selection.
void nightwick_AppDelegate::selectMemos(const QList<Memo *> &memos)
{
    if (!mUi)
        return;
    QItemSelection selection;
    for (Memo *memo : memos) {
        const int row = mUi->memosController->rowOfMemo(memo);
        if (row < 0)
            continue;
        const QModelIndex index = mUi->memosFilter->mapFromSource(mUi->memosController->index(row, 0));
        if (index.isValid())
            selection.select(index, index);
    }
    mUi->memosTable->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect
                                                             | QItemSelectionModel::Rows);
}

// Answers only while the table has the keyboard focus, so that a command applies to the list in
// use. controllerSelectedMemos() gives the same notes whatever has the focus.
QList<Memo *> nightwick_AppDelegate::selectedMemos() const
{
    if (!mUi || !mUi->memosTable->hasFocus())
        return {};
    return controllerSelectedMemos();
}

QList<Category *> nightwick_AppDelegate::selectedCategories() const
{
    if (!mUi || !mUi->categoriesTree->hasFocus())
        return {};
    return selectedCategoriesInList();
}

bool nightwick_AppDelegate::selectCategory(Category *category)
{
    if (!mUi || !category)
        return false;
    // The category's place in the tree as the list sorts it.
    KxTreeLookups lookups;
    // The lookup must sort siblings just as the list does, otherwise the row numbers in the path
    // would point at other categories.
    lookups.sortDescriptors = CategoriesController::sortDescriptors();
    QList<Kx::ManagedObject *> top;
    for (Category *shown : mUi->categoriesController->topLevelCategories())
        top << shown;
    const auto path = lookups.indexPathToObject(top, category);
    if (!path)
        return false;
    QModelIndex index;
    // Walks down one level per path entry and expands each parent before entering it. For the path
    // {2, 0} it takes the third top-level row, expands it, then takes its first child.
    for (const int row : *path) {
        if (index.isValid())
            mUi->categoriesTree->expand(index);
        index = mUi->categoriesController->index(row, 0, index);
    }
    // An empty path, or one that does not fit the tree as shown, ends here before anything has
    // been selected.
    if (mUi->categoriesController->categoryForIndex(index) != category)
        return false;
    // outlineViewSelectionDidChange() clears the search too, but returns before that during a
    // restore or start-up, so it is done here in any case.
    clearSearchField();
    mUi->categoriesTree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    return true;
}

bool nightwick_AppDelegate::selectLibraryCategory()
{
    return mLibraryCategory && selectCategory(mLibraryCategory);
}

bool nightwick_AppDelegate::selectCategoryWithUUID(const QString &uuid)
{
    auto *category = dynamic_cast<Category *>(objectFromUUIDString(uuid));
    return category && selectCategory(category);
}

bool nightwick_AppDelegate::restoreLastSelectedCategory()
{
    if (!mUi || !mContext)
        return false;
    ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, restoreLastSelectedCategory"));
    mContext->processPendingChanges();
    // While this is set, outlineViewSelectionDidChange() returns at once. Without it, each attempt
    // below would run the handler and could overwrite the stored category.
    mUi->restoringSelection = true;
    const QString uuid = mEnvironment.defaults->stringForKey(kSelectedCategoryKey);
    bool selected = !uuid.isEmpty() && selectCategoryWithUUID(uuid);
    if (!selected)
        selected = selectLibraryCategory();
    // Last resort after the stored category and the library category: the first row. The result
    // stays false, so true means that one of those two was selected.
    if (!selected && mUi->categoriesController->rowCount() > 0) {
        mUi->categoriesTree->selectionModel()->setCurrentIndex(mUi->categoriesController->index(0),
                                                               QItemSelectionModel::ClearAndSelect);
        selected = false;
    }
    mUi->restoringSelection = false;
    // The handler was held off, so its work is done here once, for the final selection: current
    // category, window title and notes.
    const QList<Category *> current = selectedCategoriesInList();
    mCurrentCategory = current.isEmpty() ? nullptr : current.last();
    updateWindowTitleFromCategory(curCategory());
    reloadMemos();
    return selected;
}

void nightwick_AppDelegate::editCurCategory()
{
    if (!mUi)
        return;
    mUi->categoriesTree->setFocus();
    const QModelIndex index = mUi->categoriesTree->selectionModel()->currentIndex();
    if (index.isValid())
        mUi->categoriesTree->edit(index);
}

void nightwick_AppDelegate::editCategory(Category *category)
{
    if (!mUi)
        return;
    const int row = mUi->categoriesController->rowOfCategory(category);
    if (row < 0)
        return;
    mUi->categoriesTree->setFocus();
    mUi->categoriesTree->edit(mUi->categoriesController->index(row));
}

// A title is taken if another valid category has it in any letter case, so "Work" blocks "work".
// The category itself is left out, which allows changing only the case of its own name.
bool nightwick_AppDelegate::validateCategoryForNewName(Category *category, const QString &title)
{
    if (!category)
        return true;
    for (Category *other : allCategories())
        if (other != category && other->isValid() && other->title().compare(title, Qt::CaseInsensitive) == 0)
            return false;
    return true;
}

void nightwick_AppDelegate::editObjectDidEnd()
{
    save();
}

void nightwick_AppDelegate::outlineViewSelectionDidChange()
{
    if (!mUi || mUi->restoringSelection)
        return;
    // The first change only triggers the restore, which replaces whatever selection caused it.
    if (!mUi->firstCategorySelectionHandled) {
        mUi->firstCategorySelectionHandled = true;
        restoreLastSelectedCategory();
        return;
    }
    // With nothing selected the index is -1, for which value() returns the nullptr default.
    mCurrentCategory = selectedCategoriesInList().value(selectedCategoriesInList().size() - 1, nullptr);
    // Until start-up is done only the notes follow the selection; the stored category and the
    // search stay untouched.
    if (!mDoneStartingUp) {
        reloadMemos();
        return;
    }
    Category *category = curCategory();
    if (category && !category->uuidString().isEmpty())
        mEnvironment.defaults->setObject(category->uuidString(), kSelectedCategoryKey);
    mEnvironment.defaults->synchronize();
    clearSearchField();
    updateWindowTitleFromCategory(category);
    reloadMemos();
    updateMemoContentView();
}

void nightwick_AppDelegate::tableViewSelectionDidChange()
{
    if (!mUi)
        return;
    // Runs once. The sort comes first, then the stored notes; IDs that no longer lead to a note
    // drop out.
    if (!mUi->firstMemoSelectionHandled) {
        mUi->firstMemoSelectionHandled = true;
        restoreMemosSort();
        const QVariantList ids = mEnvironment.defaults->arrayForKey(kSelectedNoteIDsKey);
        QList<Memo *> found;
        for (const QVariant &id : ids)
            if (auto *memo = dynamic_cast<Memo *>(objectFromUUIDString(id.toString())))
                found << memo;
        if (!found.isEmpty()) {
            // selectMemos() would otherwise call this handler again from within itself. The
            // content view is updated below anyway.
            const QSignalBlocker blocker(mUi->memosTable->selectionModel());
            selectMemos(found);
        }
    }
    if (!mImporting)
        updateMemoContentView();
}

void nightwick_AppDelegate::restoreMemosSort()
{
    if (!mUi)
        return;
    const QStringList columns = mUi->memosController->columnIdentifiers();
    const QVariant stored = mEnvironment.defaults->objectForKey(kSortDescriptorKey);
    const QList<Kx::SortDescriptor> descriptors = stored.typeId() == QMetaType::QVariantList
                                                      ? Kx::sortDescriptorsFromPropertyList(stored.toList())
                                                      : QList<Kx::SortDescriptor>();
    // A key the list has no column for, or anything else stored, sorts by title.
    int column = int(columns.indexOf(QStringLiteral("title")));
    Qt::SortOrder order = Qt::AscendingOrder;
    if (!descriptors.isEmpty() && columns.contains(descriptors.first().key)) {
        column = int(columns.indexOf(descriptors.first().key));
        order = descriptors.first().ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
    }
    // Only the first descriptor counts. max() turns the -1 of a missing "title" column into column
    // 0.
    mUi->memosTable->sortByColumn(std::max(0, column), order);
}

void nightwick_AppDelegate::saveMemosSortAndSelection()
{
    if (!mUi)
        return;
    const QHeaderView *header = mUi->memosTable->horizontalHeader();
    const QStringList columns = mUi->memosController->columnIdentifiers();
    // Without a sort indicator the section is -1, which removes the stored sort instead of saving
    // one.
    const int section = header->isSortIndicatorShown() ? header->sortIndicatorSection() : -1;
    if (section >= 0 && section < columns.size())
        mEnvironment.defaults->setObject(
            Kx::sortDescriptorsAsPropertyList({Kx::SortDescriptor::byKey(
                columns.at(section), header->sortIndicatorOrder() == Qt::AscendingOrder)}),
            kSortDescriptorKey);
    else
        mEnvironment.defaults->removeObjectForKey(kSortDescriptorKey);

    QVariantList selected;
    for (Memo *memo : controllerSelectedMemos())
        selected << memo->uuidString();
    if (selected.isEmpty())
        mEnvironment.defaults->removeObjectForKey(kSelectedNoteIDsKey);
    else
        mEnvironment.defaults->setObject(selected, kSelectedNoteIDsKey);
}
