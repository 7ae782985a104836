/*
 * Copies files, creates folder paths, prunes folders that hold nothing of note and finds free file
 * names, using POSIX calls and std::filesystem. Both pruning functions list the whole tree first,
 * sorted so that contents come before their folder, and only then judge and delete. copyFile fills
 * a temporary file and renames it at the end. No state is kept between calls. Failures come back
 * as results, so the error_code and nothrow forms matter: the throwing ones would let exceptions
 * reach the callers.
 */
#include "KxFileManagerExtensions.h"

#include "Bundle.h"
#include "Folders.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace KxFileManagerExtensions {

namespace {

// copyFile reads a whole chunk into this buffer at once, so it must not be smaller than the larger
// chunk size below.
constexpr qint64 kBufferSize = 0x100000;
constexpr qint64 kLargeFileSize = 0x500000;
constexpr qint64 kLargeChunk = 0x100000;
constexpr qint64 kSmallChunk = 0x40000;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

fs::path toPath(const QString &path)
{
    return fs::path(encoded(path).toStdString());
}

QString fromPath(const fs::path &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

// Sole owner of a descriptor. Copying is disabled because two owners would close the same number
// twice, perhaps after it had been reused. A negative value stands for none.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : mFd(fd) {}
    ~FileDescriptor()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return mFd; }
    // Closes now and reports the close's own error.
    int close()
    {
        // Cleared before closing, so the destructor does not close the number again even when this
        // close fails.
        const int fd = mFd;
        mFd = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int mFd;
};

// New files get the mode the process's umask leaves of 0666, as any file
// the program creates would. The umask is read from /proc because setting
// it to read it back races with other threads creating files.
mode_t newFileMode()
{
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool isOk = false;
                // The value is octal: "0022" is read as 022, and 0666 without those bits leaves
                // 0644.
                const uint value = line.mid(6).trimmed().toUInt(&isOk, 8);
                if (isOk)
                    mask = mode_t(value);
                break;
            }
        }
    }
    return 0666 & ~mask;
}

// A write may take fewer bytes than offered, so the rest is offered again until none is left. On
// false, errno holds the cause, and the caller must read it before another call changes it.
bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool isRealFolder(const fs::path &path)
{
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to a folder answers false, as does a path
    // that cannot be examined.
    return fs::is_directory(fs::symlink_status(path, ec));
}

// Every path below `root`, deepest first along each branch; nothing when
// any part of the tree could not be listed, so no caller deletes on the
// strength of a partial listing. Links to folders are not entered.
std::optional<std::vector<fs::path>> sortedSubPaths(const fs::path &root)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec)
        return std::nullopt;
    std::vector<fs::path> paths;
    while (it != fs::recursive_directory_iterator()) {
        paths.push_back(it->path());
        // A failed increment turns the iterator into the end iterator, so without the check right
        // after it a broken listing would look complete.
        it.increment(ec);
        if (ec)
            return std::nullopt;
    }
    std::sort(paths.begin(), paths.end(), [](const fs::path &a, const fs::path &b) {
        return CompareDirectoriesForEmpty(fromPath(a), fromPath(b), nullptr) < 0;
    });
    return paths;
}

// The names of a folder's entries; nothing when it cannot be listed.
std::optional<QStringList> entryNames(const fs::path &folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return std::nullopt;
    QStringList names;
    while (it != fs::directory_iterator()) {
        names.append(fromPath(it->path().filename()));
        it.increment(ec);
        if (ec)
            return std::nullopt;
    }
    return names;
}

bool isHidden(const QString &name)
{
    return name.startsWith(QLatin1Char('.'));
}

// A program outside any bundle that set no identity is known by its
// executable's name, as its defaults are.
QString mainBundleIdentifier()
{
    const Kx::Bundle main = Kx::Bundle::mainBundle();
    return main.identifier().isEmpty() ? main.name() : main.identifier();
}

} // namespace

QString absolutePathForPath(const QString &path)
{
    if (path.isEmpty())
        return path;
    const QByteArray name = encoded(path);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    QByteArray contents(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(name.constData(), contents.data(), size_t(contents.size()));
    // readlink cuts a long target without an error, so a result that fills the buffer is treated
    // as unreadable.
    if (length <= 0 || length >= contents.size())
        return path;
    const QString target = QFile::decodeName(contents.left(length));
    // A relative link is relative to its own folder, whatever the working
    // folder is.
    if (target.startsWith(QLatin1Char('/')))
        return target;
    // A link "/a/link" holding "b" gives "/a/b", and one holding "../c" gives "/a/../c", which is
    // not tidied. A path without a slash needs no prefix.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return target;
    return path.left(slash) + QLatin1Char('/') + target;
}

bool recursivelyCreatePath(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).isDir())
        return true;
    // "/a/b" tries "/a" and then "/a/b"; a relative path starts empty and so grows from the
    // working folder.
    QString partial = path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    for (const QString &component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        partial += component;
        // A step that fails (it exists, say) is no reason to stop.
        ::mkdir(encoded(partial).constData(), 0777);
        partial += QLatin1Char('/');
    }
    // Judged by what stands there now, not by the mkdir results, so a folder made meanwhile by
    // another process counts as success.
    return QFileInfo(path).isDir();
}

qint64 getDataForkSize(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(encoded(path).constData(), &st) != 0)
        return 0;
    return qint64(st.st_size);
}

int copyFile(const QString &source, const QString &destination, ProgressFunction progress, void *context)
{
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBufferSize]);
    if (!buffer)
        return kCopyFileCancelled;
    if (source.isEmpty() || destination.isEmpty())
        return EINVAL;

    FileDescriptor in(::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return errno;
    struct stat sourceInfo;
    if (::fstat(in.get(), &sourceInfo) != 0)
        return errno;
    if (S_ISDIR(sourceInfo.st_mode))
        return EISDIR;

    // Never replace a folder with a file, and never copy a file onto itself
    // (the same path, or another name of the same file).
    struct stat destinationInfo;
    // lstat is used because the rename at the end replaces a link itself, not what it points to.
    if (::lstat(encoded(destination).constData(), &destinationInfo) == 0) {
        if (S_ISDIR(destinationInfo.st_mode))
            return EISDIR;
        if (destinationInfo.st_dev == sourceInfo.st_dev && destinationInfo.st_ino == sourceInfo.st_ino)
            return EINVAL;
    }

    const QFileInfo destinationName(destination);
    recursivelyCreatePath(destinationName.path());
    // The temporary file sits in the destination's folder because rename works only within one
    // file system. For "/d/a.txt" the name is "/d/.a.txt." plus six characters, which mkostemp
    // writes over the Xs in this array.
    QByteArray temporary = encoded(destinationName.path() + QStringLiteral("/.") + destinationName.fileName()
                                   + QStringLiteral(".XXXXXX"));
    // mkostemp creates the file readable and writable by its owner only, which is why the mode is
    // set below.
    FileDescriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (out.get() < 0)
        return errno;
    ::fchmod(out.get(), newFileMode());

    const qint64 total = qint64(sourceInfo.st_size);
    // A 6 MiB file is read in 1 MiB steps, and one of 600 KiB in steps of 256, 256 and 88 KiB.
    // Exactly 5 MiB still takes the small chunk.
    const qint64 chunk = total > kLargeFileSize ? kLargeChunk : kSmallChunk;
    // This first call can cancel before a byte is copied, and it is the only call an empty file
    // gets.
    bool isCancelled = progress && progress(context, 0, 0, total) != 0;
    int error = 0;
    qint64 offset = 0;
    while (!isCancelled && !error && offset < total) {
        const qint64 wanted = std::min(chunk, total - offset);
        const ssize_t got = ::read(in.get(), buffer.get(), size_t(wanted));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (got == 0) {
            // The file shrank while being copied: the copy would be short.
            error = EIO;
            break;
        }
        if (!writeAll(out.get(), buffer.get(), got)) {
            error = errno;
            break;
        }
        offset += got;
        if (progress && progress(context, got, offset, total) != 0)
            isCancelled = true;
    }

    // Flushed before the rename, so that after a crash the destination does not name data that
    // never reached the disk.
    if (!isCancelled && !error && ::fsync(out.get()) != 0)
        error = errno;
    // Closed before the rename because close can still report a write error. An earlier error
    // takes precedence over this one.
    const int closeError = out.close();
    if (!error)
        error = closeError;
    if (!isCancelled && !error && ::rename(temporary.constData(), encoded(destination).constData()) != 0)
        error = errno;
    if (isCancelled || error) {
        ::unlink(temporary.constData());
        return isCancelled ? kCopyFileCancelled : error;
    }
    return 0;
}

void removeEmptyDirectoriesFromPath(const QString &path)
{
    const fs::path root = toPath(path);
    if (path.isEmpty() || !isRealFolder(root))
        return;
    const std::optional<std::vector<fs::path>> subPaths = sortedSubPaths(root);
    if (!subPaths)
        return;
    // With "a/b/.x", folder b goes together with its .x; then a, whose entries are read anew, is
    // empty and goes too.
    for (const fs::path &folder : *subPaths) {
        if (!isRealFolder(folder))
            continue;
        const std::optional<QStringList> names = entryNames(folder);
        if (!names || !std::all_of(names->cbegin(), names->cend(), isHidden))
            continue;
        std::error_code ec;
        for (const QString &name : *names)
            fs::remove_all(folder / toPath(name), ec);
        // Fails, harmlessly, when something new appeared meanwhile.
        fs::remove(folder, ec);
    }
}

bool removeDirectoryIfEmpty(const QString &path, const QStringList &namesToIgnore)
{
    const fs::path root = toPath(path);
    if (path.isEmpty() || !isRealFolder(root))
        return false;
    const std::optional<std::vector<fs::path>> subPaths = sortedSubPaths(root);
    if (!subPaths)
        return false;
    auto isIgnored = [&](const QString &name) {
        return isHidden(name) || namesToIgnore.contains(name, Qt::CaseInsensitive);
    };
    // Nothing is deleted inside this loop, so a single item that counts ends the call with the
    // tree untouched.
    for (const fs::path &item : *subPaths) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(item, ec);
        if (ec || !fs::exists(status))
            continue;
        // Folders are judged by the names of their entries, files by their path relative to the
        // root. An ignored name "x" thus covers a file "x" directly in the root but not "sub/x",
        // while an empty "sub" passes.
        if (fs::is_directory(status)) {
            const std::optional<QStringList> names = entryNames(item);
            if (!names || !std::all_of(names->cbegin(), names->cend(), isIgnored))
                return false;
        } else if (!isIgnored(fromPath(item.lexically_relative(root)))) {
            return false;
        }
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return !ec;
}

QString uniqueFilePath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString prefix = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading or trailing dot starts no extension, so ".profile" is followed by ".profile 1".
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString base = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot + 1) : QString();

    // Stays true once set. After "/d/a.txt" comes "/d/a 1.txt" when that is a file, but "/d/a.txt
    // 1" when it is a folder.
    bool isFolderForm = !hasExtension;
    for (int n = 0; n < INT_MAX; ++n) {
        QString candidate;
        if (n == 0)
            candidate = prefix + name;
        else if (isFolderForm)
            candidate = prefix + name + QLatin1Char(' ') + QString::number(n);
        else
            candidate = prefix + base + QLatin1Char(' ') + QString::number(n) + QLatin1Char('.') + extension;
        struct stat st;
        // lstat: a dangling link also names something.
        if (::lstat(encoded(candidate).constData(), &st) != 0)
            return candidate;
        if (QFileInfo(candidate).isDir())
            isFolderForm = true;
    }
    return {};
}

QString metadataFolder()
{
    QString caches = Kx::folderPath(Kx::Folder::Caches);
    if (caches.isEmpty())
        caches = Kx::folderPath(Kx::Folder::Temporary) + QStringLiteral("/Caches");
    const QString folder = caches + QStringLiteral("/Metadata/") + mainBundleIdentifier();
    // The result is not checked: the path is returned even when the folder could not be made.
    recursivelyCreatePath(folder);
    return folder;
}

} // namespace KxFileManagerExtensions

int CompareDirectoriesForEmpty(const QString &first, const QString &second, void *)
{
    // The swapped operands give the descending order: for "a" and "a/b" the answer is 1, so "a/b"
    // sorts first. Paths that differ only in case give 0.
    const int order = second.compare(first, Qt::CaseInsensitive);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}
