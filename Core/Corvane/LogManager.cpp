#include "LogManager.h"

#include "LogFile.h"
#include "LogFunctions.h"
#include "UserManager.h"

#include "Bundle.h"
#include "Clock.h"
#include "Folders.h"
#include "ProcessShutdown.h"
#include "StorageFailure.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QtEndian>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

std::mutex sharedManagerMutex;
LogManager *sharedManager = nullptr;

constexpr char16_t kByteOrderMark = 0xFEFF;

// The running program's name as the debug log shows it: its bundle folder's
// name without the extension, or the name main() gave.
QString programName()
{
    const Kx::Bundle bundle = Kx::Bundle::mainBundle();
    if (!bundle.path().isEmpty())
        return QFileInfo(bundle.path()).completeBaseName();
    return bundle.name();
}

// The debug log stays open for the life of the process: several lines are
// written for every record a sync reads, and an open, a stat and a close
// for each of them cost more than the sync itself.
struct DebugLogFile {
    std::mutex mutex;
    std::unique_ptr<LogFile::KeptAppender> file;
};

DebugLogFile &debugLogFile()
{
    // Never freed: a thread may still log while the process exits.
    static DebugLogFile *instance = new DebugLogFile;
    return *instance;
}

void writeDebugLine(const QString &message)
{
    const QString folder = Kx::folderPath(Kx::Folder::Logs);
    if (folder.isEmpty())
        return;
    const QString path = folder + QStringLiteral("/CorvaneLog.txt");
    const QByteArray line = Kx::format(QStringLiteral("[%@] %@: %@\n"), programName(),
                                       Kx::currentLocalDateTime().toString(QStringLiteral("HH:mm:ss")), message)
                                .toUtf8();

    DebugLogFile &log = debugLogFile();
    std::lock_guard guard(log.mutex);
    if (!log.file || log.file->path() != path) {
        log.file = std::make_unique<LogFile::KeptAppender>(path);
        Kx::addShutdownStep(Kx::ShutdownStage::Logs, QStringLiteral("DebugLog"), [] {
            DebugLogFile &kept = debugLogFile();
            std::lock_guard closing(kept.mutex);
            kept.file.reset();
        });
    }
    if (log.file->append(line) != LogFile::KeptAppender::Outcome::NotOpened)
        return;
    // The folder is made when the file cannot be opened: before the first
    // line, and again when someone removed it meanwhile.
    if (QDir().mkpath(folder))
        (void)log.file->append(line);
}

bool isSyncLogWriter()
{
    const QString identifier = Kx::Bundle::mainBundle().identifier();
    // The monitor writes one line: the end of a sync whose Conduitor died.
    return identifier.compare(QLatin1String("com.kestrix.corvane.conduitor"), Qt::CaseInsensitive) == 0 ||
           identifier.compare(QLatin1String("com.kestrix.corvane.monitor"), Qt::CaseInsensitive) == 0 ||
           identifier.compare(QLatin1String("com.kestrix.corvane.palmos.Archbridge"), Qt::CaseInsensitive) == 0;
}

enum class ByteOrder { Little, Big };

ByteOrder hostOrder()
{
    return QSysInfo::ByteOrder == QSysInfo::LittleEndian ? ByteOrder::Little : ByteOrder::Big;
}

QByteArray utf16(const QString &text, ByteOrder order)
{
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(bytes.data());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (order == ByteOrder::Little)
            qToLittleEndian(unit, out + 2 * i);
        else
            qToBigEndian(unit, out + 2 * i);
    }
    return bytes;
}

// The order of an existing sync log: its mark's, else this machine's.
ByteOrder orderOfFileStartingWith(const QByteArray &head)
{
    if (head == QByteArrayLiteral("\xFF\xFE"))
        return ByteOrder::Little;
    if (head == QByteArrayLiteral("\xFE\xFF"))
        return ByteOrder::Big;
    return hostOrder();
}

} // namespace

LogManager *LogManager::manager()
{
    std::lock_guard guard(sharedManagerMutex);
    if (!sharedManager)
        sharedManager = new LogManager;
    return sharedManager;
}

void LogManager::releaseManager()
{
    std::lock_guard guard(sharedManagerMutex);
    delete sharedManager;
    sharedManager = nullptr;
}

void LogManager::ResetWarningCount()
{
    manager()->setWarningCount(0);
}

int32_t LogManager::GetWarningCount()
{
    return manager()->getWarningCount();
}

void LogManager::setWarningCount(int32_t count)
{
    warningCount = count;
}

int32_t LogManager::getWarningCount() const
{
    return warningCount;
}

bool LogManager::isWarningActivity(int32_t act)
{
    return act != -1 && act != 19 && act != 20 && act != 24;
}

int32_t LogManager::addEntryToUser(const QString &entry, uint32_t iUserID, int32_t act, bool bTimeStamp)
{
    if (!isSyncLogWriter() || entry.isNull())
        return 0;
    if (isWarningActivity(act))
        ++warningCount;
    (void)appendEntryToUserLog(entry, iUserID, bTimeStamp);
    return 0;
}

bool LogManager::appendEntryToUserLog(const QString &entry, uint32_t iUserID, bool bTimeStamp)
{
    if (entry.isNull())
        return false;
    QString path;
    if (UserManager::defaultManager()->copyPathToLogString(iUserID, &path) != 0 || path.isEmpty())
        return false;

    const QString line = bTimeStamp
        ? Kx::format(QStringLiteral("%@ %@\n"),
                     QLocale::system().toString(Kx::currentLocalDateTime(), QLocale::ShortFormat), entry)
        : Kx::format(QStringLiteral("%@\n"), entry);

    // A sync log that cannot be written is the user's to hear of: noted as
    // the process's storage failure, which the sync's outcome names.
    LogFile::Appender file(path);
    if (!file.isOpen()) {
        Kx::StorageFailure::note(path, errno);
        return false;
    }
    const bool written = file.isEmpty()
                             ? file.append(utf16(QString(QChar(kByteOrderMark)) + line, hostOrder()))
                             : file.append(utf16(line, orderOfFileStartingWith(file.head(2))));
    if (!written)
        Kx::StorageFailure::note(path, errno);
    return written;
}

int32_t LogManager::addEntryToCurrentUser(const QString &entry, int32_t act, bool bTimeStamp)
{
    return addEntryToUser(entry, 0, act, bTimeStamp);
}

void LogManager::logMessage(const QString &message)
{
    if (gLoggingEnabled)
        writeDebugLine(message);
}

void LogManager::logMessageAlways(const QString &message)
{
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    writeDebugLine(message);
}

void LogManager::logDebugMessage(const QString &message)
{
    if (gLoggingEnabled && gVerboseLoggingEnabled)
        writeDebugLine(message);
}
