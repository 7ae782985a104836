/*
 * Plays a movie from a file or from memory inside a black widget. Dropped files and
 * setMovieFromFile() lead to setMovie(), which swaps the player's source and shows or hides the
 * video. An in-memory movie is read through mBuffer, which must live until the player has let go
 * of it. The drag test and the opening step both follow an alias and ask KxQTUtils for tracks.
 */
#include "KxQTMovieView.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMediaPlayer>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace {

std::optional<KxFileInfo> firstDroppedFile(const QMimeData *data)
{
    // Only the first link counts: if it is not a local file, later ones are not looked at.
    if (!data || !data->hasUrls() || data->urls().isEmpty() || !data->urls().first().isLocalFile())
        return std::nullopt;
    return KxFileInfo(data->urls().first().toLocalFile());
}

KxFileInfo resolved(const KxFileInfo &file)
{
    // An alias without a target falls through and is returned as it is.
    if (file.isAlias())
        if (auto target = file.aliasTarget())
            return *target;
    return file;
}

} // namespace

// The video, player and audio output are children of this widget, which deletes them with itself.
KxQTMovieView::KxQTMovieView(QWidget *parent)
    : QWidget(parent), mVideo(new QVideoWidget(this)), mPlayer(new QMediaPlayer(this)), mAudio(new QAudioOutput(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mVideo);
    mPlayer->setVideoOutput(mVideo);
    mPlayer->setAudioOutput(mAudio);
    mVideo->hide();
    // This promises Qt that paintEvent() fills its whole area, so Qt does not erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

KxQTMovieView::~KxQTMovieView() = default;

void KxQTMovieView::setMovie(const std::optional<KxQTUtils::Movie> &movie)
{
    mPlayer->stop();
    // The source is cleared before the buffer is deleted, because the player does not own the
    // device and may still be reading it.
    mPlayer->setSource({});
    delete mBuffer;
    mBuffer = nullptr;
    mMovie = movie;
    if (movie) {
        if (movie->isInMemory()) {
            mBuffer = new QBuffer(this);
            mBuffer->setData(movie->data());
            mBuffer->open(QIODevice::ReadOnly);
            // The buffer is already filled and open here; the name goes along as a hint to the
            // format.
            mPlayer->setSourceDevice(mBuffer, QUrl(movie->filename()));
        } else {
            mPlayer->setSource(QUrl::fromLocalFile(movie->path()));
        }
    }
    mVideo->setVisible(movie.has_value());
    update();
}

void KxQTMovieView::setMovieFromFile(const KxFileInfo &file)
{
    const KxFileInfo target = resolved(file);
    const auto movie = KxQTUtils::Movie::withPath(target.path());
    // A file that cannot be used leaves the current movie in place.
    if (!target.path().isEmpty() && KxQTUtils::tracks(movie))
        setMovie(movie);
    // Listeners get the file as it was given, not the alias's target.
    emit movieViewHasNewFile(this, file);
}

void KxQTMovieView::setAcceptDrags(bool accepts)
{
    mAcceptsDrags = accepts;
    if (accepts)
        setAcceptDrops(true);
}

bool KxQTMovieView::canAcceptFile(const KxFileInfo &file)
{
    const KxFileInfo target = resolved(file);
    if (target.path().isEmpty())
        return false;
    return KxQTUtils::tracks(KxQTUtils::Movie::withPath(target.path())).has_value();
}

bool KxQTMovieView::acceptFile(const KxFileInfo &file)
{
    setMovieFromFile(file);
    return true;
}

void KxQTMovieView::play()
{
    mPlayer->play();
}

void KxQTMovieView::pause()
{
    mPlayer->pause();
}

bool KxQTMovieView::isPlaying() const
{
    // Paused and stopped both give false.
    return mPlayer->playbackState() == QMediaPlayer::PlayingState;
}

void KxQTMovieView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
}

void KxQTMovieView::dragEnterEvent(QDragEnterEvent *event)
{
    const auto file = firstDroppedFile(event->mimeData());
    if (file && canAcceptFile(*file) && (event->possibleActions() & (Qt::CopyAction | Qt::LinkAction))) {
        // A source offering just a link is accepted too, but the action is set to copy.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void KxQTMovieView::dropEvent(QDropEvent *event)
{
    if (!event->mimeData() || !event->mimeData()->hasUrls()) {
        event->accept();
        return;
    }
    const auto file = firstDroppedFile(event->mimeData());
    if (!file || !file->exists()) {
        event->ignore();
        return;
    }
    acceptFile(*file);
    // Reporting a copy tells the source to keep its file, even if a move was proposed.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}
