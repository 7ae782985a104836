// The string operations that need Qt Gui.

#include "KxNSStringExtensions.h"

#include "MainThread.h"
#include "NSPathUtilities.h"
#include "StringEncoding.h"

#include <QImageReader>
#include <QMutex>
#include <QSet>
#include <QTextDocument>

#include <optional>

namespace KxNSStringExtensions {

namespace {

QMutex &imageExtensionsLock()
{
    // A static local is built on first use, and C++ makes that thread-safe, so the lock exists
    // before any caller can need it.
    static QMutex lock;
    return lock;
}

std::optional<QSet<QString>> &imageExtensions()
{
    // No value means the set has not been filled yet, which differs from a filled set with no
    // formats. Touch it only with imageExtensionsLock() held.
    static std::optional<QSet<QString>> extensions;
    return extensions;
}

} // namespace

QString flattenHTML(const QString &string)
{
    if (string.isEmpty())
        return string;
    // Short texts went through Mac OS Roman: one it cannot hold comes back
    // as it is.
    if (string.size() < 4
        && !Kx::encodeString(string, Kx::NSMacOSRomanStringEncoding, Kx::LossyConversion::Refuse).isOk())
        return string;
    QTextDocument document;
    document.setHtml(string);
    return document.toPlainText();
}

void allocateImageExtensionsSetOnMainThread()
{
    // Locking before the test keeps two callers from both filling the set.
    QMutexLocker locker(&imageExtensionsLock());
    if (imageExtensions())
        return;
    QSet<QString> extensions;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        extensions.insert(QString::fromLatin1(format).toUpper());
    imageExtensions() = extensions;
}

QString stringByDeletingImageExtension(const QString &string)
{
    // This must come before the lock below: the filling takes the same non-recursive mutex and
    // would deadlock if it were already held here.
    Kx::runOnMainThread([] { allocateImageExtensionsSetOnMainThread(); });
    // Both sides are in upper case, so where Qt reads JPG, "photo.Jpg" gives "photo".
    const QString extension = NSPathUtilities::pathExtension(string).toUpper();
    QMutexLocker locker(&imageExtensionsLock());
    if (extension.isEmpty() || !imageExtensions()->contains(extension))
        return string;
    return NSPathUtilities::stringByDeletingPathExtension(string);
}

} // namespace KxNSStringExtensions
