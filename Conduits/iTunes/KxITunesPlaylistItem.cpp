/*
 * Turns a flat list of playlist summaries into a tree of nodes with tick states. setupItems() has
 * to run first: it stores the records and makes the top-level nodes, while deeper nodes are made
 * when a method first needs them. All nodes draw on one shared tree, so node pointers are valid
 * only until releaseRootItem() or the next setupItems(). A tick spreads down through the subtree,
 * then each ancestor works out its own state again, and playlists() gathers the ticked leaves.
 */
#include "KxITunesPlaylistItem.h"

#include <QSet>

#include <algorithm>

namespace {

// Records are tracked by index, not by identifier, so two records with the same identifier can
// each get a node. The top-level nodes own their children, and deleting the tree frees them all.
struct Tree {
    QVariantList records;
    // Records already made into a node.
    QSet<int> used;
    std::vector<std::unique_ptr<KxITunesPlaylistItem>> topLevel;
};

// Heap-held and released explicitly: nothing runs at exit.
Tree *sTree = nullptr;

QString idOf(const QVariantMap &record)
{
    return record.value(QStringLiteral("Playlist Persistent ID")).toString();
}

} // namespace

void KxITunesPlaylistItem::setupItems(const QVariantList &summaries)
{
    releaseRootItem();
    sTree = new Tree;
    sTree->records = summaries;
    for (int i = 0; i < summaries.size(); ++i) {
        // A record whose parent is not in the list gets no node at all: it is skipped here and no
        // node's search will find it.
        if (summaries.at(i).toMap().contains(QStringLiteral("Parent Persistent ID")))
            continue;
        sTree->used.insert(i);
        sTree->topLevel.push_back(std::make_unique<KxITunesPlaylistItem>(i, nullptr));
    }
}

void KxITunesPlaylistItem::releaseRootItem()
{
    delete sTree;
    sTree = nullptr;
}

int KxITunesPlaylistItem::numberOfTopLevelObjects()
{
    return sTree ? int(sTree->topLevel.size()) : 0;
}

KxITunesPlaylistItem *KxITunesPlaylistItem::topLevelObjectAtIndex(int index)
{
    if (!sTree || index < 0 || index >= int(sTree->topLevel.size()))
        return nullptr;
    return sTree->topLevel[size_t(index)].get();
}

KxITunesPlaylistItem::KxITunesPlaylistItem(int record, KxITunesPlaylistItem *parent) : mParent(parent)
{
    if (sTree && record >= 0 && record < sTree->records.size())
        mDictionary = sTree->records.at(record).toMap();
}

KxITunesPlaylistItem::~KxITunesPlaylistItem() = default;

void KxITunesPlaylistItem::buildChildren()
{
    if (mChildrenBuilt)
        return;
    // Set before the search so that a node without children does not scan the records again on
    // every call.
    mChildrenBuilt = true;
    const QString id = playlistID();
    if (!sTree || id.isEmpty())
        return;
    for (int i = 0; i < sTree->records.size(); ++i) {
        const QVariantMap record = sTree->records.at(i).toMap();
        // Skipping used records ends loops. Say record 0 has ID "A" and record 1 has ID "A" and
        // parent "A": record 1 becomes the child of record 0, then finds only itself, already
        // used, and stays a leaf.
        if (sTree->used.contains(i) || record.value(QStringLiteral("Parent Persistent ID")).toString() != id)
            continue;
        sTree->used.insert(i);
        mChildren.push_back(std::make_unique<KxITunesPlaylistItem>(i, this));
    }
}

int KxITunesPlaylistItem::numberOfChildren()
{
    buildChildren();
    return mChildren.empty() ? -1 : int(mChildren.size());
}

KxITunesPlaylistItem *KxITunesPlaylistItem::childAtIndex(int index)
{
    buildChildren();
    return index >= 0 && index < int(mChildren.size()) ? mChildren[size_t(index)].get() : nullptr;
}

void KxITunesPlaylistItem::removeChild(const KxITunesPlaylistItem *child)
{
    if (!child)
        return;
    buildChildren();
    for (auto it = mChildren.begin(); it != mChildren.end(); ++it) {
        if ((*it)->playlistID() == child->playlistID()) {
            // This destroys the matching node and its subtree, so `child` may dangle afterwards.
            // Its record remains marked as used and is not built again.
            mChildren.erase(it);
            return;
        }
    }
}

QString KxITunesPlaylistItem::playlistType() const
{
    return mDictionary.value(QStringLiteral("Type")).toString();
}

QString KxITunesPlaylistItem::playlistID() const
{
    return idOf(mDictionary);
}

QString KxITunesPlaylistItem::playlistName() const
{
    return mDictionary.value(QStringLiteral("Name")).toString();
}

uint64_t KxITunesPlaylistItem::numberOfTracks()
{
    buildChildren();
    // A folder without children counts as a leaf here and in playlists().
    if (mChildren.empty())
        return mDictionary.value(QStringLiteral("Number of Tracks")).toULongLong();
    uint64_t sum = 0;
    for (const auto &child : mChildren)
        sum += child->numberOfTracks();
    return sum;
}

QStringList KxITunesPlaylistItem::playlists()
{
    buildChildren();
    if (mChildren.empty())
        return mState == 1 && !playlistID().isEmpty() ? QStringList{playlistID()} : QStringList();
    QStringList ids;
    for (const auto &child : mChildren)
        ids << child->playlists();
    return ids;
}

// For a node with children, -1 means "work it out from the children"; a leaf simply stores it.
// With children at 1 and 0 the parent becomes -1, and ticking the second child turns it to 1.
void KxITunesPlaylistItem::setState(int state)
{
    mState = state;
    buildChildren();
    if (!mChildren.empty()) {
        if (state == 0 || state == 1) {
            for (const auto &child : mChildren)
                child->setStateDown(state);
        } else {
            const bool allOn = std::all_of(mChildren.cbegin(), mChildren.cend(), [](const auto &c) { return c->mState == 1; });
            const bool allOff = std::all_of(mChildren.cbegin(), mChildren.cend(), [](const auto &c) { return c->mState == 0; });
            mState = allOn ? 1 : allOff ? 0 : -1;
        }
    }
    // Passing -1 makes the parent recompute without touching the siblings, and so on up to the
    // top.
    if (mParent)
        mParent->setState(-1);
}

void KxITunesPlaylistItem::setStateDown(int state)
{
    mState = state;
    buildChildren();
    // Calling setState() here instead would make every child send its parents recomputing in the
    // middle of the walk.
    for (const auto &child : mChildren)
        child->setStateDown(state);
}

void KxITunesPlaylistItem::selectPlaylists(const QStringList &identifiers)
{
    buildChildren();
    if (!mChildren.empty()) {
        for (const auto &child : mChildren)
            child->selectPlaylists(identifiers);
        return;
    }
    // Only leaves are compared, so a folder's identifier in the list ticks nothing. Ticks already
    // set stay, and setState() brings the parents up to date.
    if (identifiers.contains(playlistID(), Qt::CaseInsensitive))
        setState(1);
}
