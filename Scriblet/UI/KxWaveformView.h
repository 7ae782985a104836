#pragma once

#include <KxQTUtils.h>

#include <QByteArray>
#include <QImage>
#include <QPainterPath>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

class QMediaPlayer;

// An audio note's waveform: one amplitude line per pixel column of 8-bit
// mono samples, a selection of 3 to 30 seconds with a thumb at each end and
// its length written inside, and a red marker while the player plays.
// Times are sample counts at the sound's rate.
class KxWaveformView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSoundHeaderSize = 42;
    static constexpr int kThumbSize = 16;
    static constexpr double kNoPosition = 2147483647.0;

    // A time: a value in units of `scale` per second; indefinite has no value.
    struct Time {
        qint64 value = 0;
        qint32 scale = 1;
        bool indefinite = true;
    };
    struct TimeRange {
        Time start;
        Time duration;
    };
    // Converted sound data: the 42-byte sound header, then one unsigned
    // byte per sample (128 silence) at `sampleRate`.
    struct Track {
        QByteArray soundData;
        int sampleRate = 0;
        friend bool operator==(const Track &, const Track &) = default;
    };

    explicit KxWaveformView(QWidget *parent = nullptr);
    ~KxWaveformView() override;

    // The movie's sound as a track; none when it has no sound.
    static std::optional<Track> trackFromMovie(const KxQTUtils::Movie &movie);
    // Sound data from 16-bit little-endian PCM frames of `channels` channels.
    static Track trackFromPcm16(const QByteArray &pcm, int channels, int sampleRate);

    void setPlayer(QMediaPlayer *player) { mPlayer = player; }
    // The folder of the "background", "selection", "left_thumb" and
    // "right_thumb" PNGs; without them the view draws plain grey and yellow.
    void setImageFolder(const QString &folder);
    void setAudioTrack(const std::optional<Track> &track);
    const std::optional<Track> &audioTrack() const { return mTrack; }
    Time audioDuration() const { return mAudioDuration; }

    TimeRange selection() const { return mSelection; }
    void setSelection(const TimeRange &selection);
    void clearSelection();
    double selectionStartPoint() const;
    double selectionEndPoint() const;
    double selectionMidpoint() const;
    void setSelectionStartPoint(double x);
    void setSelectionEndPoint(double x);
    void setSelectionMidpoint(double x);

    double pixelsPerSecond() const;
    double storedPixelsPerSecond() const { return mPixelsPerSecond; }
    void set_pixelsPerSecond(double value);
    void resizeWaveform();
    void setInModal(bool inModal) { mInModal = inModal; }

    void play();
    void stop();
    bool isTimerRunning() const { return mTimer.isActive(); }
    double currentTimePointInView() const;

    // The path of the waveform for a frame; empty without samples.
    QPainterPath waveformPathWithFrame(const QRectF &frame);
    // The selection's rectangle in the view; null width without one.
    QRectF selectionRect() const;

signals:
    void selectionChanged(double startSeconds, double durationSeconds);
    void pixelsPerSecondChanged(double value);
    void waveformViewAudioStartedPlaying(KxWaveformView *view);
    void waveformViewAudioStoppedPlaying(KxWaveformView *view);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool hasTimes() const;
    double durationValue() const { return double(mAudioDuration.value); }
    void installPlaybackTimer();
    void timerTask();
    void applyPart(double x);
    // The named image of the folder, loaded at the first draw that finds it.
    const QImage &image(int which);

    QPointer<QMediaPlayer> mPlayer;
    std::optional<Track> mTrack;
    bool mInited = false;
    bool mInModal = false;
    Time mAudioDuration;
    TimeRange mSelection;
    double mMinSelectionSeconds = 3.0;
    double mMaxSelectionSeconds = 30.0;
    double mPixelsPerSecond = 0;
    bool mWasPlaying = false;
    QTimer mTimer;
    QPainterPath mWaveformPath;
    QRectF mLastBoundsForPath;
    bool mHasPath = false;
    QString mImageFolder;
    QImage mImages[4];
    int mTrackingPart = -1;
    double mTrackingX0 = 0;
    double mTrackingM0 = 0;
};
