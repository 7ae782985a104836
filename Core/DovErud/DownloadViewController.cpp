/*
 * Builds the widgets of one download row and keeps them in step with a network reply. Most setters
 * record a value and call updateDisplay, which derives the row from the stored state. The received
 * byte counts are only stored, so a timer redraws the row every half second while a reply is
 * attached. Cancelling, an error or detaching the reply stops that timer and switches the row to
 * its ended look, from which a restart resets the state and goes back through the downloads
 * object.
 */
#include "DownloadViewController.h"

#include "KxStoreDownloads.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <chrono>

namespace {

using namespace std::chrono_literals;
constexpr std::chrono::milliseconds kRefreshInterval = 500ms;
constexpr qint64 kUnknownLength = -1;
// The indicator takes int; large files are shown in kilobytes.
constexpr qint64 kIndicatorUnit = 1024;

} // namespace

DownloadViewController::DownloadViewController(KxStoreDownloads *controller, QObject *parent)
    : QObject(parent)
    , mainController(controller)
{
    subview = new QWidget;
    subview->setObjectName(QStringLiteral("downloadCellView"));
    auto *layout = new QGridLayout(subview);
    filenameField = new QLabel(subview);
    filenameField->setObjectName(QStringLiteral("filenameField"));
    downloadSizeField = new QLabel(subview);
    downloadSizeField->setObjectName(QStringLiteral("downloadSizeField"));
    progressIndicator = new QProgressBar(subview);
    progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    progressIndicator->setTextVisible(false);
    cancelButton = new QPushButton(tr("Cancel"), subview);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    revealButton = new QPushButton(tr("Reveal"), subview);
    revealButton->setObjectName(QStringLiteral("revealButton"));
    restartButton = new QPushButton(tr("Restart"), subview);
    restartButton->setObjectName(QStringLiteral("restartButton"));
    layout->addWidget(filenameField, 0, 0);
    layout->addWidget(progressIndicator, 1, 0);
    layout->addWidget(downloadSizeField, 2, 0);
    layout->addWidget(cancelButton, 0, 1);
    layout->addWidget(restartButton, 1, 1);
    layout->addWidget(revealButton, 2, 1);
    connect(cancelButton, &QPushButton::clicked, this, &DownloadViewController::cancelDownload);
    connect(revealButton, &QPushButton::clicked, this, &DownloadViewController::revealInFinder);
    connect(restartButton, &QPushButton::clicked, this, &DownloadViewController::restartDownload);
    updateDisplay();
}

DownloadViewController::~DownloadViewController()
{
    stopTimer();
    // The view has no parent at first but may have been placed in a window that destroyed it; the
    // guarded pointer is then null and the delete does nothing.
    delete subview.data();
}

QString DownloadViewController::stringForSize(qint64 bytes)
{
    // The unit is chosen before rounding: 1536 gives "1.5 KB", while 1048575, one byte short of a
    // megabyte, still gives "1024.0 KB".
    if (bytes == kUnknownLength)
        return QStringLiteral("--");
    const double kb = 1024.0;
    if (bytes < 1024)
        return tr("%1 bytes").arg(bytes);
    if (double(bytes) < kb * kb)
        return tr("%1 KB").arg(double(bytes) / kb, 0, 'f', 1);
    if (double(bytes) < kb * kb * kb)
        return tr("%1 MB").arg(double(bytes) / kb / kb, 0, 'f', 1);
    return tr("%1 GB").arg(double(bytes) / kb / kb / kb, 0, 'f', 1);
}

void DownloadViewController::setWebDownload(QNetworkReply *download)
{
    // Replacing a reply does not abort the earlier one. A reply destroyed elsewhere clears this
    // guarded pointer by itself, and the next redraw shows the row as ended.
    mWebDownload = download;
    updateDisplay();
    if (download)
        startTimer();
    else
        stopTimer();
}

void DownloadViewController::setFilename(const QString &name)
{
    mFilename = name;
    filenameField->setText(name);
}

void DownloadViewController::setDownloadPath(const QString &path)
{
    mDestinationPath = path;
    updateDisplay();
}

void DownloadViewController::setErrorString(const QString &error)
{
    mErrorString = error;
    // A null text only clears the error. Otherwise the reply is detached before the abort, because
    // abort() emits finished() at once and its handlers must already find no running download
    // here.
    if (!error.isNull() && mWebDownload) {
        QNetworkReply *running = mWebDownload;
        setWebDownload(nullptr);
        running->abort();
    }
    updateDisplay();
}

void DownloadViewController::setExpectedBytes(qint64 bytes)
{
    mExpectedBytes = bytes;
    // Without a known length the empty range turns the bar into a busy indicator.
    if (bytes <= 0) {
        progressIndicator->setRange(0, 0);
    } else {
        // The added 1 keeps the maximum above zero, since a 500-byte file would otherwise get the
        // busy range 0 to 0. For 100000 bytes the range is 0 to 98, and the bar ends at 97.
        progressIndicator->setRange(0, int(qMin<qint64>(bytes / kIndicatorUnit + 1, INT32_MAX)));
        progressIndicator->setValue(0);
    }
    updateDisplay();
}

void DownloadViewController::setReceivedBytes(qint64 bytes)
{
    // No redraw here: data may arrive in many small pieces, and the timer picks the count up.
    mReceivedBytes = bytes;
}

void DownloadViewController::incrementReceivedBytes(qint64 bytes)
{
    mReceivedBytes += bytes;
}

void DownloadViewController::setCancelled(bool cancelled)
{
    mCancelled = cancelled;
}

QString DownloadViewController::statusText() const
{
    return downloadSizeField->text();
}

bool DownloadViewController::isRestartVisible() const
{
    return restartButton->isVisibleTo(subview);
}

bool DownloadViewController::isRevealVisible() const
{
    return revealButton->isVisibleTo(subview);
}

void DownloadViewController::updateDisplay()
{
    // The disk is asked at each redraw, so the button follows the file as it appears or goes.
    revealButton->setVisible(!mDestinationPath.isEmpty() && QFileInfo::exists(mDestinationPath));
    if (mWebDownload) {
        progressIndicator->show();
        cancelButton->show();
        restartButton->hide();
        if (mExpectedBytes > 0)
            progressIndicator->setValue(int(qMin<qint64>(mReceivedBytes / kIndicatorUnit, INT32_MAX)));
        downloadSizeField->setText(mExpectedBytes != 0 ? tr("%1 of %2").arg(stringForSize(mReceivedBytes),
                                                                           stringForSize(mExpectedBytes))
                                                       : tr("%1 of ????").arg(stringForSize(mReceivedBytes)));
        return;
    }
    progressIndicator->hide();
    cancelButton->hide();
    restartButton->setVisible(mainController != nullptr);
    // A cancel wins over an error text, and an ended download with neither counts as completed.
    if (mCancelled)
        downloadSizeField->setText(tr("Cancelled"));
    else if (!mErrorString.isEmpty())
        downloadSizeField->setText(tr("Error downloading - %1").arg(mErrorString));
    else
        downloadSizeField->setText(tr("Completed - %1").arg(stringForSize(mReceivedBytes)));
}

void DownloadViewController::cancelDownload()
{
    stopTimer();
    // Set before the abort, so that code run by finished() can already tell a cancel from a
    // failure.
    mCancelled = true;
    if (QNetworkReply *running = mWebDownload) {
        mWebDownload = nullptr;
        running->abort();
    }
    updateDisplay();
}

void DownloadViewController::revealInFinder()
{
    if (!mDestinationPath.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(mDestinationPath).absolutePath()));
}

void DownloadViewController::restartDownload()
{
    if (mWebDownload || !mainController)
        return;
    mReceivedBytes = 0;
    mExpectedBytes = 0;
    mCancelled = false;
    mErrorString.clear();
    mainController->restartDownload(this);
    // Does nothing if attaching a new reply has already started the timer.
    startTimer();
}

void DownloadViewController::startTimer()
{
    if (updateTimer)
        return;
    updateTimer = new QTimer(this);
    updateTimer->setInterval(kRefreshInterval);
    connect(updateTimer, &QTimer::timeout, this, &DownloadViewController::updateDisplay);
    updateTimer->start();
}

void DownloadViewController::stopTimer()
{
    delete updateTimer;
    updateTimer = nullptr;
}
