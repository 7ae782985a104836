#pragma once

#include <KxFileInfo.h>
#include <KxQTUtils.h>

#include <QWidget>

#include <optional>

class QAudioOutput;
class QBuffer;
class QMediaPlayer;
class QVideoWidget;

// The movie note's view: a black area with the player's video inside; it
// opens a movie from a file or from a note's data and takes a movie file
// dropped on it. Audio notes play through it while it is hidden.
class KxQTMovieView : public QWidget
{
    Q_OBJECT
public:
    explicit KxQTMovieView(QWidget *parent = nullptr);
    ~KxQTMovieView() override;

    QVideoWidget *movieView() const { return mVideo; }
    QMediaPlayer *player() const { return mPlayer; }
    const std::optional<KxQTUtils::Movie> &movie() const { return mMovie; }
    // None hides the inner view and leaves the black background.
    void setMovie(const std::optional<KxQTUtils::Movie> &movie);
    // Opens the file (an alias's target); tells about the file either way.
    void setMovieFromFile(const KxFileInfo &file);

    void setAcceptDrags(bool accepts);
    bool acceptsDrags() const { return mAcceptsDrags; }
    static bool canAcceptFile(const KxFileInfo &file);
    bool acceptFile(const KxFileInfo &file);

    void play();
    void pause();
    bool isPlaying() const;

signals:
    void movieViewHasNewFile(KxQTMovieView *view, const KxFileInfo &file);

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QVideoWidget *mVideo;
    QMediaPlayer *mPlayer;
    QAudioOutput *mAudio;
    QBuffer *mBuffer = nullptr;
    std::optional<KxQTUtils::Movie> mMovie;
    bool mAcceptsDrags = false;
};
