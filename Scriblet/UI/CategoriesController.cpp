/*
 * Turns a flat list of categories into a tree that item views can show, edit and use for drag and
 * drop. setCategories() rebuilds four containers together: the top level, children by parent,
 * parent by child, and the depth-first order. The index functions read those containers, not the
 * categories' current links, so a changed parent shows only after another setCategories(). Each
 * index carries the Category pointer itself, so the objects must stay alive as long as the lists
 * and indexes that name them. Title edits pass through the validator and drops go to the reader,
 * both supplied from outside.
 */
#include "CategoriesController.h"

#include "Category.h"
#include "Memo.h"

#include <QApplication>
#include <QMimeData>
#include <QSet>

#include <algorithm>
#include <functional>

namespace {

// The category's parent when that is among the categories shown; none
// (top level) otherwise, and for a category in a loop of parents.
Category *parentAmong(const Category *category, const QList<Category *> &categories)
{
    Category *parent = category->isValid() ? category->parent() : nullptr;
    if (!parent || !categories.contains(parent))
        return nullptr;
    // The walk follows parents outside the shown list too, and stops at the first one met twice.
    // If A's parent is B and B's is A, the walk from A records B, meets A again and returns null,
    // so both land at the top level. Otherwise each would be filed under the other and the
    // depth-first walk in setCategories() would reach neither.
    QSet<const Category *> seen{category};
    for (const Category *up = parent; up; up = up->isValid() ? up->parent() : nullptr) {
        if (seen.contains(up))
            return nullptr;
        seen.insert(up);
    }
    return parent;
}

} // namespace

CategoriesController::CategoriesController(QObject *parent) : QAbstractItemModel(parent) {}

QList<Kx::SortDescriptor> CategoriesController::sortDescriptors()
{
    Kx::SortDescriptor descriptor = Kx::SortDescriptor::byKey(QStringLiteral("self"));
    // A value that holds no Category makes the pair compare as equal instead of being
    // dereferenced.
    descriptor.comparator = [](const QVariant &a, const QVariant &b) {
        const auto *x = dynamic_cast<const Category *>(a.value<Kx::ManagedObject *>());
        const auto *y = dynamic_cast<const Category *>(b.value<Kx::ManagedObject *>());
        return x && y ? x->compare(y) : 0;
    };
    return {descriptor};
}

void CategoriesController::setCategories(QList<Category *> categories)
{
    auto order = [](QList<Category *> &list) {
        // A stable sort keeps categories that compare equal in the order the caller passed them.
        std::stable_sort(list.begin(), list.end(), [](const Category *a, const Category *b) { return a->compare(b) < 0; });
    };
    // The reset brackets the whole rebuild, because views must not use old indexes while the
    // containers are half filled.
    beginResetModel();
    mTopLevel.clear();
    mChildren.clear();
    mParents.clear();
    mOrdered.clear();
    for (Category *category : std::as_const(categories)) {
        if (Category *parent = parentAmong(category, categories)) {
            mChildren[parent].append(category);
            mParents.insert(category, parent);
        } else {
            mTopLevel.append(category);
        }
    }
    // Every level is sorted before the walk, since mOrdered takes its order from the levels.
    order(mTopLevel);
    for (auto it = mChildren.begin(); it != mChildren.end(); ++it)
        order(it.value());
    const std::function<void(const QList<Category *> &)> walk = [&](const QList<Category *> &level) {
        for (Category *category : level) {
            mOrdered.append(category);
            walk(mChildren.value(category));
        }
    };
    walk(mTopLevel);
    endResetModel();
}

bool CategoriesController::showsTreeOf(const QList<Category *> &categories) const
{
    // The size check catches a category that has gone, which the loop over the new list could not
    // notice. The order within a level is not compared.
    if (categories.size() != mOrdered.size())
        return false;
    for (Category *category : categories)
        if (!mOrdered.contains(category) || parentAmong(category, categories) != parentShown(category))
            return false;
    return true;
}

Category *CategoriesController::categoryAt(int row) const
{
    return row >= 0 && row < mOrdered.size() ? mOrdered.at(row) : nullptr;
}

int CategoriesController::rowOfCategory(Category *category) const
{
    // Gives -1 for a category that is not shown.
    return int(mOrdered.indexOf(category));
}

Category *CategoriesController::categoryForIndex(const QModelIndex &index) const
{
    // Another model's index may hold a different kind of pointer, so the model is checked before
    // the cast.
    return index.isValid() && index.model() == this ? static_cast<Category *>(index.internalPointer()) : nullptr;
}

QList<Category *> CategoriesController::childrenShown(const Category *category) const
{
    // Null stands for the invisible root, which is also what categoryForIndex() gives for an
    // invalid index.
    return category ? mChildren.value(category) : mTopLevel;
}

Category *CategoriesController::parentShown(const Category *category) const
{
    return mParents.value(category, nullptr);
}

QModelIndex CategoriesController::indexOfCategory(Category *category) const
{
    if (!category || !mOrdered.contains(category))
        return {};
    // The row counts among siblings, not in the depth-first order. With A holding B and C,
    // followed by D, the order is A, B, C, D: C is at position 2 but has row 1 under A, and D is
    // at position 3 but has row 1 at the top level.
    const int row = int(childrenShown(parentShown(category)).indexOf(category));
    return createIndex(row, 0, category);
}

QModelIndex CategoriesController::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || (parent.isValid() && parent.model() != this))
        return {};
    const QList<Category *> level = childrenShown(categoryForIndex(parent));
    return row >= 0 && row < level.size() ? createIndex(row, 0, level.at(row)) : QModelIndex();
}

QModelIndex CategoriesController::parent(const QModelIndex &child) const
{
    // A top-level category has no shown parent, and the null becomes the invalid index that Qt
    // takes for the root.
    return indexOfCategory(parentShown(categoryForIndex(child)));
}

int CategoriesController::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() && parent.model() != this ? 0 : 1;
}

void CategoriesController::refresh()
{
    // Counts and titles change in place; the tree's shape does not.
    const std::function<void(const QModelIndex &)> touch = [&](const QModelIndex &parent) {
        const int rows = rowCount(parent);
        // Leaving here ends the recursion at a leaf and keeps row -1 out of the signal below.
        if (rows == 0)
            return;
        // dataChanged() covers a range under a single parent, so each level sends its own.
        emit dataChanged(index(0, 0, parent), index(rows - 1, 0, parent));
        for (int row = 0; row < rows; ++row)
            touch(index(row, 0, parent));
    };
    touch({});
}

bool CategoriesController::canRemove(Category *lastSelected)
{
    return lastSelected && lastSelected->canDelete();
}

int CategoriesController::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() && (parent.model() != this || parent.column() != 0))
        return 0;
    return int(childrenShown(categoryForIndex(parent)).size());
}

QVariant CategoriesController::data(const QModelIndex &index, int role) const
{
    Category *category = categoryForIndex(index);
    if (!category || !category->isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return category->title();
    case CategoryRole:
        // The pointer travels as void *, so a reader must cast it back to exactly Category *.
        return QVariant::fromValue(static_cast<void *>(category));
    case CountRole:
        return category->numMemos();
    case ImageNameRole:
        return category->imageName();
    default:
        return {};
    }
}

bool CategoriesController::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Category *category = categoryForIndex(index);
    if (role != Qt::EditRole || !category || !category->titleIsEditable())
        return false;
    const QString title = value.toString();
    // With no validator set, any title is accepted. A refused one leaves the category unchanged
    // and sends neither signal.
    if (mValidator && !mValidator(category, title)) {
        QApplication::beep();
        return false;
    }
    category->setTitle(title);
    emit dataChanged(index, index);
    emit editObjectDidEnd();
    return true;
}

Qt::ItemFlags CategoriesController::flags(const QModelIndex &index) const
{
    // Dropping is enabled even for the invalid index, so the empty area can be a target; the
    // reader then receives a null category.
    Qt::ItemFlags flags = QAbstractItemModel::flags(index) | Qt::ItemIsDropEnabled;
    Category *category = categoryForIndex(index);
    if (category) {
        flags |= Qt::ItemIsDragEnabled;
        if (category->titleIsEditable())
            flags |= Qt::ItemIsEditable;
    }
    return flags;
}

QStringList CategoriesController::mimeTypes() const
{
    return Memo::readablePasteboardTypes();
}

QMimeData *CategoriesController::mimeData(const QModelIndexList &indexes) const
{
    QList<Category *> dragged;
    for (const QModelIndex &index : indexes)
        if (Category *category = categoryForIndex(index))
            dragged.append(category);
    // A null result tells the view that there is nothing to drag.
    if (dragged.isEmpty())
        return nullptr;
    auto *data = new QMimeData;
    Category::writeCategoriesToPasteboard(dragged, data);
    // Marks the drag as ours, so the list refuses it back.
    data->setData(QStringLiteral("com.kestrix.scriblet.pasteboard.categories"), QByteArrayLiteral("1"));
    return data;
}

bool CategoriesController::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &) const
{
    // Categories are never rearranged or dropped on each other.
    if (!data || data->hasFormat(QStringLiteral("com.kestrix.scriblet.pasteboard.categories")))
        return false;
    return Memo::canInitFromPasteboard(data, nullptr, nullptr);
}

bool CategoriesController::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                        const QModelIndex &parent)
{
    // The reader is required here though not in canDropMimeData(), so without one an acceptable
    // drag still ends in false.
    if (!canDropMimeData(data, action, row, column, parent) || !mReader)
        return false;
    // The row and column are not passed on: a drop between two rows counts for their parent. The
    // last argument is true for a move and false for a copy.
    return mReader(data, categoryForIndex(parent), action == Qt::MoveAction);
}
