#include "UserDefaults.h"

#include "Bundle.h"
#include "Folders.h"
#include "ProcessShutdown.h"
#include "AtomicFile.h"
#include "PropertyList.h"
#include "StorageFailure.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QMutexLocker>
#include <QtDebug>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace Kx {

namespace {

// What identifies one version of a domain file. Writers rename a new file
// into place, so the inode changes with every write even when the mtime's
// resolution is coarse.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 mtimeNanoseconds = 0;
    off_t size = 0;

    static FileStamp of(const struct stat &st)
    {
        FileStamp s;
        s.exists = true;
        s.device = st.st_dev;
        s.inode = st.st_ino;
        s.mtimeNanoseconds = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        s.size = st.st_size;
        return s;
    }
    bool operator==(const FileStamp &) const = default;
};

FileStamp stampOfPath(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return FileStamp::of(st);
}

struct DomainFile {
    FileStamp stamp;
    QVariantMap values;
    bool isUnreadable = false;   // there is a file, but no dictionary in it
};

DomainFile readDomainFile(const QString &path)
{
    DomainFile result;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            result.isUnreadable = true;
            qWarning("defaults: cannot open %s: %s", qPrintable(path), strerror(errno));
        }
        return result;
    }
    struct stat st;
    QByteArray bytes;
    if (::fstat(fd, &st) == 0) {
        result.stamp = FileStamp::of(st);
        QFile file;
        if (file.open(fd, QIODevice::ReadOnly))
            bytes = file.readAll();
    }
    ::close(fd);
    const Result<QVariant> parsed = readPropertyList(bytes);
    if (parsed && parsed->typeId() == QMetaType::QVariantMap) {
        result.values = parsed->toMap();
    } else {
        result.isUnreadable = true;
        qWarning("defaults: %s holds no dictionary; it reads as empty", qPrintable(path));
    }
    return result;
}

// Holds an advisory lock on a domain's lock file for as long as it lives.
// The lock file is never removed: a process that opened it before a removal
// would lock a file no one else sees.
class DomainLock
{
public:
    explicit DomainLock(const QString &path)
    {
        mFd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (mFd < 0)
            return;
        while (::flock(mFd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(mFd);
                mFd = -1;
                return;
            }
        }
    }
    ~DomainLock()
    {
        if (mFd >= 0)
            ::close(mFd);   // closing releases the lock
    }
    DomainLock(const DomainLock &) = delete;
    DomainLock &operator=(const DomainLock &) = delete;
    bool isLocked() const { return mFd >= 0; }

private:
    int mFd = -1;
};

// Property-list values are compared with their types: Qt's QVariant equality
// takes true for 1, which would hide a change of type from the writer.
bool isSameValue(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != b.typeId())
        return false;
    if (a.typeId() == QMetaType::QVariantMap) {
        const QVariantMap ma = a.toMap();
        const QVariantMap mb = b.toMap();
        if (ma.size() != mb.size())
            return false;
        for (auto i = ma.cbegin(), j = mb.cbegin(); i != ma.cend(); ++i, ++j) {
            if (i.key() != j.key() || !isSameValue(i.value(), j.value()))
                return false;
        }
        return true;
    }
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList la = a.toList();
        const QVariantList lb = b.toList();
        if (la.size() != lb.size())
            return false;
        for (qsizetype i = 0; i < la.size(); ++i) {
            if (!isSameValue(la.at(i), lb.at(i)))
                return false;
        }
        return true;
    }
    return a == b;
}

bool isNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// A program outside any bundle that set no identity still gets defaults,
// named after its executable.
QString mainBundleIdentifier()
{
    const Bundle main = Bundle::mainBundle();
    return main.identifier().isEmpty() ? main.name() : main.identifier();
}

QMutex &standardMutex()
{
    static QMutex mutex;
    return mutex;
}

// Freed by the process's shutdown or a reset, never while statics are
// destroyed: every change is already on disk by then.
UserDefaults *&standardInstance()
{
    static UserDefaults *instance = nullptr;
    return instance;
}

struct UnreadableHandler {
    QMutex mutex;
    UserDefaults::UnreadableFileHandler handler;
    // Files this process set aside before a handler was there to hear it.
    QList<std::pair<QString, QString>> unheard;
};

// Never destroyed: a read during the process's end may still ask for it.
UnreadableHandler &unreadableHandler()
{
    static auto *handler = new UnreadableHandler;
    return *handler;
}

// Moves a domain file that holds no dictionary aside, so its bytes are kept
// and no write ever lands on them. Only the process whose rename moved the
// file (the version it read, under the domain's lock) answers true.
bool setAsideUnreadable(const QString &folder, const QString &name, const QString &path, const FileStamp &stamp,
                        QString *aside)
{
    const DomainLock lock(folder + QStringLiteral("/.") + name + QStringLiteral(".lock"));
    if (!lock.isLocked() || stampOfPath(path) != stamp)
        return false;
    *aside = path + QStringLiteral(".unreadable");
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(*aside).constData()) != 0)
        return false;
    qWarning("defaults: kept the unreadable %s as %s", qPrintable(path), qPrintable(*aside));
    return true;
}

} // namespace

void UserDefaults::setUnreadableFileHandler(UnreadableFileHandler handler)
{
    QList<std::pair<QString, QString>> unheard;
    {
        UnreadableHandler &kept = unreadableHandler();
        const QMutexLocker locker(&kept.mutex);
        kept.handler = handler;
        if (handler)
            unheard = std::exchange(kept.unheard, {});
    }
    for (const auto &[path, aside] : unheard)
        handler(path, aside);
}

struct UserDefaults::Domain {
    bool isLoaded = false;
    FileStamp stamp;
    // The file as last read or written, with the pending changes applied.
    QVariantMap values;
    // Keys set (a value) or removed (nothing) and not yet written.
    std::map<QString, std::optional<QVariant>> pending;

    void applyPending(QVariantMap &to) const
    {
        for (const auto &[key, value] : pending) {
            if (value)
                to.insert(key, *value);
            else
                to.remove(key);
        }
    }
};

UserDefaults::UserDefaults(QString domainName, QString folder)
    : mDomainName(std::move(domainName)), mFolder(folder.isEmpty() ? folderPath(Folder::Preferences) : std::move(folder))
{
}

UserDefaults::~UserDefaults() = default;

UserDefaults &UserDefaults::standardUserDefaults()
{
    QMutexLocker locker(&standardMutex());
    UserDefaults *&instance = standardInstance();
    if (!instance) {
        instance = new UserDefaults(mainBundleIdentifier());
        // Ends the instance there is; making one here would register the
        // step again and never finish.
        addShutdownStep(ShutdownStage::Settings, QStringLiteral("UserDefaults"), [] {
            QMutexLocker ending(&standardMutex());
            if (UserDefaults *standard = std::exchange(standardInstance(), nullptr)) {
                (void)standard->synchronize();
                delete standard;
            }
        });
    }
    return *instance;
}

void UserDefaults::resetStandardUserDefaults()
{
    QMutexLocker locker(&standardMutex());
    delete std::exchange(standardInstance(), nullptr);
}

bool UserDefaults::isValidDomainName(const QString &name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/'))
           && !name.contains(QChar(0));
}

QString UserDefaults::pathForDomain(const QString &name) const
{
    if (!isValidDomainName(name))
        return {};
    return mFolder + QLatin1Char('/') + name + QStringLiteral(".plist");
}

UserDefaults::Domain &UserDefaults::domain(const QString &name) const
{
    std::unique_ptr<Domain> &d = mDomains[name];
    if (!d)
        d = std::make_unique<Domain>();
    refresh(name, *d);
    return *d;
}

void UserDefaults::refresh(const QString &name, Domain &d) const
{
    const QString path = pathForDomain(name);
    if (path.isEmpty())
        return;
    if (d.isLoaded && stampOfPath(path) == d.stamp)
        return;
    DomainFile file = readDomainFile(path);
    // Set aside at once, not at the next write: until then every program
    // would take the settings for empty and the user would hear nothing.
    QString aside;
    if (file.isUnreadable && file.stamp.exists && setAsideUnreadable(mFolder, name, path, file.stamp, &aside)) {
        file.stamp = {};
        UnreadableFileHandler handler;
        {
            UnreadableHandler &kept = unreadableHandler();
            const QMutexLocker locker(&kept.mutex);
            handler = kept.handler;
            if (!handler)
                kept.unheard.append({path, aside});
        }
        if (handler)
            handler(path, aside);
    }
    d.stamp = file.stamp;
    d.values = std::move(file.values);
    d.applyPending(d.values);
    d.isLoaded = true;
}

bool UserDefaults::write(const QString &name, Domain &d)
{
    if (d.pending.empty())
        return true;
    const QString path = pathForDomain(name);
    if (path.isEmpty())
        return false;
    if (!QDir(mFolder).exists()) {
        QDir().mkpath(mFolder);
        QFile::setPermissions(mFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const DomainLock lock(mFolder + QStringLiteral("/.") + name + QStringLiteral(".lock"));
    if (!lock.isLocked()) {
        qWarning("defaults: cannot lock the domain %s: %s", qPrintable(name), strerror(errno));
        return false;
    }

    // What other processes wrote since our last read is the base; only our
    // own changes go on top of it.
    DomainFile file = readDomainFile(path);
    if (file.isUnreadable && file.stamp.exists) {
        // Keep what cannot be read rather than write over it.
        const QString aside = path + QStringLiteral(".unreadable");
        ::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData());
        qWarning("defaults: kept the unreadable %s as %s", qPrintable(path), qPrintable(aside));
    }
    QVariantMap merged = std::move(file.values);
    d.applyPending(merged);

    bool isWritten = true;
    if (merged.isEmpty()) {
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
            qWarning("defaults: cannot remove %s: %s", qPrintable(path), strerror(errno));
            isWritten = false;
        }
    } else {
        const Result<QByteArray> bytes = writePropertyList(merged, PropertyListFormat::Binary);
        const Result<bool> written =
            bytes ? writeFileAtomically(path, *bytes, 0600) : Result<bool>::failure(bytes.code(), bytes.message());
        if (!written) {
            qWarning("defaults: cannot write %s: %s", qPrintable(path), qPrintable(written.message()));
            if (bytes)
                StorageFailure::note(path, written.code());
            isWritten = false;
        }
    }
    d.values = std::move(merged);
    d.stamp = stampOfPath(path);
    d.isLoaded = true;
    if (isWritten)
        d.pending.clear();
    return isWritten;
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    QMutexLocker locker(&mMutex);
    const Domain &d = domain(mDomainName);
    const auto found = d.values.constFind(key);
    if (found != d.values.cend())
        return *found;
    return mRegistered.value(key);
}

bool UserDefaults::boolForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (isNumber(v))
        return v.toDouble() != 0;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        if (s.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
            || s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        return s.toLongLong() != 0;
    }
    return false;
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::Bool || isNumber(v) || v.typeId() == QMetaType::QString)
        return v.toLongLong();
    return 0;
}

double UserDefaults::doubleForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::Bool || isNumber(v) || v.typeId() == QMetaType::QString)
        return v.toDouble();
    return 0;
}

QString UserDefaults::stringForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QByteArray UserDefaults::dataForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

QVariantList UserDefaults::arrayForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList ? v.toList()
                                                                                         : QVariantList();
}

QVariantMap UserDefaults::dictionaryForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

bool UserDefaults::setObject(const QVariant &value, const QString &key)
{
    if (!value.isValid())
        return removeObjectForKey(key);
    if (!isPropertyListValue(value))
        return false;
    QMutexLocker locker(&mMutex);
    if (!isValidDomainName(mDomainName))
        return false;
    Domain &d = domain(mDomainName);
    d.pending[key] = value;
    d.values.insert(key, value);
    return write(mDomainName, d);
}

bool UserDefaults::removeObjectForKey(const QString &key)
{
    QMutexLocker locker(&mMutex);
    if (!isValidDomainName(mDomainName))
        return false;
    Domain &d = domain(mDomainName);
    d.pending[key] = std::nullopt;
    d.values.remove(key);
    return write(mDomainName, d);
}

bool UserDefaults::synchronize()
{
    QMutexLocker locker(&mMutex);
    bool isOk = true;
    for (auto &[name, d] : mDomains) {
        if (!write(name, *d))
            isOk = false;
        refresh(name, *d);
    }
    return isOk;
}

std::optional<QVariantMap> UserDefaults::persistentDomainForName(const QString &name) const
{
    QMutexLocker locker(&mMutex);
    if (!isValidDomainName(name))
        return std::nullopt;
    const Domain &d = domain(name);
    if (d.values.isEmpty())
        return std::nullopt;
    return d.values;
}

bool UserDefaults::setPersistentDomain(const QVariantMap &values, const QString &name)
{
    if (!isPropertyListValue(values))
        return false;
    QMutexLocker locker(&mMutex);
    if (!isValidDomainName(name))
        return false;
    // Compare with what this instance last saw (not with the file now), so a
    // key the caller merely carried over from its copy is not written back
    // over another process's newer value.
    std::unique_ptr<Domain> &slot = mDomains[name];
    if (!slot) {
        slot = std::make_unique<Domain>();
        refresh(name, *slot);
    }
    Domain &d = *slot;
    for (auto i = d.values.cbegin(); i != d.values.cend(); ++i) {
        if (!values.contains(i.key()))
            d.pending[i.key()] = std::nullopt;
    }
    for (auto i = values.cbegin(); i != values.cend(); ++i) {
        const auto known = d.values.constFind(i.key());
        if (known == d.values.cend() || !isSameValue(*known, i.value()))
            d.pending[i.key()] = i.value();
    }
    d.values = values;
    return write(name, d);
}

bool UserDefaults::removePersistentDomainForName(const QString &name)
{
    QMutexLocker locker(&mMutex);
    if (!isValidDomainName(name))
        return false;
    // Everything stored now goes, not only what this instance saw earlier.
    Domain &d = domain(name);
    for (auto i = d.values.cbegin(); i != d.values.cend(); ++i)
        d.pending[i.key()] = std::nullopt;
    d.values.clear();
    return write(name, d);
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    QMutexLocker locker(&mMutex);
    for (auto i = defaults.cbegin(); i != defaults.cend(); ++i)
        mRegistered.insert(i.key(), i.value());
}

QVariantMap UserDefaults::volatileRegistrationDomain() const
{
    QMutexLocker locker(&mMutex);
    return mRegistered;
}

} // namespace Kx
