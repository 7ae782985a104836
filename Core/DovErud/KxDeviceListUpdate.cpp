/*
 * Fetches up to three property lists in a fixed order while a nested event loop holds the caller
 * in run(). The loop is woken by a finished reply, Stop, the time-out or the closing window, and
 * run() then tells from urlLoadDone, m_continue and the window's visibility which it was. Each
 * body goes to a private temporary file and is read back before it counts. The first list is
 * renamed into place at once; the other two stay behind for extensionNeedsUpdate() to compare.
 */
#include "KxDeviceListUpdate.h"

#include "Format.h"
#include "LogManager.h"
#include "PropertyList.h"
#include "Timing.h"

#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kDownloadTimeout = 60s;
// A device list is a few hundred kilobytes; refuse anything absurd.
constexpr qint64 kMaximumListBytes = 16 * 1024 * 1024;

// Gives nothing both when the file cannot be read and when its top level is something else, such
// as an array, so callers need just one test.
std::optional<QVariantMap> readDictionary(const QString &path)
{
    const auto value = Kx::readPropertyListFile(path);
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

} // namespace

KxDeviceListUpdate::KxDeviceListUpdate(const QUrl &base, const QString &supportFolder, QObject *parent)
    : QObject(parent)
    , mBase(base)
    , mSupportFolder(supportFolder)
    , mNetwork(new QNetworkAccessManager(this))
{
}

KxDeviceListUpdate::~KxDeviceListUpdate()
{
    // The abort can run the finished handler, which writes to a label the status window owns, so
    // the window must still exist here. It has no Qt parent and is deleted by hand.
    if (mReply)
        mReply->abort();
    delete mStatusWindow.data();
}

QString KxDeviceListUpdate::serverPath(Stage stage)
{
    switch (stage) {
    case DeviceListStage:
        return QStringLiteral("/DeviceList/PalmOS/v2/Release.plist");
    case PalmExtensionStage:
        return QStringLiteral("/DeviceList/PalmOS/v2/PalmMountingRelease.plist");
    case ClieExtensionStage:
        return QStringLiteral("/DeviceList/PalmOS/v2/CLIEMountingRelease.plist");
    }
    return {};
}

QString KxDeviceListUpdate::temporaryPath(int stage) const
{
    // The Stage values index this array, so the order must match. An empty path, for an unknown
    // stage or a missing private folder, becomes kTemporaryFileNotWritable in
    // writeTemporaryFile().
    static const char *const names[] = {"com.kestrix.temp.download", "com.kestrix.palmmounting.temp.download",
                                        "com.kestrix.cliemounting.temp.download"};
    if (!mPrivateFolder || stage < 0 || stage > ClieExtensionStage)
        return {};
    return mPrivateFolder->filePath(QLatin1String(names[stage]));
}

int32_t KxDeviceListUpdate::writeTemporaryFile(const QString &path, const QByteArray &data) const
{
    if (path.isEmpty())
        return kTemporaryFileNotWritable;
    const QByteArray name = QFile::encodeName(path);
    // Whatever sits at the name goes first (unlink never follows a link),
    // and the new file is made fresh: nothing else can be written through it.
    (void)::unlink(name.constData());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return kTemporaryFileNotWritable;
    qsizetype written = 0;
    while (written < data.size()) {
        // write() may take less than it is offered: if it accepts 200000 of 300000 bytes, the next
        // pass offers the remaining 100000.
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return kTemporaryFileNotWritable;
        }
        written += n;
    }
    // close() is checked as well, because a file system may report a failed write only then.
    const bool closed = ::ftruncate(fd, off_t(data.size())) == 0 && ::close(fd) == 0;
    return closed ? 0 : kTemporaryFileNotWritable;
}

bool KxDeviceListUpdate::run()
{
    urlLoadDone = false;
    m_continue = true;
    mDeviceLoadResult = mPalmDeviceLoadResult = mSonyDeviceLoadResult = 0;

    if (!QDir().mkpath(mSupportFolder)) {
        // Returns true with an error code, since false stands for a run the user ended; callers
        // must read the results too.
        mDeviceLoadResult = kTemporaryFileNotWritable;
        return true;
    }
    // Made inside the support folder so that the later rename stays on one file system; rename()
    // fails across two.
    mPrivateFolder = std::make_unique<QTemporaryDir>(mSupportFolder + QStringLiteral("/.device-list-XXXXXX"));
    if (!mPrivateFolder->isValid())
        mPrivateFolder.reset();

    mStatusWindow = new QDialog;
    mStatusWindow->setObjectName(QStringLiteral("deviceListStatusWindow"));
    mStatusWindow->setWindowTitle(tr("Update Device List"));
    auto *layout = new QVBoxLayout(mStatusWindow);
    statusText = new QLabel(mStatusWindow);
    statusText->setObjectName(QStringLiteral("statusText"));
    statusIndicator = new QProgressBar(mStatusWindow);
    statusIndicator->setObjectName(QStringLiteral("statusIndicator"));
    statusIndicator->setRange(0, 0);
    statusIndicator->setTextVisible(false);
    statusStopButton = new QPushButton(tr("Stop"), mStatusWindow);
    statusStopButton->setObjectName(QStringLiteral("statusStopButton"));
    layout->addWidget(statusText);
    layout->addWidget(statusIndicator);
    layout->addWidget(statusStopButton, 0, Qt::AlignRight);

    QEventLoop loop;
    // stopAction() just clears a flag, so the loop has to be woken separately for run() to notice.
    connect(statusStopButton, &QPushButton::clicked, this, [this, &loop] {
        stopAction();
        loop.quit();
    });
    connect(mStatusWindow, &QDialog::finished, &loop, &QEventLoop::quit);
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, this, [this, &loop] {
        urlDownloadTimeout();
        loop.quit();
    });
    timeout.start(Kx::Timing::scaled(kDownloadTimeout));

    mStatusWindow->setWindowModality(Qt::ApplicationModal);
    mStatusWindow->show();
    startStage(DeviceListStage);
    connect(this, &KxDeviceListUpdate::loadFinished, &loop, &QEventLoop::quit);
    for (;;) {
        // A slot on stageStarted may stop the run before exec() begins, and quit() has no effect
        // on a loop that is not running yet, so the state is tested first.
        if (!urlLoadDone && m_continue && mStatusWindow && mStatusWindow->isVisible())
            loop.exec();
        if (!mStatusWindow || !mStatusWindow->isVisible())
            break;
        if (!m_continue) {
            // With m_continue false, the finished handler triggered by the abort does no more than
            // schedule the reply's deletion. Leaving urlLoadDone false makes run() return false.
            urlLoadDone = false;
            if (mReply)
                mReply->abort();
            break;
        }
        if (!urlLoadDone)
            continue;
        if (mDeviceLoadResult != 0)
            break;
        if (mFileDownloading == ClieExtensionStage)
            break;
        startStage(mFileDownloading + 1);
    }
    timeout.stop();
    if (mStatusWindow)
        mStatusWindow->hide();

    // A failed or timed-out list has urlLoadDone set and still returns true. After a stop in the
    // second stage the new DeviceList.plist stays; just the extension files go.
    if (!urlLoadDone) {
        removeExtensionFiles();
        return false;
    }
    return true;
}

void KxDeviceListUpdate::startStage(int stage)
{
    urlLoadDone = false;
    mFileDownloading = stage;
    statusStopButton->setEnabled(true);
    statusText->setText(tr("Downloading Device List"));
    QUrl url = mBase;
    // The base's own path is kept in front: "/files" gives
    // "/files/DeviceList/PalmOS/v2/Release.plist" for the first stage.
    url.setPath(mBase.path() + serverPath(Stage(stage)));
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = mNetwork->get(request);
    mReply = reply;
    // Aborting ends the reply with an error, so a body past 16777216 bytes is dropped and fails
    // its stage like any other failed request.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaximumListBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, stage] {
        reply->deleteLater();
        // Ignores a reply whose outcome is already settled: one from an earlier stage, or one
        // aborted by the time-out or by Stop.
        if (reply != mReply || stage != mFileDownloading || urlLoadDone || !m_continue)
            return;
        mReply = nullptr;
        // A failed request brings no data, which fails the stage at once
        // rather than after the time-out.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A reply without an HTTP status reads as 0 and fails here; a 204 passes, but its empty
        // body is refused by resourceDidFinishLoading().
        const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        resourceDidFinishLoading(ok ? reply->readAll() : QByteArray());
        emit loadFinished(stage);
    });
    emit stageStarted(stage);
}

void KxDeviceListUpdate::resourceDidFinishLoading(const QByteArray &data)
{
    urlLoadDone = true;
    const QString temporary = temporaryPath(mFileDownloading);
    int32_t result = data.isEmpty() ? kNotADictionary : writeTemporaryFile(temporary, data);
    std::optional<QVariantMap> dictionary;
    if (result == 0) {
        // Checks the bytes on disk rather than those in memory, so the file that is renamed below
        // is the one that was read.
        dictionary = readDictionary(temporary);
        if (!dictionary)
            result = kNotADictionary;
    }
    switch (mFileDownloading) {
    case DeviceListStage: {
        statusText->setText(tr("Loading new Device List"));
        statusStopButton->setEnabled(false);
        if (result == 0) {
            LogManager::logMessage(Kx::format(QStringLiteral("Dict: %@"), *dictionary));
            // One rename: a reader sees the old list or the new one.
            const QString target = mSupportFolder + QStringLiteral("/DeviceList.plist");
            if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0)
                result = kTemporaryFileNotWritable;
        }
        // After a successful rename nothing is left under this name; this clears up when reading
        // or renaming failed.
        QFile::remove(temporary);
        mDeviceLoadResult = result;
        break;
    }
    case PalmExtensionStage:
        mPalmDeviceLoadResult = result;
        // Overwrites the first stage's result so that run() stops here on failure. If this list
        // ends with -1, deviceLoadResult() is -1 too, although DeviceList.plist has already been
        // replaced.
        mDeviceLoadResult = result;
        break;
    case ClieExtensionStage:
        mSonyDeviceLoadResult = result;
        mDeviceLoadResult = result;
        break;
    }
}

void KxDeviceListUpdate::urlDownloadTimeout()
{
    // Set before the abort, so that the finished handler returns early and cannot replace the
    // result given here.
    urlLoadDone = true;
    mDeviceLoadResult = kNotADictionary;
    if (mReply)
        mReply->abort();
}

bool KxDeviceListUpdate::extensionNeedsUpdate(Stage stage, const QString &installedInfoPath) const
{
    // A 0 does not prove that the stage ran, because run() sets it beforehand; both files must
    // also read as dictionaries below.
    const int32_t result = stage == PalmExtensionStage ? mPalmDeviceLoadResult : mSonyDeviceLoadResult;
    if (result != 0 || stage == DeviceListStage)
        return false;
    const auto downloaded = readDictionary(temporaryPath(stage));
    const auto installed = readDictionary(installedInfoPath);
    if (!downloaded || !installed)
        return false;
    const QString key = QStringLiteral("CFBundleVersion");
    // With "1.2" on both sides and one differing entry this is true; with "1.2" downloaded and
    // "1.1" installed it is false. If both lack the key, two empty strings match and the contents
    // decide.
    return downloaded->value(key).toString() == installed->value(key).toString() && *downloaded != *installed;
}

void KxDeviceListUpdate::removeExtensionFiles()
{
    QFile::remove(temporaryPath(PalmExtensionStage));
    QFile::remove(temporaryPath(ClieExtensionStage));
}
