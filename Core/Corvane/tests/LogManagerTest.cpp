/*
 * Checks the two logs behind LogManager: the debug log, UTF-8 lines that threads and programs
 * append to together, and the sync log of a user, in UTF-16 with a byte order mark. The fixture
 * fixes the clock, the program's identity and the global flags, so expected contents can be
 * compared byte for byte. Tests of the debug log switch gLoggingEnabled on first, since it starts
 * at 0. Tests of the sync log call syncLogPath first, which provides a current user and clears old
 * logs. Two derived fixtures change the identity, because it decides whether ordinary entries go
 * into the sync log.
 */
#include "LogFunctions.h"
#include "LogManager.h"
#include "UserManager.h"

#include "Bundle.h"
#include "Clock.h"
#include "Folders.h"
#include "TestClock.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

const QString kConduitor = QStringLiteral("com.kestrix.corvane.conduitor");

// A file that can't be opened reads as empty, so comparing with an empty array also accepts a
// missing file. Tests that must tell the two apart ask QFileInfo::exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the folder first, because SetUp removes the logs folder. The assertions leave this helper
// but not the test that called it, which goes on after a failure.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Splits each UTF-16 unit by arithmetic, so the result is the same on any host: 'Z', 0x005A,
// becomes the bytes 5A 00.
QByteArray utf16le(const QString &text)
{
    QByteArray out;
    for (QChar c : text)
        out += char(c.unicode() & 0xFF), out += char(c.unicode() >> 8);
    return out;
}

// The high byte goes first here, so 'Z' becomes 00 5A.
QByteArray utf16be(const QString &text)
{
    QByteArray out;
    for (QChar c : text)
        out += char(c.unicode() >> 8), out += char(c.unicode() & 0xFF);
    return out;
}

bool isLittleEndianHost()
{
    return QSysInfo::ByteOrder == QSysInfo::LittleEndian;
}

// A program with the given identity at 14:03:07 on a summer day, with a
// handheld user "Ada" and fresh managers and flags.
class LogTest : public ::testing::Test
{
protected:
    explicit LogTest(const QString &identifier = kConduitor, const QString &name = QStringLiteral("Conduitor"))
        : mIdentity(Kx::Bundle::withIdentity(identifier, name))
    {
        mClock.setCurrentDateTime(QDateTime(QDate(2026, 6, 1), QTime(14, 3, 7), Qt::UTC));
    }

    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        gLoggingEnabled = 0;
        gVerboseLoggingEnabled = 0;
        // The folder outlives a test, so it is removed here; a log found later was written by the
        // running test.
        QDir(Kx::folderPath(Kx::Folder::Logs)).removeRecursively();
    }

    // Runs before the fixture's members are destroyed, so the managers are released while the
    // fixed clock and the identity are still in place.
    void TearDown() override
    {
        gLoggingEnabled = 0;
        gVerboseLoggingEnabled = 0;
        LogManager::releaseManager();
        UserManager::releaseManager();
        Kx::UserDefaults::resetStandardUserDefaults();
    }

    static QString debugLogPath() { return Kx::folderPath(Kx::Folder::Logs) + QStringLiteral("/CorvaneLog.txt"); }

    // Gives the path of the first user's sync log, with that log and its .old copy removed. The
    // first call also adds a user and makes it current, which entries for the current user depend
    // on. Call it before writing, since it deletes what is there.
    QString syncLogPath()
    {
        UserManager *users = UserManager::defaultManager();
        // A second call in the same test finds the user and adds no other, so index 0 keeps naming
        // the same one.
        if (users->numUsers() == 0) {
            EXPECT_EQ(users->addUser(QStringLiteral("Ada")), 0);
            uint32_t id = 0;
            EXPECT_EQ(users->getUserID(0, &id), 0);
            users->setCurrentPalmUserID(id);
        }
        QString path;
        EXPECT_EQ(users->copyPathToLogString(0, &path), 0);
        QFile::remove(path);
        QFile::remove(path + QStringLiteral(".old"));
        return path;
    }

    // Must stay ahead of mScopedClock, which is built from it: members are initialised in the
    // order of declaration and destroyed in reverse.
    Kx::TestClock mClock;
    Kx::ScopedClock mScopedClock{mClock};
    Kx::ScopedMainBundle mIdentity;
};

// Under this identity ordinary sync log entries are left out, while appendEntryToUserLog still
// writes.
class MainApplicationLogTest : public LogTest
{
protected:
    MainApplicationLogTest() : LogTest(QStringLiteral("com.kestrix.corvane.palmos"), QStringLiteral("Corvane for Palm OS")) {}
};

class ArchbridgeLogTest : public LogTest
{
protected:
    ArchbridgeLogTest() : LogTest(QStringLiteral("com.kestrix.corvane.palmos.archbridge"), QStringLiteral("Archbridge")) {}
};

TEST_F(LogTest, loggingOffWritesNothingAndMakesNoLogsFolder)
{
    Log("text");
    LogDebug("text");
    LogManager::logMessage(QStringLiteral("text"));
    // SetUp removed the folder, so its absence shows that the flags are checked before a folder or
    // file is made.
    EXPECT_FALSE(QFileInfo::exists(Kx::folderPath(Kx::Folder::Logs)));
}

TEST_F(LogTest, debugLineHoldsProgramTimeAndMessage)
{
    gLoggingEnabled = 1;
    // The verbose flag is still 0, so this call leaves nothing and the file begins with the next
    // line.
    LogDebug("verbose only");
    Log("%s", "text");
    EXPECT_EQ(readAll(debugLogPath()), QByteArray("[Conduitor] 14:03:07: text\n"));

    gVerboseLoggingEnabled = 1;
    LogDebug("deep %d", 5);
    // A message is text: its "%" is never read as a format.
    LogManager::logMessage(QStringLiteral("100% of %@ Ελλάδα"));
    // The Greek letters check that the file is written in UTF-8.
    EXPECT_EQ(readAll(debugLogPath()), QByteArray("[Conduitor] 14:03:07: text\n"
                                                  "[Conduitor] 14:03:07: deep 5\n") +
                                           QStringLiteral("[Conduitor] 14:03:07: 100% of %@ Ελλάδα\n").toUtf8());
}

TEST_F(LogTest, debugLogRotatesOnlyPastTheLimit)
{
    gLoggingEnabled = 1;
    struct Case {
        qint64 size;
        bool rotates;
    };
    // The size is judged before the new line is added. A file of 4096000 bytes still takes the
    // line and grows past the limit; one more byte beforehand, and it becomes .old while the line
    // starts a new file.
    for (const Case c : {Case{4096000, false}, Case{4096001, true}}) {
        SCOPED_TRACE(c.size);
        QFile::remove(debugLogPath() + QStringLiteral(".old"));
        const QByteArray full(c.size, 'x');
        writeFile(debugLogPath(), full);
        Log("next");
        const QByteArray line = "[Conduitor] 14:03:07: next\n";
        if (c.rotates) {
            EXPECT_EQ(readAll(debugLogPath()), line);
            EXPECT_EQ(readAll(debugLogPath() + QStringLiteral(".old")), full);
        } else {
            EXPECT_EQ(readAll(debugLogPath()), full + line);
            EXPECT_FALSE(QFileInfo::exists(debugLogPath() + QStringLiteral(".old")));
        }
    }
}

TEST_F(LogTest, writersRacingARotationLoseNoLines)
{
    gLoggingEnabled = 1;
    const QByteArray full(4096001, 'x');
    // One byte past the limit, so the first line written already calls for a rotation while the
    // other threads are writing too.
    writeFile(debugLogPath(), full);
    constexpr int kWriters = 8;
    constexpr int kLines = 40;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([w] {
            for (int i = 0; i < kLines; ++i)
                Log("writer %d line %d", w, i);
        });
    for (std::thread &writer : writers)
        writer.join();

    const QByteArray old = readAll(debugLogPath() + QStringLiteral(".old"));
    const QByteArray current = readAll(debugLogPath());
    EXPECT_TRUE(old.startsWith(full)) << "the full log was replaced by a second rotation";
    // A line may land behind the filler in the old file or in the new file, so both are joined
    // before counting: 8 writers with 40 lines make 320. The filler holds no newline and can be
    // cut off by its size.
    const QByteArray lines = old.mid(full.size()) + current;
    EXPECT_EQ(lines.count('\n'), kWriters * kLines);
    // The newline count alone would miss two lines mixed into each other; counting whole prefixes
    // finds them.
    EXPECT_EQ(lines.count("[Conduitor] 14:03:07: writer "), kWriters * kLines) << "a line was torn";
}

// Monitor, Conduitor and the main application each keep the debug log open
// and append to it at once; one of them rotating the full file must not cost
// the others' lines, whichever file they hold open at that moment.
TEST_F(LogTest, programsRacingARotationLoseNoLines)
{
    gLoggingEnabled = 1;
    const QByteArray full(4096001, 'x');
    writeFile(debugLogPath(), full);
    constexpr int kPrograms = 4;
    constexpr int kLines = 200;
    std::vector<pid_t> programs;
    for (int p = 0; p < kPrograms; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child ends with _exit, which skips exit handlers and buffered output, so the test
        // run it inherited is not finished or reported a second time.
        if (pid == 0) {
            for (int i = 0; i < kLines; ++i)
                Log("program %d line %d", p, i);
            ::_exit(0);
        }
        programs.push_back(pid);
    }
    for (const pid_t pid : programs) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child that crashed fails here, apart from the lines it would be missing below.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const QByteArray old = readAll(debugLogPath() + QStringLiteral(".old"));
    const QByteArray current = readAll(debugLogPath());
    EXPECT_TRUE(old.startsWith(full)) << "the full log was replaced by a second rotation";
    const QByteArray lines = old.mid(full.size()) + current;
    EXPECT_EQ(lines.count('\n'), kPrograms * kLines);
    EXPECT_EQ(lines.count("[Conduitor] 14:03:07: program "), kPrograms * kLines) << "a line was torn";
    for (int p = 0; p < kPrograms; ++p)
        EXPECT_TRUE(current.contains(QByteArray("program ") + QByteArray::number(p) + " line " +
                                     QByteArray::number(kLines - 1) + "\n"))
            << "program " << p << " kept writing into the rotated file";
}

// The debug log stays open between lines, yet what happens to the file
// between two lines (another program rotating it, a user deleting it or its
// folder, an editor saving a new copy) decides where the next line goes.
TEST_F(LogTest, debugLineGoesToTheFileThePathNamesNow)
{
    gLoggingEnabled = 1;
    const QString path = debugLogPath();
    const QByteArray first = "[Conduitor] 14:03:07: first\n";
    const QByteArray second = "[Conduitor] 14:03:07: second\n";
    // The change happens between the two lines; current and old are the contents expected
    // afterwards at the path and at its .old name.
    struct Case {
        const char *name;
        std::function<void()> change;
        QByteArray current;
        QByteArray old;
    };
    const Case cases[] = {
        {"rotated by another program", [&] { ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".old"))); }, second,
         first},
        {"removed", [&] { ASSERT_TRUE(QFile::remove(path)); }, second, {}},
        {"folder removed", [&] { ASSERT_TRUE(QDir(QFileInfo(path).path()).removeRecursively()); }, second, {}},
        {"replaced",
         [&] {
             writeFile(path + QStringLiteral(".new"), "kept\n");
             // Puts a different file under the path, while a log held open would still refer to
             // the replaced one. QFile::rename does not overwrite an existing file, hence
             // std::rename.
             ASSERT_TRUE(std::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                                     QFile::encodeName(path).constData()) == 0);
         },
         "kept\n" + second, {}},
        {"truncated in place",
         [&] {
             QFile file(path);
             // The file at the path stays the same one and just loses its contents. The next line
             // must begin at offset 0, not at the old end with a gap of zero bytes before it.
             ASSERT_TRUE(file.resize(0));
         },
         second, {}},
        {"unchanged", [] {}, first + second, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        QFile::remove(path + QStringLiteral(".old"));
        // This first line makes sure the log has been opened before the change, which is the state
        // the test is about.
        Log("first");
        ASSERT_EQ(readAll(path), first);
        c.change();
        Log("second");
        EXPECT_EQ(readAll(path), c.current);
        // In the cases without a rotation the expected value is empty, and a missing .old file
        // reads as that.
        EXPECT_EQ(readAll(path + QStringLiteral(".old")), c.old);
    }
}

TEST_F(LogTest, setupLoggingFollowsTheUserManager)
{
    // Both flags start at 1, so the first round shows that the setup also clears them and does not
    // just set them.
    gLoggingEnabled = 1;
    gVerboseLoggingEnabled = 1;
    UserManager::defaultManager()->setLogging(false, false);
    LogManagerSetupLogging();
    EXPECT_EQ(gLoggingEnabled, 0);
    EXPECT_EQ(gVerboseLoggingEnabled, 0);

    UserManager::defaultManager()->setLogging(true, false);
    LogManagerSetupLogging();
    EXPECT_EQ(gLoggingEnabled, 1);
    EXPECT_EQ(gVerboseLoggingEnabled, 0);

    UserManager::defaultManager()->setLogging(true, true);
    LogManagerSetupLogging();
    EXPECT_EQ(gVerboseLoggingEnabled, 1);
}

TEST_F(LogTest, firstSyncLogEntryStartsWithTheHostOrderMark)
{
    const QString path = syncLogPath();
    EXPECT_EQ(LogAddEntry("Memos OK", -1, 0), 0);
    // The mark is U+FEFF in the host's order, and the log adds the newline itself. "Memos OK" with
    // its newline is 9 characters, so the file is 2 + 18 = 20 bytes long.
    const QByteArray expected = isLittleEndianHost() ? QByteArray("\xFF\xFE", 2) + utf16le(QStringLiteral("Memos OK\n"))
                                                     : QByteArray("\xFE\xFF", 2) + utf16be(QStringLiteral("Memos OK\n"));
    EXPECT_EQ(readAll(path), expected);
}

TEST_F(LogTest, appendedEntriesFollowTheFileMark)
{
    const QString path = syncLogPath();
    const QString line = QStringLiteral("Zürich\n");
    // Used for a file without a mark, where nothing tells the order and the host's own is taken.
    // The "ü", U+00FC, is FC 00 or 00 FC.
    const QByteArray host = isLittleEndianHost() ? utf16le(line) : utf16be(line);
    struct Case {
        const char *name;
        QByteArray existing;
        QByteArray appended;
    };
    // The sizes are given because the literals hold zero bytes. The first literal is split after
    // its mark, since the "a" would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"little-endian mark", QByteArray("\xFF\xFE" "a\0", 4), utf16le(line)},
        {"big-endian mark", QByteArray("\xFE\xFF\0a", 4), utf16be(line)},
        {"no mark", QByteArray("\0a\0b", 4), host},
        {"empty file", QByteArray(), (isLittleEndianHost() ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2)) + host},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.existing);
        LogManager::manager()->addEntryToCurrentUser(QStringLiteral("Zürich"), -1, false);
        // What was in the file stays untouched. An existing but empty file gets a mark, just as a
        // new one does, and a file with text but no mark gets none.
        EXPECT_EQ(readAll(path), c.existing + c.appended);
    }
}

TEST_F(LogTest, onlyWarningCodesCount)
{
    // Called for its side effect: the entries below need a current user.
    syncLogPath();
    LogManager::ResetWarningCount();
    // These codes are written but not counted, while 22, 0 and 5 below are. As 22 lies between 20
    // and 24, the rule can't be replaced by a simple range.
    for (int32_t code : {-1, 19, 20, 24})
        LogManager::manager()->addEntryToCurrentUser(QStringLiteral("info"), code, false);
    EXPECT_EQ(LogManager::GetWarningCount(), 0);
    for (int32_t code : {22, 0, 5})
        LogManager::manager()->addLogEntryToCurrentUser(code, false, QStringLiteral("problem %d"), code);
    EXPECT_EQ(LogManager::GetWarningCount(), 3);
    EXPECT_EQ(LogManager::manager()->addLogEntryToCurrentUser(22, false, QString()), 0);
    EXPECT_EQ(LogManager::GetWarningCount(), 3) << "a null format writes and counts nothing";
    LogManager::ResetWarningCount();
    EXPECT_EQ(LogManager::GetWarningCount(), 0);
}

TEST_F(LogTest, timeStampedEntriesStartWithTheShortDateAndTime)
{
    const QString path = syncLogPath();
    LogManager::manager()->addEntryToCurrentUser(QStringLiteral("Sync started"), -1, true);
    // Built from the same fixed clock and the system's locale, so the test holds whichever short
    // format that locale has.
    const QString stamp = QLocale::system().toString(Kx::currentLocalDateTime(), QLocale::ShortFormat);
    // The mark goes in as the character U+FEFF, so the conversion below turns it into the right
    // two bytes for either order.
    const QString expected = QChar(0xFEFF) + stamp + QStringLiteral(" Sync started\n");
    EXPECT_EQ(readAll(path), isLittleEndianHost() ? utf16le(expected) : utf16be(expected));
}

TEST_F(LogTest, fullSyncLogMovesAsideAndStartsAfresh)
{
    const QString path = syncLogPath();
    // With its mark the file is 4096002 bytes long, which is enough to have it moved aside. It
    // must arrive in .old unchanged.
    const QByteArray full = QByteArray("\xFF\xFE", 2) + QByteArray(4096000, 'a');
    writeFile(path, full);
    LogAddEntry("next", -1, 0);
    EXPECT_EQ(readAll(path + QStringLiteral(".old")), full);
    EXPECT_TRUE(readAll(path).startsWith(isLittleEndianHost() ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2)));
}

TEST_F(MainApplicationLogTest, syncLogIsNotWrittenNorCounted)
{
    const QString path = syncLogPath();
    LogManager::ResetWarningCount();
    // The result is 0 as for a written entry, so the caller can't tell from it that nothing was
    // written. Code 22 would count under the Conduitor identity.
    EXPECT_EQ(LogAddEntry("problem", 22, 1), 0);
    EXPECT_EQ(LogManager::GetWarningCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(MainApplicationLogTest, ownLineFollowsTheFileMarkAndCountsNothing)
{
    // The main application writes its forced-cancel line itself, in the
    // order of the log it finds; the writer rule still holds for the rest.
    const QString path = syncLogPath();
    const QString line = QStringLiteral("Sync cancelled at 14:03:07 (01/06/2026)\n");
    struct Case {
        const char *name;
        QByteArray existing;
        QByteArray appended;
    };
    const Case cases[] = {
        {"little-endian log", QByteArray("\xFF\xFE" "a\0", 4), utf16le(line)},
        {"big-endian log", QByteArray("\xFE\xFF\0a", 4), utf16be(line)},
        {"no log yet", QByteArray(),
         (isLittleEndianHost() ? QByteArray("\xFF\xFE", 2) + utf16le(line) : QByteArray("\xFE\xFF", 2) + utf16be(line))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        // Empty contents stand for no file at all in this table, unlike the empty file in
        // appendedEntriesFollowTheFileMark.
        if (!c.existing.isEmpty())
            writeFile(path, c.existing);
        LogManager::ResetWarningCount();
        // The newline is cut off because the log adds its own. Code 0 counts as a warning when it
        // is passed to addLogEntryToCurrentUser, but not on this path.
        EXPECT_TRUE(LogManager::manager()->appendEntryToUserLog(line.chopped(1), 0, false));
        EXPECT_EQ(LogManager::GetWarningCount(), 0);
        EXPECT_EQ(readAll(path), c.existing + c.appended);
        // Anything else this program adds is still left out.
        LogManager::manager()->addEntryToCurrentUser(QStringLiteral("other"), 22, false);
        EXPECT_EQ(readAll(path), c.existing + c.appended);
    }
    // A null text is refused with false, whereas a null format passed to addLogEntryToCurrentUser
    // gives 0.
    EXPECT_FALSE(LogManager::manager()->appendEntryToUserLog(QString(), 0, false));
}

TEST_F(ArchbridgeLogTest, writesTheSyncLogWhateverTheCaseOfItsIdentifier)
{
    const QString path = syncLogPath();
    CvStringRef entry = CvStringCreateWithUTF8("from a carbon conduit");
    EXPECT_EQ(LogAddEntryAsCFStringRef(entry, 22, 0), 0);
    // The test created the string and releases it itself after the call, so logging does not take
    // it over.
    CvRelease(entry);
    EXPECT_EQ(LogManager::GetWarningCount(), 1);
    // Looks at the end alone, in the host's order, since this entry started the file.
    EXPECT_TRUE(readAll(path).endsWith(isLittleEndianHost() ? utf16le(QStringLiteral("conduit\n"))
                                                            : utf16be(QStringLiteral("conduit\n"))));
}

} // namespace
