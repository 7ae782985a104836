/*
 * Presents the photo albums as a tree with a check box and a photo count for each, and reports
 * which albums are chosen. The tree belongs to KxIPhotoAlbumtItem, whose static functions hold the
 * top-level items: the constructor sets them up and the destructor releases them, so two models
 * alive together would work on the same items. Each index carries its item's pointer, through
 * which the other methods reach name, type and state. A click on a box goes through setData into
 * the item, and then the whole tree is announced as changed.
 */
#include "PhotoAlbumTreeModel.h"

#include "KxIPhotoAlbumtItem.h"

#include <QFontDatabase>

#include <algorithm>

// Holds each name that iconNameForType can return; a new name there belongs here too.
const QStringList &PhotoAlbumTreeModel::iconNames()
{
    static const QStringList names{QStringLiteral("iPhotoFolder"),          QStringLiteral("iPhotoLibrary"),
                                   QStringLiteral("iPhotoRegularAlbum"),    QStringLiteral("iPhotoSpecialRoll"),
                                   QStringLiteral("iPhotoSmartAlbum"),      QStringLiteral("iPhotoSubscribedAlbum"),
                                   QStringLiteral("iPhotoCalendar"),        QStringLiteral("iPhotoSlideshow"),
                                   QStringLiteral("iPhotoBook")};
    return names;
}

// The comparison is exact, including case. An empty type counts as the library, while an unknown
// one falls through to the regular album.
QString PhotoAlbumTreeModel::iconNameForType(const QString &type)
{
    if (type.isEmpty() || type == QLatin1String("Library"))
        return QStringLiteral("iPhotoLibrary");
    if (type == QLatin1String("Folder") || type == QLatin1String("Events Folder"))
        return QStringLiteral("iPhotoFolder");
    if (type == QLatin1String("Special Roll"))
        return QStringLiteral("iPhotoSpecialRoll");
    if (type == QLatin1String("Smart"))
        return QStringLiteral("iPhotoSmartAlbum");
    if (type == QLatin1String("Subscribed"))
        return QStringLiteral("iPhotoSubscribedAlbum");
    if (type == QLatin1String("Special Month"))
        return QStringLiteral("iPhotoCalendar");
    if (type == QLatin1String("Slideshow"))
        return QStringLiteral("iPhotoSlideshow");
    if (type == QLatin1String("Book"))
        return QStringLiteral("iPhotoBook");
    // "Regular", "FilmRoll" and anything unknown.
    return QStringLiteral("iPhotoRegularAlbum");
}

PhotoAlbumTreeModel::PhotoAlbumTreeModel(const QVariantList &albums, const QVariantList &selectedIDs,
                                         const Icons &icons, QObject *parent)
    : QAbstractItemModel(parent), mIcons(icons)
{
    // Must come before the selection, which walks the items created here.
    KxIPhotoAlbumtItem::setupItems(albums);
    if (!selectedIDs.isEmpty()) {
        for (int i = 0; i < KxIPhotoAlbumtItem::numberOfTopLevelObjects(); ++i)
            selectAlbums(selectedIDs, KxIPhotoAlbumtItem::topLevelObjectAtIndex(i));
    }
}

PhotoAlbumTreeModel::~PhotoAlbumTreeModel()
{
    KxIPhotoAlbumtItem::releaseTopLevelItems();
}

// Checks the albums whose IDs are listed, descending to the leaves. Only items without children
// are set, so the ID of a folder has no effect by itself. Nothing is unchecked here.
void PhotoAlbumTreeModel::selectAlbums(const QVariantList &ids, KxIPhotoAlbumtItem *item)
{
    if (!item || ids.isEmpty())
        return;
    if (item->numberOfChildren() <= 0) {
        const qlonglong id = item->albumID().toLongLong();
        for (const QVariant &wanted : ids) {
            // An invalid ID converts to 0 and would match a wanted 0, hence the validity check.
            if (item->albumID().isValid() && wanted.toLongLong() == id) {
                item->setState(1);
                break;
            }
        }
        return;
    }
    for (KxIPhotoAlbumtItem *child : item->children())
        selectAlbums(ids, child);
}

QVariantList PhotoAlbumTreeModel::selectedAlbums() const
{
    return KxIPhotoAlbumtItem::selectedTopLevelAlbums();
}

// Gives null for an invalid index, which stands for the root. The pointer is the one that index()
// and parent() stored, so indexes must not be used after the items are released.
KxIPhotoAlbumtItem *PhotoAlbumTreeModel::itemOf(const QModelIndex &index)
{
    return index.isValid() ? static_cast<KxIPhotoAlbumtItem *>(index.internalPointer()) : nullptr;
}

// A row is not stored in the item but searched for among its siblings, or among the top-level
// items if it has no parent. The result is -1 when the item is not found.
int PhotoAlbumTreeModel::rowOf(KxIPhotoAlbumtItem *item) const
{
    if (KxIPhotoAlbumtItem *parent = item->parent())
        return int(parent->children().indexOf(item));
    for (int i = 0; i < KxIPhotoAlbumtItem::numberOfTopLevelObjects(); ++i) {
        if (KxIPhotoAlbumtItem::topLevelObjectAtIndex(i) == item)
            return i;
    }
    return -1;
}

QModelIndex PhotoAlbumTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column < 0 || column >= ColumnCount || row < 0)
        return {};
    // Only negative rows are refused above. For a row past the end the lookup has to return null,
    // which becomes an invalid index.
    KxIPhotoAlbumtItem *item = parent.isValid() ? itemOf(parent)->childAtIndex(row)
                                                : KxIPhotoAlbumtItem::topLevelObjectAtIndex(row);
    return item ? createIndex(row, column, item) : QModelIndex();
}

QModelIndex PhotoAlbumTreeModel::parent(const QModelIndex &child) const
{
    KxIPhotoAlbumtItem *item = itemOf(child);
    KxIPhotoAlbumtItem *parent = item ? item->parent() : nullptr;
    if (!parent)
        return {};
    // Parents are given in column 0, the column under which rowCount reports children. A top-level
    // item has no parent and returned an invalid index above.
    return createIndex(rowOf(parent), 0, parent);
}

int PhotoAlbumTreeModel::rowCount(const QModelIndex &parent) const
{
    // Only column 0 has children, so the tree is not repeated under the photo counts. The invalid
    // root index has column -1 and passes.
    if (parent.column() > 0)
        return 0;
    if (!parent.isValid())
        return KxIPhotoAlbumtItem::numberOfTopLevelObjects();
    // Other code here treats a count of zero or less as a leaf, and a view must not be given a
    // negative number of rows.
    return std::max(0, itemOf(parent)->numberOfChildren());
}

int PhotoAlbumTreeModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

QVariant PhotoAlbumTreeModel::data(const QModelIndex &index, int role) const
{
    KxIPhotoAlbumtItem *item = itemOf(index);
    if (!item)
        return {};
    if (index.column() == PhotoCountColumn)
        return role == Qt::DisplayRole ? item->numberOfPhotos() : QVariant();
    switch (role) {
    case Qt::DisplayRole: return item->albumName();
    case Qt::DecorationRole: return mIcons.value(iconNameForType(item->albumType()));
    case Qt::FontRole: return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    case Qt::CheckStateRole:
        // This model writes only 1 and 0 itself, so a partial check comes from the item's own
        // state.
        switch (item->state()) {
        case 1: return Qt::Checked;
        case 0: return Qt::Unchecked;
        default: return Qt::PartiallyChecked;
        }
    default: return {};
    }
}

bool PhotoAlbumTreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    KxIPhotoAlbumtItem *item = itemOf(index);
    if (!item || index.column() != EnabledColumn || role != Qt::CheckStateRole)
        return false;
    // Qt passes 0 for unchecked, 1 for partially checked and 2 for checked. Both 1 and 2 become
    // state 1, so a click cannot set a partial state.
    item->setState(value.toInt() != Qt::Unchecked ? 1 : 0);
    // The whole tree is announced, not just this index, so that rows whose state follows from the
    // changed item are redrawn too.
    announceAllChanged({});
    return true;
}

// One dataChanged signal covers only rows under the same parent, so each level sends its own and
// then descends through column 0. Starting from the invalid index covers the whole tree.
void PhotoAlbumTreeModel::announceAllChanged(const QModelIndex &parent)
{
    const int rows = rowCount(parent);
    // A leaf has no last row to name; rows - 1 would be -1 and give an invalid index.
    if (rows == 0)
        return;
    emit dataChanged(index(0, 0, parent), index(rows - 1, ColumnCount - 1, parent));
    for (int row = 0; row < rows; ++row)
        announceAllChanged(index(row, 0, parent));
}

Qt::ItemFlags PhotoAlbumTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Without this flag the standard delegate would show the box but ignore clicks on it. Folders
    // get it as well as albums.
    if (index.column() == EnabledColumn)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant PhotoAlbumTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == EnabledColumn ? tr("Albums") : tr("Photos");
}
