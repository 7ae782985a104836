#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QVariantList>

class KxIPhotoAlbumtItem;

// The library's exportable albums as the sheet's album tree: column 0 is
// the album's tick (on, off or mixed for a group), its icon and name;
// column 1 its photo count. The items are KxIPhotoAlbumtItem's one
// class-wide tree, built here and released with the model, so only one
// model lives at a time.
class PhotoAlbumTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Column { EnabledColumn, PhotoCountColumn, ColumnCount };

    // The nine icons, by their resource names ("iPhotoFolder", ...).
    using Icons = QHash<QString, QIcon>;
    static const QStringList &iconNames();
    // The resource name of the icon an album type shows.
    static QString iconNameForType(const QString &type);

    // Ticks the albums whose IDs are in `selectedIDs`.
    PhotoAlbumTreeModel(const QVariantList &albums, const QVariantList &selectedIDs, const Icons &icons,
                        QObject *parent = nullptr);
    ~PhotoAlbumTreeModel() override;

    // Ticks each leaf of `item`'s subtree whose album ID is in `ids`.
    static void selectAlbums(const QVariantList &ids, KxIPhotoAlbumtItem *item);
    // The IDs of every ticked album, top-level item after item.
    QVariantList selectedAlbums() const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    static KxIPhotoAlbumtItem *itemOf(const QModelIndex &index);
    int rowOf(KxIPhotoAlbumtItem *item) const;
    // Every row's tick may change with one click: parents and children.
    void announceAllChanged(const QModelIndex &parent);

    Icons mIcons;
};
