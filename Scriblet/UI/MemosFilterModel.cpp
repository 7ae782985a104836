/*
 * Turns search text into a three-way OR of "contains" tests, then asks the held predicate about
 * the note behind each source row. With no predicate, all rows pass. Sorting compares the source
 * model's SortRole values, not the text shown.
 */
#include "MemosFilterModel.h"

#include "Memo.h"
#include "MemosController.h"

#include <ManagedObject.h>

std::optional<Kx::Predicate> MemosFilterModel::searchPredicate(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    QList<Kx::Predicate> terms;
    for (const char *key : {"title", "categoryString", "string"})
        terms << Kx::Predicate::comparison(Kx::Expression::keyPath(QString::fromUtf8(key)),
                                           Kx::Predicate::Operator::Contains, Kx::Expression::constant(text),
                                           Kx::Predicate::CaseInsensitive | Kx::Predicate::DiacriticInsensitive);
    return Kx::Predicate::orPredicate(terms);
}

void MemosFilterModel::setFilterPredicate(std::optional<Kx::Predicate> predicate)
{
    mPredicate = std::move(predicate);
    invalidateFilter();
}

bool MemosFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (!mPredicate)
        return true;
    // The row's note is asked for through column 0.
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    // The variant carries a bare void pointer, so the source has to store exactly a Memo pointer
    // under MemoRole.
    auto *memo = static_cast<Memo *>(sourceModel()->data(index, MemosController::MemoRole).value<void *>());
    if (!memo)
        return false;
    return mPredicate->evaluate(QVariant::fromValue(static_cast<Kx::ManagedObject *>(memo)));
}

bool MemosFilterModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QVariant a = sourceModel()->data(left, MemosController::SortRole);
    const QVariant b = sourceModel()->data(right, MemosController::SortRole);
    // Equal values give false both ways, as a sort needs.
    return Kx::compareValues(a, b, Kx::Predicate::CaseInsensitive) < 0;
}
