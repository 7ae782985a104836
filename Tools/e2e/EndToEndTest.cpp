// Whole HotSyncs with the real programs (see EndToEndFixture.h).

#include "AtomicFile.h"
#include "BusCall.h"
#include "BusNames.h"
#include "EndToEndFixture.h"
#include "PropertyList.h"
#include "TestEnvironment.h"

#include <QDateTime>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace EndToEnd;
using namespace std::chrono_literals;

TEST_F(EndToEndSync, firstSyncOfANewHandheldAddsTheUserAndCompletes)
{
    const QString user = handheldUserName();
    ASSERT_FALSE(user.isEmpty());
    startMonitor();
    const Session session = sync();
    ASSERT_EQ(session.exitCode, 0) << mSimulatorErrors.constData();

    // The user manager knows the handheld user now, with a folder of its own.
    ASSERT_EQ(userList().size(), 1);
    EXPECT_EQ(userList().first().toMap().value(QStringLiteral("Username")).toString(), user);
    const QString log = syncLogOf(user);
    EXPECT_TRUE(log.contains(QLatin1String("Sync starting at "))) << qPrintable(log);
    EXPECT_TRUE(log.trimmed().section(QLatin1Char('\n'), -1).startsWith(QLatin1String("Sync completed successfully at ")))
        << qPrintable(log);

    // The handheld was told this computer's ID, and the session ended on
    // the monitor's side with EndOfSync.
    const QJsonObject handheldUser = session.state.value(QStringLiteral("user")).toObject();
    EXPECT_EQ(handheldUser.value(QStringLiteral("lastSyncPC")).toInteger(),
              settings().value(QStringLiteral("PC ID")).toLongLong());
    EXPECT_TRUE(session.requests().contains(QLatin1String(kWriteUserInfo)));
    ASSERT_FALSE(session.requests().isEmpty());
    EXPECT_EQ(session.requests().last(), QLatin1String(kEndOfSync));

    const QString debug = debugLogText();
    EXPECT_TRUE(debug.contains(QLatin1String("doSync start"))) << "no Conduitor lines in the debug log";
    EXPECT_TRUE(debug.contains(QLatin1String("launching UI app"))) << "Conduitor did not start the main application";
}

// The C library's heap checks and the sanitizers write these when a program
// frees memory twice or writes past a block, often only as it exits.
bool hasHeapReport(const QByteArray &output)
{
    for (const char *text : {"double free", "corrupted", "free(): ", "malloc(): ", "munmap_chunk", "realloc(): ",
                             "AddressSanitizer", "runtime error:", "Segmentation fault"}) {
        if (output.contains(text))
            return true;
    }
    return false;
}

struct ExitedProgram {
    QString name;
    int status = 0;
};

// Conduitor and the main application are started detached, so they become
// children of this process once it is their subreaper; this collects the
// exit status of each that has ended. The kernel's command name is cut to
// 15 characters.
QList<ExitedProgram> reapDetachedPrograms()
{
    QList<ExitedProgram> exited;
    const QString me = QString::number(::getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toLongLong(&number));
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromUtf8(stat.readAll());
        const qsizetype open = line.indexOf(QLatin1Char('(')), close = line.lastIndexOf(QLatin1Char(')'));
        if (open < 0 || close < open)
            continue;
        const QString name = line.mid(open + 1, close - open - 1);
        const QStringList rest = line.mid(close + 2).split(QLatin1Char(' '));
        if (rest.size() < 2 || rest.at(0) != QLatin1String("Z") || rest.at(1) != me)
            continue;
        if (name != QLatin1String("Conduitor") && name != QLatin1String("Corvane for Pal"))
            continue;
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid)
            exited.append({name, status});
    }
    return exited;
}

TEST_F(EndToEndSync, everyProgramOfASyncExitsCleanlyAndTheMonitorEndsOnTerminate)
{
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    startMonitor();
    const Session session = sync();
    EXPECT_EQ(session.exitCode, 0) << mSimulatorErrors.constData();
    EXPECT_FALSE(hasHeapReport(mSimulatorErrors)) << mSimulatorErrors.constData();

    // A program whose executable no longer shows is on its way out, which
    // for a large process takes a while before it can be reaped.
    QList<ExitedProgram> exited;
    QStringList names;
    waitFor(
        [&] {
            for (const ExitedProgram &program : reapDetachedPrograms()) {
                exited.append(program);
                names.append(program.name);
            }
            return names.contains(QLatin1String("Conduitor")) && names.contains(QLatin1String("Corvane for Pal"));
        },
        30000);
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
    for (const ExitedProgram &program : std::as_const(exited)) {
        EXPECT_TRUE(WIFEXITED(program.status) && WEXITSTATUS(program.status) == 0)
            << qPrintable(program.name) << " ended with status 0x" << std::hex << program.status;
    }
    EXPECT_TRUE(names.contains(QLatin1String("Conduitor"))) << qPrintable(names.join(QLatin1Char(',')));
    EXPECT_TRUE(names.contains(QLatin1String("Corvane for Pal"))) << qPrintable(names.join(QLatin1Char(',')));

    // What the monitor wrote while running stays; SIGTERM ends it the way
    // its quit call does.
    const QVariantList users = userList();
    ASSERT_EQ(users.size(), 1);
    mMonitor.terminate();
    ASSERT_TRUE(mMonitor.waitForFinished(20000));
    EXPECT_EQ(mMonitor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(mMonitor.exitCode(), 0);
    // Conduitor and the main application write to the monitor's output.
    const QByteArray output = mMonitor.readAll();
    EXPECT_FALSE(hasHeapReport(output)) << output.constData();
    EXPECT_EQ(userList(), users);
    EXPECT_TRUE(debugLogText().contains(QLatin1String("Quitting"))) << "the monitor did not shut down in order";
}

bool staged(const QString &bundleName)
{
    QDirIterator it(stageDir(), {bundleName}, QDir::Dirs, QDirIterator::Subdirectories);
    return it.hasNext();
}

const QString kBackupConduit = QStringLiteral("Safestow Conduit.plugin");

constexpr const char *kOpenDB = "0x17";
constexpr const char *kCloseDB = "0x19";
constexpr const char *kReadAppBlock = "0x1b";
constexpr const char *kReadRecord = "0x20";
constexpr const char *kReadResource = "0x23";

// What a backup keeps of a database: everything but the dates, the
// modification number and the seed.
void expectSameDatabase(const TestDatabaseFile &backup, const TestDatabaseFile &handheld, const QString &what)
{
    SCOPED_TRACE(qPrintable(what));
    EXPECT_EQ(backup.name, handheld.name);
    EXPECT_EQ(backup.attributes & 0x00FF, handheld.attributes & 0x00FF);
    EXPECT_EQ(backup.version, handheld.version);
    EXPECT_EQ(backup.type, handheld.type);
    EXPECT_EQ(backup.creator, handheld.creator);
    EXPECT_EQ(backup.appInfo, handheld.appInfo);
    EXPECT_EQ(backup.sortInfo, handheld.sortInfo);
    ASSERT_EQ(backup.records.size(), handheld.records.size());
    for (qsizetype i = 0; i < backup.records.size(); ++i) {
        const TestDatabaseFile::Record &mine = backup.records.at(i);
        const TestDatabaseFile::Record &theirs = handheld.records.at(i);
        EXPECT_EQ(mine.uniqueId, theirs.uniqueId) << "record " << i;
        EXPECT_EQ(mine.attributes, theirs.attributes) << "record " << i << " (0x" << std::hex << theirs.uniqueId << ")";
        EXPECT_EQ(mine.data, theirs.data) << "record " << i;
    }
    EXPECT_EQ(backup.resources, handheld.resources);
}

TEST_F(EndToEndSync, firstSyncBacksUpEveryRamDatabase)
{
    ASSERT_TRUE(staged(kBackupConduit)) << "the backup conduit is not staged";
    startMonitor();
    const Session session = sync();
    ASSERT_EQ(session.exitCode, 0) << mSimulatorErrors.constData();

    // Every RAM database of the handheld has its backup bit set, so each
    // one is in "Backups", whole, and said so in the log.
    const QString log = latestSyncLog();
    const QMap<QString, TestDatabaseFile> handheld = ramDatabases();
    ASSERT_EQ(handheld.size(), 5);
    const QMap<QString, QByteArray> backups = backupFiles();
    EXPECT_EQ(backups.keys(), handheld.keys());
    for (auto it = handheld.begin(); it != handheld.end(); ++it) {
        const std::optional<TestDatabaseFile> backup = TestDatabaseFile::parse(backups.value(it.key()));
        ASSERT_TRUE(backup) << qPrintable(it.key()) << " is not a whole database file";
        expectSameDatabase(*backup, it.value(), it.key());
        EXPECT_TRUE(log.contains(QStringLiteral("   Backed up %1\n").arg(QString::fromLatin1(it->name))))
            << qPrintable(log);
    }
    EXPECT_TRUE(log.contains(QLatin1String("OK Safestow Conduit\n"))) << qPrintable(log);
    EXPECT_FALSE(log.contains(QLatin1String("Failed "))) << qPrintable(log);
    EXPECT_TRUE(log.trimmed().section(QLatin1Char('\n'), -1).startsWith(QLatin1String("Sync completed successfully at ")))
        << qPrintable(log);
    EXPECT_TRUE(session.handheldLog().join(QString()).contains(QLatin1String("OK Safestow Conduit")))
        << qPrintable(session.handheldLog().join(QLatin1Char('|')));

    // A second sync of the unchanged handheld copies nothing again: no
    // database is read (Conduitor itself only opens the suite's handheld
    // application for its version), and the files stay as they were.
    QMap<QString, QDateTime> written;
    for (const QString &name : backups.keys())
        written.insert(name, QFileInfo(backupsFolder() + QLatin1Char('/') + name).lastModified());
    const Session second = sync();
    ASSERT_EQ(second.exitCode, 0) << mSimulatorErrors.constData();
    // The notes conduit reads the memo database at every sync, which marks
    // it for the backup conduit too; the other databases stay untouched.
    const bool notes = runsConduit(QStringLiteral("KestrixNotesConduit.plugin"));
    const QString memos = QStringLiteral("MemoDB.pdb");
    QStringList opened = second.openedDatabases();
    if (notes)
        opened.removeAll(QStringLiteral("MemoDB"));
    EXPECT_LE(opened.size(), 1) << qPrintable(opened.join(u','));
    for (const QString &name : opened)
        EXPECT_EQ(name, QLatin1String("Corvane")) << "the second sync opened a database again";
    if (!notes) {
        EXPECT_FALSE(second.requests().contains(QLatin1String(kReadRecord)));
        EXPECT_FALSE(second.requests().contains(QLatin1String(kReadAppBlock)));
    }
    QMap<QString, QByteArray> unchanged = backups;
    QMap<QString, QByteArray> now = backupFiles();
    if (notes) {
        unchanged.remove(memos);
        now.remove(memos);
        written.remove(memos);
    }
    EXPECT_EQ(now, unchanged);
    for (auto it = written.begin(); it != written.end(); ++it)
        EXPECT_EQ(QFileInfo(backupsFolder() + QLatin1Char('/') + it.key()).lastModified(), it.value())
            << qPrintable(it.key()) << " was written again";
    QString secondLog = latestSyncLog();
    if (notes)
        secondLog.remove(QStringLiteral("   Backed up MemoDB\n"));
    EXPECT_FALSE(secondLog.contains(QLatin1String("   Backed up "))) << qPrintable(secondLog);
    EXPECT_FALSE(secondLog.contains(QLatin1String("   Archived "))) << qPrintable(secondLog);
    EXPECT_TRUE(secondLog.contains(QLatin1String("Sync completed successfully at "))) << qPrintable(secondLog);
}

TEST_F(EndToEndSync, secondSyncOfAnUnchangedHandheldMatchesTheKnownUser)
{
    startMonitor();
    const Session first = sync();
    ASSERT_EQ(first.exitCode, 0) << mSimulatorErrors.constData();
    const Session second = sync();
    ASSERT_EQ(second.exitCode, 0) << mSimulatorErrors.constData();

    EXPECT_EQ(userList().size(), 1) << "the second sync added the handheld user again";
    EXPECT_EQ(syncLogOf(handheldUserName()).count(QLatin1String("Sync completed successfully at ")), 2);
    // Nothing on the handheld changed, so nothing may be written but the
    // user record and the log.
    for (const QString &function : second.requests())
        EXPECT_TRUE(function != QLatin1String("0x21") && function != QLatin1String("0x18"))
            << "the second sync wrote a record or created a database (" << qPrintable(function) << ")";
}

// The transcript's lines so far, while the handheld still writes it.
QList<QJsonObject> transcriptSoFar(const QString &path)
{
    QList<QJsonObject> lines;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n'))
            if (const QJsonDocument document = QJsonDocument::fromJson(line); document.isObject())
                lines.append(document.object());
    return lines;
}

bool isRequest(const QJsonObject &line, const char *function)
{
    return line.value(QStringLiteral("direction")).toString() == QLatin1String("request") &&
           line.value(QStringLiteral("function")).toString() == QLatin1String(function);
}

QStringList requestsFrom(const QList<QJsonObject> &transcript, qsizetype first)
{
    QStringList functions;
    for (qsizetype i = first; i < transcript.size(); ++i)
        if (transcript.at(i).value(QStringLiteral("direction")).toString() == QLatin1String("request"))
            functions << transcript.at(i).value(QStringLiteral("function")).toString();
    return functions;
}

bool sendCancelAsTheMainApplicationDoes()
{
    return Kx::callOneWay(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.conduitor-%@")),
                          Kx::interfaceForProtocol(QStringLiteral("ConduitorProtocol")),
                          Kx::memberForSelector(QStringLiteral("cancelSync")), {});
}

// A first sync backs everything up; every database then changes, and the
// next sync is cancelled from the main application while the backup opens
// its first database (its opens are answered slowly to leave the time).
struct CancelledBackup {
    Session session;
    QMap<QString, QByteArray> backupsBefore;
    qsizetype linesAtCancel = -1; // transcript lines before the cancel was sent
};

class EndToEndCancel : public EndToEndSync
{
protected:
    CancelledBackup cancelledBackup()
    {
        CancelledBackup result;
        EXPECT_TRUE(staged(kBackupConduit)) << "the backup conduit is not staged";
        startMonitor();
        EXPECT_EQ(sync().exitCode, 0) << mSimulatorErrors.constData();
        result.backupsBefore = backupFiles();
        EXPECT_EQ(result.backupsBefore.size(), 5);
        for (const QString &file : QDir(mHandheld + QStringLiteral("/RAM")).entryList(QDir::Files))
            changeHandheldDatabase(file);

        bool sent = false;
        result.session = sync(
            {QStringLiteral("--delay"), QStringLiteral("1500"), QStringLiteral("--delay-function"), QLatin1String(kOpenDB)},
            [&](const QString &transcript) {
                qsizetype lines = 0;
                const bool opening = waitFor(
                    [&] {
                        const QList<QJsonObject> sofar = transcriptSoFar(transcript);
                        lines = sofar.size();
                        return std::any_of(sofar.begin(), sofar.end(), [](const QJsonObject &line) {
                            return isRequest(line, kOpenDB) &&
                                   line.value(QStringLiteral("name")).toString() == QLatin1String("AddressDB");
                        });
                    },
                    60000);
                if (opening && (sent = sendCancelAsTheMainApplicationDoes()))
                    result.linesAtCancel = lines;
            });
        EXPECT_TRUE(sent) << "the backup never opened AddressDB, or Conduitor could not be reached";
        return result;
    }
};

TEST_F(EndToEndCancel, cancelFromTheMainApplicationEndsTheSyncAsCancelled)
{
    const CancelledBackup cancelled = cancelledBackup();
    ASSERT_GE(cancelled.linesAtCancel, 0);
    const Session &session = cancelled.session;
    EXPECT_EQ(session.exitCode, 0) << mSimulatorErrors.constData();

    const QString log = latestSyncLog();
    EXPECT_TRUE(log.contains(QLatin1String("Sync cancelled at "))) << qPrintable(log);
    EXPECT_FALSE(log.contains(QLatin1String("Sync completed successfully"))) << qPrintable(log);
    EXPECT_FALSE(log.contains(QLatin1String("OK Safestow Conduit"))) << qPrintable(log);

    // No database is opened after the cancel, the user record is not
    // written, and the session ends with EndOfSync.
    for (const QString &function : requestsFrom(session.transcript, cancelled.linesAtCancel))
        EXPECT_NE(function, QLatin1String(kOpenDB)) << "a database was opened after the cancel";
    EXPECT_FALSE(session.requests().contains(QLatin1String(kWriteUserInfo))) << "a cancelled sync wrote the user record";
    ASSERT_FALSE(session.requests().isEmpty());
    EXPECT_EQ(session.requests().last(), QLatin1String(kEndOfSync));
    EXPECT_FALSE(session.handheldLog().join(QString()).contains(QLatin1String("OK Safestow Conduit")));

    // The conduit answered the cancel code, the monitor was told, and no
    // conduit started after the cancel.
    const QString debug = debugLogText();
    EXPECT_TRUE(debug.contains(QStringLiteral("conduit done (Safestow Conduit): %1").arg(0x10004411)))
        << qPrintable(debug.right(4000));
    EXPECT_TRUE(debug.contains(QLatin1String("telling TM to cancel sync"))) << qPrintable(debug.right(4000));
    const qsizetype cancelLine = debug.indexOf(QLatin1String(": cancelSync\n"));
    ASSERT_GE(cancelLine, 0);
    EXPECT_FALSE(debug.mid(cancelLine).contains(QLatin1String("working with conduit: "))) << qPrintable(debug.mid(cancelLine));

    // The databases the backup did not reach keep their earlier files in
    // "Backups": a cancel is no reason to archive them.
    EXPECT_EQ(backupFiles().keys(), cancelled.backupsBefore.keys());
    EXPECT_TRUE(QDir(backupsFolder() + QStringLiteral("/Archive")).isEmpty()) << "a cancelled backup archived files";
    EXPECT_FALSE(log.contains(QLatin1String("   Archived "))) << qPrintable(log);
    for (const QString &name : backupFiles().keys())
        EXPECT_FALSE(name.endsWith(QLatin1String(".partial"))) << qPrintable(name);
}

// Once cancelled, every handheld call is answered on the desktop with the
// cancel code: the handheld only sees its databases closed and the end.
// The monitor must hear of the cancel while the conduit is still inside
// its database, although Conduitor's main thread is busy running it.
TEST_F(EndToEndCancel, noHandheldRequestButClosingFollowsTheCancel)
{
    const CancelledBackup cancelled = cancelledBackup();
    ASSERT_GE(cancelled.linesAtCancel, 0);
    const QStringList later = requestsFrom(cancelled.session.transcript, cancelled.linesAtCancel);
    for (const QString &function : later)
        EXPECT_TRUE(function == QLatin1String(kCloseDB) || function == QLatin1String(kEndOfSync))
            << "after the cancel the handheld was asked " << qPrintable(function) << " (" << qPrintable(later.join(u' '))
            << ")";
    EXPECT_FALSE(latestSyncLog().contains(QLatin1String("   Backed up "))) << qPrintable(latestSyncLog());
}

TEST_F(EndToEndSync, droppedLinkMidBackupKeepsTheOldFilesAndTheNextSyncWorks)
{
    ASSERT_TRUE(staged(kBackupConduit)) << "the backup conduit is not staged";
    startMonitor();
    ASSERT_EQ(sync().exitCode, 0) << mSimulatorErrors.constData();
    const QMap<QString, QByteArray> before = backupFiles();
    ASSERT_EQ(before.size(), 5);

    // One memo changes; the handheld vanishes while its records are read.
    changeHandheldDatabase(QStringLiteral("MemoDB.pdb"), 0);
    const Session dropped = sync({QStringLiteral("--drop-at"), QLatin1String(kReadRecord)});
    EXPECT_EQ(dropped.exitCode, 0) << mSimulatorErrors.constData();
    ASSERT_TRUE(dropped.requests().contains(QLatin1String(kReadRecord))) << "the backup read no record";
    EXPECT_FALSE(dropped.requests().contains(QLatin1String(kWriteUserInfo)));
    EXPECT_FALSE(dropped.requests().contains(QLatin1String(kEndOfSync)));

    // Nothing half-written, nothing lost: every earlier backup file is
    // there as it was.
    EXPECT_EQ(backupFiles(), before);
    EXPECT_TRUE(QDir(backupsFolder() + QStringLiteral("/Archive")).isEmpty());
    for (const QFileInfo &file :
         QDir(userFolder()).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_FALSE(file.fileName().contains(QLatin1String(".tmp")) || file.fileName().endsWith(QLatin1String(".partial")))
            << qPrintable(file.filePath());

    // The next sync works, and copies the changed memo database.
    ASSERT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
    const Session next = sync();
    ASSERT_EQ(next.exitCode, 0) << mSimulatorErrors.constData();
    EXPECT_EQ(userList().size(), 1);
    const QString nextLog = latestSyncLog();
    EXPECT_TRUE(nextLog.contains(QLatin1String("Sync completed successfully at "))) << qPrintable(nextLog);
    EXPECT_TRUE(next.requests().contains(QLatin1String(kWriteUserInfo)));
    const QMap<QString, TestDatabaseFile> handheld = ramDatabases();
    const std::optional<TestDatabaseFile> memos = TestDatabaseFile::read(backupsFolder() + QStringLiteral("/MemoDB.pdb"));
    ASSERT_TRUE(memos);
    expectSameDatabase(*memos, handheld.value(QStringLiteral("MemoDB.pdb")), QStringLiteral("MemoDB.pdb"));
    EXPECT_NE(backupFiles().value(QStringLiteral("MemoDB.pdb")), before.value(QStringLiteral("MemoDB.pdb")));
}

// A sync whose handheld went away once the user was known did not
// complete, and must not say it did, even when the running conduit
// answered 0.
TEST_F(EndToEndSync, droppedLinkAfterTheUserIsKnownIsNotLoggedAsSuccess)
{
    ASSERT_TRUE(staged(kBackupConduit)) << "the backup conduit is not staged";
    startMonitor();
    const Session dropped = sync({QStringLiteral("--drop-at"), QLatin1String(kReadRecord)});
    EXPECT_EQ(dropped.exitCode, 0) << mSimulatorErrors.constData();
    ASSERT_TRUE(dropped.requests().contains(QLatin1String(kReadRecord))) << "the backup read no record";
    const QString log = latestSyncLog();
    ASSERT_FALSE(log.isEmpty()) << "the user was not identified";
    EXPECT_FALSE(log.contains(QLatin1String("Sync completed successfully"))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QLatin1String("Sync did not complete successfully"))) << qPrintable(log);
    EXPECT_FALSE(dropped.requests().contains(QLatin1String(kWriteUserInfo)));
}

const QString kInstallConduit = QStringLiteral("Handover Conduit.plugin");

// A small application and a small record database of the kind a user
// queues: known record IDs, attributes, categories and an app-info block.
TestDatabaseFile queuedApplication()
{
    TestDatabaseFile db;
    db.name = "E2E Pocket Tool";
    db.attributes = TestDatabaseFile::kResourceAttribute | TestDatabaseFile::kBackupAttribute;
    db.version = 3;
    db.type = fourCharCode("appl");
    db.creator = fourCharCode("E2Et");
    db.creationDate = db.modificationDate = 3'800'000'000u;
    db.resources = {{fourCharCode("code"), 0, QByteArray::fromHex("0000002800000000")},
                    {fourCharCode("code"), 1, QByteArray::fromHex("70004e75")},
                    {fourCharCode("tAIN"), 1000, QByteArray("Pocket Tool\0", 12)},
                    {fourCharCode("tver"), 1, QByteArray("3.0\0", 4)}};
    return db;
}

TestDatabaseFile queuedRecords()
{
    TestDatabaseFile db;
    db.name = "E2E Field Notes";
    db.attributes = TestDatabaseFile::kBackupAttribute;
    db.version = 1;
    db.type = fourCharCode("DATA");
    db.creator = fourCharCode("E2Et");
    db.creationDate = db.modificationDate = 3'800'000'000u;
    // The standard category block: renamed bits, 16 labels, 16 IDs, last ID.
    QByteArray categories(2, '\0');
    for (const char *label : {"Unfiled", "Trail", "Camp"}) {
        QByteArray field(label);
        field.append(16 - field.size(), '\0');
        categories.append(field);
    }
    categories.append(16 * 13, '\0');
    for (int i = 0; i < 16; ++i)
        categories.append(char(i < 3 ? i : 0));
    categories.append(char(2));
    categories.append('\0');
    db.appInfo = categories;
    db.records = {{0x00 | 1, 0x6A0001, QByteArray("Ridge path closed after km 4\0", 29)},
                  {0x10 | 2, 0x6A0002, QByteArray("Secret spring by the old hut\0", 29)},
                  {0x40 | 0, 0x6A0003, QByteArray("Buy fuel\0", 9)}};
    return db;
}

// The handheld's RAM database of that name, when it has one.
std::optional<TestDatabaseFile> findOnHandheld(const QString &handheld, const QByteArray &name)
{
    for (const QFileInfo &file : QDir(handheld + QStringLiteral("/RAM")).entryInfoList(QDir::Files))
        if (const std::optional<TestDatabaseFile> database = TestDatabaseFile::read(file.filePath());
            database && database->name == name)
            return database;
    return std::nullopt;
}

TEST_F(EndToEndSync, filesQueuedBeforeTheFirstSyncAreInstalledDuringIt)
{
    ASSERT_TRUE(staged(kInstallConduit)) << "the install conduit is not staged";
    // Queued before the handheld's first sync, as the main application
    // does: straight into the user's "Files To Install".
    const QString queue = userFolder(QStringLiteral("Files To Install"));
    ASSERT_TRUE(QDir().mkpath(queue));
    const QList<TestDatabaseFile> queued{queuedApplication(), queuedRecords()};
    for (const TestDatabaseFile &database : queued)
        ASSERT_TRUE(Kx::writeFileAtomically(queue + QLatin1Char('/') + backupFileName(database), database.toBytes()));
    // And a file for the card in the handheld's SD slot, in its card folder.
    const QString cardFolder = queue + QStringLiteral("/SecureDigital (SD) Card");
    const QByteArray trailNotes("Trail notes for the card.\n");
    ASSERT_TRUE(QDir().mkpath(cardFolder));
    ASSERT_TRUE(Kx::writeFileAtomically(cardFolder + QStringLiteral("/Trail Notes.txt"), trailNotes));

    startMonitor();
    const Session session = sync();
    ASSERT_EQ(session.exitCode, 0) << mSimulatorErrors.constData();
    ASSERT_EQ(userList().size(), 1);
    const QString log = latestSyncLog();
    for (const TestDatabaseFile &database : queued) {
        SCOPED_TRACE(database.name.constData());
        const std::optional<TestDatabaseFile> installed = findOnHandheld(mHandheld, database.name);
        ASSERT_TRUE(installed) << "not on the handheld after the sync";
        EXPECT_EQ(installed->type, database.type);
        EXPECT_EQ(installed->creator, database.creator);
        EXPECT_EQ(installed->version, database.version);
        EXPECT_EQ(installed->isResourceDatabase(), database.isResourceDatabase());
        EXPECT_EQ(installed->appInfo, database.appInfo);
        EXPECT_EQ(installed->resources, database.resources);
        ASSERT_EQ(installed->records.size(), database.records.size());
        for (qsizetype i = 0; i < database.records.size(); ++i) {
            EXPECT_EQ(installed->records.at(i).uniqueId, database.records.at(i).uniqueId);
            EXPECT_EQ(installed->records.at(i).attributes & 0x1F, database.records.at(i).attributes & 0x1F);
            EXPECT_EQ(installed->records.at(i).data, database.records.at(i).data);
        }
        EXPECT_TRUE(log.contains(QStringLiteral("   %1 installed\n").arg(backupFileName(database))))
            << qPrintable(log);
        // The backup that follows in the same sync has it too.
        EXPECT_TRUE(backupFiles().contains(backupFileName(database)));
    }
    // The card file is on the card, somewhere its kind belongs.
    QStringList onCard;
    for (QDirIterator it(mHandheld + QStringLiteral("/Cards/1"), {QStringLiteral("Trail Notes.txt")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        onCard << it.next();
    ASSERT_EQ(onCard.size(), 1) << "the card file is not on the card";
    QFile copied(onCard.first());
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), trailNotes);
    EXPECT_TRUE(log.contains(QLatin1String("   Trail Notes.txt installed to SecureDigital (SD) Card\n"))) << qPrintable(log);

    // Installed files leave the queue; the card folder stays for the next.
    EXPECT_TRUE(QDir(queue).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << qPrintable(QDir(queue).entryList(QDir::Files).join(u','));
    EXPECT_TRUE(QDir(cardFolder).isEmpty()) << qPrintable(QDir(cardFolder).entryList(QDir::Files).join(u','));
    EXPECT_TRUE(log.contains(QLatin1String("Sync completed successfully at "))) << qPrintable(log);
}

// The handheld is lost and replaced by an empty one of the same user; the
// backup conduit, set to restore, puts every database back. The user's last
// sync time is cleared, as for a user who never completed a sync, so the
// restore runs without its question (which only a person can answer).
TEST_F(EndToEndSync, backupRestoredIntoAnEmptyHandheldRecreatesItsDatabases)
{
    ASSERT_TRUE(staged(kBackupConduit)) << "the backup conduit is not staged";
    startMonitor();
    ASSERT_EQ(sync().exitCode, 0) << mSimulatorErrors.constData();
    const QMap<QString, TestDatabaseFile> original = ramDatabases();
    ASSERT_EQ(backupFiles().keys(), original.keys());
    stopMonitor();

    QVariantList users = userList();
    ASSERT_EQ(users.size(), 1);
    QVariantMap user = users.first().toMap();
    ASSERT_TRUE(user.contains(QStringLiteral("User Last Sync Time")));
    user.remove(QStringLiteral("User Last Sync Time"));
    QVariantList conduits = user.value(QStringLiteral("Conduit Preferences")).toList();
    const auto isBackupConduit = [](const QVariant &entry) {
        return (entry.toMap().value(QStringLiteral("Conduit Creator")).toULongLong() & 0xFFFFFFFFu) == 0xFFFFFFFFu;
    };
    auto backupEntry = std::find_if(conduits.begin(), conduits.end(), isBackupConduit);
    if (backupEntry == conduits.end())
        backupEntry = conduits.insert(conduits.end(), QVariantMap{{QStringLiteral("Conduit Creator"),
                                                                   QVariant::fromValue<quint64>(0xFFFFFFFFu)}});
    QVariantMap entry = backupEntry->toMap();
    entry.insert(QStringLiteral("Permanent Sync Action"), 1); // Restore
    *backupEntry = entry;
    user.insert(QStringLiteral("Conduit Preferences"), conduits);
    users[0] = user;
    writeSettings({{QStringLiteral("User List"), users}});

    // A new handheld of the same user, its RAM empty.
    mHandheld = home(QStringLiteral("replacement"));
    QProcess create;
    create.start(simulator(), {QStringLiteral("--create"), mHandheld});
    ASSERT_TRUE(create.waitForFinished(30000));
    ASSERT_EQ(create.exitCode(), 0) << create.readAllStandardError().constData();
    for (const QString &file : QDir(mHandheld + QStringLiteral("/RAM")).entryList(QDir::Files))
        ASSERT_TRUE(QFile::remove(mHandheld + QStringLiteral("/RAM/") + file));

    startMonitor();
    const Session restore = sync();
    ASSERT_EQ(restore.exitCode, 0) << mSimulatorErrors.constData();
    const QString log = latestSyncLog();
    EXPECT_TRUE(log.contains(QLatin1String("OK Safestow Conduit\n"))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QLatin1String("Sync completed successfully at "))) << qPrintable(log);

    // The same databases, record IDs, categories, blocks and attributes as
    // a backup keeps them; dates and modification numbers are the new
    // handheld's own.
    const QMap<QString, TestDatabaseFile> restored = ramDatabases();
    EXPECT_EQ(restored.keys(), original.keys());
    for (auto it = original.begin(); it != original.end(); ++it) {
        SCOPED_TRACE(qPrintable(it.key()));
        EXPECT_TRUE(log.contains(QStringLiteral("   %1 installed\n").arg(it.key()))) << qPrintable(log);
        if (!restored.contains(it.key()))
            continue;
        expectSameDatabase(restored.value(it.key()), it.value(), it.key());
    }
    // The backups stay where they were, and the conduit is back to backing up.
    EXPECT_EQ(backupFiles().keys(), original.keys());
    const QVariantList after = userList().value(0).toMap().value(QStringLiteral("Conduit Preferences")).toList();
    const auto afterEntry = std::find_if(after.begin(), after.end(), isBackupConduit);
    ASSERT_NE(afterEntry, after.end());
    EXPECT_EQ(afterEntry->toMap().value(QStringLiteral("Permanent Sync Action")).toInt(), 7);
}

TEST_F(EndToEndSync, networkSyncIsRefusedWhenNeitherTheUserNorUnknownHandheldsMay)
{
    // Known to this computer from an earlier sync, then both permissions off.
    startMonitor();
    ASSERT_EQ(sync().exitCode, 0) << mSimulatorErrors.constData();
    stopMonitor();
    QVariantList users = userList();
    ASSERT_EQ(users.size(), 1);
    QVariantMap user = users.first().toMap();
    user.insert(QStringLiteral("Allow network connection"), false);
    users[0] = user;
    writeSettings({{QStringLiteral("Allow Unknown Handhelds to Network Sync"), false}, {QStringLiteral("User List"), users}});
    const QString name = handheldUserName();
    const int completedBefore = syncLogOf(name).count(QLatin1String("Sync completed successfully"));

    startMonitor();
    const Session refused = sync();
    EXPECT_EQ(refused.exitCode, 0) << mSimulatorErrors.constData();
    EXPECT_FALSE(refused.requests().contains(QLatin1String(kWriteUserInfo)));
    EXPECT_TRUE(refused.handheldLog().join(QString()).contains(
        QLatin1String("This handheld is not authorized to perform a network sync.")))
        << qPrintable(refused.handheldLog().join(QLatin1Char('|')));
    const QString log = syncLogOf(name);
    EXPECT_TRUE(log.contains(QStringLiteral("User \"%1\" is not allowed to connect over the network").arg(name)))
        << qPrintable(log);
    EXPECT_EQ(log.count(QLatin1String("Sync completed successfully")), completedBefore);
}

TEST_F(EndToEndSync, unknownHandheldIsRefusedWhenUnknownHandheldsMayNotNetworkSync)
{
    writeSettings({{QStringLiteral("Allow Unknown Handhelds to Network Sync"), false}});
    startMonitor();
    const Session refused = sync();
    EXPECT_EQ(refused.exitCode, 0) << mSimulatorErrors.constData();
    EXPECT_TRUE(userList().isEmpty()) << "a refused handheld was added as a user";
    EXPECT_FALSE(refused.requests().contains(QLatin1String(kWriteUserInfo)));
    EXPECT_TRUE(refused.handheldLog().join(QString()).contains(
        QLatin1String("This handheld is not authorized to perform a network sync.")));
    EXPECT_TRUE(debugLogText().contains(QLatin1String("Stopping sync because of an unknown user over network sync")));
}

// ---- the notes conduit -------------------------------------------------------

const QString kNotesConduit = QStringLiteral("KestrixNotesConduit.plugin");

// The truth's records as kxsync-tool dumps them: entity -> records, each a
// map of property name to its text ("<hex>" for data).
using DumpedRecords = QMap<QString, QList<QMap<QString, QString>>>;

class EndToEndNotes : public EndToEndSync
{
protected:
    void SetUp() override
    {
        EndToEndSync::SetUp();
        if (!staged(kNotesConduit))
            GTEST_SKIP() << "the notes conduit is not staged";
        addStagedConduit(kNotesConduit);
        const QString memos = mHandheld + QStringLiteral("/RAM/MemoDB.pdb");
        QFile::remove(memos);
        ASSERT_TRUE(QFile::copy(Kx::Test::testDataDir() + QStringLiteral("/pdb/MemoDB.pdb"), memos));
        QFile::setPermissions(memos, QFile::ReadOwner | QFile::WriteOwner);
    }

    DumpedRecords dump() const
    {
        DumpedRecords records;
        QString entity;
        for (const QByteArray &raw : syncTool({QStringLiteral("dump")}).split('\n')) {
            const QString line = QString::fromUtf8(raw);
            if (line.startsWith(QLatin1String("record "))) {
                const QStringList parts = line.split(QLatin1Char(' '));
                entity = parts.size() == 3 ? parts[1] : QString();
                if (!entity.isEmpty())
                    records[entity].append(QMap<QString, QString>());
            } else if (!line.startsWith(QLatin1Char(' '))) {
                entity.clear();
            } else if (!entity.isEmpty()) {
                const qsizetype equals = line.indexOf(QLatin1String(" = "));
                if (equals > 0)
                    records[entity].last().insert(line.left(equals).trimmed(), line.mid(equals + 3));
            }
        }
        return records;
    }

    static QString contentText(const QString &dumped)
    {
        const QByteArray bytes = QByteArray::fromHex(dumped.mid(1, dumped.size() - 2).toLatin1());
        if (bytes.size() < 2 || uchar(bytes[0]) != 0xFF || uchar(bytes[1]) != 0xFE)
            return QStringLiteral("<no little-endian byte-order mark>");
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    }
};

TEST_F(EndToEndNotes, firstSyncBringsTheMemosIntoAFreshTruthAndTheSecondIsInStep)
{
    startMonitor();
    const Session first = sync();
    EXPECT_EQ(first.exitCode, 0) << mSimulatorErrors.constData();

    const DumpedRecords records = dump();
    const auto notes = records.value(QStringLiteral("com.kestrix.scriblet.Note"));
    const auto categories = records.value(QStringLiteral("com.kestrix.scriblet.Category"));
    ASSERT_EQ(notes.size(), 5) << qPrintable(latestSyncLog());
    QStringList titles;
    for (const auto &category : categories)
        titles << category.value(QStringLiteral("title"));
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"\"Business\"", "\"Personal\"", "\"Unfiled\""}));
    QStringList firstLines;
    int bullets = 0;
    for (const auto &note : notes) {
        EXPECT_EQ(note.value(QStringLiteral("noteKind")), QStringLiteral("\"plain text\""));
        // An empty title is left out of the record the store pushes.
        EXPECT_EQ(note.value(QStringLiteral("title"), QStringLiteral("\"\"")), QStringLiteral("\"\""));
        const QString text = contentText(note.value(QStringLiteral("content")));
        firstLines << text.section(QLatin1Char('\n'), 0, 0);
        bullets += text.contains(QChar(0x2022)) ? 1 : 0;
    }
    firstLines.sort();
    EXPECT_EQ(firstLines, (QStringList{"Download Free Applications", "Four Ways to Enter Text", "Handheld Basics",
                                       "Navigator Button Tips", "Power Tips"}));
    EXPECT_EQ(bullets, 3);
    EXPECT_TRUE(QFileInfo::exists(userFolder(QStringLiteral("Conduit Settings/Notes_Kestrix Palm Notes.db"))));

    const QByteArray before = syncTool({QStringLiteral("dump")});
    const Session second = sync();
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(syncTool({QStringLiteral("dump")}), before) << "a sync in step changes nothing";
    EXPECT_FALSE(second.requests().contains(QStringLiteral("0x21"))) << "no memo is written"; // WriteRecord
    EXPECT_FALSE(latestSyncLog().contains(QLatin1String("error"), Qt::CaseInsensitive)) << qPrintable(latestSyncLog());
}

TEST_F(EndToEndNotes, aHotSyncAndScribletMeetInTheTruth)
{
    const QString scribletProgram = stageDir() + QStringLiteral("/bin/scriblet");
    if (!QFileInfo::exists(scribletProgram))
        GTEST_SKIP() << "Scriblet is not staged";
    // Nobody would answer the user-guide prompt.
    const QString defaults = home(QStringLiteral(".config/kestrix/com.kestrix.scriblet.plist"));
    QDir().mkpath(QFileInfo(defaults).path());
    ASSERT_TRUE(Kx::writePropertyListFile(defaults, QVariantMap{{QStringLiteral("Show User Guide"), 1}},
                                          Kx::PropertyListFormat::Xml, 0600));
    QProcess scriblet;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("CORVANE_TIMING_SCALE"), QStringLiteral("0.05"));
    scriblet.setProcessEnvironment(env);
    scriblet.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    scriblet.start(scribletProgram, {});
    ASSERT_TRUE(scriblet.waitForStarted(10000));
    // Scriblet's first sync, on its timer, puts the welcome note in the truth.
    ASSERT_TRUE(waitFor([&] { return syncTool({QStringLiteral("dump")}).contains("note://defaultTextNote"); }, 30000));

    startMonitor();
    const Session first = sync();
    EXPECT_EQ(first.exitCode, 0) << mSimulatorErrors.constData();

    // The conduit's commit alerts Scriblet, which pulls the five memos and
    // writes a metadata file for each.
    const QString folder = home(QStringLiteral(".cache/Metadata/com.kestrix.scriblet"));
    auto titles = [&] {
        QStringList list;
        for (const QFileInfo &item : QDir(folder).entryInfoList({QStringLiteral("*.kestrixscribletitem")}, QDir::Files))
            list << Kx::readPropertyListFile(item.filePath())
                        .valueOr(QVariant())
                        .toMap()
                        .value(QStringLiteral("com_kestrix_scriblet_title"))
                        .toString();
        list.sort();
        return list;
    };
    EXPECT_TRUE(waitFor([&] { return titles().size() == 5; }, 30000)) << qPrintable(titles().join(", "));
    EXPECT_EQ(titles(), (QStringList{"Download Free Applications", "Four Ways to Enter Text", "Handheld Basics",
                                     "Navigator Button Tips", "Power Tips"}));
    // The note made in Scriblet went to the handheld in the same sync.
    QFile memos(mHandheld + QStringLiteral("/RAM/MemoDB.pdb"));
    ASSERT_TRUE(memos.open(QIODevice::ReadOnly));
    EXPECT_TRUE(memos.readAll().contains("Welcome to Kestrix Scriblet"));

    scriblet.terminate();
    ASSERT_TRUE(scriblet.waitForFinished(30000));
    EXPECT_EQ(scriblet.exitCode(), 0);
}

} // namespace
