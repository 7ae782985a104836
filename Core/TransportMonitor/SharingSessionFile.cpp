/*
 * Keeps a cookie file that marks a sharing session: write() makes the folder and puts a new file
 * in place as a whole, and remove() deletes it. Both ask path() for the location, so they agree as
 * long as XDG_RUNTIME_DIR stays the same.
 */
#include "SharingSessionFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <unistd.h>

namespace SharingSessionFile {

QString path()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // An unset or relative value falls back to the user ID: user 1000 gets /run/user/1000.
    const QString folder =
        QDir::isAbsolutePath(runtime) ? runtime : QStringLiteral("/run/user/%1").arg(::getuid());
    return folder + QStringLiteral("/corvane/sharing-session");
}

bool write()
{
    const QString file = path();
    const QString folder = QFileInfo(file).path();
    if (!QDir().mkpath(folder))
        return false;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(QByteArray::number(QRandomGenerator::system()->generate()) + '\n');
    // An earlier write error makes the commit fail, and a file from before then stays as it was.
    return out.commit();
}

void remove()
{
    QFile::remove(path());
}

} // namespace SharingSessionFile
