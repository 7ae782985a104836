/*
 * Keeps a flat list of managed objects as a table model and presents it filtered, sorted and
 * selectable through a proxy. Content enters by fetch() or by the context's change announcements,
 * and both paths end in rearrangeObjects(), which filters, sorts, restores the selection and emits
 * arrangedObjectsChanged. Row numbers come in two kinds: source rows index the content, proxy rows
 * index the arrangement, and the methods that take or return rows on the controller use proxy
 * rows. The object pointers are borrowed, so deleted objects have to leave the content.
 */
#include "KxArrayController.h"

#include "ManagedObject.h"
#include "ObjectContext.h"

#include <algorithm>

void KxObjectTableModel::setColumns(const QList<Column> &columns)
{
    beginResetModel();
    mColumns = columns;
    endResetModel();
}

int KxObjectTableModel::columnForIdentifier(const QString &identifier) const
{
    for (qsizetype i = 0; i < mColumns.size(); ++i)
        if (mColumns.at(i).identifier == identifier)
            return int(i);
    return -1;
}

void KxObjectTableModel::setObjects(const QList<Kx::ManagedObject *> &objects)
{
    beginResetModel();
    mObjects = objects;
    endResetModel();
}

void KxObjectTableModel::addObjects(const QList<Kx::ManagedObject *> &objects)
{
    // Nulls, objects already present and repeats within the argument are dropped, so an object has
    // at most one row from here and rowOfObject() stays unambiguous.
    QList<Kx::ManagedObject *> fresh;
    for (Kx::ManagedObject *object : objects)
        if (object && !mObjects.contains(object) && !fresh.contains(object))
            fresh.append(object);
    // An empty insertion would give beginInsertRows a last row before the first. With 3 rows
    // present and 2 fresh objects the range is 3 to 4.
    if (fresh.isEmpty())
        return;
    beginInsertRows({}, int(mObjects.size()), int(mObjects.size() + fresh.size() - 1));
    mObjects += fresh;
    endInsertRows();
}

void KxObjectTableModel::removeObjects(const QList<Kx::ManagedObject *> &objects)
{
    // The objects may be scattered, so each leaves in its own one-row removal, and its row is
    // looked up only after the earlier removals have shifted the list. Objects not in the content
    // are skipped.
    for (Kx::ManagedObject *object : objects) {
        const qsizetype row = mObjects.indexOf(object);
        if (row < 0)
            continue;
        beginRemoveRows({}, int(row), int(row));
        mObjects.removeAt(row);
        endRemoveRows();
    }
}

void KxObjectTableModel::refresh()
{
    if (!mObjects.isEmpty() && !mColumns.isEmpty())
        emit dataChanged(index(0, 0), index(int(mObjects.size() - 1), int(mColumns.size() - 1)));
}

int KxObjectTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(mObjects.size());
}

int KxObjectTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(mColumns.size());
}

QVariant KxObjectTableModel::data(const QModelIndex &index, int role) const
{
    Kx::ManagedObject *object = objectAt(index.row());
    if (!object || !mCellData || index.column() < 0 || index.column() >= mColumns.size())
        return {};
    return mCellData(object, mColumns.at(index.column()).identifier, role);
}

QVariant KxObjectTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= mColumns.size())
        return {};
    if (role == Qt::DisplayRole)
        return mColumns.at(section).title;
    if (role == Qt::UserRole)
        return mColumns.at(section).identifier;
    return {};
}

KxArrayController::KxArrayController(Kx::ObjectContext *context, QString entityName, QObject *parent)
    : QSortFilterProxyModel(parent), mContext(context), mEntityName(std::move(entityName)), mSelection(this)
{
    setSourceModel(&mContent);
    // Qt does not re-sort by itself when the content changes; the order is renewed by the explicit
    // sort in rearrangeObjects().
    setDynamicSortFilter(false);
    if (context)
        connect(context, &Kx::ObjectContext::objectsDidChange, this, &KxArrayController::contextChanged);
}

void KxArrayController::fetch()
{
    // Stays empty when the context is gone or the fetch fails, and the table is then emptied too.
    QList<Kx::ManagedObject *> objects;
    if (mContext) {
        const auto fetched = mContext->executeFetchRequest(Kx::FetchRequest(mEntityName));
        if (fetched.isOk())
            objects = fetched.value();
    }
    // Cleared before the content is replaced, so that listeners hear of it: the model reset in
    // setObjects() would drop the selection without a signal.
    mSelection.clear();
    mContent.setObjects(objects);
    rearrangeObjects();
}

void KxArrayController::contextChanged(const Kx::ChangeSet &changes)
{
    QList<Kx::ManagedObject *> inserted;
    for (Kx::ManagedObject *object : changes.inserted)
        if (object && object->entityName() == mEntityName && !object->isDeleted())
            inserted.append(object);
    // Changes that carry only updates end here, so edited values do not move rows until someone
    // calls rearrangeObjects(). Deleted objects are not checked for their entity, since
    // removeObjects() ignores strangers.
    if (changes.deleted.isEmpty() && inserted.isEmpty())
        return;
    mContent.removeObjects(changes.deleted);
    mContent.addObjects(inserted);
    rearrangeObjects();
}

void KxArrayController::setFilterPredicate(std::optional<Kx::Predicate> predicate)
{
    // Only stored, like the sort descriptors below; the table changes at the next
    // rearrangeObjects().
    mPredicate = std::move(predicate);
}

void KxArrayController::setSortDescriptors(const QList<Kx::SortDescriptor> &descriptors)
{
    mSortDescriptors = descriptors;
}

void KxArrayController::rearrangeObjects()
{
    // The selection is remembered as objects, because row numbers mean something else after
    // filtering and sorting. Selected objects that the filter now hides drop out of the selection.
    const QList<Kx::ManagedObject *> selected = selectedObjects();
    invalidate();
    // The column only triggers the sort: lessThan() compares whole objects, and each direction
    // comes from the descriptors. Descending order here would reverse them all.
    sort(0, Qt::AscendingOrder);
    setSelectedObjects(selected);
    emit arrangedObjectsChanged();
}

bool KxArrayController::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    Kx::ManagedObject *object = mContent.objectAt(sourceRow);
    if (!object || object->isDeleted())
        return false;
    return !mPredicate || mPredicate->evaluate(QVariant::fromValue(object));
}

bool KxArrayController::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const Kx::ManagedObject *a = mContent.objectAt(left.row());
    const Kx::ManagedObject *b = mContent.objectAt(right.row());
    const int order = Kx::SortDescriptor::compareObjects(a, b, mSortDescriptors);
    // Equal objects keep the store's order, so the arrangement is stable.
    return order != 0 ? order < 0 : left.row() < right.row();
}

QList<Kx::ManagedObject *> KxArrayController::arrangedObjects() const
{
    QList<Kx::ManagedObject *> objects;
    for (int row = 0; row < rowCount(); ++row)
        objects.append(arrangedObjectAt(row));
    return objects;
}

Kx::ManagedObject *KxArrayController::arrangedObjectAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    return mContent.objectAt(mapToSource(index(row, 0)).row());
}

int KxArrayController::rowOfObject(const Kx::ManagedObject *object) const
{
    // The const_cast only satisfies indexOf, which compares pointers. The answer is -1 both for an
    // object outside the content and for one the filter hides.
    const int sourceRow = int(mContent.objects().indexOf(const_cast<Kx::ManagedObject *>(object)));
    if (sourceRow < 0)
        return -1;
    const QModelIndex proxy = mapFromSource(mContent.index(sourceRow, 0));
    return proxy.isValid() ? proxy.row() : -1;
}

QList<int> KxArrayController::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : mSelection.selectedRows())
        rows.append(index.row());
    // The selection model lists rows by selection range, so picking row 5 and then row 2 may give
    // 5, 2; callers get 2, 5.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<Kx::ManagedObject *> KxArrayController::selectedObjects() const
{
    QList<Kx::ManagedObject *> objects;
    for (int row : selectedRows())
        if (Kx::ManagedObject *object = arrangedObjectAt(row))
            objects.append(object);
    return objects;
}

void KxArrayController::setSelectedObjects(const QList<Kx::ManagedObject *> &objects)
{
    QItemSelection selection;
    for (Kx::ManagedObject *object : objects) {
        const int row = rowOfObject(object);
        // Spans every column, because QItemSelectionModel::selectedRows() reports only rows
        // selected in full: with 4 columns, 0 to 3.
        if (row >= 0)
            selection.select(index(row, 0), index(row, std::max(0, columnCount() - 1)));
    }
    mSelection.select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void KxArrayController::clearSelection()
{
    mSelection.clearSelection();
}

void KxArrayController::removeObjects(const QList<Kx::ManagedObject *> &objects)
{
    // The caller may pass content().objects() itself, which shrinks during the removal below; the
    // copy keeps the full list for the deletion.
    const QList<Kx::ManagedObject *> doomed = objects;
    mSelection.clear();
    // The rows go before the context deletes, so the table never shows an object being deleted. A
    // later announcement of these deletions finds nothing left to remove.
    mContent.removeObjects(doomed);
    if (mContext)
        for (Kx::ManagedObject *object : doomed)
            mContext->deleteObject(object);
    rearrangeObjects();
}
