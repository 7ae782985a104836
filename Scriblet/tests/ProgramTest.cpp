// The real program in its bundle, on the private session bus.
#include "TestEnvironment.h"

#include <PropertyList.h>
#include <UserDefaults.h>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <csignal>

namespace {

// Both paths are built by joining string literals, so CORVANE_STAGE_DIR must be defined as a
// quoted string when this is compiled.
const QString kProgram = QStringLiteral(CORVANE_STAGE_DIR "/bin/scriblet");
const QString kSyncTool = QStringLiteral(CORVANE_STAGE_DIR "/bin/kxsync-tool");

// Gives each test a session bus and a defaults entry that keeps the user-guide prompt away, plus
// helpers for starting the program and polling for its effects. A fatal failure in SetUp skips the
// test body.
class ScribletProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        // No user-guide prompt: nobody would answer it.
        Kx::UserDefaults defaults(QStringLiteral("com.kestrix.scriblet"));
        // Written again before each test, which also undoes the removal made by the termination
        // test.
        ASSERT_TRUE(defaults.setObject(1, QStringLiteral("Show User Guide")));
    }

    // Checks the condition before looking at the clock, so a condition that already holds costs no
    // sleep. The limit is tested only between checks, so a slow condition can run past 30 seconds.
    static bool waitFor(const std::function<bool()> &condition)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > 30000)
                return false;
            // This blocks the thread and runs no event loop, so a condition has to fetch its own
            // news, for example by a bus call or a file check.
            QThread::msleep(20);
        }
        return true;
    }

    // The caller owns the returned process. Callers put it in a unique_ptr, and since QProcess
    // kills a running child when destroyed, a failed assertion leaves no program behind.
    static QProcess *start(const QStringList &arguments, const QString &timingScale = {})
    {
        auto *process = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!timingScale.isEmpty())
            environment.insert(QStringLiteral("CORVANE_TIMING_SCALE"), timingScale);
        process->setProcessEnvironment(environment);
        // The child's error output goes straight to the test's own, so readAllStandardError has
        // nothing to give for a process started here.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(kProgram, arguments);
        return process;
    }
};

} // namespace

TEST_F(ScribletProgramTest, helpAndBadArguments)
{
    QProcess help;
    help.start(kProgram, {QStringLiteral("--help")});
    // The exit code means something only once the process has finished, hence the assertion before
    // it is read.
    ASSERT_TRUE(help.waitForFinished(30000));
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(help.readAllStandardOutput().contains("--search-text"));
    QProcess bad;
    bad.start(kProgram, {QStringLiteral("--no-such-option")});
    ASSERT_TRUE(bad.waitForFinished(30000));
    EXPECT_EQ(bad.exitCode(), 2);
}

// The first process takes the bus name and stays. The second must find it taken and end with 0
// while the first keeps running.
TEST_F(ScribletProgramTest, secondLaunchForwardsAndTerminationQuitsCleanly)
{
    std::unique_ptr<QProcess> first(start({}));
    ASSERT_TRUE(first->waitForStarted(30000));
    auto bus = QDBusConnection::sessionBus();
    // The second launch has to come after the name is registered, otherwise it could become the
    // first instance itself.
    ASSERT_TRUE(waitFor([&] {
        return bus.interface()->isServiceRegistered(QStringLiteral("com.kestrix.scriblet")).value();
    }));
    const QString database = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                             QStringLiteral("/Kestrix Scriblet/Scriblet.scdb");
    // The bus name does not prove that the store is on disk, so the file gets a wait of its own.
    EXPECT_TRUE(waitFor([&] { return QFile::exists(database); }));

    std::unique_ptr<QProcess> second(start({QStringLiteral("no-such-note.txt")}));
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);

    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(30000));
    // NormalExit shows that SIGTERM was handled. The signal's default action would end the process
    // by signal, which QProcess reports as CrashExit.
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    Kx::UserDefaults defaults(QStringLiteral("com.kestrix.scriblet"));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("Application Exited Abnormally")));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("Added Default Text Note")));
}

namespace {

// Returns the tool's standard output. If the tool cannot start or takes over 30 seconds, the
// result is empty and status stays untouched, so a caller should preset status to a failing value.
QByteArray syncTool(const QStringList &arguments, int *status = nullptr)
{
    QProcess tool;
    tool.start(kSyncTool, arguments);
    if (!tool.waitForFinished(30000))
        return {};
    if (status)
        *status = tool.exitCode();
    return tool.readAllStandardOutput();
}

// Puts the little-endian byte order mark before the text's code units, which QString gives in host
// order, so the two agree on a little-endian machine. "beta text" has 9 units and becomes 2 + 18 =
// 20 bytes.
QByteArray utf16(const QString &text)
{
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return bytes;
}

} // namespace

TEST_F(ScribletProgramTest, syncsTheWelcomeNoteAndPullsSeededNotesOnTheEnginesAlert)
{
    // The 30-second sync timer runs in 1.5 seconds.
    std::unique_ptr<QProcess> scriblet(start({}, QStringLiteral("0.05")));
    ASSERT_TRUE(scriblet->waitForStarted(30000));
    // Every poll starts the tool afresh and searches its whole dump, until the program's first
    // sync has delivered the default note.
    ASSERT_TRUE(waitFor([] { return syncTool({QStringLiteral("dump")}).contains("note://defaultTextNote"); }))
        << syncTool({QStringLiteral("dump")}).toStdString();
    EXPECT_TRUE(syncTool({QStringLiteral("dump")}).contains("com.kestrix.scriblet.Note"));

    const QString note = QStringLiteral("com.kestrix.scriblet.Note");
    // The category field is a list of record identifiers, not titles. "seed-category" has to match
    // a key of the records map below.
    auto seeded = [&](const QString &uuid, const QString &title, const QString &text) {
        return QVariantMap{{QStringLiteral("com.apple.syncservices.RecordEntityName"), note},
                           {QStringLiteral("uuid"), uuid},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("noteKind"), QStringLiteral("plain text")},
                           {QStringLiteral("content"), utf16(text)},
                           {QStringLiteral("category"), QStringList{QStringLiteral("seed-category")}}};
    };
    // The outer keys are the record identifiers, and each record repeats its own as uuid.
    const QVariantMap records{
        {QStringLiteral("seed-category"),
         QVariantMap{{QStringLiteral("com.apple.syncservices.RecordEntityName"), QStringLiteral("com.kestrix.scriblet.Category")},
                     {QStringLiteral("uuid"), QStringLiteral("seed-category")},
                     {QStringLiteral("title"), QStringLiteral("Seeded")}}},
        {QStringLiteral("seed-note-1"), seeded(QStringLiteral("seed-note-1"), QStringLiteral("First"), QStringLiteral("alpha text"))},
        {QStringLiteral("seed-note-2"), seeded(QStringLiteral("seed-note-2"), QStringLiteral("Second"), QStringLiteral("beta text"))},
    };
    const QString seedFile = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/seed.plist");
    QFile file(seedFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Kx::writePropertyList(records, Kx::PropertyListFormat::Xml).value());
    // Closing flushes the data, which must be on disk before the tool opens the file.
    file.close();
    // Stays at -1 if the tool never finishes, so the assertion below also catches a timeout.
    int status = -1;
    syncTool({QStringLiteral("seed"), seedFile}, &status);
    ASSERT_EQ(status, 0);

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                           QStringLiteral("/Metadata/com.kestrix.scriblet/");
    // Gives an empty map for a file that is missing or does not parse, so the poll below simply
    // tries again.
    auto item = [&](const QString &uuid) {
        QFile f(folder + uuid + QStringLiteral(".kestrixscribletitem"));
        if (!f.open(QIODevice::ReadOnly))
            return QVariantMap();
        auto plist = Kx::readPropertyList(f.readAll());
        return plist ? plist->toMap() : QVariantMap();
    };
    // Both notes are awaited, as one item file can appear before the other.
    ASSERT_TRUE(waitFor([&] { return !item(QStringLiteral("seed-note-1")).isEmpty() && !item(QStringLiteral("seed-note-2")).isEmpty(); }));
    EXPECT_EQ(item(QStringLiteral("seed-note-1")).value("com_kestrix_scriblet_title"), QStringLiteral("First"));
    EXPECT_EQ(item(QStringLiteral("seed-note-1")).value("com_kestrix_scriblet_content"), QStringLiteral("alpha text"));
    // The item carries the category's title, so the reference to "seed-category" was resolved to
    // "Seeded".
    EXPECT_EQ(item(QStringLiteral("seed-note-2")).value("com_kestrix_scriblet_category"), QStringLiteral("Seeded"));

    ::kill(pid_t(scriblet->processId()), SIGTERM);
    ASSERT_TRUE(scriblet->waitForFinished(30000));
    EXPECT_EQ(scriblet->exitCode(), 0);
}

TEST_F(ScribletProgramTest, terminationAtTheFirstQuestionRunsTheQuitSequence)
{
    Kx::UserDefaults defaults(QStringLiteral("com.kestrix.scriblet"));
    // Takes back what SetUp stored, so that the program asks its question at startup.
    ASSERT_TRUE(defaults.removeObjectForKey(QStringLiteral("Show User Guide")));
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    std::unique_ptr<QProcess> scriblet(start({}));
    ASSERT_TRUE(scriblet->waitForStarted(30000));
    // Signals are caught once the bus name is taken; the question follows
    // the store's opening.
    auto bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(waitFor([&] {
        return bus.interface()->isServiceRegistered(QStringLiteral("com.kestrix.scriblet")).value();
    }));
    // The test polls no sign of the question being on screen, so a fixed pause gives the program
    // time to reach it.
    QThread::msleep(500);
    ::kill(pid_t(scriblet->processId()), SIGTERM);
    ASSERT_TRUE(scriblet->waitForFinished(30000));
    EXPECT_EQ(scriblet->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(scriblet->exitCode(), 0);
    Kx::UserDefaults after(QStringLiteral("com.kestrix.scriblet"));
    EXPECT_FALSE(after.boolForKey(QStringLiteral("Application Exited Abnormally")));
    // Sync Services closed in order: its journal was folded in.
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("/SyncServices/Truth.sqlite-wal")));
}

// Puts a file that is no database in the place of the sync store, then expects the alert text on
// standard error and exit code 1.
TEST_F(ScribletProgramTest, anUnopenableTruthGetsTheAlertAndExitsOne)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString folder = data + QStringLiteral("/SyncServices");
    const QString truth = folder + QStringLiteral("/Truth.sqlite");
    // Sets an existing store aside under another name. Its -wal and -shm companions are removed
    // because SQLite pairs them with the database by file name.
    QFile::rename(truth, truth + QStringLiteral(".kept"));
    QFile::remove(truth + QStringLiteral("-wal"));
    QFile::remove(truth + QStringLiteral("-shm"));
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        // The inner scope closes the file before the program starts. 4096 bytes of 'x' lack the
        // SQLite header, so SQLite does not take them for a database.
        QFile garbage(truth);
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, 'x'));
    }
    // Does not use start(), which forwards the error channel. The default keeps it readable here.
    auto *process = new QProcess;
    std::unique_ptr<QProcess> scriblet(process);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process->setProcessEnvironment(environment);
    process->start(kProgram, {});
    ASSERT_TRUE(process->waitForStarted(30000));
    QByteArray errors;
    ASSERT_TRUE(waitFor([&] {
        // Waiting on the process is what moves its output into QProcess without an event loop. The
        // pieces are joined because the message can arrive split over several reads.
        process->waitForReadyRead(20);
        errors += process->readAllStandardError();
        return errors.contains("Scriblet failed to start up");
    })) << errors.constData();
    // Nobody answers the alert here: the session's stop ends it.
    ::kill(pid_t(process->processId()), SIGTERM);
    ASSERT_TRUE(process->waitForFinished(30000));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 1);
    // The garbage has to go first, since QFile::rename does not overwrite an existing file.
    QFile::remove(truth);
    QFile::rename(truth + QStringLiteral(".kept"), truth);
}
