#pragma once

#include <QString>
#include <QVariantMap>

// The music library of a desktop without a library file: the playlist
// files below the Music folder, read into the shape the library file has
// ("Playlists", "Tracks", "Music Folder") so the reader and the conduit
// treat both alike. Folders holding playlists become folder playlists. No
// smart playlists; nothing in the folder is changed.
namespace MusicFolderLibrary {

QVariantMap read(const QString &music);

} // namespace MusicFolderLibrary
