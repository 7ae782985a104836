/*
 * Holds a set of entities exclusively, all or none, by keeping one locked descriptor open per
 * entity. tryLock first drops what the object already held, then collects descriptors; release
 * closes them, which ends the locks.
 */
#include "SyncEntityLocks.h"

#include <QDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Kx {

SyncEntityLocks::~SyncEntityLocks()
{
    release();
}

// Other bytes become an underscore and two hex digits. The underscore is escaped too, so two names
// never share a file: "a_b" gives "a_5Fb.lock".
QString SyncEntityLocks::fileName(const QString &entity)
{
    QString out;
    for (const char c : entity.toUtf8()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-';
        if (plain)
            out += QLatin1Char(c);
        else
            out += QStringLiteral("_%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out + QStringLiteral(".lock");
}

bool SyncEntityLocks::tryLock(const QString &folder, const QStringList &entities)
{
    release();
    QDir().mkpath(folder);
    QStringList sorted = entities;
    sorted.sort();
    // A repeated name would open its file twice, and the first lock would refuse the second.
    sorted.removeDuplicates();
    for (const QString &entity : sorted) {
        const QByteArray path = QDir(folder).filePath(fileName(entity)).toLocal8Bit();
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (fd >= 0)
                ::close(fd);
            release();
            return false;
        }
        mDescriptors.push_back(fd);
    }
    return true;
}

void SyncEntityLocks::release()
{
    for (int fd : mDescriptors)
        ::close(fd);
    mDescriptors.clear();
}

} // namespace Kx
