/*
 * Answers a few classic system calls for conduits and turns a conduit's attempt to end the process
 * into an orderly end of the host. The conduit name, set before a conduit runs and emptied after
 * it, and the thread that set it tell a conduit's exit from the host's own. MyExitToShell and
 * conduitHostExit both finish in callLibraryExit, which does not return. One mutex guards the
 * shared state; the receiver and the hooks are copied under it and called once it is released.
 */
#include "CarbonShims.h"

#include "Format.h"
#include "LogManager.h"
#include "StringEncoding.h"
#include "UserDefaults.h"

#include <QFile>
#include <QtEndian>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/xattr.h>

#include <dlfcn.h>

namespace {

constexpr uint32_t kStackSpace = 20000;
constexpr const char *kFinderInfoAttribute = "user.com.apple.FinderInfo";
constexpr int kFinderInfoSize = 32;

std::mutex gShimMutex; // guards the receiver, the hooks and the conduit name
std::function<void(const QString &)> gStatusTextReceiver;
ExitToShellHooks gExitToShellHooks;
QString gRunningConduitName;
std::thread::id gRunningConduitThread;
std::atomic<uint32_t> gNextThreadNumber{1};

using ExitFunction = void (*)(int);

// The C library's exit, past the hosts' own.
[[noreturn]] void callLibraryExit(const ExitToShellHooks &hooks, int status)
{
    // A hook that returns does not stop the ending: control falls through to the real exit.
    if (hooks.libraryExit)
        hooks.libraryExit(status);
    // RTLD_NEXT skips the executable's own exit(), which calls conduitHostExit; calling exit by
    // name here would come back to this function without end.
    static const auto libraryExit = reinterpret_cast<ExitFunction>(::dlsym(RTLD_NEXT, "exit"));
    if (libraryExit)
        libraryExit(status);
    std::_Exit(status);
}

} // namespace

void setStatusTextReceiver(std::function<void(const QString &)> receiver)
{
    const std::lock_guard lock(gShimMutex);
    gStatusTextReceiver = std::move(receiver);
}

int32_t CarbonStatusFunction(const QString &text)
{
    std::function<void(const QString &)> receiver;
    {
        const std::lock_guard lock(gShimMutex);
        receiver = gStatusTextReceiver;
    }
    // Called without the lock, so a receiver may itself call setStatusTextReceiver; one that was
    // just replaced can still get this text.
    if (receiver)
        receiver(text);
    return 0;
}

int32_t ClassicStatusFunction(const char *text)
{
    if (!text)
        return 0;
    const QByteArray bytes(text);
    QString decoded = QString::fromUtf8(bytes);
    // One invalid byte has the whole text read again, not just that byte: 63 61 66 E9 first ends
    // in a replacement character, then reads as "café".
    if (decoded.contains(QChar::ReplacementCharacter)) {
        constexpr Kx::NSStringEncoding kWindowsLatin1 = 12;
        if (const auto latin = Kx::decodeString(bytes, kWindowsLatin1, Kx::LossyConversion::Substitute))
            decoded = latin.value();
    }
    return CarbonStatusFunction(decoded);
}

int32_t MyThreadCurrentStackSpace(uint32_t, uint32_t *outSize)
{
    if (outSize)
        *outSize = kStackSpace;
    return 0;
}

void *MyThreadEntryProcPtr(ThreadStartRecord *record)
{
    if (!record)
        return nullptr;
    // Copied and freed before the entry runs, so the record does not leak if the entry never
    // returns.
    const ThreadStartRecord start = *record;
    delete record;
    return start.entry ? start.entry(start.parameter) : nullptr;
}

int32_t MyNewThread(uint32_t, ThreadEntryProcPtr entry, void *parameter, uint32_t, uint32_t, void **outResult,
                    uint32_t *outThread)
{
    if (!entry)
        return -1;
    auto *record = new ThreadStartRecord{parameter, entry};
    try {
        // A conduit's thread outlives nothing of ours it does not own; the
        // result goes where the caller asked once the entry returns.
        std::thread([record, outResult] {
            void *result = MyThreadEntryProcPtr(record);
            if (outResult)
                *outResult = result;
        }).detach();
    } catch (const std::system_error &) {
        delete record;
        return -1;
    }
    // Written after the start, so the entry may already be running, or done, before the number is
    // there.
    if (outThread)
        *outThread = gNextThreadNumber++;
    return 0;
}

void setRunningConduitName(const QString &name)
{
    const std::lock_guard lock(gShimMutex);
    gRunningConduitName = name;
    gRunningConduitThread = name.isEmpty() ? std::thread::id() : std::this_thread::get_id();
}

bool isRunningConduitThread()
{
    const std::lock_guard lock(gShimMutex);
    // An exit() from a helper thread the conduit started does not match, so it goes to the
    // library's exit.
    return !gRunningConduitName.isEmpty() && gRunningConduitThread == std::this_thread::get_id();
}

QString runningConduitName()
{
    const std::lock_guard lock(gShimMutex);
    return gRunningConduitName;
}

ExitToShellHooks SetupExitToShellPatch(ExitToShellHooks hooks)
{
    const std::lock_guard lock(gShimMutex);
    std::swap(gExitToShellHooks, hooks);
    return hooks;
}

QString improperExitToShellText(const QString &conduitName, const QString &supportAddress)
{
    QString text = Kx::format(QStringLiteral("The conduit \"%@\" improperly called ExitToShell. This is an error in "
                                             "the conduit; you should remove the conduit from the conduits folder "
                                             "and contact the conduit developer for a fix."),
                              {conduitName});
    if (!supportAddress.isEmpty() && conduitName.compare(QLatin1String("Documents To Go"), Qt::CaseInsensitive) == 0)
        text += Kx::format(QStringLiteral("\r\rAn updated conduit is available at %@."), {supportAddress});
    return text;
}

void MyExitToShell()
{
    ExitToShellHooks hooks;
    QString name;
    {
        const std::lock_guard lock(gShimMutex);
        hooks = gExitToShellHooks;
        name = gRunningConduitName;
        // Whatever runs from here on is the host's own ending, not the
        // conduit's: an exit() it makes is the library's.
        gRunningConduitName.clear();
        gRunningConduitThread = {};
    }
    // Only the name counts here, not the calling thread; with no conduit running, the alert and
    // the ending of the sync are skipped.
    if (!name.isEmpty()) {
        Kx::UserDefaults defaults(QStringLiteral("com.kestrix.corvane.palmos"));
        const QString text =
            improperExitToShellText(name, defaults.stringForKey(QStringLiteral("Documents To Go Support URL")));
        LogManager::logMessage(text);
        if (hooks.endSync)
            hooks.endSync(name);
        if (hooks.showCriticalAlert)
            hooks.showCriticalAlert(QStringLiteral("Improper Call"), text, QStringLiteral("Quit"));
        else
            std::fprintf(stderr, "Improper Call: %s\n", qPrintable(text));
    }
    if (hooks.originalExitToShell)
        hooks.originalExitToShell();
    callLibraryExit(hooks, 0);
}

void conduitHostExit(int status)
{
    // Does not return on the conduit's thread, and the conduit's status is dropped: its exit(3)
    // reaches callLibraryExit as 0.
    if (isRunningConduitThread())
        MyExitToShell();
    ExitToShellHooks hooks;
    {
        const std::lock_guard lock(gShimMutex);
        hooks = gExitToShellHooks;
    }
    callLibraryExit(hooks, status);
}

bool setFileTypeAndCreator(const QString &path, uint32_t type, uint32_t creator)
{
    const QByteArray file = QFile::encodeName(path);
    // Zeros stand in when the file has no such attribute yet, which is why a failed read is
    // ignored.
    char info[kFinderInfoSize] = {};
    // Keep the rest of the Finder information (flags, location) as it was.
    (void)::getxattr(file.constData(), kFinderInfoAttribute, info, sizeof info);
    // Big-endian on any machine: type 0x54455854 is stored as the bytes 54 45 58 54, and the
    // creator follows at offset 4.
    qToBigEndian(type, info);
    qToBigEndian(creator, info + 4);
    return ::setxattr(file.constData(), kFinderInfoAttribute, info, sizeof info, 0) == 0;
}
