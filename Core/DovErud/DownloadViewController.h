/*
 * Declares the controller that ties a row of widgets to one network reply. The reply and the
 * downloads object belong to others and are held by guarded pointers, so either may vanish first;
 * the row's own state decides what is shown once the reply is gone.
 */
#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>

class KxStoreDownloads;
class QLabel;

class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

// One row of the store downloads: its view (name, progress, size text,
// Cancel, Reveal, Restart) and what it knows of its download. Sizes are
// 64-bit. Main thread only.
class DownloadViewController : public QObject
{
    Q_OBJECT
public:
    explicit DownloadViewController(KxStoreDownloads *mainController, QObject *parent = nullptr);
    ~DownloadViewController() override;

    // "--", "%d bytes", "%0.1f KB", "%0.1f MB" or "%0.1f GB".
    static QString stringForSize(qint64 bytes);

    // Stays owned by this controller, whose destructor deletes it even when it sits in another
    // widget's layout.
    QWidget *view() const { return subview; }
    QNetworkReply *webDownload() const { return mWebDownload; }
    void setWebDownload(QNetworkReply *download);
    QString filename() const { return mFilename; }
    void setFilename(const QString &name);
    QString destinationPath() const { return mDestinationPath; }
    void setDownloadPath(const QString &path);
    QString errorString() const { return mErrorString; }
    // A text that is not null also aborts the running reply.
    void setErrorString(const QString &error);
    qint64 expectedBytes() const { return mExpectedBytes; }
    // Zero or less makes the bar a busy indicator.
    void setExpectedBytes(qint64 bytes);
    qint64 receivedBytes() const { return mReceivedBytes; }
    void setReceivedBytes(qint64 bytes);
    // Shown at the next redraw, not at once.
    void incrementReceivedBytes(qint64 bytes);
    bool cancelled() const { return mCancelled; }
    void setCancelled(bool cancelled);
    QUrl url() const { return mUrl; }
    void setURL(const QUrl &url) { mUrl = url; }

    // The size line as shown.
    QString statusText() const;
    // Answers for the button within the row, so it holds even while the window is not on screen.
    bool isRestartVisible() const;
    bool isRevealVisible() const;

    void updateDisplay();
    void cancelDownload();
    void revealInFinder();
    // Ignored while a reply is attached.
    void restartDownload();

private:
    void startTimer();
    void stopTimer();

    QPointer<QWidget> subview;
    // These widgets are children of the view and live only as long as it does.
    QProgressBar *progressIndicator = nullptr;
    QLabel *filenameField = nullptr;
    QLabel *downloadSizeField = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *revealButton = nullptr;
    QPushButton *restartButton = nullptr;
    QTimer *updateTimer = nullptr;
    QPointer<QNetworkReply> mWebDownload;
    qint64 mExpectedBytes = 0;
    qint64 mReceivedBytes = 0;
    QString mFilename;
    QString mDestinationPath;
    QString mErrorString;
    bool mCancelled = false;
    QUrl mUrl;
    // Once this is null, Restart is hidden and restarting does nothing.
    QPointer<KxStoreDownloads> mainController;
};
