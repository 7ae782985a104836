// The store tab with the embedded web engine, against local servers: the
// main controller's tab, its downloads and the pages of a plain and a TLS
// server.
#include "DownloadViewController.h"
#include "AlertPresenter.h"
#include "KxDovErudController.h"
#include "KxStoreDownloads.h"
#include "KxStoreView.h"
#include "LocalHttpServer.h"

#include "Bundle.h"
#include "PreferredLanguages.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QPrinter>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>

namespace Kx::Test {
void prepareEnvironment();
}

using Kx::Test::LocalHttpServer;

namespace {

// The engine's first start takes seconds, more under the sanitizers.
constexpr int kPageTimeout = 60000;

// 4 bytes and 3000 of filler, 3004 in all. The length is given for the first part, and nothing
// here unpacks the result; it is only compared byte by byte.
const QByteArray kZipBytes = QByteArray("PK\x03\x04", 4) + QByteArray(3000, 'z');

// Title and body go into the page as they are, so the body may hold links. waitForPage knows a
// page by its title, so pages that follow each other in one test need different ones.
LocalHttpServer::Response page(const QByteArray &title, const QByteArray &body)
{
    LocalHttpServer::Response response;
    response.contentType = "text/html; charset=utf-8";
    response.body = "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
    return response;
}

// Gives a server configuration from a pair of fixtures: "server" reads server.pem and
// server-key.pem. The result is empty if a file can't be opened or does not parse, and the caller
// decides what that means for its test.
std::optional<QSslConfiguration> tlsConfiguration(const QString &name)
{
    const QString folder = QStringLiteral(DOVERUD_FIXTURES_DIR "/tls/");
    QFile certificate(folder + name + QStringLiteral(".pem"));
    QFile key(folder + name + QStringLiteral("-key.pem"));
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return std::nullopt;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(certificate.readAll()));
    configuration.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
    // The certificate and key classes report no error for bad data; they just become null.
    if (configuration.localCertificate().isNull() || configuration.privateKey().isNull())
        return std::nullopt;
    return configuration;
}

} // namespace

// Each test gets its own server and controller from init. Pages load through the event loop, so
// the tests wait for a state with a time-out and do not expect it right after a call.
class StoreWebTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storeTabLoadsHomePage();
    void backAndForwardFollowHistory();
    void lockFollowsScheme();
    void progressRunsWhileLoading();
    void failedLoadShowsNotice_data();
    void failedLoadShowsNotice();
    void serverErrorPageIsShown();
    void zipLinkBecomesDownloadRow();
    void printMakesAPdfAndAFailureIsSaid();

private:
    void selectStoreTab(const QString &host);
    void waitForPage(const QString &title);
    QVariant evaluate(const QString &script);
    void clickLink(const QString &id);
    QString pageText();

    std::unique_ptr<KxDovErudController> mController;
    // Belongs to the controller and is valid only as long as that lives; null between tests.
    KxStoreView *mView = nullptr;
    std::unique_ptr<LocalHttpServer> mServer;
    // Set once for the whole run. If it stays false only the test of the lock is skipped.
    bool mTrustsTestAuthority = false;
};

void StoreWebTest::initTestCase()
{
    QVERIFY2(!Kx::Test::privateSessionBus().isEmpty(), "no private session bus");
    QVERIFY2(KxStoreView::canEmbedWebEngine(), "this build's store tab has no web engine");
    // The engine trusts the certificate database in the home folder, which
    // is this test's own temporary one.
    const QString certutil = QStandardPaths::findExecutable(QStringLiteral("certutil"));
    // The tool is optional: without it the pages over plain HTTP can still be tested.
    if (!certutil.isEmpty()) {
        const QString database = Kx::Test::homeDir() + QStringLiteral("/.pki/nssdb");
        QDir().mkpath(database);
        const QString location = QStringLiteral("sql:") + database;
        // The first call creates an empty database, the second adds the test authority as one
        // trusted for servers. The second runs only if the first succeeded, and both must exit
        // with 0.
        mTrustsTestAuthority =
            QProcess::execute(certutil, {QStringLiteral("-d"), location, QStringLiteral("-N"),
                                         QStringLiteral("--empty-password")}) == 0 &&
            QProcess::execute(certutil, {QStringLiteral("-d"), location, QStringLiteral("-A"), QStringLiteral("-t"),
                                         QStringLiteral("C,,"), QStringLiteral("-n"), QStringLiteral("Corvane Test CA"),
                                         QStringLiteral("-i"), QStringLiteral(DOVERUD_FIXTURES_DIR "/tls/ca.pem")}) == 0;
    }
}

// Builds a fresh server, then a controller with its window, but does not start the web engine.
// That happens when a test selects the store tab, so a test can still change responses and
// settings after this.
void StoreWebTest::init()
{
    // selectStoreTab and the download test write settings, and a controller built on those would
    // start from the last test's host or folder.
    Kx::UserDefaults::resetStandardUserDefaults();
    UserManager::releaseManager();
    mServer = std::make_unique<LocalHttpServer>();
    QVERIFY(mServer->listen());
    // The ids are what clickLink looks for. A test that needs another answer for one of these
    // paths sets it again, which replaces this one.
    mServer->setResponse("/", page("Corvane Store",
                                   "<a id=\"next\" href=\"/second.html\">Second</a> "
                                   "<a id=\"zip\" href=\"/files/game.zip\">Game</a>"));
    mServer->setResponse("/second.html", page("Second Page", "<a id=\"home\" href=\"/\">Home</a>"));
    LocalHttpServer::Response zip;
    zip.contentType = "application/zip";
    zip.body = kZipBytes;
    mServer->setResponse("/files/game.zip", zip);

    mController = std::make_unique<KxDovErudController>();
    mController->setQuitHandler([] {});
    QVERIFY(mController->awakeFromNib());
    mController->installStoreDownloads();
    mView = mController->storeView();
    QVERIFY(mView);
    QCOMPARE(mView->form(), KxStoreView::Form::WebEngine);
    QVERIFY2(!mView->webView(), "the web engine started before the store was asked for");
    // clickLink sends real mouse clicks to places on the page, so the window must be shown and
    // large enough for the links to lie inside it.
    mController->window()->resize(800, 600);
    mController->window()->show();
}

// The controller goes before the server, so that no page is left loading from a server that is
// gone. The view pointer is cleared first because the controller takes the view with it.
void StoreWebTest::cleanup()
{
    mView = nullptr;
    mController.reset();
    mServer.reset();
    UserManager::releaseManager();
}

// The host must be stored before the tab is selected: selecting it starts the load at once, from
// whatever host is set then.
void StoreWebTest::selectStoreTab(const QString &host)
{
    Kx::UserDefaults::standardUserDefaults().setObject(host, QStringLiteral("store host"));
    mController->selectTabView(QStringLiteral("store"));
}

// The title can arrive while the page is still loading, so both are waited for. With a title that
// the view already shows the first wait ends at once.
void StoreWebTest::waitForPage(const QString &title)
{
    QTRY_COMPARE_WITH_TIMEOUT(mView->webView()->title(), title, kPageTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!mView->isLoading(), kPageTimeout);
}

// Turns the engine's later answer into a return value by running the event loop until it comes.
// After the time-out, or for a script that fails, the result is an invalid QVariant, which the
// callers turn into an empty list or string.
QVariant StoreWebTest::evaluate(const QString &script)
{
    // Shared, so that an answer after the time-out has somewhere to go.
    const auto result = std::make_shared<std::optional<QVariant>>();
    mView->webView()->page()->runJavaScript(script, [result](const QVariant &value) { *result = value; });
    QElapsedTimer waited;
    waited.start();
    // The optional tells "no answer yet" from an answer that is itself an invalid value. qWait
    // handles events while it waits; a plain sleep would keep the answer from being delivered.
    while (!*result && waited.elapsed() < kPageTimeout)
        QTest::qWait(10);
    return result->value_or(QVariant());
}

// Asks the page for the middle of the link and clicks there. A link at left 8 and top 8, 50 wide
// and 18 high, is clicked at (33, 17). These are coordinates of the visible part of the page, so
// the link must not be scrolled out of view.
void StoreWebTest::clickLink(const QString &id)
{
    // A click of the mouse, not of a script: the engine's history skips
    // pages that were left without the user's doing.
    const QVariantList centre =
        evaluate(QStringLiteral("(function() { const r = document.getElementById('%1').getBoundingClientRect();"
                                " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                     .arg(id))
            .toList();
    // For an unknown id the script throws, the answer is not a list and the size is 0; the failure
    // then names the id.
    QVERIFY2(centre.size() == 2, qPrintable(id));
    // The view passes its input to an inner widget, and a click sent to the view itself would not
    // reach the page.
    QWidget *content = mView->webView()->focusProxy();
    QVERIFY(content);
    QTest::mouseClick(content, Qt::LeftButton, {}, QPoint(centre[0].toInt(), centre[1].toInt()));
}

QString StoreWebTest::pageText()
{
    return evaluate(QStringLiteral("document.body.innerText")).toString();
}

// Prints the page twice through the same printer setup, once to a path that can be written and
// once to one that can't.
void StoreWebTest::printMakesAPdfAndAFailureIsSaid()
{
    selectStoreTab(mServer->baseURL());
    waitForPage(QStringLiteral("Corvane Store"));
    QTemporaryDir folder;
    QString output = folder.filePath(QStringLiteral("store.pdf"));
    QString jobName;
    // Does the work of a print dialog and returns true to go on. output is captured by reference,
    // so the path set further down is used for the second print without another setup.
    mController->setStorePrinterSetup([&](QPrinter &printer) {
        jobName = printer.docName();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(output);
        return true;
    });
    QStringList alerts;
    // Collects the text of each alert and closes it straight away, so that no dialog stays open.
    connect(&AlertPresenter::shared(), &AlertPresenter::presented, this, [&alerts](QDialog *dialog) {
        if (auto *box = qobject_cast<QMessageBox *>(dialog))
            alerts.append(box->text());
        dialog->done(0);
    });
    QAction *print = mController->menuAction(QStringLiteral("printAction:"));
    QVERIFY(mController->validateMenuItem(print));
    // Created before the print starts, so the signal can't be missed.
    QSignalSpy printed(mView->webView(), &QWebEngineView::printFinished);
    print->trigger();
    // The setup is called within trigger, so the job name is known already, while the PDF itself
    // comes later.
    QCOMPARE(jobName, QStringLiteral("The Corvane Store"));
    QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 1, kPageTimeout);
    QVERIFY(printed.first().first().toBool());
    QFile pdf(output);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    // A PDF starts with these five characters, which tells it from an empty or half made file.
    QVERIFY(pdf.read(5) == "%PDF-");
    QVERIFY(alerts.isEmpty());

    // Where it cannot be written: an alert, not silence.
    output = folder.filePath(QStringLiteral("missing/folder/store.pdf"));
    print->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(alerts.size(), 1, kPageTimeout);
    QCOMPARE(alerts.first(), QStringLiteral("The store page could not be printed."));
    QVERIFY(!QFileInfo::exists(output));
}

void StoreWebTest::storeTabLoadsHomePage()
{
    // Stays in force until the end of the test. The first language, "fr", is the one expected in
    // the address.
    const Kx::ScopedPreferredLanguages languages({QStringLiteral("fr"), QStringLiteral("en")});
    QVERIFY(!mController->storeLoaded());
    selectStoreTab(mServer->baseURL());
    QVERIFY(mController->storeLoaded());
    waitForPage(QStringLiteral("Corvane Store"));

    // value(0) gives an empty request if none has arrived, so the comparison fails with a message
    // and does not read past the end of the list.
    QCOMPARE(mServer->requests().value(0).target, QByteArray("/?p=9&lang=fr"));
    const QString version = Kx::Bundle::mainBundle().infoValue(QStringLiteral("CFBundleVersion")).toString();
    QCOMPARE(QString::fromUtf8(mServer->requests().value(0).headers.value("user-agent")), KxStoreView::userAgent(version));
    QVERIFY(mView->lockIcon()->isHidden());
    QVERIFY(!mView->backButton()->isEnabled());
    QVERIFY(!mView->forwardButton()->isEnabled());
    // A file dropped on the tab would otherwise open as a store page.
    const QList<QWidget *> inner = mView->webView()->findChildren<QWidget *>();
    // Without this check an empty list would let the loop below pass with nothing looked at.
    QVERIFY(!inner.isEmpty());
    for (const QWidget *widget : inner)
        QVERIFY2(!widget->acceptDrops(), widget->metaObject()->className());
}

// On the home page both buttons are off. After the link only Back is on, and after going back only
// Forward is.
void StoreWebTest::backAndForwardFollowHistory()
{
    selectStoreTab(mServer->baseURL());
    waitForPage(QStringLiteral("Corvane Store"));

    clickLink(QStringLiteral("next"));
    waitForPage(QStringLiteral("Second Page"));
    QVERIFY(mView->backButton()->isEnabled());
    QVERIFY(!mView->forwardButton()->isEnabled());

    mView->backButton()->click();
    waitForPage(QStringLiteral("Corvane Store"));
    // The forward button may change a little after the page has loaded, so this is waited for.
    QTRY_VERIFY(mView->forwardButton()->isEnabled());
    QVERIFY(!mView->backButton()->isEnabled());
}

// Goes from an HTTPS page to a plain one by a link, so the lock has to come on and go off within
// the same view. A missing tool skips the test, while missing fixtures or TLS support fail it.
void StoreWebTest::lockFollowsScheme()
{
    if (!mTrustsTestAuthority)
        QSKIP("certutil (Debian libnss3-tools) is missing: no trusted test certificate for an HTTPS page");
    const auto tls = tlsConfiguration(QStringLiteral("server"));
    QVERIFY2(QSslSocket::supportsSsl() && tls, "no TLS for the local server");
    LocalHttpServer secure;
    QVERIFY(secure.listen(*tls));
    // The link leads to the plain server made in init, not to a page of this one.
    secure.setResponse("/", page("Secure Store", "<a id=\"plain\" href=\"" + mServer->baseURL().toUtf8() +
                                                     "/second.html\">Plain</a>"));

    selectStoreTab(secure.baseURL());
    waitForPage(QStringLiteral("Secure Store"));
    QVERIFY2(!mView->lockIcon()->isHidden(), "no lock on an HTTPS page");

    clickLink(QStringLiteral("plain"));
    waitForPage(QStringLiteral("Second Page"));
    QVERIFY2(mView->lockIcon()->isHidden(), "the lock stayed on a plain HTTP page");
}

// The held answer keeps the page loading for as long as the test needs to look at the indicator.
void StoreWebTest::progressRunsWhileLoading()
{
    LocalHttpServer::Response held = page("Never", "");
    held.hold = true;
    mServer->setResponse("/", held);
    // Created before the tab is selected, so that it catches the end of the load whenever that
    // comes.
    QSignalSpy finished(mView, &KxStoreView::loadFinished);
    selectStoreTab(mServer->baseURL());
    QTRY_VERIFY_WITH_TIMEOUT(mView->isLoading(), kPageTimeout);
    QVERIFY(!mView->progressIndicator()->isHidden());

    // A stopped load ends the indicator but is no failure of the store.
    mView->webView()->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kPageTimeout);
    QVERIFY(!mView->isLoading());
    // A data URL here would mean that the notice for a failed load had replaced the page.
    QVERIFY(mView->webView()->url().scheme() != QLatin1String("data"));
}

// An empty certificate name stands for a server that is not there; any other names the fixture the
// server shows.
void StoreWebTest::failedLoadShowsNotice_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::newRow("unreachable") << QString();
    QTest::newRow("untrusted-certificate") << QStringLiteral("untrusted");
}

void StoreWebTest::failedLoadShowsNotice()
{
    QFETCH(QString, certificate);
    QString host;
    // Made for both rows but listening only for the one with a certificate. It lives to the end of
    // the test, since its requests are counted last.
    LocalHttpServer untrusted;
    if (certificate.isEmpty()) {
        // A port that was just free and is closed again.
        LocalHttpServer closed;
        QVERIFY(closed.listen());
        // Read while the server still listens; the server and its port are gone at the end of this
        // block, and only the address is kept.
        host = closed.baseURL();
    } else {
        const auto tls = tlsConfiguration(certificate);
        QVERIFY2(QSslSocket::supportsSsl() && tls, "no TLS for the local server");
        QVERIFY(untrusted.listen(*tls));
        untrusted.setResponse("/", page("Untrusted Store", ""));
        host = untrusted.baseURL();
    }
    // Selecting the tab creates the web view, so the spy on its page can only be made after this
    // line.
    selectStoreTab(host);
    // The page loads from the event loop, so the spy is in time.
    QSignalSpy certificateErrors(mView->webView()->page(), &QWebEnginePage::certificateError);
    // The title under which the notice appears, for both kinds of failure.
    waitForPage(QStringLiteral("Untitled"));

    // The address in the notice depends on the host and the languages, so it is built by the
    // view's own function and not written out here.
    const QString home = KxStoreView::storeAddress(host, Kx::preferredLanguages()).toString();
    QVERIFY2(pageText().contains(QStringLiteral("Unable to load store. Visit: ") + home), qPrintable(pageText()));
    QVERIFY(mView->lockIcon()->isHidden());
    // The engine must report a certificate error in the row with a certificate, and none for a
    // server that is not reachable.
    QCOMPARE(certificateErrors.isEmpty(), certificate.isEmpty());
    QVERIFY2(untrusted.requests().isEmpty(), "a page went to a server whose certificate was refused");
}

// A 404 with a page of its own still counts as a loaded page: the reader sees the server's words
// and not the notice, and can go back from it.
void StoreWebTest::serverErrorPageIsShown()
{
    LocalHttpServer::Response missing = page("No Such Item", "This item left the store.");
    missing.status = 404;
    mServer->setResponse("/second.html", missing);
    selectStoreTab(mServer->baseURL());
    waitForPage(QStringLiteral("Corvane Store"));

    clickLink(QStringLiteral("next"));
    waitForPage(QStringLiteral("No Such Item"));
    QCOMPARE(pageText(), QStringLiteral("This item left the store."));
    QVERIFY(mView->backButton()->isEnabled());
}

void StoreWebTest::zipLinkBecomesDownloadRow()
{
    // A folder of its own, so that what the engine might write to the
    // desktop's download folder is seen apart.
    QTemporaryDir folder;
    // Set before the tab is selected and the link clicked, so that the folder is known when the
    // download begins.
    Kx::UserDefaults::standardUserDefaults().setObject(folder.path(), QStringLiteral("Download Folder"));
    selectStoreTab(mServer->baseURL());
    waitForPage(QStringLiteral("Corvane Store"));
    KxStoreDownloads *downloads = mController->storeDownloads();
    QVERIFY(downloads);
    QCOMPARE(downloads->currentNumberOfStoreDownloads(), 0);

    clickLink(QStringLiteral("zip"));
    QTRY_COMPARE_WITH_TIMEOUT(downloads->currentNumberOfStoreDownloads(), 1, kPageTimeout);
    DownloadViewController *row = downloads->downloadViewControllers().first();
    QCOMPARE(row->url(), QUrl(mServer->baseURL() + QStringLiteral("/files/game.zip")));
    // The row lets go of its download when it ends, whether well or badly. Only then does an empty
    // error string mean success.
    QTRY_VERIFY_WITH_TIMEOUT(!row->webDownload(), kPageTimeout);
    QVERIFY2(row->errorString().isEmpty(), qPrintable(row->errorString()));
    // 3004 bytes, the size of the answer.
    QCOMPARE(row->receivedBytes(), kZipBytes.size());

    QFile saved(row->destinationPath());
    QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable(row->destinationPath()));
    QCOMPARE(saved.readAll(), kZipBytes);
    QCOMPARE(QFileInfo(saved).dir().absolutePath(), QDir(KxStoreDownloads::downloadPath()).absolutePath());
    // The page stays, and the engine wrote nothing of its own.
    QCOMPARE(mView->webView()->title(), QStringLiteral("Corvane Store"));
    // The exact list also rules out a partial file or a second copy under another name.
    QCOMPARE(QDir(KxStoreDownloads::downloadPath()).entryList(QDir::Files), QStringList{QStringLiteral("game.zip")});
    // A folder that does not exist gives an empty list too, so this holds whether or not the
    // folder was created.
    QVERIFY(QDir(Kx::Test::homeDir() + QStringLiteral("/Downloads")).entryList(QDir::Files).isEmpty());
}

// The settings for the engine are environment variables, which it reads when it starts, so they
// are in place before QApplication is created and before a page is opened.
int main(int argc, char *argv[])
{
    Kx::Test::prepareEnvironment();
    // Ends the program before the application and the web engine are started.
    if (Kx::Test::privateSessionBus().isEmpty()) {
        std::fprintf(stderr, "no private session bus\n");
        return 1;
    }
    // No GPU on the offscreen platform; as root Chromium starts only
    // without its sandbox, which this test of local pages can spare.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Flags set from outside are kept and the new one is added behind them. If there were none,
    // trimmed removes the leading space and leaves just "--disable-gpu".
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --disable-gpu").trimmed());
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.palmos"),
                                     QStringLiteral("Corvane for Palm OS"));
    StoreWebTest test;
    const int status = QTest::qExec(&test, argc, argv);
    Kx::Test::finishEnvironment();
    return status;
}

#include "StoreWebTest.moc"
