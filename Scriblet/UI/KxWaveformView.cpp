/*
 * Turns 16-bit PCM sound into one byte per sample, draws it as a waveform and lets the mouse move
 * and resize a selection over it. Sound comes in through trackFromMovie or trackFromPcm16, and
 * setAudioTrack then sets the duration, the default selection and the zoomed width. Selection
 * edits end in setSelection, which announces them and repaints; the point setters before it
 * convert view x to sample counts through the width and the duration. The mouse press picks a part
 * and applyPart sends later moves to its setter. A timer polls the player to move the marker,
 * while play and stop drive only that timer and the signals.
 */
#include "KxWaveformView.h"

#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace {

// Lies between the 3 and 30 second limits that the thumbs keep to, so a fresh selection can be
// dragged either way.
constexpr double kDefaultSelectionSeconds = 20.0;
constexpr int kWaveformInset = 5;
constexpr qreal kLabelFontSize = 10.0;
constexpr int kBackgroundImage = 0;
constexpr int kSelectionImage = 1;
constexpr int kLeftThumbImage = 2;
constexpr int kRightThumbImage = 3;
// Ticks per second, so the playback timer's interval is 50 ms or longer.
constexpr double kMaxTimerRate = 20.0;

// A format-1 sound resource header with one buffer command and a standard
// sound header, as the converted data starts.
QByteArray soundHeader(quint32 sampleCount, int sampleRate)
{
    // Filling with zeros first leaves the fields that are not written below, such as the loop
    // points, at zero.
    QByteArray header(KxWaveformView::kSoundHeaderSize, '\0');
    auto *p = reinterpret_cast<uchar *>(header.data());
    qToBigEndian<quint16>(1, p);           // format 1
    qToBigEndian<quint16>(1, p + 2);       // one data type
    qToBigEndian<quint16>(5, p + 4);       // sampled synthesiser
    qToBigEndian<quint32>(0x80, p + 6);    // mono
    qToBigEndian<quint16>(1, p + 10);      // one command
    qToBigEndian<quint16>(0x8051, p + 12); // buffer command, data offset
    // The format and command part takes bytes 0 to 19, so the sound header starts at 20 and the
    // offsets below are 20 more than its own.
    qToBigEndian<quint32>(20, p + 16);     // the sound header's offset
    qToBigEndian<quint32>(sampleCount, p + 24);
    // A 16.16 fixed-point rate with the whole hertz in the upper half: 22050 is 0x5622 and is
    // written as 0x56220000.
    qToBigEndian<quint32>(quint32(sampleRate) << 16, p + 28);
    // The last byte of the header; the samples follow from byte 42, which is kSoundHeaderSize.
    p[41] = 60; // base frequency
    return header;
}

// Walks the RIFF chunks up to the first "data" chunk and returns channels and rate. The format
// chunk must come before the data; otherwise the result is empty although the offset and size have
// been written, so callers test the result before using them.
std::optional<std::pair<int, int>> waveFormat(const QByteArray &wav, qsizetype *dataOffset, qsizetype *dataSize)
{
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return std::nullopt;
    std::optional<std::pair<int, int>> format;
    qsizetype offset = 12;
    while (offset + 8 <= wav.size()) {
        const QByteArray id = wav.mid(offset, 4);
        const quint32 size = qFromLittleEndian<quint32>(wav.constData() + offset + 4);
        const qsizetype body = offset + 8;
        // A format chunk that is too short or cut off is passed over like an unknown chunk,
        // whereas a readable one that is not 16-bit ends the search.
        if (id == "fmt " && size >= 16 && body + 16 <= wav.size()) {
            const int channels = qFromLittleEndian<quint16>(wav.constData() + body + 2);
            const int rate = int(qFromLittleEndian<quint32>(wav.constData() + body + 4));
            const int bits = qFromLittleEndian<quint16>(wav.constData() + body + 14);
            if (bits != 16 || channels <= 0 || rate <= 0)
                return std::nullopt;
            format = std::make_pair(channels, rate);
        } else if (id == "data") {
            *dataOffset = body;
            *dataSize = std::min<qsizetype>(size, wav.size() - body);
            return format;
        }
        // Chunks are padded to an even length: a body at 20 with size 5 puts the next chunk at 20
        // + 5 + 1 = 26.
        offset = body + size + (size & 1);
    }
    return std::nullopt;
}

} // namespace

KxWaveformView::KxWaveformView(QWidget *parent) : QWidget(parent)
{
    connect(&mTimer, &QTimer::timeout, this, &KxWaveformView::timerTask);
    setMinimumHeight(40);
}

KxWaveformView::~KxWaveformView() = default;

// Empty when waveFormat finds no 16-bit sound in the converted WAV bytes.
std::optional<KxWaveformView::Track> KxWaveformView::trackFromMovie(const KxQTUtils::Movie &movie)
{
    const QByteArray wav = KxQTUtils::wavFromMovie(movie);
    qsizetype offset = 0;
    qsizetype size = 0;
    const auto format = waveFormat(wav, &offset, &size);
    if (!format)
        return std::nullopt;
    return trackFromPcm16(wav.mid(offset, size), format->first, format->second);
}

// Averages the channels of each frame and keeps the top 8 bits, moved to unsigned. Stereo values
// 1000 and 3000 average 2000, shift down to 7 and become 135; silence becomes 128, and the
// extremes -32768 and 32767 become 0 and 255. An incomplete last frame is dropped, and a channel
// count of zero or less gives a header without samples.
KxWaveformView::Track KxWaveformView::trackFromPcm16(const QByteArray &pcm, int channels, int sampleRate)
{
    const qsizetype frameBytes = qsizetype(channels) * 2;
    const qsizetype frames = channels > 0 ? pcm.size() / frameBytes : 0;
    QByteArray samples(frames, '\0');
    for (qsizetype frame = 0; frame < frames; ++frame) {
        int sum = 0;
        for (int channel = 0; channel < channels; ++channel)
            sum += qFromLittleEndian<qint16>(pcm.constData() + frame * frameBytes + channel * 2);
        samples[frame] = char(quint8((sum / channels >> 8) + 128));
    }
    return {soundHeader(quint32(frames), sampleRate) + samples, sampleRate};
}

void KxWaveformView::setAudioTrack(const std::optional<Track> &track)
{
    // Setting an equal track again keeps the user's selection. mInited lets the first call through
    // even when it passes no track, which equals the initial state.
    if (mInited && track == mTrack)
        return;
    mInited = true;
    mTimer.stop();
    mTrack = track;
    // Without samples the duration stays indefinite, which makes hasTimes false and so hides any
    // earlier selection.
    mAudioDuration = {};
    const qint64 samples = track ? track->soundData.size() - kSoundHeaderSize : 0;
    if (track && samples > 0 && track->sampleRate > 0) {
        // The duration must be set before resizeWaveform, which computes the width from it.
        mAudioDuration = {samples, track->sampleRate, false};
        resizeWaveform();
        // At 8000 samples per second the default is 160000 samples; a 5 second sound has only
        // 40000, so all of it is selected.
        const qint64 defaultLength = qint64(kDefaultSelectionSeconds * track->sampleRate);
        setSelection({{0, track->sampleRate, false}, {std::min(defaultLength, samples), track->sampleRate, false}});
    }
    // The cached path is keyed by the frame alone, so new samples in an unchanged frame need it
    // dropped by hand.
    mHasPath = false;
    mWaveformPath = QPainterPath();
    update();
}

// Guards the conversions between x and time: it rules out dividing by a zero duration or a zero
// width.
bool KxWaveformView::hasTimes() const
{
    return !mAudioDuration.indefinite && mAudioDuration.value > 0 && !mSelection.duration.indefinite && width() > 0;
}

// Takes the range as given, without clamping; the point setters apply the length limits first. The
// start and duration are expected in the sound's own scale, since the drawing divides them by the
// sound's sample count. An indefinite duration, as clearSelection passes, emits no signal.
void KxWaveformView::setSelection(const TimeRange &selection)
{
    mSelection = selection;
    if (!selection.duration.indefinite && selection.start.scale > 0)
        emit selectionChanged(double(selection.start.value) / selection.start.scale,
                              double(selection.duration.value) / selection.duration.scale);
    update();
}

void KxWaveformView::clearSelection()
{
    setSelection({});
}

// In a view 400 wide, sample 120000 of 480000 lies at x = 100. The result is -1 when hasTimes is
// false.
double KxWaveformView::selectionStartPoint() const
{
    if (!hasTimes())
        return -1;
    return width() * double(mSelection.start.value) / durationValue();
}

double KxWaveformView::selectionEndPoint() const
{
    if (!hasTimes())
        return -1;
    return width() * double(mSelection.start.value + mSelection.duration.value) / durationValue();
}

double KxWaveformView::selectionMidpoint() const
{
    if (!hasTimes())
        return -1;
    return (selectionStartPoint() + selectionEndPoint()) / 2;
}

// Moves the start while the end stays, keeping the length between the two limits. In a view 600
// wide showing 60 seconds, with the end at 400, the start may lie from 400 - 300 = 100 to 400 - 30
// = 370, so an x of 390 gives 370.
void KxWaveformView::setSelectionStartPoint(double x)
{
    if (!hasTimes())
        return;
    const double bw = width();
    const double d = durationValue();
    const double q = mSelection.start.scale;
    const double end = selectionEndPoint();
    const double lower = std::max(0.0, end - bw * std::min(d, mMaxSelectionSeconds * q) / d);
    const double upper = end - bw * (mMinSelectionSeconds * q) / d;
    const double start = x < lower ? lower : std::min(upper, x);
    TimeRange range = mSelection;
    range.start.value = qint64(std::floor(start / bw * d));
    range.duration.value = qint64(std::floor((end - start) / bw * d));
    setSelection(range);
}

// Moves the end by changing only the duration. With 600 pixels for 60 seconds and the start at
// 200, the end may lie from 230 to 500, so an x of 550 gives 500, which is 30 seconds; the view's
// right edge is a limit too.
void KxWaveformView::setSelectionEndPoint(double x)
{
    if (!hasTimes())
        return;
    const double bw = width();
    const double d = durationValue();
    const double q = mSelection.start.scale;
    const double start = selectionStartPoint();
    const double lower = start + bw * (mMinSelectionSeconds * q) / d;
    const double upper = std::min(bw, start + bw * (mMaxSelectionSeconds * q) / d);
    const double end = x < lower ? lower : std::min(upper, x);
    TimeRange range = mSelection;
    range.duration.value = qint64(std::floor((end - start) / bw * d));
    setSelection(range);
}

// Slides the selection without touching its duration. The middle stays half a length from either
// edge: a selection 100 wide in a view of 600 has its middle held between 50 and 550.
void KxWaveformView::setSelectionMidpoint(double x)
{
    if (!hasTimes())
        return;
    const double bw = width();
    const double half = (selectionEndPoint() - selectionStartPoint()) / 2;
    const double middle = std::max(half, std::min(x, bw - half));
    TimeRange range = mSelection;
    range.start.value = qint64(std::floor((middle - half) / bw * durationValue()));
    setSelection(range);
}

// A stored value of 0 means the sound is fitted to the view, so the scale follows from the width:
// 600 pixels for 60 seconds is 10.
double KxWaveformView::pixelsPerSecond() const
{
    if (mPixelsPerSecond != 0)
        return mPixelsPerSecond;
    if (mAudioDuration.indefinite || mAudioDuration.value <= 0)
        return 0;
    return width() / (double(mAudioDuration.value) / mAudioDuration.scale);
}

// The value is stored before the signal goes out, so slots read the new scale. Going back to 0
// keeps the present width and only repaints.
void KxWaveformView::set_pixelsPerSecond(double value)
{
    if (value == mPixelsPerSecond)
        return;
    mPixelsPerSecond = value;
    emit pixelsPerSecondChanged(value);
    if (value != 0)
        resizeWaveform();
    else
        update();
}

// Sets the view's width from the zoom: 50 pixels per second for 480000 samples at 8000 is 3000
// pixels. A running timer is restarted because its interval depends on the scale.
void KxWaveformView::resizeWaveform()
{
    if (mPixelsPerSecond == 0 || mAudioDuration.indefinite)
        return;
    resize(int(mPixelsPerSecond * double(mAudioDuration.value) / mAudioDuration.scale), height());
    update();
    if (mTimer.isActive())
        installPlaybackTimer();
}

// Ticks about once per pixel of marker movement: 10 pixels per second gives 100 ms, while 50 is
// capped at 20 and gives 50 ms.
void KxWaveformView::installPlaybackTimer()
{
    mTimer.stop();
    const double rate = std::min(kMaxTimerRate, pixelsPerSecond());
    mTimer.start(rate > 0 ? int(1000.0 / rate) : int(1000.0 / kMaxTimerRate));
}

// Starts the marker's timer only; starting the player is left to the caller.
void KxWaveformView::play()
{
    installPlaybackTimer();
    emit waveformViewAudioStartedPlaying(this);
}

void KxWaveformView::stop()
{
    mTimer.stop();
    update();
    emit waveformViewAudioStoppedPlaying(this);
}

// Converts the player's milliseconds to samples and then to x: 1500 ms at 8000 is sample 12000, or
// x = 15 in a view 600 wide holding 480000. A paused player gives kNoPosition as well, so its
// marker disappears.
double KxWaveformView::currentTimePointInView() const
{
    if (!mPlayer || mPlayer->playbackState() != QMediaPlayer::PlayingState || mAudioDuration.indefinite
        || mAudioDuration.value <= 0)
        return kNoPosition;
    const double current = double(mPlayer->position()) / 1000.0 * mAudioDuration.scale;
    return width() * current / durationValue();
}

void KxWaveformView::timerTask()
{
    const bool playing = mPlayer && mPlayer->playbackState() == QMediaPlayer::PlayingState;
    if (playing) {
        mWasPlaying = true;
        const QRectF selected = selectionRect();
        if (selected.width() > 0)
            update(selected.adjusted(-5, 0, 5, 0).toAlignedRect());
        else
            update();
    } else if (mWasPlaying) {
        // Cleared before the signal, so the end of playback is reported once and not at each later
        // tick.
        mWasPlaying = false;
        update();
        emit waveformViewAudioStoppedPlaying(this);
    }
}

// Rounds down to whole pixels: a start of 100.7 and an end of 250.2 give x 100 and width 150.
// Callers test the width, which is 0 when there is nothing to show.
QRectF KxWaveformView::selectionRect() const
{
    if (!hasTimes())
        return QRectF(-1, 0, 0, 0);
    const double location = std::clamp(std::trunc(selectionStartPoint()), 0.0, 4294967295.0);
    const double length = std::clamp(std::trunc(selectionEndPoint() - location), 0.0, 4294967295.0);
    return QRectF(location, 0, length, height());
}

QPainterPath KxWaveformView::waveformPathWithFrame(const QRectF &frame)
{
    if (frame != mLastBoundsForPath) {
        mHasPath = false;
        mLastBoundsForPath = frame;
    }
    if (mHasPath)
        return mWaveformPath;
    mWaveformPath = QPainterPath();
    // Set before the early returns, so an empty path is cached too.
    mHasPath = true;
    if (!mTrack)
        return mWaveformPath;
    const QByteArray &data = mTrack->soundData;
    const qint64 samples = data.size() - kSoundHeaderSize;
    // A sound without samples gets no waveform, not even the centre line.
    if (samples <= 0 || frame.width() <= 0)
        return mWaveformPath;
    const qreal centre = frame.y() + frame.height() / 2;
    mWaveformPath.moveTo(frame.x(), centre);
    mWaveformPath.lineTo(frame.x() + frame.width(), centre);
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData()) + kSoundHeaderSize;
    for (qint64 k = 0; frame.x() + k < frame.x() + frame.width(); ++k) {
        // Takes a single sample per column, not a peak: column 300 of 600 reads sample 240000 of
        // 480000. The min below holds the index inside the data.
        const qint64 index = qint64(std::floor(double(k) * double(samples) / frame.width()));
        // Scales so that the full byte range fills the frame: in a frame 80 high, byte 192 gives
        // 64 * 80 / 256 = 20 pixels to each side of the centre. Bytes below 128 give a negative
        // amplitude, which draws the same mirrored line.
        const qreal amplitude = (frame.height() / 256.0) * (int(bytes[std::min(index, samples - 1)]) - 128);
        mWaveformPath.moveTo(frame.x() + k, centre + amplitude);
        mWaveformPath.lineTo(frame.x() + k, centre - amplitude);
    }
    return mWaveformPath;
}

// Paints from back to front: background, selection, thumbs and label, then the waveform and the
// marker, so the last two stay visible over the selection.
void KxWaveformView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF frame = rect();
    if (const QImage &background = image(kBackgroundImage); !background.isNull()) {
        // Source mode replaces the pixels, alpha included; the mode is set back at once so that
        // later drawing blends.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(frame, background, QRectF(background.rect()));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        painter.fillRect(frame, QColor(Qt::lightGray));
    }
    const QRectF selected = selectionRect();
    if (selected.width() > 0) {
        if (const QImage &selection = image(kSelectionImage); !selection.isNull()) {
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(selected, selection, QRectF(selection.rect()));
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        } else {
            painter.fillRect(selected, Qt::yellow);
        }
        painter.setPen(QPen(Qt::black, 0.5));
        painter.drawRect(selected);
        // The thumbs at their own size: the left at the selection's origin,
        // the right against its right edge.
        if (const QImage &left = image(kLeftThumbImage); !left.isNull())
            painter.drawImage(selected.topLeft(), left);
        if (const QImage &right = image(kRightThumbImage); !right.isNull())
            painter.drawImage(QPointF(selected.right() - right.width(), selected.top()), right);
        if (!mSelection.duration.indefinite && mSelection.duration.scale > 0) {
            QFont font = painter.font();
            font.setPointSizeF(kLabelFontSize);
            painter.setFont(font);
            painter.setPen(Qt::darkGray);
            const QString label = QString::asprintf(
                "%.1f seconds", double(mSelection.duration.value) / mSelection.duration.scale);
            const QFontMetricsF metrics(font);
            // Centres the label: a text 60 wide in a selection of 200 gets a margin of 70. A label
            // wider than the selection starts at its left edge.
            const qreal margin = std::max<qreal>(0, (selected.width() - metrics.horizontalAdvance(label)) / 2);
            painter.drawText(QRectF(selected.x() + margin, selected.y() + 4, selected.width() - 2 * margin,
                                    metrics.height()),
                             label);
        }
    }
    painter.setPen(QPen(Qt::black, 0.5));
    painter.drawPath(waveformPathWithFrame(frame.adjusted(0, kWaveformInset, 0, -kWaveformInset)));
    const double marker = currentTimePointInView();
    if (marker != kNoPosition) {
        painter.setPen(QPen(Qt::red, 1.0));
        painter.drawLine(QPointF(marker, frame.top()), QPointF(marker, frame.bottom()));
    }
}

void KxWaveformView::setImageFolder(const QString &folder)
{
    mImageFolder = folder;
    // Null images make image() load from the new folder when they are next drawn.
    for (QImage &image : mImages)
        image = QImage();
    update();
}

const QImage &KxWaveformView::image(int which)
{
    static constexpr const char *kNames[] = {"background", "selection", "left_thumb", "right_thumb"};
    QImage &image = mImages[which];
    // A missing image is looked for again at the next draw.
    if (image.isNull() && !mImageFolder.isEmpty())
        image.load(mImageFolder + QLatin1Char('/') + QLatin1String(kNames[which]) + QStringLiteral(".png"), "PNG");
    return image;
}

// Parts are 0 for the left thumb, 1 for the right, 2 for the selection's body and 3 for the rest
// of the view; -1 ignores the pointer.
void KxWaveformView::applyPart(double x)
{
    switch (mTrackingPart) {
    case 0: setSelectionStartPoint(x); break;
    case 1: setSelectionEndPoint(x); break;
    // Keeps the grabbed spot under the pointer: pressed at 220 with the middle at 200, a move to
    // 250 asks for 230. Part 3 centres the selection on the pointer instead.
    case 2: setSelectionMidpoint(mTrackingM0 + (x - mTrackingX0)); break;
    case 3: setSelectionMidpoint(x); break;
    default: break;
    }
}

void KxWaveformView::mousePressEvent(QMouseEvent *event)
{
    const QPointF point = event->position();
    const QRectF selected = selectionRect();
    const QRectF minThumb(selected.x(), selected.y(), kThumbSize, kThumbSize);
    const QRectF maxThumb(selected.x() + selected.width() - kThumbSize, selected.y(), kThumbSize, kThumbSize);
    // The thumbs lie inside the selection, so they are tested before its body; where they overlap
    // in a narrow selection, the left one wins.
    if (minThumb.contains(point))
        mTrackingPart = 0;
    else if (maxThumb.contains(point))
        mTrackingPart = 1;
    else if (selected.contains(point))
        mTrackingPart = 2;
    else if (rect().contains(point.toPoint()))
        mTrackingPart = 3;
    else
        mTrackingPart = -1;
    // Both reference values must be taken before applyPart, which reads them for part 2 and may
    // move the selection.
    mTrackingX0 = point.x();
    mTrackingM0 = selectionMidpoint();
    applyPart(point.x());
}

void KxWaveformView::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        applyPart(event->position().x());
}

void KxWaveformView::mouseReleaseEvent(QMouseEvent *)
{
    mTrackingPart = -1;
}
