// The real programs in their bundles, on the private session bus, against
// a truth the phone-log conduits' clients filled.
#include "TestEnvironment.h"
#include "ViewerTestFixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs the built programs as child processes. The test sees them only through their output, their
// exit codes and the files they write.
class ViewerProgramTest : public ViewerTest::Fixture
{
protected:
    void SetUp() override
    {
        ViewerTest::Fixture::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no program is started
        // without a private bus.
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        ViewerTest::installBuiltInSchemas();
    }

    // Sleeps rather than processing events, because the awaited work happens in another process.
    // It returns false once more than 40 seconds have passed, and callers assert on that.
    static bool waitFor(const std::function<bool()> &condition)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > 40000)
                return false;
            QThread::msleep(50);
        }
        return true;
    }
    static std::unique_ptr<QProcess> start(const QString &program, const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        // The child starts from a copy of this process's environment, so it inherits the settings
        // made for the test, with the platform plugin changed to one that needs no display.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(environment);
        // Errors of the child go straight to the test's own error output, while standard output
        // stays captured for reading, as the help test does.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(CORVANE_STAGE_DIR "/bin/") + program, arguments);
        return process;
    }
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The program must turn the request to terminate into an ordinary exit with code 0. Being
    // killed by the signal would be reported as a crash exit.
    static void quit(QProcess &process)
    {
        process.terminate();
        EXPECT_TRUE(process.waitForFinished(40000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }
};

TEST_F(ViewerProgramTest, helpAndBadArguments)
{
    for (const char *program : {"calltrail", "texttrail"}) {
        auto help = start(QString::fromLatin1(program), {QStringLiteral("--help")});
        ASSERT_TRUE(help->waitForFinished(30000));
        EXPECT_EQ(help->exitCode(), 0) << program;
        EXPECT_TRUE(help->readAllStandardOutput().contains("--export")) << program;
        // Given without --export, --selected is a usage error, told apart from success by exit
        // code 2.
        auto bad = start(QString::fromLatin1(program), {QStringLiteral("--selected")});
        ASSERT_TRUE(bad->waitForFinished(30000));
        EXPECT_EQ(bad->exitCode(), 2) << program;
    }
}

TEST_F(ViewerProgramTest, calltrailExportsTheTruthsCallsAndASecondStartIsForwarded)
{
    const QString schema = QStringLiteral(VIEWERS_SCHEMA_DIR "/Calltrail.syncschema");
    ViewerTest::ConduitClient conduit(QStringLiteral("com.kestrix.calltrail.calls.call"), schema,
                                      {"startDate", "duration", "type", "deviceType", "name", "number", "device"});
    const QDateTime start(QDate(2026, 3, 2), QTime(9, 15), Qt::UTC);
    // The first call's 300 seconds must come out as 00:05:00. The second has type 2 and no
    // duration, and is to be listed as missed with an empty duration field.
    conduit.sync({{"c1", {{"startDate", start}, {"duration", 300}, {"type", 1}, {"deviceType", 0},
                          {"name", "Ann Lee (M)"}, {"number", "5551234567"}, {"device", "Treo"}}},
                  {"c2", {{"startDate", start.addSecs(600)}, {"duration", 0}, {"type", 2}, {"deviceType", 0},
                          {"name", "Bob Ray"}, {"number", "5559876543"}, {"device", "Treo"}}}});

    const QString csv = Kx::Test::homeDir() + QStringLiteral("/Calls.csv");
    // The class name is needed because the local date named start hides the function of that name.
    auto first = ViewerProgramTest::start(QStringLiteral("calltrail"), {QStringLiteral("--export"), csv});
    ASSERT_TRUE(first->waitForStarted(30000));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(csv); })) << "the export after the launch sync";
    const QByteArray text = readAll(csv);
    const QList<QByteArray> lines = text.split('\n');
    // The heading and two calls make at least three pieces; a line feed at the end of the file
    // would add an empty fourth.
    ASSERT_GE(lines.size(), 3) << text.constData();
    EXPECT_TRUE(lines.at(0).startsWith("\"Type\",\"Date\",\"Time\",\"Duration\"")) << text.constData();
    EXPECT_TRUE(text.contains("\"Outgoing\"")) << text.constData();
    EXPECT_TRUE(text.contains("\"00:05:00\"")) << text.constData();
    bool missedWithoutDuration = false;
    // Duration is the fourth column, hence index 3. For a line with fewer fields value(3) gives an
    // empty array, which does not equal the two quotes, so such a line cannot pass.
    for (const QByteArray &line : lines)
        if (line.startsWith("\"Missed\"") && line.split(',').value(3) == "\"\"")
            missedWithoutDuration = true;
    EXPECT_TRUE(missedWithoutDuration) << text.constData();

    const QString again = Kx::Test::homeDir() + QStringLiteral("/Again.csv");
    // Started while the first program is still running, so this one only hands over its arguments
    // and ends by itself with code 0.
    auto second = ViewerProgramTest::start(QStringLiteral("calltrail"), {QStringLiteral("--export"), again});
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(waitFor([&] { return QFile::exists(again); })) << "the running viewer exports";
    // Nothing was synced between the two exports, so the files must agree byte for byte.
    EXPECT_EQ(readAll(again), text);
    // Only the first program is still running and needs to be told to quit.
    quit(*first);
}

TEST_F(ViewerProgramTest, texttrailExportsTheTruthsMessages)
{
    const QString schema = QStringLiteral(VIEWERS_SCHEMA_DIR "/SMS.syncschema");
    ViewerTest::ConduitClient conduit(QStringLiteral("com.kestrix.sms.messages.message"), schema,
                                      {"date", "device", "deviceType", "name", "number", "sms", "type"});
    const QDateTime date(QDate(2026, 3, 2), QTime(18, 0), Qt::UTC);
    // One message of the handheld to two addresses: a record for each.
    conduit.sync({{"m1", {{"date", date}, {"device", "Treo"}, {"deviceType", 0}, {"name", "Ann Lee"},
                          {"number", "5551234567"}, {"sms", "See you at 6"}, {"type", 0}}},
                  {"m2", {{"date", date}, {"device", "Treo"}, {"deviceType", 0}, {"name", "Bob Ray"},
                          {"number", "5559876543"}, {"sms", "See you at 6"}, {"type", 0}}}});
    // No second sync is requested: the viewer has to fetch the records itself after its launch and
    // then export them.
    const QString csv = Kx::Test::homeDir() + QStringLiteral("/Messages.csv");
    auto viewer = start(QStringLiteral("texttrail"), {QStringLiteral("--export"), csv});
    ASSERT_TRUE(viewer->waitForStarted(30000));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(csv); }));
    const QByteArray text = readAll(csv);
    EXPECT_TRUE(text.startsWith("\"Type\",\"Date\",\"Time\",\"Number\"")) << text.constData();
    // Both records have type 0 and share date and text. Two rows show that they are told apart by
    // their records and not merged as duplicates.
    EXPECT_EQ(text.count("\"Received\""), 2) << text.constData();
    EXPECT_EQ(text.count("\"See you at 6\""), 2) << text.constData();
    quit(*viewer);
}

} // namespace
