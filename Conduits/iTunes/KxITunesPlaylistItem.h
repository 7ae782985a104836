#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <vector>

// One node of the playlist folder tree the settings window shows, with a
// tick state (1 on, 0 off, -1 mixed) that propagates down to the children
// and up to the parents. One tree per process, from setupItems() to
// releaseRootItem(). Each summary record becomes at most one node, so a
// playlist that names itself or a descendant as its parent ends the branch.
class KxITunesPlaylistItem
{
public:
    static void setupItems(const QVariantList &summaries);
    static void releaseRootItem();
    static int numberOfTopLevelObjects();
    static KxITunesPlaylistItem *topLevelObjectAtIndex(int index);

    KxITunesPlaylistItem(int record, KxITunesPlaylistItem *parent);
    ~KxITunesPlaylistItem();
    KxITunesPlaylistItem(const KxITunesPlaylistItem &) = delete;
    KxITunesPlaylistItem &operator=(const KxITunesPlaylistItem &) = delete;

    // -1 for a leaf.
    int numberOfChildren();
    KxITunesPlaylistItem *childAtIndex(int index);
    KxITunesPlaylistItem *parent() const { return mParent; }
    void removeChild(const KxITunesPlaylistItem *child);

    QString playlistType() const;
    QString playlistID() const;
    QString playlistName() const;
    // The sum over the children, else the playlist's own count.
    uint64_t numberOfTracks();
    // The identifiers of the ticked leaves below, in tree order.
    QStringList playlists();
    int state() const { return mState; }
    void setState(int state);
    // Ticks the leaves whose identifiers are listed (ignoring case).
    void selectPlaylists(const QStringList &identifiers);

private:
    void buildChildren();
    // Gives the state to the whole subtree without climbing back up.
    void setStateDown(int state);

    QVariantMap mDictionary;
    KxITunesPlaylistItem *mParent = nullptr;
    std::vector<std::unique_ptr<KxITunesPlaylistItem>> mChildren;
    bool mChildrenBuilt = false;
    int mState = 0;
};
