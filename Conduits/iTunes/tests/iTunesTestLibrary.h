/*
 * Puts on disk what the music conduit reads, for tests that run it in this process or in another.
 * library() turns file paths and Playlist records into a property list in memory, and
 * writeLibrary() stores that as XML where the conduit looks by default. The paths come from
 * Kx::folderPath, and removeLibraryAndApplication() deletes whole folders under them, so the test
 * must run with folders of its own.
 */
#pragma once

#include "Folders.h"
#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

// A music library file whose tracks point at files of a temporary folder,
// and the marker application that makes the conduit see the program.
namespace iTunesTest {

// Makes missing parent folders and replaces an existing file. The result of mkpath is not checked,
// since a missing folder makes the open fail.
inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A two-frame 2x2 raw video stream: a movie with picture and no sound.
inline QByteArray rawVideo()
{
    // A 2x2 frame in 4:2:0 takes 4 bytes of luma and 1 for each of the two chroma planes, hence
    // the 6 bytes after each FRAME line.
    QByteArray bytes("YUV4MPEG2 W2 H2 F25:1 Ip A1:1 C420jpeg\n");
    for (int frame = 0; frame < 2; ++frame)
        bytes += QByteArray("FRAME\n") + QByteArray(6, char(0x80));
    return bytes;
}

inline QString location(const QString &path)
{
    return QStringLiteral("file://localhost") + QUrl::fromLocalFile(path).path(QUrl::FullyEncoded);
}

// The tests fill this by position, so the order of the fields matters. The parent is the id of a
// folder playlist, or empty at the top level.
struct Playlist {
    QString name;
    QString id;
    QString parent;
    QList<int> tracks;
    bool smart = false;
    bool folder = false;
};

// Track n (from 1) is `files[n - 1]`.
inline QVariantMap library(const QStringList &files, const QList<Playlist> &playlists)
{
    QVariantMap tracks;
    // Track 1 is keyed by the string "1" but carries the integer 1 as its Track ID, which is what
    // playlist items refer to. Playlist numbers aren't checked against the files.
    for (int i = 0; i < files.size(); ++i)
        tracks.insert(QString::number(i + 1),
                      QVariantMap{{QStringLiteral("Track ID"), i + 1}, {QStringLiteral("Location"), location(files[i])}});
    QVariantList lists;
    for (const Playlist &p : playlists) {
        QVariantMap list{{QStringLiteral("Name"), p.name}, {QStringLiteral("Playlist Persistent ID"), p.id}};
        if (!p.parent.isEmpty())
            list.insert(QStringLiteral("Parent Persistent ID"), p.parent);
        if (p.smart)
            list.insert(QStringLiteral("Smart Info"), QByteArray("info"));
        if (p.folder)
            list.insert(QStringLiteral("Folder"), true);
        // A playlist without tracks, such as a folder, gets no Playlist Items key at all rather
        // than an empty list.
        QVariantList items;
        for (int t : p.tracks)
            items << QVariantMap{{QStringLiteral("Track ID"), t}};
        if (!items.isEmpty())
            list.insert(QStringLiteral("Playlist Items"), items);
        lists << list;
    }
    return {{QStringLiteral("Tracks"), tracks},
            {QStringLiteral("Playlists"), lists},
            {QStringLiteral("Music Folder"), location(Kx::folderPath(Kx::Folder::Music) + QStringLiteral("/iTunes/Music"))}};
}

inline QString musicLibraryPath(const char *name = "iTunes Music Library.xml")
{
    return Kx::folderPath(Kx::Folder::Music) + QStringLiteral("/iTunes/") + QLatin1String(name);
}

inline bool writeLibrary(const QVariantMap &library, const QString &path = musicLibraryPath())
{
    QDir().mkpath(QFileInfo(path).path());
    return Kx::writePropertyListFile(path, library, Kx::PropertyListFormat::Xml).isOk();
}

// "iTunes.app/Contents/Info.plist": found ignoring case as
// "Itunes.app/Contents/info.plist".
inline bool installMarkerApplication(const QString &version = QStringLiteral("7.6"))
{
    const QString contents = Kx::folderPath(Kx::Folder::Applications) + QStringLiteral("/iTunes.app/Contents");
    QDir().mkpath(contents);
    return Kx::writePropertyListFile(contents + QStringLiteral("/Info.plist"),
                                     QVariantMap{{QStringLiteral("CFBundleVersion"), version}},
                                     Kx::PropertyListFormat::Xml)
        .isOk();
}

// Folders that don't exist do no harm, so this also suits tests that wrote no library. Other files
// in the Music folder are left alone, and a test that puts some there must delete them itself.
inline void removeLibraryAndApplication()
{
    QDir(Kx::folderPath(Kx::Folder::Music) + QStringLiteral("/iTunes")).removeRecursively();
    QDir(Kx::folderPath(Kx::Folder::Documents) + QStringLiteral("/iTunes")).removeRecursively();
    QDir(Kx::folderPath(Kx::Folder::Applications) + QStringLiteral("/iTunes.app")).removeRecursively();
}

} // namespace iTunesTest
