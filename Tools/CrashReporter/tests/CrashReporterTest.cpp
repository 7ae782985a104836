/*
 * Checks the crash report's text, the rule for acceptable servers, the reporter object in this
 * process and the built reporter program. The fixture's tests call KxCrashReporter directly, with
 * a loopback web server in place of the maker's and a handler that presses the buttons of its
 * alerts. The order of calls matters: the web server must listen before start(), which stores its
 * address before it builds the reporter. writeLog() needs the folder that start() makes, and
 * answerAlerts() must come before sendReport(), which raises its alert before it returns.
 */
#include "CrashReportDocument.h"
#include "KxAlertPresenter.h"
#include "KxCrashReporter.h"

#include "Bundle.h"
#include "BusNames.h"
#include "ProcessTestSupport.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

// A file that can't be opened gives a text no report equals, so the comparison fails with "missing
// fixture" in its message instead of with an empty text.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(CRASH_REPORTER_FIXTURES "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing fixture");
}

TEST(CrashReportDocumentTest, bodyMatchesTheByteFixture)
{
    // The values hold characters an encoder could mishandle: "|", "&", "+", "<", line breaks and
    // letters beyond ASCII. The comparison is of whole bodies, so a change of order or spacing
    // fails it too.
    CrashReportFields fields;
    fields.version = QStringLiteral("6.0.0");
    fields.osVersion = QStringLiteral("1058");
    fields.language = QStringLiteral("de-DE");
    fields.hardware = QStringLiteral("Tungsten T|5 & Zire");
    fields.architecture = QStringLiteral("i386");
    fields.email = QStringLiteral("a+b@x");
    fields.description = QStringLiteral("It crashed & burned <twice> \u2014 w\u00e4hrend");
    fields.log = QStringLiteral("Process:         Corvane Monitor [42]\nException Type:  SIGSEGV (11)\n");
    EXPECT_EQ(createXMLCrashReport(fields).toStdString(), fixture("crashreport-body.txt").toStdString());
}

TEST(CrashReportDocumentTest, emptyFieldsGiveEmptyTextsAndUnknownVersion)
{
    // Only the architecture is given; the other fields keep the values of a new CrashReportFields.
    CrashReportFields fields;
    fields.architecture = QStringLiteral("?");
    EXPECT_EQ(createXMLCrashReport(fields).toStdString(), fixture("crashreport-empty.txt").toStdString());
}

TEST(CrashReporterHostsTest, onlyHttpsOrLoopbackServersAreTaken)
{
    const struct {
        const char *url;
        bool acceptable;
    } cases[] = {
        {"https://webservices.example.com", true}, {"http://127.0.0.1:8080", true}, {"http://[::1]:1", true},
        {"http://localhost", true},                 {"http://example.com", false},  {"ftp://127.0.0.1", false},
        {"https://", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CrashReporterHosts::isAcceptableServer(QUrl(QLatin1String(c.url))), c.acceptable) << c.url;
}

// A web server on the loopback interface that answers every request with a
// fixed status and keeps what it was sent.
class TinyWebServer : public QObject
{
public:
    // The status given here answers posts only; the version list has its own rule in serve().
    explicit TinyWebServer(int postStatus) : mPostStatus(postStatus)
    {
        // With no port given the system picks a free one, so tests that run side by side don't
        // collide. url() reads the port back and is of use only after this call.
        mServer.listen(QHostAddress::LocalHost);
        connect(&mServer, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = mServer.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(mServer.serverPort()); }

    // While this is empty, the request for the version list gets a 404.
    QByteArray versionList;
    // Complete bodies in the order they came, without their headers; the tests count them to learn
    // how often the reporter posted.
    QList<QByteArray> postedBodies;

private:
    void serve(QTcpSocket *socket)
    {
        // A request may arrive in several pieces, so each connection collects its own bytes until
        // the request is whole. The reference points into the hash and must not be used after the
        // entry is removed below.
        QByteArray &buffer = mBuffers[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        // The blank line that ends the headers isn't here yet; the next readyRead tries again with
        // more bytes.
        if (headerEnd < 0)
            return;
        const QByteArray head = buffer.left(headerEnd);
        qsizetype length = 0;
        for (const QByteArray &line : head.split('\n')) {
            // 15 is the length of "content-length:". Splitting at the line feed leaves a carriage
            // return at the line's end, which trimmed() takes off with the leading space. Without
            // this header the length stays 0, as for a GET.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 stands for the blank line's bytes. With headers of 120 bytes and a length of 50,
        // the request is whole at 174 bytes; at 173 this waits for more.
        if (buffer.size() - headerEnd - 4 < length)
            return;
        int status = 404;
        QByteArray body;
        if (head.startsWith("POST /webservices/request.php ")) {
            postedBodies.append(buffer.mid(headerEnd + 4, length));
            status = mPostStatus;
        } else if (head.startsWith("GET /DeviceList/PalmOS/v6/Version.plist ") && !versionList.isEmpty()) {
            status = 200;
            body = versionList;
        }
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the answer written above has gone out, in line with the "Connection:
        // close" it announces.
        socket->disconnectFromHost();
        mBuffers.remove(socket);
    }

    int mPostStatus;
    QTcpServer mServer;
    QHash<QTcpSocket *, QByteArray> mBuffers;
};

class CrashReporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The domain the reporter program itself uses; a test that rereads stored values must open
        // the same one.
        mDefaults = std::make_unique<Kx::UserDefaults>(QStringLiteral("com.kestrix.corvane.palmos.crashreporter"));
    }

    void start(const QString &server = {})
    {
        // One server plays both parts, taking the posts and serving the version list, so both keys
        // get its address. Without a server the keys are left as they are.
        if (!server.isEmpty()) {
            mDefaults->setObject(server, QLatin1String(CrashReporterHosts::kWebServiceKey));
            mDefaults->setObject(server, QLatin1String(CrashReporterHosts::kUpdateServerKey));
        }
        mReporter = std::make_unique<KxCrashReporter>(*mDefaults);
        mReporter->awakeFromNib();
    }

    static void writeLog(const QString &name, const QByteArray &text)
    {
        // The folder must exist already, which awakeFromNib() sees to. The text is surely on disk
        // only once the file closes at the end of this function.
        QFile file(KxCrashReporter::crashLogFolder() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Answers each alert with `button` and keeps its text.
    void answerAlerts(const QString &button)
    {
        // The handler uses this fixture, so TearDown() has to cut the connection before the
        // fixture goes; otherwise an alert in a later test would call into a destroyed object.
        mAlertConnection = QObject::connect(&KxAlertPresenter::shared(), &KxAlertPresenter::presented, [this, button](QDialog *dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(dialog))
                mAlertTexts.append(box->text());
            for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>()) {
                // The whole text must match; a label with a mnemonic, such as "&OK", would not
                // count as "OK".
                if (b->text() == button) {
                    b->click();
                    return;
                }
            }
            // No button has that text: the dialog is closed all the same, so that the test doesn't
            // hang on it.
            dialog->reject();
        });
    }

    // In a test that never called answerAlerts() the connection is empty, and cutting it does
    // nothing.
    void TearDown() override { QObject::disconnect(mAlertConnection); }

    // Declared before the reporter, and so destroyed after it: the reporter keeps a reference to
    // these defaults.
    std::unique_ptr<Kx::UserDefaults> mDefaults;
    std::unique_ptr<KxCrashReporter> mReporter;
    QMetaObject::Connection mAlertConnection;
    QStringList mAlertTexts;
};

TEST_F(CrashReporterTest, aCrashOfASuiteProgramIsShownAndRenamedOnce)
{
    start();
    QSignalSpy shown(mReporter.get(), &KxCrashReporter::crashLogShown);

    QProcess crashing;
    // A real child process crashes here, so the test covers the whole way from the crash to the
    // window.
    crashing.start(QStringLiteral(CRASHING_MONITOR), {QStringLiteral("segv")});
    ASSERT_TRUE(crashing.waitForFinished(30000));
    // wait() sees only signals that come after it starts. The size covers one that came earlier,
    // at the cost of the full ten seconds.
    ASSERT_TRUE(shown.wait(10000) || shown.size() == 1);

    const QString renamed = shown.at(0).at(0).toString();
    EXPECT_TRUE(QFileInfo(renamed).fileName().startsWith(QStringLiteral("CV_Corvane Monitor_"))) << qPrintable(renamed);
    EXPECT_TRUE(QFile::exists(renamed));
    EXPECT_TRUE(mReporter->window()->isVisible());
    EXPECT_TRUE(mReporter->logView()->toPlainText().contains(QStringLiteral("SIGSEGV")));
    EXPECT_TRUE(mReporter->logView()->isReadOnly());

    // Another change of the folder finds nothing new: the log carries the
    // prefix now, and other programs' logs and names without "_" don't count.
    QSignalSpy checked(mReporter.get(), &KxCrashReporter::crashLogFolderChecked);
    writeLog(QStringLiteral("Texttrail_2026-01-01-000000_host.crash"), "other");
    writeLog(QStringLiteral("CorvaneMonitor.crash"), "no underscore");
    ASSERT_TRUE(checked.wait(10000));
    EXPECT_EQ(shown.size(), 1);
    // Asked directly as well, so the result rests on the files in the folder and not only on the
    // count of signals.
    EXPECT_FALSE(mReporter->findNewCrashLog());
}

TEST_F(CrashReporterTest, theLogIsShownUpToThePowerPCThreadState)
{
    start();
    QSignalSpy shown(mReporter.get(), &KxCrashReporter::crashLogShown);
    writeLog(QStringLiteral("conduitor_2026-01-01-000000_host.crash"), "Process: Conduitor\nPPC Thread State:\n  srr0: 0\n");
    ASSERT_TRUE(shown.wait(10000));
    // The cut falls at the start of the "PPC Thread State:" line: the line break before it stays,
    // and the srr0 line goes with the rest.
    EXPECT_EQ(mReporter->logView()->toPlainText(), QStringLiteral("Process: Conduitor\n"));
}

TEST_F(CrashReporterTest, aServerErrorKeepsTheWindowAndSaysSo)
{
    TinyWebServer server(500);
    start(server.url());
    // The comma operator writes the log first and then yields its path as the argument. The window
    // is filled by this direct call, with no wait for the watcher.
    mReporter->displayCrashWindow((writeLog(QStringLiteral("Conduitor_1_h.crash"), "log"),
                                   KxCrashReporter::crashLogFolder() + QStringLiteral("/Conduitor_1_h.crash")));
    mReporter->descriptionView()->setPlainText(QStringLiteral("it broke"));
    answerAlerts(QStringLiteral("OK"));

    mReporter->sendReport();

    // Exactly one post: the failure is reported to the user and not followed by a second try.
    ASSERT_EQ(server.postedBodies.size(), 1);
    EXPECT_EQ(mAlertTexts, QStringList{QStringLiteral("Error sending crash report.")});
    EXPECT_TRUE(mReporter->window()->isVisible());
    EXPECT_EQ(mReporter->descriptionView()->toPlainText(), QStringLiteral("it broke"));
}

TEST_F(CrashReporterTest, anAcceptedReportHidesTheWindowAndKeepsTheFields)
{
    TinyWebServer server(200);
    start(server.url());
    mReporter->displayCrashWindow((writeLog(QStringLiteral("Conduitor_1_h.crash"), "log"),
                                   KxCrashReporter::crashLogFolder() + QStringLiteral("/Conduitor_1_h.crash")));
    mReporter->emailAddress()->setText(QStringLiteral("a+b@x"));
    mReporter->typeOfHandheld()->setText(QStringLiteral("Zire 72"));
    answerAlerts(QStringLiteral("OK"));

    mReporter->sendReport();

    ASSERT_EQ(server.postedBodies.size(), 1);
    // The report is built again after the send, so the two are equal only if sending left the
    // fields and the log in place.
    EXPECT_EQ(server.postedBodies[0], mReporter->createXMLCrashReport());
    // The "+" must go out as %2B, since a form decoder reads a bare one as a space; the "@" stays
    // as it is.
    EXPECT_TRUE(server.postedBodies[0].contains("<email>a%2Bb@x</email>"));
    EXPECT_TRUE(mAlertTexts.isEmpty());
    EXPECT_FALSE(mReporter->window()->isVisible());
    // A second object for the same domain, so that the check doesn't ask the one the reporter
    // wrote through.
    Kx::UserDefaults reread(QStringLiteral("com.kestrix.corvane.palmos.crashreporter"));
    EXPECT_EQ(reread.stringForKey(QStringLiteral("emailaddress")), QStringLiteral("a+b@x"));
    EXPECT_EQ(reread.stringForKey(QStringLiteral("handheldtype")), QStringLiteral("Zire 72"));
}

TEST_F(CrashReporterTest, staysOnlyWhileItsWindowIsOpenOrASuiteProgramRuns)
{
    start();
    Kx::ProcessInfo monitor;
    monitor.commandName = QStringLiteral("Corvane Monitor");
    Kx::ProcessInfo other;
    // One letter longer than a suite program's name: a match on the beginning alone would wrongly
    // keep the reporter running.
    other.commandName = QStringLiteral("Corvane Monitorx");
    EXPECT_TRUE(mReporter->isNeeded({other, monitor}));
    EXPECT_FALSE(mReporter->isNeeded({other}));
    mReporter->window()->show();
    // With no processes at all, the open window is reason enough to stay.
    EXPECT_TRUE(mReporter->isNeeded({}));
}

TEST_F(CrashReporterTest, aNewerBuildOnTheServerSendsNothing)
{
    TinyWebServer server(200);
    server.versionList = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                         "<key>Current Build</key><integer>99999</integer></dict></plist>";
    // Gives the test process the reporter's identity; it must stand before start() and holds to
    // the end of the test.
    Kx::ScopedMainBundle bundle(Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.palmos.crashreporter"),
                                                         QStringLiteral("Corvane Crash Reporter")));
    start(server.url());
    EXPECT_TRUE(mReporter->isUpdateAvailable());
    // Connected after the direct query above, so the one alert counted below comes from
    // sendReport().
    answerAlerts(QStringLiteral("OK"));

    mReporter->sendReport();

    // The server would have accepted a post with 200, so the empty list shows that the reporter
    // itself held the report back.
    EXPECT_TRUE(server.postedBodies.isEmpty());
    ASSERT_EQ(mAlertTexts.size(), 1);
    EXPECT_TRUE(mAlertTexts[0].startsWith(QStringLiteral("An update is available for Corvane for Palm OS")));
}

TEST(CrashReporterProgramTest, aSecondCopyLeavesAtOnceAndTheFirstKeepsServing)
{
    // Both copies claim a name on the session bus. On the user's own bus, a reporter already
    // running there would make the first copy leave too.
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty());
    const QString busName = Kx::busNameFor(QStringLiteral("com.kestrix.corvane.palmos.crashreporter-%@"));
    QProcess first;
    first.start(QStringLiteral(CRASH_REPORTER_PROGRAM), {});
    ASSERT_TRUE(first.waitForStarted());
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // A started process may not have claimed its name yet; a second copy launched too early could
    // win it and stay.
    ASSERT_TRUE(Kx::Test::waitUntil([&] { return bus->isServiceRegistered(busName).value(); }, 20000));

    QProcess second;
    second.start(QStringLiteral(CRASH_REPORTER_PROGRAM), {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    // Sends SIGTERM, which the program turns into a normal end of its event loop, hence the exit
    // code 0.
    first.terminate();
    EXPECT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
}

} // namespace
