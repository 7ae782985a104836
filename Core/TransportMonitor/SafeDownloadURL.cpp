/*
 * Downloads into memory, checks the content, then writes a temporary file and renames it over the
 * target. The target path is touched only by that last rename, so each earlier failure returns
 * with the old file in place. Every failure of the fetch reaches the caller as an empty array,
 * which is why an empty body counts as failed too.
 */
#include "SafeDownloadURL.h"

#include "Timing.h"
#include "PropertyList.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxDownloadBytes = 4 * 1024 * 1024;
constexpr std::chrono::seconds kTimeout{30};

QByteArray fetch(const QString &url)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = manager.get(request);
    QByteArray data;
    bool tooLarge = false;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        // Asks for at most one byte past the limit: that extra byte is enough to tell an oversized
        // reply from one of exactly 4 MiB, and memory use stays bounded.
        data += reply->read(kMaxDownloadBytes + 1 - data.size());
        if (data.size() > kMaxDownloadBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer timeout;
    timeout.setSingleShot(true);
    // Aborting makes the reply finish with an error, so a timeout leaves the loop through the same
    // finished signal as a normal end.
    QObject::connect(&timeout, &QTimer::timeout, reply, &QNetworkReply::abort);
    timeout.start(Kx::Timing::scaled(std::chrono::milliseconds(kTimeout)));
    // A reply already finished would not emit the signal again, and the loop would then wait
    // forever.
    if (!reply->isFinished())
        loop.exec();
    if (!tooLarge && reply->error() == QNetworkReply::NoError && data.size() <= kMaxDownloadBytes)
        data += reply->read(kMaxDownloadBytes + 1 - data.size());
    const bool ok = !tooLarge && reply->error() == QNetworkReply::NoError && data.size() <= kMaxDownloadBytes;
    delete reply;
    return ok ? data : QByteArray();
}

} // namespace

int SafeDownloadURL(const QString &url, const QString &targetPath)
{
    const QByteArray data = fetch(url);
    if (data.isEmpty())
        return kSafeDownloadFailed;
    // An error page or a truncated file must never replace a good list.
    const auto parsed = Kx::readPropertyList(data);
    // The root must be a dictionary; a well-formed list with an array or a string at the top is
    // refused.
    if (!parsed || parsed.value().typeId() != QMetaType::QVariantMap)
        return kSafeDownloadFailed;

    // The temporary file lies beside the target, with a unique name, so the
    // final step is a rename within one file system and nobody can plant a
    // file or link in its place.
    const QByteArray target = QFile::encodeName(QFileInfo(targetPath).absoluteFilePath());
    // mkstemp overwrites the X's in this buffer, so afterwards it holds the real name that unlink
    // and rename need.
    QByteArray pattern = target + ".download-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return kSafeDownloadFailed;
    ::fchmod(fd, 0644);
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(pattern.constData());
            return kSafeDownloadFailed;
        }
        written += n;
    }
    // Syncing before the rename keeps a crash from leaving the target name on data that never
    // reached the disk.
    const bool synced = ::fsync(fd) == 0;
    if (::close(fd) != 0 || !synced) {
        ::unlink(pattern.constData());
        return kSafeDownloadFailed;
    }
    if (::rename(pattern.constData(), target.constData()) != 0) {
        // Saved first, since unlink may overwrite errno.
        const int error = errno;
        ::unlink(pattern.constData());
        return error;
    }
    return 0;
}
