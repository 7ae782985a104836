#pragma once

#include "FetchRequest.h"
#include "Predicate.h"

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QList>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>

#include <functional>
#include <optional>

namespace Kx {
struct ChangeSet;
class ManagedObject;
class ObjectContext;
} // namespace Kx

// The objects of one entity as table rows, one column per identifier; what
// a cell shows comes from the window.
class KxObjectTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Column {
        QString identifier;
        QString title;
    };
    using CellData = std::function<QVariant(Kx::ManagedObject *object, const QString &column, int role)>;

    explicit KxObjectTableModel(QObject *parent = nullptr) : QAbstractTableModel(parent) {}

    void setColumns(const QList<Column> &columns);
    const QList<Column> &columns() const { return mColumns; }
    int columnForIdentifier(const QString &identifier) const;
    void setCellData(CellData data) { mCellData = std::move(data); }

    void setObjects(const QList<Kx::ManagedObject *> &objects);
    const QList<Kx::ManagedObject *> &objects() const { return mObjects; }
    void addObjects(const QList<Kx::ManagedObject *> &objects);
    void removeObjects(const QList<Kx::ManagedObject *> &objects);
    Kx::ManagedObject *objectAt(int row) const { return row >= 0 && row < mObjects.size() ? mObjects.at(row) : nullptr; }
    // Every cell is read again.
    void refresh();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<Column> mColumns;
    QList<Kx::ManagedObject *> mObjects;
    CellData mCellData;
};

// Arranges the objects of an entity of a context for a table: content
// fetched from the store, a filter predicate (an object, never text) and
// sort descriptors, and the selection. Objects the context inserts join
// the content and deleted ones leave it, as the context announces them.
class KxArrayController : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    KxArrayController(Kx::ObjectContext *context, QString entityName, QObject *parent = nullptr);

    KxObjectTableModel &content() { return mContent; }
    QItemSelectionModel *selectionModel() { return &mSelection; }

    // Fetches the content from the store again.
    void fetch();
    void setFilterPredicate(std::optional<Kx::Predicate> predicate);
    const std::optional<Kx::Predicate> &filterPredicate() const { return mPredicate; }
    void setSortDescriptors(const QList<Kx::SortDescriptor> &descriptors);
    const QList<Kx::SortDescriptor> &sortDescriptors() const { return mSortDescriptors; }
    // Filters and sorts again.
    void rearrangeObjects();

    QList<Kx::ManagedObject *> arrangedObjects() const;
    int arrangedCount() const { return rowCount(); }
    Kx::ManagedObject *arrangedObjectAt(int row) const;
    int rowOfObject(const Kx::ManagedObject *object) const;

    // In the order of the rows.
    QList<Kx::ManagedObject *> selectedObjects() const;
    QList<int> selectedRows() const;
    void setSelectedObjects(const QList<Kx::ManagedObject *> &objects);
    void clearSelection();

    // Deletes the objects from the context and drops them.
    void removeObjects(const QList<Kx::ManagedObject *> &objects);

Q_SIGNALS:
    void arrangedObjectsChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    void contextChanged(const Kx::ChangeSet &changes);

    QPointer<Kx::ObjectContext> mContext;
    QString mEntityName;
    KxObjectTableModel mContent;
    QItemSelectionModel mSelection;
    std::optional<Kx::Predicate> mPredicate;
    QList<Kx::SortDescriptor> mSortDescriptors;
};
