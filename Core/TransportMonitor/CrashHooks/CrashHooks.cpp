/*
 * Prepares crash handling while the process is healthy and carries it out inside the signal
 * handler. Configuration deletes this program's old logs, fills gCrash with paths and names as
 * plain char arrays, starts the reporter and installs the handlers last, since they read gCrash.
 * The handler builds its text in FixedText, writes it with raw system calls, forks the reporter
 * and leaves through _exit. Code reached from the handler must stay free of allocation, locks and
 * Qt. Termination works from a process list and signals the reporter once no other keep-alive
 * program is listed.
 */
#include "CrashHooks.h"
#include "CrashHooks_p.h"

#include "LogManager.h"

#include "Bundle.h"
#include "Folders.h"
#include "Format.h"
#include "ProcessList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char **environ;

namespace {

// The system version the suite's version checks see on Linux (10.5.8).
constexpr unsigned kEmulatedSystemVersion = 0x1058;


constexpr int kCrashSignals[] = {
    SIGILL, SIGTRAP, SIGFPE, SIGBUS, SIGSEGV, SIGSYS, SIGXCPU, SIGXFSZ, SIGABRT,
#ifdef SIGEMT
    SIGEMT,
#endif
};

constexpr size_t kPathCapacity = 4096;
constexpr size_t kNameCapacity = 256;

// Everything the signal handler needs, worked out while configuring: the
// handler may only make async-signal-safe calls on fixed storage.
struct CrashState
{
    char folder[kPathCapacity];
    char executableName[kNameCapacity];
    char executablePath[kPathCapacity];
    char identifier[kNameCapacity];
    char hostName[kNameCapacity];
    char reporter[kPathCapacity]; // the reporter's executable; empty when none
    long utcOffsetSeconds;        // as at configuration, for the log's name
};

CrashState gCrash{};
std::atomic<bool> gCrashing{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the crash handler tests the flag");

// Room to handle a crash from a stack overflow.
constexpr size_t kAlternateStackSize = 64 * 1024;
// The handler's two 8192-byte texts and the 4096-byte buffer of makeFolders() take about 20 KB of
// these 64 KB; larger buffers there count against it.
alignas(16) char gAlternateStack[kAlternateStackSize];

template <size_t N>
void copyInto(char (&target)[N], const QByteArray &text)
{
    // A text that does not fit would name the wrong file: leave it empty.
    if (size_t(text.size()) >= N) {
        target[0] = '\0';
        return;
    }
    std::memcpy(target, text.constData(), size_t(text.size()));
    target[text.size()] = '\0';
}

QString executablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QString executableName()
{
    return QFileInfo(executablePath()).fileName();
}

QString crashLogFolder()
{
    return Kx::folderPath(Kx::Folder::Logs) + QStringLiteral("/CrashReporter");
}

// The reporter's executable, or empty when it is not where it belongs.
QString reporterExecutable(const CrashReporterNames &names)
{
    // The main application looks in its own SharedSupport folder; a program at /apps/X.app looks
    // in /apps. With no bundle path the folder stays empty, and the check below returns before
    // bundlePath is used.
    const Kx::Bundle program = Kx::Bundle::mainBundle();
    QString folder;
    if (program.identifier() == names.mainApplicationIdentifier)
        folder = program.sharedSupportPath();
    else if (!program.path().isEmpty())
        folder = QFileInfo(program.path()).absolutePath();
    const QString bundlePath = folder + QLatin1Char('/') + names.reporterName + QStringLiteral(".app");
    if (folder.isEmpty()) {
        LogManager::logMessage(QStringLiteral("crash reporter: this program lies in no bundle"));
        return {};
    }
    const auto bundle = Kx::Bundle::open(bundlePath);
    const QString executable = bundle ? bundle->executablePath() : QString();
    if (executable.isEmpty())
        LogManager::logMessage(Kx::format(QStringLiteral("crash reporter: none at %@"), bundlePath));
    return executable;
}

void removeOldCrashLogs(const QString &folder, const QString &executable)
{
    QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
        // For "Crashy_2020-01-01-000000_old.crash" the underscore is at 6, and the six characters
        // before it must equal the executable's name, so "Crashy2_..." stays. A name without an
        // underscore gives -1 and is kept.
        const qsizetype underscore = name.indexOf(QLatin1Char('_'));
        if (underscore > 0 && QStringView(name).left(underscore) == executable)
            (void)dir.remove(name);
    }
}

void startReporterUnlessRunning(const QString &executable, const CrashReporterNames &names)
{
    // Matched by bundle identifier, so a reporter another program started counts too. A detached
    // start lets the reporter outlive this process.
    if (!Kx::processesWithBundleIdentifier(names.reporterIdentifier).isEmpty())
        return;
    if (!QProcess::startDetached(executable, {}))
        LogManager::logMessage(Kx::format(QStringLiteral("crash reporter: could not start %@"), executable));
}

void installHandlers()
{
    // Without a stack of its own the handler could not run after a stack overflow; SA_ONSTACK
    // below makes it use this one.
    stack_t stack{};
    stack.ss_sp = gAlternateStack;
    stack.ss_size = sizeof gAlternateStack;
    (void)sigaltstack(&stack, nullptr);

    struct sigaction action{};
    action.sa_handler = Corvane_HandleCrashSignal;
    // The crash signal stays blocked while the handler runs, so a fault in
    // the handler itself ends the process at once instead of looping.
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kCrashSignals)
        (void)sigaction(signalNumber, &action, nullptr);
}

// --- used only inside the signal handler: no allocation, no locks, no stdio

class FixedText
{
public:
    // Text beyond 8191 characters is cut off silently, and the terminator is rewritten after each
    // call, so data() is always a valid C string.
    void add(const char *text)
    {
        while (*text && mSize + 1 < sizeof mData)
            mData[mSize++] = *text++;
        mData[mSize] = '\0';
    }
    void addNumber(unsigned long value, int width = 1)
    {
        // Digits come out lowest first and are written back in reverse; 7 with width 2 becomes
        // "07". The do loop gives 0 its one digit, and 24 places hold the 20 digits of the largest
        // 64-bit value.
        char digits[24];
        int count = 0;
        do {
            digits[count++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0 && count < int(sizeof digits));
        for (int pad = count; pad < width; ++pad)
            add("0");
        char one[2] = {0, 0};
        while (count > 0) {
            one[0] = digits[--count];
            add(one);
        }
    }
    const char *data() const { return mData; }
    size_t size() const { return mSize; }

private:
    char mData[8192] = {};
    size_t mSize = 0;
};

// Returns literals only, as strsignal() is not async-signal-safe. SIGEMT, where defined, falls to
// "signal"; the log adds the number beside it.
const char *signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGFPE: return "SIGFPE";
    case SIGBUS: return "SIGBUS";
    case SIGSEGV: return "SIGSEGV";
    case SIGSYS: return "SIGSYS";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

struct CivilTime
{
    long year;
    unsigned month, day, hour, minute, second;
};

// Seconds since 1970 as a calendar date (proleptic Gregorian), without the
// C library's time functions, which are not async-signal-safe.
CivilTime civilTime(long long seconds)
{
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division rounds toward zero, so times before 1970 need a borrow: -1 gives day -1 and 86399,
    // which is 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days now count from 1 March of year 0, which puts the leap day at the end of a year, and are
    // split into 400-year eras of 146097 days. For 1970-01-01 the count is 719468: era 4, day
    // 135080 of it, year 369, day 306 of that year, shifted month 10. That gives day 1, month 1,
    // and as January belongs to the next calendar year, 369 + 1600 + 1 = 1970.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = unsigned(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    CivilTime t{};
    t.day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    t.month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    t.year = long(yearOfEra) + long(era) * 400 + (t.month <= 2 ? 1 : 0);
    t.hour = unsigned(rest / 3600);
    t.minute = unsigned(rest / 60 % 60);
    t.second = unsigned(rest % 60);
    return t;
}

void addTime(FixedText &text, const CivilTime &t, const char *dateTimeSeparator, const char *timeSeparator)
{
    text.addNumber(t.year > 0 ? unsigned(t.year) : 0, 4);
    text.add("-");
    text.addNumber(t.month, 2);
    text.add("-");
    text.addNumber(t.day, 2);
    text.add(dateTimeSeparator);
    text.addNumber(t.hour, 2);
    text.add(timeSeparator);
    text.addNumber(t.minute, 2);
    text.add(timeSeparator);
    text.addNumber(t.second, 2);
}

// Makes the folder and its missing parents.
void makeFolders(const char *path)
{
    char partial[kPathCapacity];
    size_t i = 0;
    for (; path[i] && i + 1 < sizeof partial; ++i) {
        // For "/a/b" this makes "/a" at the second slash, and the call after the loop makes
        // "/a/b". Results are ignored, since mkdir() also fails for a folder that exists.
        if (path[i] == '/' && i > 0) {
            partial[i] = '\0';
            (void)mkdir(partial, 0755);
        }
        partial[i] = path[i];
    }
    partial[i] = '\0';
    (void)mkdir(partial, 0755);
}

void writeAll(int fd, const FixedText &text)
{
    size_t done = 0;
    while (done < text.size()) {
        // write() may take only part of the text or be interrupted; the loop goes on from done.
        // Any other error or a zero result gives up, leaving a shortened log.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

} // namespace

bool RunningUnderTiger()
{
    return kEmulatedSystemVersion >= 0x1040;
}

bool RunningUnderLeopard()
{
    return kEmulatedSystemVersion > 0x104F;
}

CrashReporterNames suiteCrashReporterNames()
{
    return {QStringLiteral("Corvane Crash Reporter"),
            QStringLiteral("com.kestrix.corvane.palmos.crashreporter"),
            QStringLiteral("com.kestrix.corvane.palmos"),
            QStringLiteral("com.kestrix.corvane.palmos.crashreporter"),
            {QStringLiteral("Corvane for Palm OS"), QStringLiteral("Conduitor"), QStringLiteral("Corvane Menu Bar"),
             QStringLiteral("Corvane Monitor")}};
}

void configureCrashReporter()
{
    configureCrashReporter(suiteCrashReporterNames());
}

void configureCrashReporter(const CrashReporterNames &names)
{
    const QString folder = crashLogFolder();
    const QString executable = executableName();
    removeOldCrashLogs(folder, executable);

    copyInto(gCrash.folder, QFile::encodeName(folder));
    copyInto(gCrash.executableName, QFile::encodeName(executable));
    copyInto(gCrash.executablePath, QFile::encodeName(executablePath()));
    copyInto(gCrash.identifier, Kx::Bundle::mainBundle().identifier().toUtf8());
    // gethostname() may leave a cut-off name without a terminator; the zeroed last byte, kept out
    // of its reach, supplies one.
    char host[kNameCapacity] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        std::strcpy(host, "localhost");
    copyInto(gCrash.hostName, QByteArray(host));
    gCrash.utcOffsetSeconds = QDateTime::currentDateTime().offsetFromUtc();

    // A missing reporter leaves gCrash.reporter empty, which tells the handler to write the log
    // and skip the fork.
    const QString reporter = reporterExecutable(names);
    copyInto(gCrash.reporter, QFile::encodeName(reporter));
    if (!reporter.isEmpty())
        startReporterUnlessRunning(reporter, names);

    // Without a folder or executable name the log's path would be wrong, so no handler is
    // installed and crashes keep their previous action.
    if (gCrash.folder[0] && gCrash.executableName[0])
        installHandlers();
}

void terminateCrashReporter()
{
    terminateCrashReporter(suiteCrashReporterNames());
}

void terminateCrashReporter(const CrashReporterNames &names)
{
    terminateCrashReporterAmong(Kx::runningProcesses(), names);
}

void terminateCrashReporterAmong(const QList<Kx::ProcessInfo> &processes)
{
    terminateCrashReporterAmong(processes, suiteCrashReporterNames());
}

void terminateCrashReporterAmong(const QList<Kx::ProcessInfo> &processes, const CrashReporterNames &names)
{
    if (!RunningUnderLeopard())
        return;
    // This program is still in the list as it ends, so it is left out of the check; otherwise it
    // would keep the reporter alive itself.
    const QString own = executableName();
    for (const QString &program : names.keepAlivePrograms) {
        if (own.compare(program, Qt::CaseInsensitive) == 0)
            continue;
        const bool running = std::any_of(processes.cbegin(), processes.cend(), [&](const Kx::ProcessInfo &p) {
            return p.commandName == program;
        });
        if (running)
            return;
    }
    for (const Kx::ProcessInfo &process : processes) {
        if (process.bundleIdentifier == names.reporterIdentifier || process.commandName == names.reporterName)
            (void)Kx::signalProcess(process, SIGTERM);
    }
}

extern "C" void Corvane_HandleCrashSignal(int signalNumber)
{
    // A second thread crashing meanwhile waits for the first to finish.
    if (gCrashing.exchange(true)) {
        for (;;)
            pause();
    }
    const int savedErrno = errno;
    // The offset stored at configuration stands in for localtime(), which may take locks.
    const CivilTime now = civilTime((long long)time(nullptr) + gCrash.utcOffsetSeconds);

    FixedText path;
    path.add(gCrash.folder);
    path.add("/");
    path.add(gCrash.executableName);
    path.add("_");
    addTime(path, now, "-", "");
    path.add("_");
    path.add(gCrash.hostName);
    path.add(".crash");

    makeFolders(gCrash.folder);
    // O_EXCL keeps a log already written under the same name, which has one-second resolution; the
    // handler then writes none but still starts the reporter.
    const int fd = open(path.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        FixedText log;
        log.add("Process:         ");
        log.add(gCrash.executableName);
        log.add(" [");
        log.addNumber((unsigned long)getpid());
        log.add("]\nPath:            ");
        log.add(gCrash.executablePath);
        log.add("\nIdentifier:      ");
        log.add(gCrash.identifier);
        log.add("\nDate/Time:       ");
        addTime(log, now, " ", ":");
        log.add("\nOS Version:      Linux\n\nException Type:  ");
        log.add(signalName(signalNumber));
        log.add(" (");
        log.addNumber((unsigned long)signalNumber);
        log.add(")\nCrashed Thread:  ");
        log.addNumber((unsigned long)syscall(SYS_gettid));
        log.add("\n");
        writeAll(fd, log);
        close(fd);
    }

    if (gCrash.reporter[0]) {
        // execve() turns the child into the reporter; if it fails, _exit(127) keeps the child from
        // running on as a second copy of the crashed program.
        const pid_t child = fork();
        if (child == 0) {
            char *const arguments[] = {gCrash.reporter, nullptr};
            execve(gCrash.reporter, arguments, environ);
            _exit(127);
        }
    }
    errno = savedErrno;
    // _exit skips exit handlers and stdio buffers, which may be in a broken state, and the parent
    // sees a normal exit with 255 rather than death by signal.
    _exit(255);
}
