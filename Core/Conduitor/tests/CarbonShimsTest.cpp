// The replacements of system calls that conduits make.

#include "CarbonShims.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <sys/xattr.h>

namespace {

TEST(CarbonShimsTest, stackSpaceIsAlways20000)
{
    // The size starts at 0 so that 20000 can only come from the call. The thread number plays no
    // part in the answer, and a null result pointer is accepted with the same status 0.
    uint32_t size = 0;
    EXPECT_EQ(MyThreadCurrentStackSpace(7, &size), 0);
    EXPECT_EQ(size, 20000u);
    EXPECT_EQ(MyThreadCurrentStackSpace(0, nullptr), 0);
}

TEST(CarbonShimsTest, newThreadRunsTheEntryWithItsParameterElsewhere)
{
    // The thread entry must be a plain function pointer, so its lambda cannot capture and the
    // promise has to be static. It is replaced before use because a promise takes a value only
    // once, which would break a repeated run in the same process.
    static std::promise<std::pair<void *, std::thread::id>> seen;
    seen = {};
    auto entry = [](void *parameter) -> void * {
        seen.set_value({parameter, std::this_thread::get_id()});
        return nullptr;
    };
    int parameter = 5;
    uint32_t thread = 0;
    ASSERT_EQ(MyNewThread(0, entry, &parameter, 0, 0, nullptr, &thread), 0);
    EXPECT_NE(thread, 0u);
    // Taking the future after the thread has started loses nothing: the promise keeps the value if
    // the thread was faster. The ten-second limit turns a thread that never runs into a failure
    // instead of a hang.
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [got, id] = future.get();
    EXPECT_EQ(got, &parameter);
    EXPECT_TRUE(id != std::this_thread::get_id());
    EXPECT_EQ(MyNewThread(0, nullptr, nullptr, 0, 0, nullptr, nullptr), -1);
}

TEST(CarbonShimsTest, threadEntryAnswersTheEntrysResultOrNullWithoutRecord)
{
    static int value = 0;
    // The entry returns its own parameter, so getting &value back shows that the parameter went in
    // and that the result came out. The record must come from new, since the callee deletes it.
    auto *record = new ThreadStartRecord{&value, [](void *p) -> void * { return p; }};
    EXPECT_EQ(MyThreadEntryProcPtr(record), &value); // the record is freed: ASan would tell
    EXPECT_EQ(MyThreadEntryProcPtr(nullptr), nullptr);
}

// Thrown by the hook that stands for the end of the process. Control leaves the exit path without
// returning into it, and the test can still look at what happened before.
struct EndOfProcess {};

TEST(CarbonShimsTest, exitToShellShowsTheImproperCallAlertThenEnds)
{
    QString title, text, button;
    bool ended = false;
    ExitToShellHooks hooks;
    hooks.showCriticalAlert = [&](const QString &t, const QString &x, const QString &b) {
        title = t;
        text = x;
        button = b;
    };
    hooks.originalExitToShell = [&] {
        ended = true;
        throw EndOfProcess{};
    };
    // The hooks hold references to this test's local variables, so the set that was installed
    // before must be put back before those go out of scope.
    const ExitToShellHooks previous = SetupExitToShellPatch(hooks);
    setRunningConduitName(QStringLiteral("Sketchy Conduit"));
    EXPECT_THROW(MyExitToShell(), EndOfProcess);
    setRunningConduitName({});
    SetupExitToShellPatch(previous);

    EXPECT_TRUE(ended);
    EXPECT_EQ(title, QStringLiteral("Improper Call"));
    EXPECT_EQ(button, QStringLiteral("Quit"));
    EXPECT_TRUE(text.startsWith(QLatin1String("The conduit \"Sketchy Conduit\" improperly called ExitToShell.")))
        << qPrintable(text);
}

TEST(CarbonShimsTest, exitToShellTextNamesTheSupportPageOnlyForOneConduit)
{
    const QString address = QStringLiteral("https://support.example/dtg");
    // The conduit's name is compared without regard to case. Another conduit's text leaves the
    // address out even when one is given, and with an empty address the text simply ends after
    // "for a fix."
    EXPECT_TRUE(improperExitToShellText(QStringLiteral("documents to go"), address).contains(address));
    EXPECT_FALSE(improperExitToShellText(QStringLiteral("Other"), address).contains(address));
    EXPECT_TRUE(improperExitToShellText(QStringLiteral("Documents To Go"), {}).endsWith(QLatin1String("for a fix.")));
}

TEST(CarbonShimsTest, statusCallbacksReachTheReceiver)
{
    QStringList texts;
    setStatusTextReceiver([&](const QString &text) { texts << text; });
    EXPECT_EQ(CarbonStatusFunction(QStringLiteral("Copying")), 0);
    EXPECT_EQ(ClassicStatusFunction("Caf\xc3\xa9"), 0);
    EXPECT_EQ(ClassicStatusFunction("Caf\xe9"), 0); // not UTF-8: read as code page 1252
    EXPECT_EQ(ClassicStatusFunction(nullptr), 0);
    // The receiver refers to the local list, so it is removed before the test ends. A status text
    // without a receiver is dropped and still answered with 0: five calls leave three texts, as
    // the null one adds nothing either.
    setStatusTextReceiver({});
    EXPECT_EQ(CarbonStatusFunction(QStringLiteral("dropped")), 0);
    EXPECT_EQ(texts, (QStringList{"Copying", QString::fromUtf8("Caf\xc3\xa9"), QString::fromUtf8("Caf\xc3\xa9")}));
}

TEST(CarbonShimsTest, fileTypeAndCreatorGoIntoTheFinderInformation)
{
    const QString path = QDir(Kx::Test::homeDir()).filePath(QStringLiteral("Corvane.prc"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    if (!setFileTypeAndCreator(path, 0x50524320, 0x43727663))
        GTEST_SKIP() << "this file system keeps no extended attributes";
    char info[32] = {};
    // The attribute is 32 bytes long, with the type in bytes 0 to 3 and the creator in bytes 4 to
    // 7, both big-endian whatever the machine's own byte order.
    ASSERT_EQ(::getxattr(QFile::encodeName(path).constData(), "user.com.apple.FinderInfo", info, sizeof info), 32);
    EXPECT_EQ(qFromBigEndian<quint32>(info), 0x50524320u);
    EXPECT_EQ(qFromBigEndian<quint32>(info + 4), 0x43727663u);
}

} // namespace

// Thrown in place of the C library's exit, with the status it was given. Being a different type
// from EndOfProcess, it shows which of the two ways out was taken.
struct LibraryExit {
    int status;
};

// The hosts' exit(): the running conduit's own thread has called
// ExitToShell in all but name; every other caller gets the library's exit.
TEST(CarbonShimsTest, exitFromTheConduitsThreadIsExitToShellAndFromAnyOtherTheLibrarys)
{
    QStringList steps;
    ExitToShellHooks hooks;
    hooks.endSync = [&](const QString &name) { steps << QStringLiteral("end sync ") + name; };
    hooks.showCriticalAlert = [&](const QString &title, const QString &, const QString &) { steps << title; };
    hooks.originalExitToShell = [&] {
        steps << QStringLiteral("ExitToShell");
        throw EndOfProcess{};
    };
    hooks.libraryExit = [](int status) { throw LibraryExit{status}; };
    const ExitToShellHooks previous = SetupExitToShellPatch(hooks);

    setRunningConduitName(QStringLiteral("Quitter"));
    int otherThreadStatus = -1;
    // The exception is caught inside the thread, because one that escaped a thread function would
    // terminate the test program. The join comes before the status is read, so the two threads
    // never touch it at once.
    std::thread([&] {
        EXPECT_FALSE(isRunningConduitThread());
        try {
            conduitHostExit(4);
        } catch (const LibraryExit &exit) {
            otherThreadStatus = exit.status;
        }
    }).join();
    EXPECT_EQ(otherThreadStatus, 4);
    EXPECT_TRUE(steps.isEmpty());

    EXPECT_TRUE(isRunningConduitThread());
    EXPECT_THROW(conduitHostExit(3), EndOfProcess);
    EXPECT_EQ(steps, QStringList({QStringLiteral("end sync Quitter"), QStringLiteral("Improper Call"),
                                  QStringLiteral("ExitToShell")}));
    // The host's own ending is not the conduit's any more.
    EXPECT_FALSE(isRunningConduitThread());
    // The same thread asks again after its first exit has been handled. It now gets the library's
    // exit with its own status 5, so an ending host cannot fall into the alert a second time.
    try {
        conduitHostExit(5);
        ADD_FAILURE() << "exit returned";
    } catch (const LibraryExit &exit) {
        EXPECT_EQ(exit.status, 5);
    }
    SetupExitToShellPatch(previous);
}
