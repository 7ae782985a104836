#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class KxFileInfo;
class QImage;

// What the suite asks of movie and sound files: which extensions are movie
// and still-image types, whether a file holds sound only or is protected,
// and conversions to WAVE and PICT data.
class KxQTUtils
{
public:
    // A movie to read: a file, or data in memory under a file name.
    class Movie
    {
    public:
        static Movie withPath(const QString &path);
        static Movie withData(const QByteArray &data, const QString &filename);
        const QString &path() const { return mPath; }
        const QByteArray &data() const { return mData; }
        const QString &filename() const { return mFilename; }
        bool isInMemory() const { return mInMemory; }

    private:
        QString mPath;
        QByteArray mData;
        QString mFilename;
        bool mInMemory = false;
    };

    enum class TrackType { Video, Sound, Other };
    struct Track {
        TrackType type = TrackType::Other;
        bool isEnabled = true;
        bool isProtected = false;
        // A still picture carried beside sound (cover art) is not video.
        bool isAttachedPicture = false;
    };

    // Nothing to do here: the decoding library is thread-safe per movie.
    static void enterQTKitOnThread() {}
    static void exitQTKitOnThread() {}

    // Common movie and sound extensions the decoding library can open, and
    // the quoted four-character type codes.
    static QStringList movieFileTypes();
    enum class AudioFiles { Exclude, Include };
    // Without the quoted codes; with Exclude also without mp3, m3u, dat,
    // pdf, aac and gif.
    static QStringList mediaFileExtensions(AudioFiles audio);
    static QStringList movieFileExtensions() { return mediaFileExtensions(AudioFiles::Exclude); }
    static QStringList stillImageTypes();
    static QStringList stillImageExtensions();
    static bool isStillImageFile(const KxFileInfo &item);

    // Whether the item is a movie by its extension. With `audioOnly` given,
    // sound files count too and the file is opened (on the main thread,
    // blocking the caller) to set whether it holds sound only. A pdf never is.
    static bool isMovieFile(const KxFileInfo &item, bool *audioOnly);
    static bool isMovieFile(const KxFileInfo &item, const QString &extension, bool *audioOnly);

    // The tracks of a movie; nothing when it cannot be opened.
    static std::optional<QList<Track>> tracks(const Movie &movie);
    // Sound and no video.
    static bool isMovieAudioOnly(const QList<Track> &tracks);
    static bool isMovieAudioOnly(const Movie &movie);
    // Whether any enabled video or sound track is encrypted.
    static bool isProtected(const QList<Track> &tracks);
    static bool isProtectedFile(const KxFileInfo &item);

    static QByteArray pictFromImage(const QImage &image);
    // The movie's first sound track as 16-bit PCM WAVE data at its own rate
    // and channel count; empty when there is none or decoding fails. The
    // temporary file it goes through is always removed.
    static QByteArray wavFromMovie(const Movie &movie);
    static std::optional<Movie> movieFromData(const QByteArray &data, const QString &filename);

    // The temporary file a conversion writes, created exclusively so that two
    // conversions never share one; empty when none can be made.
    static QString createTemporaryWaveFile();
};
