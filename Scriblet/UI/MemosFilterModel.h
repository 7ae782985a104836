#pragma once

#include <Predicate.h>

#include <QSortFilterProxyModel>

#include <optional>

// The notes list as shown: filtered by a predicate on the notes and sorted
// by the sort values of the notes list's columns.
class MemosFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // "(title contains[cd] S) OR (categoryString contains[cd] S) OR
    // (string contains[cd] S)"; none for a null or empty string.
    static std::optional<Kx::Predicate> searchPredicate(const QString &text);

    void setFilterPredicate(std::optional<Kx::Predicate> predicate);
    const std::optional<Kx::Predicate> &filterPredicate() const { return mPredicate; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    std::optional<Kx::Predicate> mPredicate;
};
