/*
 * Answers questions about media files by two routes: a cheap one that compares extensions and
 * quoted type codes with lists, and a costly one that opens the movie through FFmpeg. The costly
 * route starts from a Movie, which merely names a path or holds bytes; a query opens it afresh
 * through OpenedMovie and closes it on return, so no decoder state outlives a call. Track facts
 * are copied out first and judged afterwards. Sound conversion decodes to 16-bit samples in
 * memory, writes them behind a WAVE header to a temporary file and reads that back.
 */
#include "KxQTUtils.h"

#include "KxArrayExtensions.h"
#include "KxFileInfo.h"

#include <Folders.h>
#include <MainThread.h>
#include <PictEncoder.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageReader>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// Extensions and the demuxer that reads each; an extension is offered only
// where the library has that demuxer. The library's own extension lists
// would make subtitle and text files (txt, sub, vtt) movies.
const struct {
    const char *extension;
    // One short name is enough: av_find_input_format matches any name in a demuxer's
    // comma-separated list, so "mov" finds the demuxer that also reads mp4.
    const char *demuxer;
} kMovieExtensions[] = {
    {"mov", "mov"},    {"qt", "mov"},     {"mp4", "mov"},    {"m4v", "mov"},   {"m4a", "mov"},
    {"m4b", "mov"},    {"3gp", "mov"},    {"3g2", "mov"},    {"avi", "avi"},   {"mpg", "mpeg"},
    {"mpeg", "mpeg"},  {"mpe", "mpeg"},   {"vob", "mpeg"},   {"m1v", "mpegvideo"}, {"m2v", "mpegvideo"},
    {"dv", "dv"},      {"dif", "dv"},     {"flv", "flv"},    {"swf", "swf"},   {"wmv", "asf"},
    {"asf", "asf"},    {"wma", "asf"},    {"mkv", "matroska"}, {"webm", "matroska"}, {"ogg", "ogg"},
    {"ogv", "ogg"},    {"oga", "ogg"},    {"mp3", "mp3"},    {"mp2", "mp3"},   {"aac", "aac"},
    {"ac3", "ac3"},    {"wav", "wav"},    {"aif", "aiff"},   {"aiff", "aiff"}, {"aifc", "aiff"},
    {"au", "au"},      {"snd", "au"},     {"caf", "caf"},    {"flac", "flac"}, {"amr", "amr"},
    {"gif", "gif"},    {"m3u", "hls"},
};

// The quotes are part of each entry and tell a code from an extension once both share a list. A
// trailing space pads a code to four characters, as in 'Mp3 '.
const char *const kMovieTypeCodes[] = {
    "'MooV'", "'MPEG'", "'MPG4'", "'mpg4'", "'Mp3 '", "'MP3 '", "'WAVE'", "'AIFF'", "'AIFC'", "'ULAW'",
    "'sfil'", "'dvc!'", "'VfW '",
};

const char *const kStillImageTypeCodes[] = {
    "'JPEG'", "'PNGf'", "'GIFf'", "'TIFF'", "'BMPf'", "'PICT'",
};

const QStringList &reducedExtensions()
{
    static const QStringList list = {
        QStringLiteral("mp3"), QStringLiteral("m3u"), QStringLiteral("dat"),
        QStringLiteral("pdf"), QStringLiteral("aac"), QStringLiteral("gif"),
    };
    return list;
}

bool isQuotedCode(const QString &type)
{
    // The size test keeps a lone quote from passing as both the opening and the closing one.
    return type.size() >= 2 && type.startsWith(QLatin1Char('\'')) && type.endsWith(QLatin1Char('\''));
}

// ---- opening movies -------------------------------------------------------

struct MemoryReader {
    QByteArray data;
    // Stays between 0 and data.size(); the copy in readMemory relies on that to remain in bounds.
    qint64 position = 0;
};

int readMemory(void *opaque, uint8_t *buffer, int size)
{
    auto *reader = static_cast<MemoryReader *>(opaque);
    const qint64 left = reader->data.size() - reader->position;
    // FFmpeg wants AVERROR_EOF at the end of the data, not a count of zero.
    if (left <= 0)
        return AVERROR_EOF;
    // A short read is allowed: with 10 bytes left and a 32768-byte buffer, 10 are copied and 10 is
    // returned.
    const int n = int(qMin<qint64>(left, size));
    std::memcpy(buffer, reader->data.constData() + reader->position, size_t(n));
    reader->position += n;
    return n;
}

int64_t seekMemory(void *opaque, int64_t offset, int whence)
{
    auto *reader = static_cast<MemoryReader *>(opaque);
    // A question about the length, not a move, so the position must stay as it is.
    if (whence == AVSEEK_SIZE)
        return reader->data.size();
    qint64 target = offset;
    // AVSEEK_FORCE is a flag that may be combined with the mode, so it is masked off before the
    // comparison.
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: break;
    case SEEK_CUR: target = reader->position + offset; break;
    case SEEK_END: target = reader->data.size() + offset; break;
    default: return -1;
    }
    // The end itself is a legal target: with 100 bytes, 100 is accepted and the next read reports
    // the end, while 101 is refused and the position is kept.
    if (target < 0 || target > reader->data.size())
        return -1;
    reader->position = target;
    return target;
}

// Owns an opened movie and, for data, its reader.
class OpenedMovie
{
public:
    ~OpenedMovie()
    {
        // The format context goes first because it still points at mIo. Closing is harmless when
        // mFormat is null, as after a failed open.
        avformat_close_input(&mFormat);
        if (mIo) {
            // FFmpeg may have replaced the buffer allocated in open(), so the one to free is
            // whatever the context holds now.
            av_freep(&mIo->buffer);
            avio_context_free(&mIo);
        }
    }

    // Call this once per object. Whatever a failed call has already allocated is released by the
    // destructor.
    bool open(const KxQTUtils::Movie &movie)
    {
        mFormat = avformat_alloc_context();
        if (!mFormat)
            return false;
        if (movie.isInMemory()) {
            mReader.data = movie.data();
            constexpr int kBufferSize = 32768;
            auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferSize));
            if (!buffer)
                return false;
            // The context keeps the address of mReader, so this object must not be copied or moved
            // while open. The 0 makes it read-only, which is why there is no write callback.
            mIo = avio_alloc_context(buffer, kBufferSize, 0, &mReader, readMemory, nullptr, seekMemory);
            if (!mIo) {
                // Without a context nothing else owns the buffer yet.
                av_free(buffer);
                return false;
            }
            mFormat->pb = mIo;
            // Tells avformat_close_input to leave pb alone; the destructor frees it.
            mFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
        }
        // For data in memory the bytes come through pb and the name is only a hint for recognising
        // the format. For a file it is the path to open.
        const QByteArray url = movie.isInMemory() ? movie.filename().toUtf8() : QFile::encodeName(movie.path());
        // On failure the library frees the context itself.
        if (avformat_open_input(&mFormat, url.constData(), nullptr, nullptr) < 0) {
            mFormat = nullptr;
            return false;
        }
        // Some formats carry no full header, so packets are read ahead here to fill in the codec
        // parameters that tracks() and decodeSound() use.
        return avformat_find_stream_info(mFormat, nullptr) >= 0;
    }

    AVFormatContext *format() const { return mFormat; }

private:
    AVFormatContext *mFormat = nullptr;
    AVIOContext *mIo = nullptr;
    MemoryReader mReader;
};

bool isEncrypted(const AVStream *stream)
{
    size_t size = 0;
    if (av_stream_get_side_data(stream, AV_PKT_DATA_ENCRYPTION_INIT_INFO, &size))
        return true;
    // Sample entries of protected tracks ('drms', 'drmi', 'encv', 'enca', 'p608').
    const uint32_t tag = stream->codecpar->codec_tag;
    // MKTAG puts the first letter in the lowest byte, the same layout as codec_tag, so the two
    // compare as plain integers.
    for (const char *code : {"drms", "drmi", "encv", "enca"})
        if (tag == MKTAG(code[0], code[1], code[2], code[3]))
            return true;
    return false;
}

quint32 seconds2001()
{
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    // A clock set before 2001 would give a negative count, which is raised to 0 before the
    // unsigned conversion.
    return quint32(qMax<qint64>(0, reference.secsTo(QDateTime::currentDateTimeUtc())));
}

void putLe(QByteArray &out, quint32 value, int bytes)
{
    // Lowest byte first, whatever the machine's own order: 0x1234 in 2 bytes becomes 34 12.
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

QByteArray waveHeader(int rate, int channels, quint32 dataBytes)
{
    QByteArray header("RIFF");
    // The size field counts what follows it. The header is 44 bytes and the first 8 are not
    // counted, hence 36: 100 bytes of samples give 136.
    putLe(header, 36 + dataBytes, 4);
    header += "WAVEfmt ";
    putLe(header, 16, 4);
    putLe(header, 1, 2); // PCM
    putLe(header, quint32(channels), 2);
    putLe(header, quint32(rate), 4);
    // Bytes per second, at 2 bytes a sample: 44100 Hz in stereo gives 176400, and the next field,
    // one sample for both channels, gives 4.
    putLe(header, quint32(rate * channels * 2), 4);
    putLe(header, quint32(channels * 2), 2);
    putLe(header, 16, 2);
    header += "data";
    putLe(header, dataBytes, 4);
    return header;
}

// The first sound track decoded to interleaved 16-bit samples.
bool decodeSound(const KxQTUtils::Movie &movie, QByteArray *pcm, int *rate, int *channels)
{
    OpenedMovie opened;
    if (!opened.open(movie))
        return false;
    AVFormatContext *format = opened.format();
    // The library picks by its own ranking, so with several sound streams this need not be the
    // lowest index.
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        return false;
    const AVCodecParameters *parameters = format->streams[index]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        return false;
    // The custom deleters free the FFmpeg objects on each of the early returns below.
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext *)> decoder(
        avcodec_alloc_context3(codec), [](AVCodecContext *c) { avcodec_free_context(&c); });
    if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0
        || avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return false;
    // Both values size the buffers and go into the WAVE header, so zero or less cannot be used.
    if (decoder->ch_layout.nb_channels <= 0 || decoder->sample_rate <= 0)
        return false;
    *rate = decoder->sample_rate;
    *channels = decoder->ch_layout.nb_channels;

    SwrContext *swrRaw = nullptr;
    // Layout and rate are the same on both sides; only the sample format changes, for instance
    // from planar float to interleaved 16-bit.
    if (swr_alloc_set_opts2(&swrRaw, &decoder->ch_layout, AV_SAMPLE_FMT_S16, decoder->sample_rate,
                            &decoder->ch_layout, decoder->sample_fmt, decoder->sample_rate, 0, nullptr) < 0)
        return false;
    std::unique_ptr<SwrContext, void (*)(SwrContext *)> swr(swrRaw, [](SwrContext *s) { swr_free(&s); });
    if (swr_init(swr.get()) < 0)
        return false;

    std::unique_ptr<AVPacket, void (*)(AVPacket *)> packet(av_packet_alloc(), [](AVPacket *p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame *)> frame(av_frame_alloc(), [](AVFrame *f) { av_frame_free(&f); });
    if (!packet || !frame)
        return false;

    // Takes every frame the decoder has ready. EAGAIN means it wants another packet and EOF that
    // it has been flushed; both end the loop normally, and other errors fail the whole decode.
    auto drain = [&]() -> bool {
        for (;;) {
            const int got = avcodec_receive_frame(decoder.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return true;
            if (got < 0)
                return false;
            // This is an upper bound for the chunk, so only the samples really converted are
            // appended. A stereo frame of 1152 samples adds 1152 * 2 * 2 = 4608 bytes.
            const int outSamples = swr_get_out_samples(swr.get(), frame->nb_samples);
            if (outSamples < 0)
                return false;
            QByteArray chunk(qsizetype(outSamples) * *channels * 2, Qt::Uninitialized);
            uint8_t *out = reinterpret_cast<uint8_t *>(chunk.data());
            const int converted = swr_convert(swr.get(), &out, outSamples,
                                              const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
            av_frame_unref(frame.get());
            if (converted < 0)
                return false;
            pcm->append(chunk.constData(), qsizetype(converted) * *channels * 2);
        }
    };

    while (av_read_frame(format, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            // av_read_frame gives a new reference each time, so the packet is released before the
            // next read, on both branches.
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN))
                return false;
            if (!drain())
                return false;
        } else {
            av_packet_unref(packet.get());
        }
    }
    // A null packet starts the flush. Decoders can hold frames back, and without this the end of
    // the sound would be lost.
    avcodec_send_packet(decoder.get(), nullptr);
    return drain();
}

class TemporaryFileRemover
{
public:
    // Deletes the file when the scope ends, on whichever return. Copying is disabled so that one
    // path is not removed twice.
    explicit TemporaryFileRemover(QString path) : mPath(std::move(path)) {}
    ~TemporaryFileRemover()
    {
        if (!mPath.isEmpty())
            QFile::remove(mPath);
    }
    TemporaryFileRemover(const TemporaryFileRemover &) = delete;
    TemporaryFileRemover &operator=(const TemporaryFileRemover &) = delete;

private:
    QString mPath;
};

} // namespace

KxQTUtils::Movie KxQTUtils::Movie::withPath(const QString &path)
{
    Movie movie;
    movie.mPath = path;
    movie.mFilename = QFileInfo(path).fileName();
    return movie;
}

// Does not check the data; movieFromData does that by opening it. The byte array is implicitly
// shared, so passing a Movie around does not duplicate the bytes.
KxQTUtils::Movie KxQTUtils::Movie::withData(const QByteArray &data, const QString &filename)
{
    Movie movie;
    movie.mData = data;
    movie.mFilename = filename;
    movie.mInMemory = true;
    return movie;
}

QStringList KxQTUtils::movieFileTypes()
{
    // Built once, since the set of demuxers is taken as fixed for the process. The type codes are
    // added without asking for a demuxer.
    static const QStringList types = [] {
        QStringList list;
        for (const auto &entry : kMovieExtensions)
            if (av_find_input_format(entry.demuxer))
                list << QString::fromLatin1(entry.extension);
        for (const char *code : kMovieTypeCodes)
            list << QString::fromLatin1(code);
        return list;
    }();
    return types;
}

QStringList KxQTUtils::mediaFileExtensions(AudioFiles audio)
{
    QStringList list;
    for (const QString &type : movieFileTypes()) {
        if (isQuotedCode(type))
            continue;
        if (audio == AudioFiles::Exclude && reducedExtensions().contains(type, Qt::CaseInsensitive))
            continue;
        list << type;
    }
    return list;
}

QStringList KxQTUtils::stillImageTypes()
{
    QStringList list = stillImageExtensions();
    for (const char *code : kStillImageTypeCodes)
        list << QString::fromLatin1(code);
    return list;
}

QStringList KxQTUtils::stillImageExtensions()
{
    QStringList list;
    const QStringList movies = movieFileTypes();
    for (const QByteArray &format : QImageReader::supportedImageFormats()) {
        const QString type = QString::fromLatin1(format).toLower();
        // Qt can read some formats that also count as movies, and those are left to the movie
        // list. Lower-casing first lets the plain contains() catch duplicates.
        if (!movies.contains(type, Qt::CaseInsensitive) && !list.contains(type))
            list << type;
    }
    // gif is in the movie table too, so the filter above drops it wherever FFmpeg has that
    // demuxer. It is put back because it counts as both.
    if (!list.contains(QLatin1String("gif")))
        list << QStringLiteral("gif");
    return list;
}

bool KxQTUtils::isStillImageFile(const KxFileInfo &item)
{
    const QStringList types = stillImageTypes();
    const QString code = item.typeCodeString();
    // Extensions ignore case, but type codes must match exactly.
    return types.contains(item.extension(), Qt::CaseInsensitive) || (!code.isEmpty() && types.contains(code));
}

bool KxQTUtils::isMovieFile(const KxFileInfo &item, bool *audioOnly)
{
    return isMovieFile(item, QString(), audioOnly);
}

bool KxQTUtils::isMovieFile(const KxFileInfo &item, const QString &givenExtension, bool *audioOnly)
{
    bool answer = false;
    QString extension;
    try {
        const KxFileInfo resolved = item.resolvedFileInfo();
        // A null extension means "use the file's own"; an empty but non-null one is taken as given
        // and is not replaced.
        extension = !givenExtension.isNull() ? givenExtension : resolved.extension().toLower();
        // The pointer also picks the list: "mp3" is no movie when audioOnly is null, but is one
        // when it is set.
        const QStringList candidates = mediaFileExtensions(audioOnly ? AudioFiles::Include : AudioFiles::Exclude);
        answer = KxArrayExtensions::containsString(candidates, extension);
        if (answer && audioOnly) {
            const QString path = resolved.path();
            const auto found = Kx::runOnMainThread([&path] { return tracks(Movie::withPath(path)); });
            // When the file cannot be opened, *audioOnly keeps the caller's value while the answer
            // stays true, so callers should initialise it.
            if (found)
                *audioOnly = isMovieAudioOnly(*found);
        }
    } catch (...) {
        answer = false;
    }
    // Tested after the try block so that it overrides the lists, and also covers an extension
    // passed in by the caller.
    if (extension.compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0)
        return false;
    return answer;
}

std::optional<QList<KxQTUtils::Track>> KxQTUtils::tracks(const Movie &movie)
{
    OpenedMovie opened;
    if (!opened.open(movie))
        return std::nullopt;
    QList<Track> list;
    AVFormatContext *format = opened.format();
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream *stream = format->streams[i];
        Track track;
        switch (stream->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO: track.type = TrackType::Video; break;
        case AVMEDIA_TYPE_AUDIO: track.type = TrackType::Sound; break;
        default: track.type = TrackType::Other; break;
        }
        // FFmpeg reports cover art as a video stream, and only this flag tells it from real video.
        track.isAttachedPicture = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        track.isEnabled = stream->discard != AVDISCARD_ALL;
        track.isProtected = isEncrypted(stream);
        list << track;
    }
    return list;
}

// A list without sound is not audio-only, so an empty one gives false. An mp3 with cover art has
// an attached picture and a sound track and gives true.
bool KxQTUtils::isMovieAudioOnly(const QList<Track> &tracks)
{
    bool sound = false;
    for (const Track &track : tracks) {
        if (track.type == TrackType::Video && !track.isAttachedPicture)
            return false;
        if (track.type == TrackType::Sound)
            sound = true;
    }
    return sound;
}

bool KxQTUtils::isMovieAudioOnly(const Movie &movie)
{
    const auto found = tracks(movie);
    return found && isMovieAudioOnly(*found);
}

bool KxQTUtils::isProtected(const QList<Track> &tracks)
{
    // Every enabled video and sound track counts: a protected sound track
    // beside a plain video is still a protected movie.
    for (const Track &track : tracks)
        if (track.isEnabled && track.type != TrackType::Other && !track.isAttachedPicture && track.isProtected)
            return true;
    return false;
}

bool KxQTUtils::isProtectedFile(const KxFileInfo &item)
{
    try {
        const auto found = tracks(Movie::withPath(item.resolvedFileInfo().path()));
        // A file that cannot be opened also gives false, so false does not prove that the file is
        // unprotected.
        return found && isProtected(*found);
    } catch (...) {
        return false;
    }
}

QByteArray KxQTUtils::pictFromImage(const QImage &image)
{
    return Kx::PictEncoder::encode(image);
}

QString KxQTUtils::createTemporaryWaveFile()
{
    const QDir folder(Kx::folderPath(Kx::Folder::Temporary));
    const QString stem = QStringLiteral("KestrixTempFile_%1").arg(quint64(seconds2001()));
    // Calls within the same second share a stem, so the first gets ".wav", the next "-1.wav" and
    // so on up to "-999.wav".
    for (int n = 0; n < 1000; ++n) {
        const QString name = n == 0 ? stem + QStringLiteral(".wav") : stem + QStringLiteral("-%1.wav").arg(n);
        const QString path = folder.filePath(name);
        // O_EXCL makes the existence test and the creation one step, so another process cannot
        // claim the name in between. Mode 0600 keeps the file private to the user.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name is worth another try; a missing folder or denied access would fail for
        // each of the names.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

QByteArray KxQTUtils::wavFromMovie(const Movie &movie)
{
    const QString path = createTemporaryWaveFile();
    if (path.isEmpty())
        return {};
    // Declared before the QFile below and so destroyed after it: the file is closed before it is
    // removed.
    const TemporaryFileRemover remover(path);
    QByteArray pcm;
    int rate = 0;
    int channels = 0;
    // The RIFF size field has 32 bits and holds the sample bytes plus 36, so anything larger could
    // not be described by the header.
    if (!decodeSound(movie, &pcm, &rate, &channels) || pcm.size() > qsizetype(0xFFFFFFFFu - 36))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    const QByteArray header = waveHeader(rate, channels, quint32(pcm.size()));
    // Each write must take the full count, and the flush brings out errors such as a full disk
    // before the file is read back.
    if (file.write(header) != header.size() || file.write(pcm) != pcm.size() || !file.flush())
        return {};
    file.close();
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

std::optional<KxQTUtils::Movie> KxQTUtils::movieFromData(const QByteArray &data, const QString &filename)
{
    // Only null data is refused here; an empty but non-null array goes on to tracks() and has to
    // open there.
    if (data.isNull())
        return std::nullopt;
    Movie movie = Movie::withData(data, filename);
    // The opening is just a test. The returned Movie holds the bytes, and later queries open them
    // again.
    if (!tracks(movie))
        return std::nullopt;
    return movie;
}
