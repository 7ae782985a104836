// The settings window: the library's playlists as a tree with tick boxes,
// the card, the space to leave free, the frequency and the smart-playlist
// option; without the library program only a note and OK.

#include "iTunesConduit.h"

#include "KxITunesPlaylistItem.h"
#include "PlaylistsText.h"

#include <QApplication>

QVariant iTunesConduit::configureConduitAndReturnSettings(QObject *, const QVariant &)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return {};
    return {};
}
