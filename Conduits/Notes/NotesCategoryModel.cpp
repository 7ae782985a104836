/*
 * Holds a list of category dictionaries and a parallel list of check marks, and serves both to a
 * view. Checks change through setData, one row at a time, or through setSelectedCategories, which
 * recomputes each row by matching dictionaries. Both paths end in selectionChanged, so a listener
 * needs only that signal and selectedCategories.
 */
#include "NotesCategoryModel.h"

namespace {

// A shared non-empty uuid settles the match. Otherwise equal non-empty safe titles do, even where
// the uuids differ. Two categories that lack both keys do not match.
bool sameCategory(const QVariantMap &a, const QVariantMap &b)
{
    const QString uuid = a.value(QStringLiteral("uuid")).toString();
    if (!uuid.isEmpty() && uuid == b.value(QStringLiteral("uuid")).toString())
        return true;
    const QString safe = a.value(QStringLiteral("safe_title")).toString();
    return !safe.isEmpty() && safe == b.value(QStringLiteral("safe_title")).toString();
}

} // namespace

NotesCategoryModel::NotesCategoryModel(QObject *parent) : QAbstractListModel(parent)
{
}

void NotesCategoryModel::setCategories(const QVariantList &categories)
{
    // The selection is taken before the list and its marks are replaced, then matched against the
    // new rows. A selected category that is absent from the new list drops out of the selection.
    const QVariantList selection = selectedCategories();
    beginResetModel();
    mCategories = categories;
    // mChecked must have one entry per category, since setSelectedCategories and setData index it
    // by row without a check of their own.
    mChecked = QList<bool>(categories.size(), false);
    endResetModel();
    setSelectedCategories(selection);
}

void NotesCategoryModel::setSelectedCategories(const QVariantList &selection)
{
    for (qsizetype row = 0; row < mCategories.size(); ++row) {
        const QVariantMap category = mCategories.at(row).toMap();
        mChecked[row] = std::any_of(selection.cbegin(), selection.cend(),
                                    [&](const QVariant &item) { return sameCategory(item.toMap(), category); });
    }
    // An empty list has no last row: index(-1) would be invalid. selectionChanged is still sent
    // then, and also when no mark changed.
    if (!mCategories.isEmpty())
        emit dataChanged(index(0), index(int(mCategories.size()) - 1), {Qt::CheckStateRole});
    emit selectionChanged();
}

QVariantList NotesCategoryModel::selectedCategories() const
{
    QVariantList selection;
    for (qsizetype row = 0; row < mCategories.size(); ++row)
        if (mChecked.value(row))
            selection << mCategories.at(row);
    return selection;
}

void NotesCategoryModel::selectAll()
{
    setSelectedCategories(mCategories);
}

void NotesCategoryModel::setCheckable(bool checkable)
{
    // The flags of each row depend on mCheckable, so the view is made to read them afresh. The
    // check marks are kept.
    beginResetModel();
    mCheckable = checkable;
    endResetModel();
}

int NotesCategoryModel::selectedCount() const
{
    return int(std::count(mChecked.cbegin(), mChecked.cend(), true));
}

int NotesCategoryModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, which is a row, has no children.
    return parent.isValid() ? 0 : int(mCategories.size());
}

QVariant NotesCategoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= mCategories.size())
        return {};
    const QVariantMap category = mCategories.at(index.row()).toMap();
    if (role == Qt::DisplayRole) {
        const QString title = category.value(QStringLiteral("title")).toString();
        return title.isEmpty() ? category.value(QStringLiteral("safe_title")) : title;
    }
    if (role == Qt::CheckStateRole)
        return mChecked.value(index.row()) ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool NotesCategoryModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || !mCheckable || index.row() >= mCategories.size())
        return false;
    // Only Qt::Checked sets the mark; a partial state counts as unchecked.
    mChecked[index.row()] = value.toInt() == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit selectionChanged();
    return true;
}

Qt::ItemFlags NotesCategoryModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // While the list is not checkable its rows are not enabled either, and setData refuses changes
    // as well.
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (mCheckable)
        flags |= Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    return flags;
}
