/*
 * Builds a tree of albums from one flat list and keeps a three-state mark on each item. The list
 * and the top-level items are shared by the whole class: setupItems() fills both,
 * releaseTopLevelItems() frees both, and an item looks up its children in the list the first time
 * they are needed. Setting a mark sends it down the tree, after which the parents work out their
 * own from their children. Selections and photo counts are gathered from the childless items.
 */
#include "KxIPhotoAlbumtItem.h"

namespace {

// The class-wide lists; heap objects released by releaseTopLevelItems(),
// never at static destruction.
QVariantList *gAlbums = nullptr;
std::vector<std::unique_ptr<KxIPhotoAlbumtItem>> *gTopLevelItems = nullptr;

const QString kID = QStringLiteral("ID");
const QString kParent = QStringLiteral("Parent");

} // namespace

KxIPhotoAlbumtItem::KxIPhotoAlbumtItem(const QVariantMap &dictionary, KxIPhotoAlbumtItem *parent)
    : mDictionary(dictionary), mParent(parent)
{
}

void KxIPhotoAlbumtItem::setupItems(const QVariantList &albums)
{
    // Frees the former tree first, so item pointers handed out earlier dangle after this call.
    releaseTopLevelItems();
    gAlbums = new QVariantList(albums);
    gTopLevelItems = new std::vector<std::unique_ptr<KxIPhotoAlbumtItem>>();
    for (const QVariant &album : albums) {
        const QVariantMap map = album.toMap();
        if (!map.contains(kParent))
            gTopLevelItems->push_back(std::make_unique<KxIPhotoAlbumtItem>(map, nullptr));
    }
}

int KxIPhotoAlbumtItem::numberOfTopLevelObjects()
{
    return gTopLevelItems ? int(gTopLevelItems->size()) : 0;
}

KxIPhotoAlbumtItem *KxIPhotoAlbumtItem::topLevelObjectAtIndex(int index)
{
    if (!gTopLevelItems || index < 0 || index >= int(gTopLevelItems->size()))
        return nullptr;
    return (*gTopLevelItems)[size_t(index)].get();
}

void KxIPhotoAlbumtItem::releaseTopLevelItems()
{
    delete gTopLevelItems;
    gTopLevelItems = nullptr;
    delete gAlbums;
    gAlbums = nullptr;
}

QVariantList KxIPhotoAlbumtItem::selectedTopLevelAlbums()
{
    QVariantList ids;
    for (int i = 0; i < numberOfTopLevelObjects(); ++i)
        topLevelObjectAtIndex(i)->collectSelected(ids);
    return ids;
}

void KxIPhotoAlbumtItem::loadChildren()
{
    // An item without an ID stays Unknown, so numberOfChildren() can tell it (0) from an album
    // that was searched and found childless (-1).
    if (mChildrenKnown != Children::Unknown || !mDictionary.contains(kID))
        return;
    const QVariant id = mDictionary.value(kID);
    if (gAlbums) {
        for (const QVariant &album : std::as_const(*gAlbums)) {
            const QVariantMap map = album.toMap();
            // IDs are compared as integers, so a Parent stored as the text "12" matches an ID
            // stored as the number 12.
            if (map.contains(kParent) && map.value(kParent).toLongLong() == id.toLongLong())
                mChildren.push_back(std::make_unique<KxIPhotoAlbumtItem>(map, this));
        }
    }
    mChildrenKnown = mChildren.empty() ? Children::None : Children::Some;
}

QList<KxIPhotoAlbumtItem *> KxIPhotoAlbumtItem::children()
{
    loadChildren();
    QList<KxIPhotoAlbumtItem *> items;
    for (const auto &child : mChildren)
        items.append(child.get());
    return items;
}

int KxIPhotoAlbumtItem::numberOfChildren()
{
    loadChildren();
    switch (mChildrenKnown) {
    case Children::Unknown:
        return 0;
    case Children::None:
        return -1;
    case Children::Some:
        break;
    }
    return int(mChildren.size());
}

KxIPhotoAlbumtItem *KxIPhotoAlbumtItem::childAtIndex(int index)
{
    loadChildren();
    if (index < 0 || index >= int(mChildren.size()))
        return nullptr;
    return mChildren[size_t(index)].get();
}

void KxIPhotoAlbumtItem::removeChild(const KxIPhotoAlbumtItem *item)
{
    if (!item)
        return;
    loadChildren();
    for (auto it = mChildren.begin(); it != mChildren.end(); ++it) {
        // Matches by ID, not by pointer. Erasing destroys the child with its subtree, so `item`
        // may dangle afterwards; the marks above are not worked out again.
        if ((*it)->albumID() == item->albumID()) {
            mChildren.erase(it);
            return;
        }
    }
}

QVariant KxIPhotoAlbumtItem::albumID() const
{
    return mDictionary.value(kID);
}

QVariant KxIPhotoAlbumtItem::albumName() const
{
    return mDictionary.value(QStringLiteral("Name"));
}

QString KxIPhotoAlbumtItem::albumType() const
{
    const QString type = mDictionary.value(QStringLiteral("Type")).toString();
    // Only the very first top-level item can be shown as "Library", and only when its type is
    // absent or "Regular".
    const bool first = gTopLevelItems && !gTopLevelItems->empty() && gTopLevelItems->front().get() == this;
    if (first && (!mDictionary.contains(QStringLiteral("Type")) || type == QLatin1String("Regular")))
        return QStringLiteral("Library");
    return type;
}

QVariant KxIPhotoAlbumtItem::numberOfPhotos()
{
    // An album with children reports their sum and ignores its own "Num Photos".
    if (numberOfChildren() > 0) {
        qlonglong sum = 0;
        for (KxIPhotoAlbumtItem *child : children())
            sum += child->numberOfPhotos().toLongLong();
        return sum;
    }
    return mDictionary.value(QStringLiteral("Num Photos"));
}

void KxIPhotoAlbumtItem::collectSelected(QVariantList &ids)
{
    // A parent never adds its own ID, even when it is on; its childless descendants stand for it.
    if (numberOfChildren() > 0) {
        for (KxIPhotoAlbumtItem *child : children())
            child->collectSelected(ids);
    } else if (mState == 1) {
        ids.append(albumID());
    }
}

QVariantList KxIPhotoAlbumtItem::selectedAlbums()
{
    QVariantList ids;
    collectSelected(ids);
    return ids;
}

void KxIPhotoAlbumtItem::setState(int state)
{
    mState = state;
    if (numberOfChildren() > 0) {
        if (state == 0 || state == 1) {
            // Goes down without climbing: a child's setState() would make this item work its mark
            // out while later siblings still hold the old one.
            for (const auto &child : mChildren)
                child->setStateDown(state);
        } else {
            // Children marked 1, 1, 0 clear both flags and give -1; 1, 1, 1 gives 1.
            bool allOn = true;
            bool allOff = true;
            for (const auto &child : mChildren) {
                allOn &= child->mState == 1;
                allOff &= child->mState == 0;
            }
            mState = allOn ? 1 : allOff ? 0 : -1;
        }
    }
    // The parent does the same with its own parent, so the change climbs to the top of the tree.
    if (mParent)
        mParent->setState(-1);
}

void KxIPhotoAlbumtItem::setStateDown(int state)
{
    mState = state;
    if (numberOfChildren() > 0) {
        for (const auto &child : mChildren)
            child->setStateDown(state);
    }
}
