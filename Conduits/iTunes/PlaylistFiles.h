#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The playlist files a user keeps in the Music folder: M3U (".m3u",
// ".m3u8") and XSPF (".xspf"). Only entries that are local regular files
// are kept; each playlist's passed-over entries are written to the debug
// log in one line.
namespace PlaylistFiles {

struct Playlist {
    QString title;     // the XSPF title; empty for M3U or an untitled XSPF
    QStringList files; // absolute, cleaned local paths, in playlist order
    int passedOver = 0; // entries of other schemes, missing or not regular files
};

// "*.m3u", "*.m3u8" or "*.xspf", any case.
bool isPlaylistFile(const QString &fileName);

// Nothing, with one debug-log line naming it, when the file cannot be read
// or is not a well-formed XSPF playlist.
std::optional<Playlist> read(const QString &path);

// Parsers over the file's bytes, for callers that have them already; `path`
// places relative entries and names the playlist in the log.
Playlist readM3U(const QByteArray &bytes, const QString &path);
std::optional<Playlist> readXSPF(const QByteArray &bytes, const QString &path);

} // namespace PlaylistFiles
