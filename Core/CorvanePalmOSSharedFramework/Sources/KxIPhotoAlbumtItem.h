#pragma once

#include <QList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <vector>

// One album of the photo library as an item of an outline view in the
// conduit settings, with a three-state mark: 1 on, 0 off, -1 mixed. The
// tree is built from one album list (setupItems), which must stay as it is
// while the tree is in use; items find their children in it when first
// asked. Main thread only.
class KxIPhotoAlbumtItem
{
public:
    KxIPhotoAlbumtItem(const QVariantMap &dictionary, KxIPhotoAlbumtItem *parent);
    static std::unique_ptr<KxIPhotoAlbumtItem> initWithDictionary(const QVariantMap &dictionary,
                                                                  KxIPhotoAlbumtItem *parent)
    {
        return std::make_unique<KxIPhotoAlbumtItem>(dictionary, parent);
    }
    KxIPhotoAlbumtItem(const KxIPhotoAlbumtItem &) = delete;
    KxIPhotoAlbumtItem &operator=(const KxIPhotoAlbumtItem &) = delete;

    // Replaces the tree: one top-level item per album without "Parent".
    static void setupItems(const QVariantList &albums);
    static int numberOfTopLevelObjects();
    // Null without a tree or past its end.
    static KxIPhotoAlbumtItem *topLevelObjectAtIndex(int index);
    static void releaseTopLevelItems();
    // The IDs of every album without children that is on, in tree order.
    static QVariantList selectedTopLevelAlbums();

    // The child items; empty without an ID or without children.
    QList<KxIPhotoAlbumtItem *> children();
    // -1 for an album known to have none, 0 for an item without an ID.
    int numberOfChildren();
    KxIPhotoAlbumtItem *childAtIndex(int index);
    void removeChild(const KxIPhotoAlbumtItem *item);
    KxIPhotoAlbumtItem *parent() const { return mParent; }

    QVariant albumID() const;
    QVariant albumName() const;
    QString albumType() const;
    QVariant numberOfPhotos();
    QVariantList selectedAlbums();

    int state() const { return mState; }
    // 0 or 1 goes down to every child; -1 is worked out from the children;
    // the parent then works its own out again.
    void setState(int state);

private:
    enum class Children { Unknown, None, Some };
    void loadChildren();
    void collectSelected(QVariantList &ids);
    // The state for this item and every descendant, without climbing.
    void setStateDown(int state);

    QVariantMap mDictionary;
    KxIPhotoAlbumtItem *mParent;
    std::vector<std::unique_ptr<KxIPhotoAlbumtItem>> mChildren;
    Children mChildrenKnown = Children::Unknown;
    int mState = 0;
};
