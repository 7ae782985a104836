#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>

class KxIndeterminantProgress;

// Finds the music library program and its library file, and reads the file:
// on a worker thread while a progress sheet turns (the settings window), or
// on the calling thread (the sync). Holds the data of its last read.
class KxITunes
{
public:
    KxITunes() = default;
    KxITunes(const KxITunes &) = delete;
    KxITunes &operator=(const KxITunes &) = delete;

    // The library file: "iTunes Music Library.xml", then "iTunes Library.xml"
    // in the Music folder's "iTunes", then "iTunes Music Library.xml" in the
    // Documents folder's "iTunes"; without any, the Music folder itself when
    // it exists (its playlist files are the library); empty otherwise.
    static QString defaultPlaylistDataXMLFile();
    // "CFBundleVersion" of the program's bundle; empty when it is not found.
    static QString ITunesVersion();
    // There is a library to read: a library file or the Music folder.
    static bool hasITunes();
    // The local path of the library's "Music Folder"; empty when none.
    static QString iTunesMusicFolder();
    // A library location ("file://localhost/..." or "file:///...") as a
    // local path; empty for anything else.
    static QString localPathForLocation(const QString &location);

    // Reads the library on a worker thread, telling `progress` the message
    // every 0.01 seconds while the caller's events are processed.
    void initWithProgress(KxIndeterminantProgress *progress, const QString &message);
    // Drops the data read before and reads the library on this thread.
    void initWithoutProgress();
    // Reads this library (a library file, or a folder of playlist files)
    // instead of the default one.
    void readFile(const QString &path, KxIndeterminantProgress *progress, const QString &message);

    QVariantList playlists() const;
    QVariantMap tracks() const;
    QStringList playlistNames() const;
    QVariantList playlistNamesAndIDs() const;
    // "Name", "Playlist Persistent ID", "Parent Persistent ID" (when there
    // is one), "Type" and "Number of Tracks", in library order.
    QVariantList playlistNamesIDsTypesAndCount() const;

private:
    static QVariantMap libraryAt(const QString &path);
    void parseDataThread(const QString &path);

    QVariantMap mPlaylistData;
    // Set while the worker reads; cleared (release) only after the data is
    // in place, so the waiting thread (acquire) never sees it early.
    std::atomic<bool> mParsing{false};
};
