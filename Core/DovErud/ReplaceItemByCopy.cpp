/*
 * Copies the source to a temporary name beside the target, then puts it in place by a rename or an
 * exchange, so a half-made copy never stands at the target.
 */
#include "ReplaceItemByCopy.h"

#include "FileOperations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>
#include <fcntl.h>

bool replaceItemByCopy(const QString &source, const QString &target)
{
    const QFileInfo info(target);
    // Staging in the target's own folder normally keeps both names on one file system, which
    // rename requires.
    const QString staged = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.')
        + QUuid::createUuid().toString(QUuid::Id128).left(12);
    if (!Kx::copyItemNoReplace(source, staged))
        return false;
    const QByteArray from = QFile::encodeName(staged);
    const QByteArray to = QFile::encodeName(target);
    // A folder cannot be renamed over a folder that holds anything: swap the
    // two atomically, then remove the old one.
    if (!QFileInfo::exists(target) && !info.isSymLink()) {
        // Nothing stands at the target here, not even a dangling link.
        if (std::rename(from.constData(), to.constData()) == 0)
            return true;
    } else if (!info.isDir() || info.isSymLink()) {
        if (!QFileInfo(staged).isDir() && std::rename(from.constData(), to.constData()) == 0)
            return true;
    }
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        (void)Kx::removeItem(staged);
        return true;
    }
    (void)Kx::removeItem(staged);
    return false;
}
