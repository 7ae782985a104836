#include "CategoriesController.h"

#include "Category.h"
#include "Memo.h"

#include <QApplication>
#include <QMimeData>

#include <algorithm>

CategoriesController::CategoriesController(QObject *parent) : QAbstractListModel(parent) {}

void CategoriesController::setCategories(QList<Category *> categories)
{
    std::stable_sort(categories.begin(), categories.end(),
                     [](const Category *a, const Category *b) { return a->compare(b) < 0; });
    beginResetModel();
    mCategories = std::move(categories);
    endResetModel();
}

Category *CategoriesController::categoryAt(int row) const
{
    return row >= 0 && row < mCategories.size() ? mCategories.at(row) : nullptr;
}

int CategoriesController::rowOfCategory(Category *category) const
{
    return int(mCategories.indexOf(category));
}

void CategoriesController::refresh()
{
    if (!mCategories.isEmpty())
        emit dataChanged(index(0), index(int(mCategories.size()) - 1));
}

bool CategoriesController::canRemove(Category *lastSelected)
{
    return lastSelected && lastSelected->canDelete();
}

int CategoriesController::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(mCategories.size());
}

QVariant CategoriesController::data(const QModelIndex &index, int role) const
{
    Category *category = categoryAt(index.row());
    if (!category || !category->isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return category->title();
    case CategoryRole:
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
    Category *category = categoryAt(index.row());
    if (role != Qt::EditRole || !category || !category->titleIsEditable())
        return false;
    const QString title = value.toString();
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
    Qt::ItemFlags flags = QAbstractListModel::flags(index) | Qt::ItemIsDropEnabled;
    Category *category = categoryAt(index.row());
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
        if (Category *category = categoryAt(index.row()))
            dragged.append(category);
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
    if (!canDropMimeData(data, action, row, column, parent) || !mReader)
        return false;
    return mReader(data, categoryAt(parent.row()), action == Qt::MoveAction);
}
