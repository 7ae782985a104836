/*
 * Runs small shell scripts through KxAppleScriptExecutor and checks tag replacement, error
 * dictionaries, the tickle callback and the reading of template files. The fixture stores /bin/sh
 * as the runner command in shared defaults before each test and removes it afterwards, so the
 * script text here is shell, not AppleScript. An execute() that answers nothing means success;
 * otherwise the tests read number and message from the returned map. A test that needs another
 * runner, or none, changes the setting in its body and leaves the cleanup to TearDown.
 */
#include "KxAppleScriptExecutor.h"
#include "ScriptRunner.h"
#include "UserDefaults.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Global because the tickle callback takes no argument that could carry a counter, and atomic so
// that the count holds whichever thread calls it.
std::atomic<int> gTickles{0};
void countTickle()
{
    ++gTickles;
}

class KxAppleScriptExecutorTest : public ::testing::Test
{
protected:
    void SetUp() override { setRunner({QStringLiteral("/bin/sh")}); }
    void TearDown() override { setRunner({}); }

    // Returns void because ASSERT_TRUE needs that; a failure ends this helper but not the test
    // that called it. An empty list removes the key instead of storing an empty command.
    static void setRunner(const QStringList &command)
    {
        Kx::UserDefaults shared{QString::fromLatin1(Kx::ScriptRunner::kDomain)};
        if (command.isEmpty())
            ASSERT_TRUE(shared.removeObjectForKey(QString::fromLatin1(Kx::ScriptRunner::kCommandKey)));
        else
            ASSERT_TRUE(shared.setObject(command, QString::fromLatin1(Kx::ScriptRunner::kCommandKey)));
    }

    // A missing key gives an empty string, so a comparison fails instead of crashing.
    static QString number(const QVariantMap &error)
    {
        return error.value(QLatin1String(KxAppleScriptExecutor::kErrorNumberKey)).toString();
    }
    static QString message(const QVariantMap &error)
    {
        return error.value(QLatin1String(KxAppleScriptExecutor::kErrorMessageKey)).toString();
    }

    QTemporaryDir mFolder;
};

TEST_F(KxAppleScriptExecutorTest, replacesEveryOccurrenceOfATag)
{
    const QString output = mFolder.filePath(QStringLiteral("out.txt"));
    KxAppleScriptExecutor executor = KxAppleScriptExecutor::initWithString(
        QStringLiteral("printf '%s %s %s' @WORD@ @WORD@ @WORD@ > '@OUT@'"));
    // Each call changes the script held by the executor, so the second tag is replaced in the
    // result of the first.
    executor.replaceTag(QStringLiteral("@WORD@"), QStringLiteral("album"));
    executor.replaceTag(QStringLiteral("@OUT@"), output);
    EXPECT_EQ(executor.script(), QStringLiteral("printf '%s %s %s' album album album > '") + output + "'");
    EXPECT_FALSE(executor.execute(false, nullptr));
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("album album album"));
}

TEST_F(KxAppleScriptExecutorTest, failingScriptAnswersItsErrorDictionary)
{
    // The error output names no number, so -1753 is expected and not the exit status 2. The
    // message comes without the newline that echo adds.
    KxAppleScriptExecutor plain = KxAppleScriptExecutor::initWithString(QStringLiteral("echo 'syntax error' >&2; exit 2"));
    const auto error = plain.execute(false, nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(number(*error), QStringLiteral("-1753"));
    EXPECT_EQ(message(*error), QStringLiteral("syntax error"));

    // Here the error output ends in "error -2753", and that number takes the place of the general
    // -1753.
    KxAppleScriptExecutor numbered =
        KxAppleScriptExecutor::initWithString(QStringLiteral("echo 'no such album' >&2; echo 'error -2753' >&2; exit 1"));
    const auto numberedError = numbered.execute(true, nullptr);
    ASSERT_TRUE(numberedError);
    EXPECT_EQ(number(*numberedError), QStringLiteral("-2753"));

    // Nothing is written to the error output, yet the caller must still get some message to show.
    KxAppleScriptExecutor silent = KxAppleScriptExecutor::initWithString(QStringLiteral("exit 4"));
    const auto silentError = silent.execute(false, nullptr);
    ASSERT_TRUE(silentError);
    EXPECT_FALSE(message(*silentError).isEmpty());
}

TEST_F(KxAppleScriptExecutorTest, timeOutsUnhandledEventsAndLostConnectionsCountAsSuccess)
{
    for (const char *code : {"-1712", "-1708", "-609"}) {
        KxAppleScriptExecutor executor = KxAppleScriptExecutor::initWithString(
            QStringLiteral("echo 'error %1' >&2; exit 1").arg(QLatin1String(code)));
        EXPECT_FALSE(executor.execute(false, nullptr)) << code;
        // execute() reports success, but error() keeps the number, so a caller can still tell such
        // a run from a clean one.
        EXPECT_EQ(number(executor.error()), QLatin1String(code));
    }
}

TEST_F(KxAppleScriptExecutorTest, ticklesWhileTheScriptRunsOnItsOwnThread)
{
    gTickles = 0;
    KxAppleScriptExecutor executor = KxAppleScriptExecutor::initWithString(QStringLiteral("sleep 1"));
    EXPECT_FALSE(executor.execute(true, &countTickle));
    // The script lasts about one second, so 5 to 8 calls mean one every 125 to 200 ms. The lower
    // limit catches missing calls, the upper one a loop that doesn't wait.
    EXPECT_GE(gTickles.load(), 5);
    EXPECT_LE(gTickles.load(), 8);
}

TEST_F(KxAppleScriptExecutorTest, withoutARunnerEveryRunFailsWithItsMessage)
{
    // Undoes what SetUp stored. The script itself would exit with 0, so the error can only come
    // from the absent runner.
    setRunner({});
    KxAppleScriptExecutor executor = KxAppleScriptExecutor::initWithString(QStringLiteral("exit 0"));
    const auto error = executor.execute(false, nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(number(*error), QStringLiteral("-600"));
    EXPECT_EQ(message(*error), QStringLiteral("No script runner is configured."));
}

TEST_F(KxAppleScriptExecutorTest, runnerThatCannotStartIsNoSuccess)
{
    // Nothing creates this path in the new temporary folder, so the runner can't start. The number
    // is the same as without a runner.
    setRunner({mFolder.filePath(QStringLiteral("missing-runner"))});
    KxAppleScriptExecutor executor = KxAppleScriptExecutor::initWithString(QStringLiteral("exit 0"));
    const auto error = executor.execute(false, nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(number(*error), QStringLiteral("-600"));
    EXPECT_FALSE(message(*error).isEmpty());
}

TEST_F(KxAppleScriptExecutorTest, templatesThatCannotBeReadRaise)
{
    const QString empty = mFolder.filePath(QStringLiteral("empty.applescript"));
    QFile file(empty);
    // Opening for writing creates a file of zero bytes, which exists but gives no text.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    try {
        (void)KxAppleScriptExecutor::initWithFile(empty);
        FAIL() << "an empty template was read";
    } catch (const KxAppleScriptExecutorException &exception) {
        EXPECT_STREQ(exception.name(), "KxAppleScriptExecutor");
        EXPECT_EQ(exception.reason(), QStringLiteral("Couldn't read AppleScript template file \"%1\".").arg(empty));
    }

    const QString missing = mFolder.filePath(QStringLiteral("missing.applescript"));
    try {
        (void)KxAppleScriptExecutor::initWithFile(missing);
        FAIL() << "a missing template was read";
    } catch (const KxAppleScriptExecutorException &exception) {
        // Unlike the empty file, a missing one adds an error text to the reason, so only the part
        // before that text is compared.
        EXPECT_TRUE(exception.reason().startsWith(
            QStringLiteral("Couldn't read AppleScript template file \"%1\". Error = \"").arg(missing)))
            << exception.what();
    }
}

TEST_F(KxAppleScriptExecutorTest, templateFileIsReadWithItsEncoding)
{
    const QString path = mFolder.filePath(QStringLiteral("latin.applescript"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The byte E9 is é in Latin-1, but at the end of the text it is not valid UTF-8. The expected
    // é therefore shows that the reader doesn't insist on UTF-8.
    file.write("echo caf\xe9");
    file.close();
    EXPECT_EQ(KxAppleScriptExecutor::initWithFile(path).script(), QStringLiteral("echo caf\u00e9"));
}

} // namespace
