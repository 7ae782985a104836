#include "ConduitCopier.h"

#include "Bundle.h"
#include "FinderInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Kx {

namespace {

constexpr std::uint32_t kCodeFragmentType = 0x476c6439; // 'Gld9'

fs::path toPath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString fromPath(const fs::path &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

ConduitCopyResult failed(ConduitCopyOutcome outcome, const QString &message)
{
    return {outcome, message};
}

void copyFinderInfo(const fs::path &from, const fs::path &to)
{
    if (const auto bytes = FinderInfo::readAttribute(fromPath(from)))
        (void)FinderInfo::writeAttribute(fromPath(to), *bytes);
}

// Whether a link at `link` (relative to the copied tree's root) points
// at something inside the tree. A link out of it would leave part of an
// all-users conduit where its owner can still change it.
bool staysInside(const fs::path &link, const fs::path &relativeLink)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec || target.is_absolute())
        return false;
    const fs::path resolved = (relativeLink.parent_path() / target).lexically_normal();
    return !resolved.empty() && *resolved.begin() != "..";
}

// Copies a tree without following any link in it: links within the tree
// are copied as links; the root as a link, a link out of the tree, or
// anything but folders, plain files and links stops the copy.
bool copyTree(const fs::path &root, const fs::path &relative, const fs::path &to, QString *error)
{
    const fs::path from = relative.empty() ? root : root / relative;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(from, ec);
    if (ec) {
        *error = QStringLiteral("cannot read %1: %2").arg(fromPath(from), QString::fromStdString(ec.message()));
        return false;
    }
    switch (status.type()) {
    case fs::file_type::symlink:
        if (relative.empty() || !staysInside(from, relative)) {
            *error = QStringLiteral("%1 is a link out of the conduit").arg(fromPath(from));
            return false;
        }
        fs::copy_symlink(from, to, ec);
        break;
    case fs::file_type::regular:
        fs::copy_file(from, to, fs::copy_options::none, ec);
        if (!ec)
            copyFinderInfo(from, to);
        break;
    case fs::file_type::directory: {
        fs::create_directory(to, from, ec);
        if (ec)
            break;
        fs::directory_iterator it(from, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (!copyTree(root, relative / it->path().filename(), to / it->path().filename(), error))
                return false;
        }
        break;
    }
    default:
        *error = QStringLiteral("%1 is neither a file, a folder nor a link").arg(fromPath(from));
        return false;
    }
    if (ec) {
        *error = QStringLiteral("cannot copy %1: %2").arg(fromPath(from), QString::fromStdString(ec.message()));
        return false;
    }
    return true;
}

// Puts `staged` at `target`: a plain rename when nothing is there, else an
// exchange of the two, after which the old item lies at `staged`.
bool swapIntoPlace(const fs::path &staged, const fs::path &target, QString *error)
{
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) {
        if (::rename(staged.c_str(), target.c_str()) == 0)
            return true;
    } else {
        if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
            return true;
        if (errno == EINVAL || errno == ENOSYS) {
            // No exchange on this file system: move the old one aside first
            // and put it back when the new one cannot take its place.
            const fs::path aside = staged.parent_path() / "previous";
            if (::rename(target.c_str(), aside.c_str()) == 0) {
                if (::rename(staged.c_str(), target.c_str()) == 0) {
                    ::rename(aside.c_str(), staged.c_str());
                    return true;
                }
                const int saved = errno;
                ::rename(aside.c_str(), target.c_str());
                errno = saved;
            }
        }
    }
    *error = QStringLiteral("cannot put the copy at %1: %2").arg(fromPath(target), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

} // namespace

bool isConduitBundle(const QString &path)
{
    const auto bundle = Bundle::open(path);
    if (!bundle)
        return false;
    return bundle->infoValue(QStringLiteral("CFBundlePackageType")).toString() == QLatin1String("Gld9")
        || bundle->infoValue(QStringLiteral("CFBundleSignature")).toString() == QLatin1String("Gld1")
        || !bundle->infoValue(QStringLiteral("CFBundleExecutable")).toString().isEmpty();
}

bool isCodeFragmentConduit(const QString &path)
{
    const auto info = FinderInfo::read(path);
    return info && info->fileType == kCodeFragmentType;
}

ConduitCopyResult copyConduit(const QString &source, const QString &folder, const InstallationLayout &layout)
{
    const QString globalFolder = QFileInfo(layout.globalConduitsFolder()).canonicalFilePath();
    const QString destination = QFileInfo(folder).canonicalFilePath();
    if (globalFolder.isEmpty() || destination != globalFolder || !QFileInfo(destination).isDir()) {
        return failed(ConduitCopyOutcome::DestinationRefused,
                      QStringLiteral("%1 is not the global conduit folder %2").arg(folder, layout.globalConduitsFolder()));
    }

    const QString cleanSource = QDir::cleanPath(source);
    const QString name = QFileInfo(cleanSource).fileName();
    struct stat st;
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || ::lstat(QFile::encodeName(cleanSource).constData(), &st) != 0) {
        return failed(ConduitCopyOutcome::SourceRefused, QStringLiteral("no conduit at %1").arg(source));
    }
    if (S_ISLNK(st.st_mode))
        return failed(ConduitCopyOutcome::SourceRefused, QStringLiteral("%1 is a symbolic link").arg(source));

    if (S_ISDIR(st.st_mode)) {
        if (!isConduitBundle(cleanSource))
            return failed(ConduitCopyOutcome::NotAConduit, QStringLiteral("%1 is not a conduit bundle").arg(source));
        const QString canonicalSource = QFileInfo(cleanSource).canonicalFilePath();
        if (destination == canonicalSource || destination.startsWith(canonicalSource + QLatin1Char('/')))
            return failed(ConduitCopyOutcome::SourceRefused, QStringLiteral("%1 holds the conduit folder").arg(source));
    } else if (!S_ISREG(st.st_mode) || !isCodeFragmentConduit(cleanSource)) {
        return failed(ConduitCopyOutcome::NotAConduit, QStringLiteral("%1 is not a conduit file").arg(source));
    }

    // A hidden folder of our own beside the target: the conduit host skips
    // names that begin with a dot, and nobody else can have made it.
    QByteArray stagingTemplate = QFile::encodeName(destination + QStringLiteral("/.conduitcopier-XXXXXX"));
    if (!::mkdtemp(stagingTemplate.data())) {
        return failed(ConduitCopyOutcome::CopyFailed,
                      QStringLiteral("cannot write in %1: %2").arg(destination, QString::fromLocal8Bit(std::strerror(errno))));
    }
    const fs::path staging(stagingTemplate.toStdString());
    const fs::path staged = staging / toPath(name);
    const fs::path target = toPath(destination) / toPath(name);

    QString error;
    const bool done = copyTree(toPath(cleanSource), fs::path(), staged, &error) && swapIntoPlace(staged, target, &error);
    std::error_code ec;
    fs::remove_all(staging, ec); // the failed copy, or the replaced conduit
    if (!done)
        return failed(ConduitCopyOutcome::CopyFailed, error);
    return {ConduitCopyOutcome::Copied, {}};
}

} // namespace Kx
