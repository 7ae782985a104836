// The note content pane: which view shows the selected note, loading the
// views, the text timer that saves typed text, and audio playback.
#include "nightwick_AppDelegate.h"
#include "nightwick_AppDelegate_Ui.h"

#include "KxImageView.h"
#include "KxQTMovieView.h"
#include "KxTextView.h"
#include "KxThreads.h"
#include "KxWaveformView.h"
#include "Memo.h"
#include "MemosController.h"

#include <KxNSTextViewExtensions.h>
#include <Rtfd.h>
#include <Timing.h>

#include <QApplication>
#include <QVideoWidget>
#include <QMediaPlayer>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Keeps the "setting data" flag up while the program itself loads a view.
class SettingData
{
public:
    explicit SettingData(bool &flag) : mFlag(flag) { mFlag = true; }
    // Lowers the flag instead of restoring its earlier value, so a nested guard would end the
    // outer one's protection too soon. The set...InView methods avoid this by returning when the
    // flag is already up.
    ~SettingData() { mFlag = false; }

private:
    // A reference to the caller's flag, which must outlive the guard.
    bool &mFlag;
};

} // namespace

// Puts every content view into one layout; showMemoContentView later picks between them by
// visibility alone. mUi and its holder must exist before this runs.
void nightwick_AppDelegate::buildContentPane()
{
    Ui &ui = *mUi;
    ui.memoContentView = new QWidget(ui.holder);
    ui.memoContentView->setObjectName(QStringLiteral("memoContentView"));
    auto *layout = new QVBoxLayout(ui.memoContentView);
    layout->setContentsMargins(0, 0, 0, 0);

    ui.textView = new KxTextView(ui.memoContentView);
    ui.textView->setObjectName(QStringLiteral("textView"));
    // textChanged also fires when the program loads text. Without the flag test, merely selecting
    // a note would mark it as edited.
    connect(ui.textView, &QTextEdit::textChanged, this, [this] {
        if (!mUi->settingDataFlag)
            textDidChange();
    });
    // focusChanged reports focus moves across the whole application, so the widget losing focus is
    // compared with the text view to detect the end of editing there.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *) {
        if (mUi && old == mUi->textView)
            textDidEndEditing();
    });
    layout->addWidget(ui.textView, 1);

    ui.imageView = new KxImageView(ui.memoContentView);
    ui.imageView->setBorderStyle(1);
    connect(ui.imageView, &KxImageView::imageHasNewData, this, [this] { imageHasNewData(); });
    layout->addWidget(ui.imageView, 1);

    ui.movieContainer = new KxQTMovieView(ui.memoContentView);
    ui.movieContainer->setAcceptDrags(true);
    connect(ui.movieContainer, &KxQTMovieView::movieViewHasNewFile, this,
            [this](KxQTMovieView *, const KxFileInfo &file) { movieViewHasNewFile(file); });
    layout->addWidget(ui.movieContainer, 1);

    ui.audioSubview = new QWidget(ui.memoContentView);
    auto *audioLayout = new QVBoxLayout(ui.audioSubview);
    ui.waveformView = new KxWaveformView(ui.audioSubview);
    // The waveform shares the movie container's player, so audio notes play through the container
    // even while it is hidden. The container therefore has to be built first.
    ui.waveformView->setPlayer(ui.movieContainer->player());
    ui.waveformView->setImageFolder(mEnvironment.resourcesPath);
    // The selection start arrives in seconds and is kept in milliseconds, so 1.5 becomes 1500.
    // startAudio reads this property to decide where playback begins.
    connect(ui.waveformView, &KxWaveformView::selectionChanged, this, [this](double start, double) {
        mUi->movieContainer->setProperty("selectionStartMs", qint64(start * 1000));
    });
    connect(ui.waveformView, &KxWaveformView::waveformViewAudioStartedPlaying, this, [this] {
        mUi->audioPlayButton->setIcon(mUi->audioPlayButton->style()->standardIcon(QStyle::SP_MediaStop));
    });
    connect(ui.waveformView, &KxWaveformView::waveformViewAudioStoppedPlaying, this, [this] {
        mUi->audioPlayButton->setIcon(mUi->audioPlayButton->style()->standardIcon(QStyle::SP_MediaPlay));
    });
    audioLayout->addWidget(ui.waveformView, 1);
    ui.audioPlayButton = new QPushButton(ui.audioSubview);
    ui.audioPlayButton->setIcon(ui.audioPlayButton->style()->standardIcon(QStyle::SP_MediaPlay));
    connect(ui.audioPlayButton, &QPushButton::clicked, this, &nightwick_AppDelegate::toggleAudioPlayback);
    audioLayout->addWidget(ui.audioPlayButton, 0, Qt::AlignHCenter);
    layout->addWidget(ui.audioSubview, 1);

    ui.noMemoView = new QLabel(ui.memoContentView);
    ui.noMemoView->setAlignment(Qt::AlignCenter);
    ui.noMemoView->setPixmap(ui.memoContentView->style()->standardIcon(QStyle::SP_FileIcon).pixmap(64, 64));
    layout->addWidget(ui.noMemoView, 1);
    ui.multipleItemsSelectedView = new QLabel(ui.memoContentView);
    ui.multipleItemsSelectedView->setObjectName(QStringLiteral("multipleItemsSelectedView"));
    ui.multipleItemsSelectedView->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(ui.multipleItemsSelectedView, 1);

    // With null no view matches, so the pane starts with everything hidden.
    showMemoContentView(nullptr);
}

Memo *nightwick_AppDelegate::curMemo() const
{
    return mUi ? mUi->curMemo : nullptr;
}

void nightwick_AppDelegate::setCurMemo(Memo *memo)
{
    if (mUi)
        mUi->curMemo = memo;
}

bool nightwick_AppDelegate::isContentDirty() const
{
    return mUi && mUi->contentDirty;
}

QWidget *nightwick_AppDelegate::viewToPrint() const
{
    return mUi ? mUi->viewToPrint.data() : nullptr;
}

KxTextView *nightwick_AppDelegate::textView() const { return mUi ? mUi->textView : nullptr; }
KxImageView *nightwick_AppDelegate::imageView() const { return mUi ? mUi->imageView : nullptr; }
KxQTMovieView *nightwick_AppDelegate::movieContainer() const { return mUi ? mUi->movieContainer : nullptr; }
KxWaveformView *nightwick_AppDelegate::waveformView() const { return mUi ? mUi->waveformView : nullptr; }
QLabel *nightwick_AppDelegate::multipleItemsSelectedView() const
{
    return mUi ? mUi->multipleItemsSelectedView : nullptr;
}

// Writes pending typing into the current note. It must run while curMemo and the text view still
// belong to the same note, otherwise one note's text would end up in another.
void nightwick_AppDelegate::checkContentDirty()
{
    if (!mUi || !mUi->contentDirty)
        return;
    // Lowered before the note is examined, so the flag is also dropped when the current note is
    // gone, invalid or not a text note.
    mUi->contentDirty = false;
    if (Memo *memo = mUi->curMemo; memo && memo->isValid()
        && (memo->memoKind() == Memo::TextKind || memo->memoKind() == Memo::RichTextKind))
        updateCurMemoFromText();
}

// Copies the text view into the current note but leaves contentDirty as it is; callers handle the
// flag.
void nightwick_AppDelegate::updateCurMemoFromText()
{
    Memo *memo = mUi ? mUi->curMemo : nullptr;
    if (!memo || !memo->isValid())
        return;
    // Only a real edit changes the note: an unchanged text would stamp a
    // new modification date and leave a step for Undo that does nothing.
    if (memo->memoKind() == Memo::TextKind) {
        const QString text = mUi->textView->toPlainText();
        if (text != memo->string())
            memo->setString(text);
    } else if (memo->memoKind() == Memo::RichTextKind) {
        // Rich text is compared in its encoded form, so a change of formatting alone also counts
        // as an edit.
        const QByteArray rich = Kx::Rtfd::dataFromDocument(*mUi->textView->document());
        if (rich != memo->data())
            memo->setRich(rich);
    }
}

// Switches the pane to the current selection. The order matters: save the old text, stop sound,
// detach the old note, load the new content, show its view, and only then make the new note
// current.
void nightwick_AppDelegate::updateMemoContentView()
{
    if (!mUi)
        return;
    checkContentDirty();
    // A sound that plays stops whatever is shown next.
    if (mUi->movieContainer->isPlaying())
        stopAudio();
    // There is no current note while the views are loaded, so a change signal arriving in that
    // time finds no note to write to.
    setCurMemo(nullptr);
    mUi->viewToPrint = nullptr;
    const QList<Memo *> selected = controllerSelectedMemos();
    QWidget *view = nullptr;
    Memo *chosen = nullptr;
    if (selected.size() == 1) {
        chosen = selected.first();
        switch (chosen->memoKind()) {
        case Memo::TextKind:
            view = mUi->textView;
            setTextInView(chosen->string());
            mUi->viewToPrint = mUi->textView;
            break;
        case Memo::RichTextKind:
            view = mUi->textView;
            setRichInView(chosen->data());
            mUi->viewToPrint = mUi->textView;
            break;
        case Memo::ImageKind:
            view = mUi->imageView;
            setImageInView(chosen->image());
            mUi->viewToPrint = mUi->imageView;
            break;
        // stopAudio runs here even when nothing is playing, which also resets the waveform and the
        // button icon. A note without a movie gives the waveform an empty track.
        case Memo::AudioKind: {
            stopAudio();
            const auto movie = chosen->movie();
            setMovieInView(movie);
            mUi->waveformView->setAudioTrack(movie ? KxWaveformView::trackFromMovie(*movie) : std::nullopt);
            mUi->waveformView->clearSelection();
            mUi->waveformView->setInModal(false);
            view = mUi->audioSubview;
            mUi->viewToPrint = mUi->audioSubview;
            break;
        }
        case Memo::MovieKind:
            view = mUi->movieContainer;
            setMovieInView(chosen->movie());
            mUi->viewToPrint = static_cast<QWidget *>(mUi->movieContainer->movieView());
            break;
        // An unknown kind leaves both view and chosen null, so the pane is shown empty and no note
        // becomes current.
        default:
            chosen = nullptr;
            break;
        }
    } else {
        // No selection and a selection of several notes share this label; only its text differs.
        view = mUi->multipleItemsSelectedView;
        mUi->multipleItemsSelectedView->setText(selected.isEmpty() ? localized("Nothing Selected")
                                                                   : localized("Multiple Items Selected"));
    }
    showMemoContentView(view);
    if (chosen)
        setCurMemo(chosen);
}

void nightwick_AppDelegate::showMemoContentView(QWidget *view)
{
    if (!mUi)
        return;
    // Widgets may only be touched on the main thread, so a call from another thread is queued
    // there. The QPointer turns null if the widget is destroyed before the queued call runs, and
    // that call then hides everything.
    if (!KxThreads::isMainThread()) {
        QPointer<QWidget> target(view);
        QMetaObject::invokeMethod(this, [this, target] { showMemoContentView(target); }, Qt::QueuedConnection);
        return;
    }
    Ui &ui = *mUi;
    ui.textView->setVisible(view == ui.textView);
    if (view == ui.textView) {
        if (underlineLinksInText())
            KxNSTextViewExtensions::setupHyperlinks(ui.textView);
        createTextViewTimer();
    } else {
        // The timer serves text editing only, so it goes away with the text view. Hidden views are
        // also emptied, so they do not keep the previous note's content.
        removeTextViewTimer();
        setTextInView(QString(QLatin1String("")));
    }
    ui.imageView->setVisible(view == ui.imageView);
    if (view != ui.imageView)
        setImageInView({});
    ui.movieContainer->setVisible(view == ui.movieContainer);
    ui.audioSubview->setVisible(view == ui.audioSubview);
    // The movie has to stay loaded for the audio view as well, because audio plays through the
    // movie container's player.
    if (view != ui.movieContainer && view != ui.audioSubview)
        setMovieInView(std::nullopt);
    ui.multipleItemsSelectedView->setVisible(view == ui.multipleItemsSelectedView);
    // Tied to the same condition as the label above, so the icon and the message appear together.
    ui.noMemoView->setVisible(view == ui.multipleItemsSelectedView);
    // Whatever was just loaded stays paused until the user starts it.
    ui.movieContainer->pause();
}

void nightwick_AppDelegate::setTextInView(const QString &text)
{
    if (!mUi || mUi->settingDataFlag)
        return;
    SettingData guard(mUi->settingDataFlag);
    // Plain notes refuse rich input, so pasted text loses its formatting; setRichInView turns this
    // back on.
    mUi->textView->setAcceptRichText(false);
    mUi->textView->setPlainText(text.isNull() ? QString(QLatin1String("")) : text);
}

void nightwick_AppDelegate::setRichInView(const QByteArray &rtfd)
{
    if (!mUi || mUi->settingDataFlag)
        return;
    SettingData guard(mUi->settingDataFlag);
    mUi->textView->setAcceptRichText(true);
    // Cleared before reading, so a note with null data shows an empty document and not the
    // previous note's text.
    mUi->textView->clear();
    if (!rtfd.isNull())
        Kx::Rtfd::readData(rtfd, mUi->textView->document());
}

void nightwick_AppDelegate::setImageInView(const QImage &image)
{
    if (!mUi || mUi->settingDataFlag)
        return;
    SettingData guard(mUi->settingDataFlag);
    mUi->imageView->setImage(image);
}

void nightwick_AppDelegate::setMovieInView(const std::optional<KxQTUtils::Movie> &movie)
{
    if (!mUi || mUi->settingDataFlag)
        return;
    SettingData guard(mUi->settingDataFlag);
    mUi->movieContainer->setMovie(movie);
}

void nightwick_AppDelegate::memoContentViewMakeFirstResponder(Memo *memo)
{
    if (!mUi || !memo)
        return;
    switch (memo->memoKind()) {
    case Memo::TextKind:
    case Memo::RichTextKind: mUi->textView->setFocus(); break;
    case Memo::ImageKind: mUi->imageView->setFocus(); break;
    // Focus goes to the audio subview because the movie container is hidden for audio notes.
    case Memo::AudioKind: mUi->audioSubview->setFocus(); break;
    case Memo::MovieKind: mUi->movieContainer->setFocus(); break;
    default: break;
    }
}

// Starts or restarts the single save timer. textDidChange calls this on each edit, so steady
// typing keeps pushing the save back until a full interval passes without a change.
void nightwick_AppDelegate::createTextViewTimer()
{
    if (!mUi)
        return;
    // The interval is stored in seconds: 2.5 becomes 2500 ms before scaling.
    const auto interval = Kx::Timing::scaled(
        std::chrono::milliseconds(qint64(mUi->updateTextViewInterval * 1000)));
    if (!mUi->textViewUpdateTimer) {
        mUi->textViewUpdateTimer = new QTimer(this);
        connect(mUi->textViewUpdateTimer, &QTimer::timeout, this, &nightwick_AppDelegate::checkTextViewDirty);
    }
    // Restarting moves the next firing a whole interval past now.
    mUi->textViewUpdateTimer->start(interval);
    // A waiting sync is put off along with the save.
    if (needsSync())
        postponeSyncTimer();
}

void nightwick_AppDelegate::removeTextViewTimer()
{
    if (!mUi || !mUi->textViewUpdateTimer)
        return;
    // deleteLater only takes effect once control returns to the event loop, so the timer is
    // stopped first to prevent another firing. Clearing the pointer makes createTextViewTimer
    // build a new one next time.
    mUi->textViewUpdateTimer->stop();
    mUi->textViewUpdateTimer->deleteLater();
    mUi->textViewUpdateTimer = nullptr;
}

// The timer keeps repeating, so a tick without unsaved edits ends at once and saves nothing.
void nightwick_AppDelegate::checkTextViewDirty()
{
    if (!mUi || !mUi->contentDirty)
        return;
    if (underlineLinksInText()) {
        // Marking links can alter the document and raise textChanged. The guard keeps that from
        // counting as typing and restarting the timer.
        SettingData guard(mUi->settingDataFlag);
        KxNSTextViewExtensions::setupHyperlinks(mUi->textView);
    }
    saveAction();
}

void nightwick_AppDelegate::textDidChange()
{
    if (!mUi)
        return;
    mUi->contentDirty = true;
    createTextViewTimer();
}

// Writes the text to the note as soon as focus leaves, without saving. contentDirty stays up, so a
// later timer tick still calls saveAction.
void nightwick_AppDelegate::textDidEndEditing()
{
    if (mUi && mUi->contentDirty && !mUi->settingDataFlag)
        updateCurMemoFromText();
}

void nightwick_AppDelegate::imageHasNewData()
{
    // An image loaded by setImageInView is ignored through the flag; only a change made in the
    // view itself reaches the note. It is saved at once, with no timer.
    if (!mUi || mUi->settingDataFlag || !mUi->curMemo)
        return;
    mUi->curMemo->setImage(mUi->imageView->image());
    saveAction();
}

void nightwick_AppDelegate::movieViewHasNewFile(const KxFileInfo &file)
{
    if (!mUi || mUi->settingDataFlag || !mUi->curMemo)
        return;
    mUi->curMemo->setMovieFromFile(file, true);
    saveAction();
}

void nightwick_AppDelegate::startAudio()
{
    if (!mUi)
        return;
    const QVariant start = mUi->movieContainer->property("selectionStartMs");
    // The property is invalid until a selection has been reported; playback then begins at the
    // player's present position.
    if (start.isValid())
        mUi->movieContainer->player()->setPosition(start.toLongLong());
    mUi->movieContainer->play();
    mUi->waveformView->play();
}

void nightwick_AppDelegate::stopAudio()
{
    if (!mUi)
        return;
    mUi->movieContainer->pause();
    mUi->waveformView->stop();
    // Set directly, so the button shows the play icon even if the waveform sends no stopped
    // signal.
    mUi->audioPlayButton->setIcon(mUi->audioPlayButton->style()->standardIcon(QStyle::SP_MediaPlay));
}

void nightwick_AppDelegate::toggleAudioPlayback()
{
    if (!mUi)
        return;
    // The movie container's state decides, not the button's icon, so playback started elsewhere is
    // also stopped by a click.
    if (mUi->movieContainer->isPlaying())
        stopAudio();
    else
        startAudio();
}
