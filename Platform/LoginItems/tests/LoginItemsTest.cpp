/*
 * Runs the login-item functions against real files in the autostart folder of the configuration
 * home, so XDG_CONFIG_HOME has to be set for the run. writeEntry() puts raw text there, which lets
 * a test shape entries that the writing functions would not produce. Files stay on disk unless a
 * test removes them, and several tests expect an exact number of entries, so they need a folder
 * without the suite's entries left from earlier tests.
 */
#include "LoginItems.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Replaces a file of the same name. The file is closed when the helper returns, so the text is on
// disk before the test reads the folder.
void writeEntry(const QString &name, const QByteArray &text)
{
    QDir().mkpath(Kx::loginItemsFolder());
    QFile file(Kx::loginItemsFolder() + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(LoginItemsTest, folderIsTheAutostartFolderOfTheConfigurationHome)
{
    EXPECT_EQ(Kx::loginItemsFolder(), qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart"));
}

TEST(LoginItemsTest, listsOnlyEntriesOfTheSuiteWithTheirIdentifierAndCommand)
{
    // Written first but listed second, since the list goes by file name. The blanks around "="
    // check that key and value are trimmed.
    writeEntry(QStringLiteral("b-monitor.desktop"),
               "[Desktop Entry]\nType=Application\nName=Corvane Monitor\n"
               "Exec=\"/opt/c/Corvane Monitor.app/Contents/Linux/Corvane Monitor\"\n"
               "X-Corvane-Bundle-Identifier = com.kestrix.corvane.monitor\n");
    // The file holds the two characters \s, which are read back as a space.
    writeEntry(QStringLiteral("a-escaped.desktop"),
               "# comment\n[Desktop Entry]\nExec=x\nX-Corvane-Bundle-Identifier=com.kestrix\\sodd\n");
    writeEntry(QStringLiteral("other.desktop"), "[Desktop Entry]\nExec=other\n");
    // The identifier stands under a second group, so the entry counts as having none.
    writeEntry(QStringLiteral("wrong-group.desktop"),
               "[Desktop Entry]\nExec=y\n[Desktop Action x]\nX-Corvane-Bundle-Identifier=com.kestrix.corvane.monitor\n");
    writeEntry(QStringLiteral("not-an-entry.txt"), "[Desktop Entry]\nX-Corvane-Bundle-Identifier=a\n");

    const QList<Kx::LoginItem> items = Kx::loginItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].bundleIdentifier, QStringLiteral("com.kestrix odd"));
    EXPECT_EQ(items[1].bundleIdentifier, QStringLiteral("com.kestrix.corvane.monitor"));
    // The quotes are part of the value: reading does not split or unquote the command.
    EXPECT_EQ(items[1].exec, QStringLiteral("\"/opt/c/Corvane Monitor.app/Contents/Linux/Corvane Monitor\""));
    EXPECT_TRUE(items[1].entryPath.endsWith(QStringLiteral("/autostart/b-monitor.desktop")));
}

TEST(LoginItemsTest, removeDeletesTheEntryAndCountsAMissingOneAsRemoved)
{
    writeEntry(QStringLiteral("menubar.desktop"), "[Desktop Entry]\nX-Corvane-Bundle-Identifier=com.kestrix.corvane.palmos.menubar\n");
    const QList<Kx::LoginItem> items = Kx::loginItems();
    ASSERT_EQ(items.size(), 1);
    EXPECT_TRUE(Kx::removeLoginItem(items[0]));
    EXPECT_FALSE(QFile::exists(items[0].entryPath));
    // The item is only a record of the path, so it can be removed again; the missing file is
    // reported as success.
    EXPECT_TRUE(Kx::removeLoginItem(items[0]));
    EXPECT_TRUE(Kx::loginItems().isEmpty());
}

struct ExecCase {
    // Becomes the end of the generated test's name, so it may hold only letters, digits and
    // underscores.
    const char *name;
    QString program;
    QString execValue; // after the string escapes are taken off
};

// GoogleTest finds this by its name and argument type and uses it to show a failing row; without
// it the row would be printed as raw bytes.
void PrintTo(const ExecCase &row, std::ostream *os)
{
    *os << row.name;
}

class ExecQuotingTest : public testing::TestWithParam<ExecCase> {};

// Checks both directions on each row: the quoted value itself, and that it splits back into
// exactly one argument, the program.
TEST_P(ExecQuotingTest, writesAValueThatReadsBackAsTheProgram)
{
    const ExecCase &row = GetParam();
    EXPECT_EQ(Kx::execValueForProgram(row.program), row.execValue);
    EXPECT_EQ(Kx::execArguments(row.execValue), QStringList{row.program});
}

// The rows cover no quoting, quoting for a space, a doubled "%" without quotes, and the four
// characters that take a backslash inside quotes.
INSTANTIATE_TEST_SUITE_P(
    Programs, ExecQuotingTest,
    testing::Values(
        ExecCase{"plain", QStringLiteral("/usr/lib/corvane/monitor"), QStringLiteral("/usr/lib/corvane/monitor")},
        ExecCase{"space", QStringLiteral("/opt/C M.app/Contents/Linux/C M"),
                 QStringLiteral("\"/opt/C M.app/Contents/Linux/C M\"")},
        ExecCase{"percent", QStringLiteral("/opt/100%/m"), QStringLiteral("/opt/100%%/m")},
        ExecCase{"escapedInQuotes", QStringLiteral("/opt/a$b`c\"d\\e"),
                 QStringLiteral("\"/opt/a\\$b\\`c\\\"d\\\\e\"")}),
    [](const testing::TestParamInfo<ExecCase> &info) { return std::string(info.param.name); });

TEST(LoginItemsTest, execArgumentsDropsFieldCodesAndRefusesAnOpenQuote)
{
    // The field code between two blanks leaves no empty argument behind.
    EXPECT_EQ(Kx::execArguments(QStringLiteral("prog --x %U \"a b\"")),
              (QStringList{QStringLiteral("prog"), QStringLiteral("--x"), QStringLiteral("a b")}));
    EXPECT_TRUE(Kx::execArguments(QStringLiteral("\"/opt/open")).isEmpty());
}

TEST(LoginItemsTest, writtenItemIsListedWithItsProgramAndReplacesTheOldEntry)
{
    const QString program = QStringLiteral("/opt/c/Corvane Monitor.app/Contents/Linux/Corvane Monitor");
    // The old entry has the file name that writeLoginItem() derives from the identifier, so it
    // must be replaced and not joined by a second one.
    writeEntry(QStringLiteral("com.kestrix.corvane.monitor.desktop"),
               "[Desktop Entry]\nExec=/old/copy\nX-Corvane-Bundle-Identifier=com.kestrix.corvane.monitor\n");
    // The last field says that the program has no window, which is what brings the NoDisplay line
    // checked below.
    const std::optional<Kx::LoginItem> written = Kx::writeLoginItem(
        {QStringLiteral("com.kestrix.corvane.monitor"), QStringLiteral("Corvane Monitor"), program, false});
    ASSERT_TRUE(written);

    const QList<Kx::LoginItem> items = Kx::loginItems();
    ASSERT_EQ(items.size(), 1);
    // Compares path, identifier and command, so the returned item has to match what is read from
    // disk.
    EXPECT_EQ(items[0], *written);
    EXPECT_EQ(Kx::execArguments(items[0].exec), QStringList{program});
    QFile file(items[0].entryPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("NoDisplay=true\n")) << text.constData();
    // The trailing "*" in the pattern also catches a temporary file, whose name is the entry's
    // name with more added at the end.
    EXPECT_TRUE(QDir(Kx::loginItemsFolder()).entryList({QStringLiteral("*.desktop*")}, QDir::Files).size() == 1)
        << "a temporary file was left behind";
    EXPECT_TRUE(Kx::removeLoginItem(items[0]));
}

TEST(LoginItemsTest, identifierThatWouldLeaveTheFolderIsRefused)
{
    // The empty name is allowed and falls back to the identifier, so only the identifier can cause
    // the refusal.
    EXPECT_FALSE(Kx::writeLoginItem({QStringLiteral("../escape"), {}, QStringLiteral("/bin/true"), true}));
    EXPECT_FALSE(Kx::writeLoginItem({QStringLiteral(".hidden"), {}, QStringLiteral("/bin/true"), true}));
}

TEST(LoginItemsTest, autostartEntriesListsOtherProgramsToo)
{
    writeEntry(QStringLiteral("zz-other.desktop"), "[Desktop Entry]\nExec=\"/opt/Transport Monitor\"\n");
    const QList<Kx::LoginItem> entries = Kx::autostartEntries();
    // Looked up by file name, because the folder may hold entries of other tests.
    const auto other = std::find_if(entries.begin(), entries.end(), [](const Kx::LoginItem &item) {
        return item.entryPath.endsWith(QStringLiteral("zz-other.desktop"));
    });
    // Has to stop the test on failure, since the iterator is dereferenced next.
    ASSERT_NE(other, entries.end());
    EXPECT_TRUE(other->bundleIdentifier.isEmpty());
    EXPECT_EQ(Kx::execArguments(other->exec), QStringList{QStringLiteral("/opt/Transport Monitor")});
    for (const Kx::LoginItem &item : Kx::loginItems())
        EXPECT_NE(item.entryPath, other->entryPath);
}

} // namespace

TEST(LoginItemsTest, anAddedItemReadsBackAndIsRemoved)
{
    // The command is passed already quoted and with an argument, and has to come back unchanged.
    ASSERT_TRUE(Kx::addLoginItem(QStringLiteral("corvane-test.desktop"), QStringLiteral("Test Program"),
                                 QStringLiteral("com.kestrix.corvane.test"), QStringLiteral("\"/opt/c/a b\" --x")));
    const auto item = Kx::readLoginItem(Kx::loginItemsFolder() + QStringLiteral("/corvane-test.desktop"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->bundleIdentifier, QStringLiteral("com.kestrix.corvane.test"));
    EXPECT_EQ(item->exec, QStringLiteral("\"/opt/c/a b\" --x"));
    EXPECT_TRUE(Kx::removeLoginItem(*item));
    EXPECT_FALSE(QFile::exists(item->entryPath));
    EXPECT_FALSE(Kx::addLoginItem(QStringLiteral("../escape.desktop"), QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")));
}
