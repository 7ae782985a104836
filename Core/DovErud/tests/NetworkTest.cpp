/*
 * Drives the device list update, the update check, the support request, the downloads and the
 * assistant windows against a LocalHttpServer, or against bundled pages for the assistants, and
 * checks what they request, show and store. The tests share process-wide state: the standard user
 * defaults that hold the host of each service, the default keychain, the UserManager and the
 * shared AlertPresenter. A test therefore writes its own host and answers into that state before
 * it starts an action. Dialogs are answered from inside the presenter's presented signal, so the
 * code under test runs on as if a user had clicked. main() prepares the environment and the main
 * bundle before Qt Test runs the slots.
 */
#include "AlertPresenter.h"
#include "KxCheckForUpdates.h"
#include "DownloadViewController.h"
#include "Keychain.h"
#include "KxDeviceListUpdate.h"
#include "KxStoreDownloads.h"
#include "WizardController.h"
#include "KxSupportReport.h"
#include "KxSystemVersion.h"
#include "KxTechSupportHelper.h"
#include "KxTechSupportHelperWindowController.h"
#include "TestClock.h"
#include "KxDovErudController.h"
#include "LocalHttpServer.h"

#include "Bundle.h"
#include "Folders.h"
#include "PropertyList.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QXmlStreamReader>

#include <archive.h>
#include <archive_entry.h>

namespace Kx::Test {
void prepareEnvironment();
}

using Kx::Test::LocalHttpServer;

namespace {

// The result is unwrapped without a check, so a map passed here has to be one that the XML writer
// can express.
QByteArray plistBytes(const QVariantMap &map)
{
    return Kx::writePropertyList(map, Kx::PropertyListFormat::Xml).value();
}

// A file that can't be opened gives the same empty array as an empty file, so compare the result
// with non-empty bytes to prove that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, because opening a file for writing does not create them. Old
// contents are cut off, and the result is true just when every byte was accepted. A folder that
// could not be made shows up as a failed open.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The folder into which the device list is installed. KxDeviceListUpdate gets it as an argument in
// some tests, while the controller finds it by itself, so both must mean the same place.
QString supportFolder()
{
    return Kx::libraryPath(QStringLiteral("Application Support/Corvane"));
}

// Answers every alert the presenter shows with the button titled `answer`
// (the first one when it has none such), and keeps title, text and buttons.
class AlertRecorder : public QObject
{
public:
    // With the default empty answer no titled button matches, and the first button is pressed.
    explicit AlertRecorder(const QString &answer = QString())
        : mAnswer(answer)
    {
        // The recorder is the context object of the connection, so its destruction ends the
        // listening. That lets a test keep it as a local while the presenter lives on.
        connect(&AlertPresenter::shared(), &AlertPresenter::presented, this, [this](QDialog *dialog) {
            // Dialogs that are not message boxes, such as a progress or password window, are left
            // alone for the test's own handler.
            auto *box = qobject_cast<QMessageBox *>(dialog);
            if (!box)
                return;
            // Both lists are filled before the click at the end, since the click can close the box
            // and let the code that showed it carry on.
            alerts.append({box->windowTitle(), box->text()});
            QStringList titles;
            QAbstractButton *chosen = nullptr;
            for (QAbstractButton *button : box->buttons()) {
                titles.append(button->text());
                // The search doesn't stop at a match, so with two equal titles the later button is
                // pressed.
                if (button->text() == mAnswer)
                    chosen = button;
            }
            buttons.append(titles);
            (chosen ? chosen : box->buttons().first())->click();
        });
    }
    // Window title first, then text. Entry i belongs to the same alert as entry i of buttons,
    // because the two lists grow together.
    QList<QPair<QString, QString>> alerts;
    QList<QStringList> buttons;

private:
    QString mAnswer;
};

// The three files of one update, in the order in which the stages ask for them: the device list,
// then the Palm extension, then the CLIE extension. The tests compare the server's log with this
// order.
const QByteArray kReleasePath = "/DeviceList/PalmOS/v2/Release.plist";
const QByteArray kPalmPath = "/DeviceList/PalmOS/v2/PalmMountingRelease.plist";
const QByteArray kCliePath = "/DeviceList/PalmOS/v2/CLIEMountingRelease.plist";

// The smallest list the tests install: a version and an empty device map. Two lists made here
// differ in their version alone, which is enough to tell the old one from the served one.
QVariantMap deviceList(const QString &version)
{
    return {{QStringLiteral("Version"), version}, {QStringLiteral("PalmOSDevices"), QVariantMap()}};
}

// The extra key makes two infos differ while their versions stay equal, which is the case that
// extensionUpdateOnlyForSameVersion needs.
QVariantMap extensionInfo(const QString &version, const QString &extra = QString())
{
    QVariantMap info{{QStringLiteral("CFBundleVersion"), version},
                     {QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.kestrix.massstorage")}};
    if (!extra.isEmpty())
        info.insert(QStringLiteral("Extra"), extra);
    return info;
}

// Sets up a run in which all stages succeed: list 2/2/2027, Palm extension 1.2 and CLIE extension
// 3.0. A test that wants one stage to fail or hang calls this first and then sets another response
// for that one path.
void serveGoodLists(LocalHttpServer &server)
{
    server.setResponse(kReleasePath, LocalHttpServer::plist(plistBytes(deviceList(QStringLiteral("2/2/2027")))));
    server.setResponse(kPalmPath, LocalHttpServer::plist(plistBytes(extensionInfo(QStringLiteral("1.2")))));
    server.setResponse(kCliePath, LocalHttpServer::plist(plistBytes(extensionInfo(QStringLiteral("3.0")))));
}

// Working folders that an update left behind. Their names begin with a dot, which makes them
// hidden on Unix, so without the Hidden filter the result would be empty even when some remain.
QStringList leftoverPrivateFolders()
{
    return QDir(supportFolder()).entryList({QStringLiteral(".device-list-*")}, QDir::AllEntries | QDir::Hidden);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot ending in _data
// supplies the rows for the test of the same name. init() runs again before each test and each of
// its rows, whereas initTestCase() runs once at the start.
class NetworkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void deviceListFetchesThreeFilesInOrderAndInstalls();
    void deviceListTextPageFailsAndKeepsOldList();
    void deviceListStopInSecondStageLeavesFlagClear();
    void deviceListWithoutHostFetchesNothing();
    void extensionUpdateOnlyForSameVersion_data();
    void extensionUpdateOnlyForSameVersion();

    void updateCheckOffersWhatFits_data();
    void updateCheckOffersWhatFits();
    void updateCheckTickWaitsAWeek();
    void updateCheckPaidUpgradeAgainstSkipped_data();
    void updateCheckPaidUpgradeAgainstSkipped();
    void updateCheckWithoutAnswerOffersTheWebsite();
    void updateCheckUnderWayKeepsTheTickRunning();

    void supportRequestMatchesByteFixture();
    void supportReplyResults_data();
    void supportReplyResults();
    void supportArchiveNamesEachUsersLog();
    void supportWindowAsksForTicketThenSends();

    void downloadSizeTexts_data();
    void downloadSizeTexts();
    void downloadSavesUnderSafeNameNeverOverwriting();
    void downloadAnswersFromKeychainOverLoopback();
    void downloadPanelCancelThenRestartWithStoredPassword();
    void downloadClearAllAndRestoredList();

    void wizardFallsBackToEnglishAndFollowsItsLinks();

private:
    // Makes an app bundle on disk that stands for the running program, so that the update check
    // has a known version to compare with.
    Kx::Bundle runningBundle(int minimumOS = 0);
    // A member rather than a local, because the folder is deleted together with this object and
    // the bundles opened from it must outlast the helper that wrote them.
    QTemporaryDir mBundles;
};

void NetworkTest::initTestCase()
{
    // Passwords go to a keychain in memory instead of the user's own. init() does not empty it, so
    // an entry stored by one test is still there for the next.
    Kx::Keychain::setDefaultKeychain(std::make_unique<Kx::MemoryKeychain>());
    // Downloads land below the test home. downloadsFolder() builds the same path again, so the two
    // have to change together.
    Kx::UserDefaults::standardUserDefaults().setObject(Kx::Test::homeDir() + QStringLiteral("/Downloads"),
                                                       QStringLiteral("Download Folder"));
    QDir().mkpath(Kx::Test::homeDir() + QStringLiteral("/Downloads"));
}

// Gives each test a clear update flag and no installed list, so a flag or file found afterwards
// comes from that test. The hosts and other defaults keep their last value, which is why the tests
// write the ones they depend on. Removing a list that isn't there fails quietly, and that is fine
// here.
void NetworkTest::init()
{
    UserManager::defaultManager()->setDeviceListUpdated(false);
    UserManager::defaultManager()->writePreferences();
    QFile::remove(supportFolder() + QStringLiteral("/DeviceList.plist"));
}

void NetworkTest::deviceListFetchesThreeFilesInOrderAndInstalls()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    serveGoodLists(server);
    // The controller takes the host from the defaults, so this has to be set before the action
    // runs.
    Kx::UserDefaults::standardUserDefaults().setObject(server.baseURL(), QStringLiteral("device list host"));
    AlertRecorder recorder;
    KxDovErudController controller;
    int kextUpdates = 0;
    // Counts the requests to replace extension files instead of carrying them out.
    controller.setUpdateKextFilesHook([&kextUpdates] { ++kextUpdates; });
    // The checks below follow without any wait, so they rely on the whole run, including the
    // closing alert, being over when this call returns.
    controller.updateDeviceListAction();

    // Compares the complete log, so a repeated, additional or reordered request fails as well.
    QCOMPARE(server.requestedPaths(), QList<QByteArray>({kReleasePath, kPalmPath, kCliePath}));
    QCOMPARE(recorder.alerts.size(), 1);
    QCOMPARE(recorder.alerts[0].second, QStringLiteral("The Device List was successfully updated."));
    const auto installed = Kx::readPropertyListFile(supportFolder() + QStringLiteral("/DeviceList.plist"));
    QVERIFY(installed);
    // Compares the parsed contents rather than the bytes, so the installed file may be formatted
    // differently from the served one.
    QCOMPARE(installed->toMap(), deviceList(QStringLiteral("2/2/2027")));
    QVERIFY(UserManager::defaultManager()->deviceListUpdated());
    // No extension is installed here, so none is replaced.
    QCOMPARE(kextUpdates, 0);
    QVERIFY2(leftoverPrivateFolders().isEmpty(), qPrintable(leftoverPrivateFolders().join(',')));
}

// A host that answers with a web page must not cost the user the list already installed. The page
// fails the first stage, so the other two files are not requested, the old file stays byte for
// byte and the flag stays clear.
void NetworkTest::deviceListTextPageFailsAndKeepsOldList()
{
    const QString listPath = supportFolder() + QStringLiteral("/DeviceList.plist");
    const QByteArray old = plistBytes(deviceList(QStringLiteral("1/1/2020")));
    QVERIFY(writeFile(listPath, old));
    LocalHttpServer server;
    QVERIFY(server.listen());
    serveGoodLists(server);
    // Replaces the good first answer set just above, so this has to come after serveGoodLists().
    server.setResponse(kReleasePath, LocalHttpServer::text("<html>Service moved</html>"));
    Kx::UserDefaults::standardUserDefaults().setObject(server.baseURL(), QStringLiteral("device list host"));
    AlertRecorder recorder;
    KxDovErudController controller;
    controller.updateDeviceListAction();

    QCOMPARE(server.requestedPaths(), QList<QByteArray>({kReleasePath}));
    QCOMPARE(recorder.alerts.size(), 1);
    QCOMPARE(recorder.alerts[0].second,
             QStringLiteral("An error occurred (-1) while updating the device list.  Make sure you have an active "
                            "internet connection"));
    QCOMPARE(readFile(listPath), old);
    QVERIFY(!UserManager::defaultManager()->deviceListUpdated());
}

// Drives the update directly, without the controller, so that the run can be stopped at a chosen
// point: after the first file is in place and while the second is awaited.
void NetworkTest::deviceListStopInSecondStageLeavesFlagClear()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    serveGoodLists(server);
    LocalHttpServer::Response held;
    // The server takes the request but gives no answer, which keeps the second stage open until
    // Stop is pressed.
    held.hold = true;
    server.setResponse(kPalmPath, held);
    KxDeviceListUpdate update(QUrl(server.baseURL()), supportFolder());
    // The arrival of the request is the cue for the click, so no timing is guessed. The click
    // happens while run() is still under way below, and it is what lets run() end.
    connect(&server, &LocalHttpServer::requestReceived, &update, [&update](const LocalHttpServer::Request &request) {
        if (request.path() == kPalmPath)
            update.statusWindow()->findChild<QPushButton *>(QStringLiteral("statusStopButton"))->click();
    });
    QVERIFY(!update.run());
    QCOMPARE(server.requestedPaths(), QList<QByteArray>({kReleasePath, kPalmPath}));
    // The first stage's list is in place all the same.
    QVERIFY(QFile::exists(supportFolder() + QStringLiteral("/DeviceList.plist")));
    QVERIFY(!UserManager::defaultManager()->deviceListUpdated());
}

// Covers an empty host and the devices.example.com one. A failed fetch raises an alert, as the
// text page test shows, so an empty recorder means that the action gave up quietly and not that it
// tried and reported an error.
void NetworkTest::deviceListWithoutHostFetchesNothing()
{
    AlertRecorder recorder;
    for (const QString &host : {QString(), QStringLiteral("http://devices.example.com")}) {
        Kx::UserDefaults::standardUserDefaults().setObject(host, QStringLiteral("device list host"));
        KxDovErudController controller;
        controller.updateDeviceListAction();
    }
    QVERIFY(recorder.alerts.isEmpty());
    QVERIFY(!QFile::exists(supportFolder() + QStringLiteral("/DeviceList.plist")));
}

// The server offers Palm extension 1.2 without the extra key. An installed 1.2 with that key
// differs at the same version and is to be updated; an identical 1.2 is not; and 1.1 is left alone
// although its contents differ too.
void NetworkTest::extensionUpdateOnlyForSameVersion_data()
{
    QTest::addColumn<QVariantMap>("installed");
    QTest::addColumn<bool>("needsUpdate");
    QTest::newRow("same-version-other-key") << extensionInfo(QStringLiteral("1.2"), QStringLiteral("old")) << true;
    QTest::newRow("equal") << extensionInfo(QStringLiteral("1.2")) << false;
    QTest::newRow("other-version") << extensionInfo(QStringLiteral("1.1"), QStringLiteral("old")) << false;
}

void NetworkTest::extensionUpdateOnlyForSameVersion()
{
    QFETCH(QVariantMap, installed);
    QFETCH(bool, needsUpdate);
    LocalHttpServer server;
    QVERIFY(server.listen());
    serveGoodLists(server);
    QTemporaryDir dir;
    const QString infoPath = dir.filePath(QStringLiteral("Info.plist"));
    QVERIFY(writeFile(infoPath, plistBytes(installed)));
    // The question about an extension is answered from the info fetched by run(), so run() has to
    // succeed before extensionNeedsUpdate() is asked.
    KxDeviceListUpdate update(QUrl(server.baseURL()), supportFolder());
    QVERIFY(update.run());
    QCOMPARE(update.deviceLoadResult(), 0);
    QCOMPARE(update.extensionNeedsUpdate(KxDeviceListUpdate::PalmExtensionStage, infoPath), needsUpdate);
    // An extension whose Info.plist does not exist counts as not installed, so there is nothing to
    // update even though the server did offer one.
    QVERIFY(!update.extensionNeedsUpdate(KxDeviceListUpdate::ClieExtensionStage, dir.filePath(QStringLiteral("none"))));
}

// The bundle has build 250 and short version 5.0.2, the figures that the update rows are measured
// against. A minimum of 0 leaves the key out altogether. The minimum is also part of the folder
// name, so Running0.app and Running4176.app do not overwrite each other.
Kx::Bundle NetworkTest::runningBundle(int minimumOS)
{
    const QString path = mBundles.filePath(QStringLiteral("Running%1.app").arg(minimumOS));
    QVariantMap info{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.kestrix.corvane.palmos")},
                     {QStringLiteral("CFBundleVersion"), QStringLiteral("250")},
                     {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("5.0.2")}};
    if (minimumOS)
        info.insert(QStringLiteral("Minimum OS Version"), minimumOS);
    // Info.plist must be on disk before the bundle is opened, since the version is read from
    // there.
    writeFile(path + QStringLiteral("/Contents/Info.plist"), plistBytes(info));
    return Kx::Bundle::open(path).value();
}

namespace {

// What the server says about the newest release. The build travels as a string, so 260 is sent as
// "260", and the checker has to turn it into a number itself.
QVariantMap versionList(int build, const QString &shortVersion)
{
    return {{QStringLiteral("Current Build"), QString::number(build)},
            {QStringLiteral("Current Short Version"), shortVersion},
            {QStringLiteral("Download URL"), QStringLiteral("https://downloads.example.com/Corvane.dmg")}};
}

// Runs one check against a server answering `list` and waits for its end.
bool runCheck(KxCheckForUpdates &checker, bool suppress)
{
    // The spy has to exist before the check starts, because a check may finish inside the call. In
    // that case count() is already 1 and wait() is skipped, as it would wait for a further signal.
    // A check that takes more than ten seconds gives false.
    QSignalSpy finished(&checker, &KxCheckForUpdates::checkFinished);
    checker.checkForUpdate(suppress);
    return finished.count() > 0 || finished.wait(10000);
}

} // namespace

// The running bundle is build 250, version 5.0.2. Build 260 as 5.1 keeps major number 5 and can be
// downloaded; as 6.0 it is announced without a download button. A minimum of 4176, or 0x1050, lies
// above the system version 0x1048 that the test sets, so the button is dropped there too. In the
// last row the build is still 250, and the greater short version 5.1 doesn't make it newer.
void NetworkTest::updateCheckOffersWhatFits_data()
{
    QTest::addColumn<int>("build");
    QTest::addColumn<QString>("shortVersion");
    QTest::addColumn<int>("minimumOS");
    QTest::addColumn<QStringList>("buttons");
    const QStringList offer{QStringLiteral("OK"), QStringLiteral("Visit Website"), QStringLiteral("Download update")};
    const QStringList noOffer{QStringLiteral("OK"), QStringLiteral("Visit Website")};
    QTest::newRow("same-major") << 260 << QStringLiteral("5.1") << 0 << offer;
    QTest::newRow("new-major") << 260 << QStringLiteral("6.0") << 0 << noOffer;
    QTest::newRow("system-too-old") << 260 << QStringLiteral("5.1") << 4176 << noOffer;
    QTest::newRow("not-newer") << 250 << QStringLiteral("5.1") << 0 << QStringList{QStringLiteral("OK")};
}

void NetworkTest::updateCheckOffersWhatFits()
{
    QFETCH(int, build);
    QFETCH(QString, shortVersion);
    QFETCH(int, minimumOS);
    QFETCH(QStringList, buttons);
    // Holds the reported system version at one value until the end of the test, so the rows don't
    // depend on the machine.
    const ScopedSystemVersion system(0x1048);
    LocalHttpServer server;
    QVERIFY(server.listen());
    server.setResponse(KxCheckForUpdates::kVersionListPath, LocalHttpServer::plist(plistBytes(versionList(build, shortVersion))));
    Kx::UserDefaults::standardUserDefaults().setObject(server.baseURL(), QStringLiteral("update host"));
    QList<QUrl> downloads;
    // The first callback receives the address to download, and here it is merely noted. With the
    // periodic check off, the explicit check below is the sole source of requests and alerts.
    KxCheckForUpdates checker({[&downloads](const QUrl &url) { downloads.append(url); }, {}}, runningBundle(minimumOS),
                              KxCheckForUpdates::PeriodicCheck::Off);
    // Rows without a download button fall back to the recorder's first button, so the same
    // recorder serves all rows.
    AlertRecorder recorder(QStringLiteral("Download update"));
    QVERIFY(runCheck(checker, false));
    QCOMPARE(recorder.buttons.size(), 1);
    QCOMPARE(recorder.buttons[0], buttons);
    if (build == 250) {
        QCOMPARE(recorder.alerts[0].second,
                 QStringLiteral("You are running the latest version of Corvane for Palm OS.\r\rNo update is required."));
    } else {
        QCOMPARE(recorder.alerts[0].second,
                 QStringLiteral("A newer version of Corvane for Palm OS is available. Visit: %1/downloads.html for "
                                "information about the update.")
                     .arg(server.baseURL()));
    }
    // Three buttons mean that the download was offered and pressed, so exactly one address must
    // have arrived. With fewer buttons there must be none.
    QCOMPARE(downloads.size(), buttons.size() == 3 ? 1 : 0);
}

// Six days after the last check a tick does nothing, and eight days after it a tick starts a
// check, with the week between them. The test clock supplies the current time, so no real waiting
// is needed.
void NetworkTest::updateCheckTickWaitsAWeek()
{
    Kx::TestClock clock;
    const Kx::ScopedClock installed(clock);
    clock.setCurrentDateTime(QDateTime(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC));
    LocalHttpServer server;
    QVERIFY(server.listen());
    // Offers the build that is already running, so the check succeeds with nothing to announce.
    server.setResponse(KxCheckForUpdates::kVersionListPath, LocalHttpServer::plist(plistBytes(versionList(250, QStringLiteral("5.0.2")))));
    Kx::UserDefaults &defaults = Kx::UserDefaults::standardUserDefaults();
    defaults.setObject(server.baseURL(), QStringLiteral("update host"));
    KxCheckForUpdates::setCheckForUpdates(true);
    KxCheckForUpdates checker({}, runningBundle(), KxCheckForUpdates::PeriodicCheck::Off);
    AlertRecorder recorder;

    defaults.setObject(clock.currentDateTime().addDays(-6), QStringLiteral("Last Update Check"));
    checker.periodicCheck();
    // The flag shows that no fetch was started, which the server's log alone could not prove so
    // soon after the tick.
    QVERIFY(!checker.isCheckUnderWay());
    QVERIFY(server.requests().isEmpty());

    defaults.setObject(clock.currentDateTime().addDays(-8), QStringLiteral("Last Update Check"));
    QSignalSpy finished(&checker, &KxCheckForUpdates::checkFinished);
    checker.periodicCheck();
    QVERIFY(finished.wait(10000));
    QCOMPARE(server.requests().size(), 1);
    // A check started by a tick keeps quiet when there is no news, unlike one the user asks for,
    // which reports that the version is current.
    QVERIFY(recorder.alerts.isEmpty());
    // The finished check records its time, and that starts the next week of waiting.
    QCOMPARE(defaults.objectForKey(QStringLiteral("Last Update Check")).toDateTime(), clock.currentDateTime());
}

// A version equal to the skipped one is not offered again. The versions are compared number by
// number, and 5.0.9 is to be shown against a skipped 5.1.0 because its third number, 9, is greater
// than 0, although its second number is lower.
void NetworkTest::updateCheckPaidUpgradeAgainstSkipped_data()
{
    QTest::addColumn<QString>("paid");
    QTest::addColumn<QString>("skipped");
    QTest::addColumn<bool>("shown");
    QTest::newRow("skipped-same") << QStringLiteral("6.0.0") << QStringLiteral("6.0.0") << false;
    QTest::newRow("third-number-greater") << QStringLiteral("5.0.9") << QStringLiteral("5.1.0") << true;
}

void NetworkTest::updateCheckPaidUpgradeAgainstSkipped()
{
    QFETCH(QString, paid);
    QFETCH(QString, skipped);
    QFETCH(bool, shown);
    LocalHttpServer server;
    QVERIFY(server.listen());
    // The regular build equals the running one, so a free update can't take the place of the paid
    // offer.
    QVariantMap list = versionList(250, QStringLiteral("5.0.2"));
    list.insert(QStringLiteral("Paid Upgrade Available"), 1);
    list.insert(QStringLiteral("Paid Upgrade Short Version"), paid);
    list.insert(QStringLiteral("Paid Upgrade Info URL"), QStringLiteral("https://store.example.com/upgrade"));
    server.setResponse(KxCheckForUpdates::kVersionListPath, LocalHttpServer::plist(plistBytes(list)));
    Kx::UserDefaults &defaults = Kx::UserDefaults::standardUserDefaults();
    defaults.setObject(server.baseURL(), QStringLiteral("update host"));
    // Stands for an earlier press of Skip Version and must be in the defaults before the check
    // reads it.
    defaults.setObject(skipped, QStringLiteral("Last Paid Upgrade Version"));
    KxCheckForUpdates checker({}, runningBundle(), KxCheckForUpdates::PeriodicCheck::Off);
    AlertRecorder recorder(QStringLiteral("Skip Version"));
    QVERIFY(runCheck(checker, false));
    QCOMPARE(recorder.alerts.size(), 1);
    if (shown) {
        QCOMPARE(recorder.alerts[0].second,
                 QStringLiteral("A paid upgrade for Corvane for Palm OS is available for version %1.").arg(paid));
        QCOMPARE(recorder.buttons[0], QStringList({QStringLiteral("Remind Later"), QStringLiteral("Purchase Update"),
                                                   QStringLiteral("Skip Version")}));
        // Pressing Skip Version replaces the remembered version with the one just offered, so
        // 5.1.0 gives way to 5.0.9 here.
        QCOMPARE(defaults.stringForKey(QStringLiteral("Last Paid Upgrade Version")), paid);
    } else {
        QVERIFY(recorder.alerts[0].second.startsWith(QLatin1String("You are running the latest version")));
    }
}

// An answer with status 500 that isn't a property list must be reported as an unknown result, not
// as being up to date. The alert names the download page on the update host, and its button opens
// that same address.
void NetworkTest::updateCheckWithoutAnswerOffersTheWebsite()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    Kx::UserDefaults::standardUserDefaults().setObject(server.baseURL(), QStringLiteral("update host"));
    server.setResponse(KxCheckForUpdates::kVersionListPath, LocalHttpServer::text("not a list", 500));
    KxCheckForUpdates checker({}, runningBundle(), KxCheckForUpdates::PeriodicCheck::Off);
    QList<QUrl> opened;
    // Catches the address in place of the normal opener, so no browser starts during the test.
    checker.setOpenURL([&opened](const QUrl &url) { opened.append(url); });
    AlertRecorder recorder(QStringLiteral("Visit Website"));
    QVERIFY(runCheck(checker, false));
    QCOMPARE(recorder.alerts.size(), 1);
    QCOMPARE(recorder.alerts[0].second,
             QStringLiteral("Corvane for Palm OS was unable to determine if a new version is available. Visit: "
                            "%1/downloads.html to check for a new version.")
                 .arg(server.baseURL()));
    QCOMPARE(opened, QList<QUrl>{QUrl(server.baseURL() + QStringLiteral("/downloads.html"))});
}

// Leaves the periodic check switched on, unlike the other update tests, and holds the answer back.
// Ticks must go on without starting a second fetch, and destroying the checker must abandon the
// open one.
void NetworkTest::updateCheckUnderWayKeepsTheTickRunning()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    LocalHttpServer::Response held;
    held.hold = true;
    server.setResponse(KxCheckForUpdates::kVersionListPath, held);
    Kx::UserDefaults::standardUserDefaults().setObject(server.baseURL(), QStringLiteral("update host"));
    // Without a recorded last check the first tick finds a check due.
    Kx::UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("Last Update Check"));
    // Must be in force before the checker is made, because its ticks start without a further call.
    // Ten ticks in 500 ms, as noted below, are 50 ms each; at a scale of 0.01 that is 5 s in
    // normal use.
    const Kx::Timing::ScopedScale fast(0.01);
    // Kept in a pointer so that the test can destroy the checker at a chosen moment and time it.
    auto checker = std::make_unique<KxCheckForUpdates>(KxCheckForUpdates::Controller{}, runningBundle());
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
    QVERIFY(checker->isCheckUnderWay());
    // Ten more ticks pass while the fetch is out; none starts a second one.
    QTest::qWait(500);
    QCOMPARE(server.requests().size(), 1);
    // Quitting while a fetch is out does not wait for its time-out.
    QElapsedTimer quitting;
    quitting.start();
    checker.reset();
    QVERIFY(quitting.elapsed() < 5000);
}

// Compares the request with a stored copy byte by byte, so any change in element order, encoding
// or spacing shows. It then reads the document back to prove that special characters in a name
// survive the round trip.
void NetworkTest::supportRequestMatchesByteFixture()
{
    KxSupportReport::RequestInfo info;
    info.version = QStringLiteral("5.0.2");
    info.osVersion = QStringLiteral("1058");
    info.language = QStringLiteral("en-US");
    info.architecture = QStringLiteral("i386");
    info.contact = {QStringLiteral("Ann & <Bob>"), QStringLiteral("ann@example.com"), QStringLiteral("12345")};
    QByteArray archive;
    // Sixty bytes from 0 to 59, including zero and control characters, so an archive treated as
    // text would be damaged and noticed.
    for (char byte = 0; byte < 60; ++byte)
        archive.append(byte);
    const QByteArray body = KxSupportReport::requestDocument(info, archive);
    QCOMPARE(body, readFile(QStringLiteral(DOVERUD_FIXTURES_DIR "/support/request-body.txt")));

    // The body starts with the five characters XACT= in front of the XML declaration, and the
    // reader would reject the document if they stayed.
    QXmlStreamReader reader(body.mid(5));
    QString name;
    while (!reader.atEnd()) {
        // readElementText() moves on to the end tag of the element, and the loop continues from
        // there.
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("name"))
            name = reader.readElementText();
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(name, QStringLiteral("Ann & <Bob>"));
}

// The element names are accepted in different cases: RESULT, result and Detail all count. A
// refusal carries the server's explanation along, and a reply that isn't well-formed XML is a
// failure with no detail.
void NetworkTest::supportReplyResults_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("detail");
    QTest::newRow("ok-in-capitals") << QByteArray("<reply><RESULT>OK</RESULT></reply>") << true << QString();
    QTest::newRow("refused-with-detail") << QByteArray("<reply><result>error</result><Detail>No such ticket</Detail></reply>")
                                         << false << QStringLiteral("No such ticket");
    QTest::newRow("not-xml") << QByteArray("<html><body>oops") << false << QString();
}

void NetworkTest::supportReplyResults()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, success);
    QFETCH(QString, detail);
    const KxSupportReport::Reply parsed = KxSupportReport::parseReply(reply);
    QCOMPARE(parsed.success, success);
    QCOMPARE(parsed.detail, detail);
}

// Two users' logs share the file name Sync Log, so each is stored under its folder's name as well,
// as in "Alice - Sync Log", and neither replaces the other. The report keeps its plain name. Logs
// that are too big or don't exist are left out of the archive without making it fail.
void NetworkTest::supportArchiveNamesEachUsersLog()
{
    QTemporaryDir dir;
    const QString alice = dir.filePath(QStringLiteral("Alice/Sync Log"));
    const QString bob = dir.filePath(QStringLiteral("Bob/Sync Log"));
    const QString big = dir.filePath(QStringLiteral("Big Log.txt"));
    const QString report = dir.filePath(QStringLiteral("report.txt"));
    QVERIFY(writeFile(alice, "alice's log"));
    QVERIFY(writeFile(bob, "bob's log"));
    // Exactly the maximum is already too much: this log must not appear in the archive.
    QVERIFY(writeFile(big, QByteArray(KxSupportReport::kMaximumLogBytes, 'x')));
    QVERIFY(writeFile(report, "report"));
    const QStringList logs{alice, bob, big, dir.filePath(QStringLiteral("Missing Log"))};
    const QString zip = dir.filePath(QStringLiteral("report.zip"));
    QVERIFY(KxArchiveWriter::writeZip(zip, KxSupportReport::archiveEntries(report, logs, {})));

    QHash<QString, QByteArray> stored;
    struct archive *reader = archive_read_new();
    archive_read_support_format_zip(reader);
    QCOMPARE(archive_read_open_filename(reader, QFile::encodeName(zip).constData(), 10240), ARCHIVE_OK);
    struct archive_entry *entry = nullptr;
    // The loop ends at the end of the archive and also on a read error, so the count and contents
    // checked below are what prove that it was read in full.
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        // The buffer gets its length from the entry's header, so an entry whose size was not
        // recorded would come out empty and fail the comparison.
        QByteArray data(qsizetype(archive_entry_size(entry)), '\0');
        archive_read_data(reader, data.data(), size_t(data.size()));
        // The path belongs to the entry and is valid until the next header is read, so it is
        // copied into a string here.
        stored.insert(QString::fromUtf8(archive_entry_pathname(entry)), data);
    }
    archive_read_free(reader);
    // Four logs and a report went in; the big and the nonexistent log drop out, which leaves
    // three. As the hash merges equal names, the count also proves that the names differ.
    QCOMPARE(stored.size(), 3);
    QCOMPARE(stored.value(QStringLiteral("Alice - Sync Log")), QByteArray("alice's log"));
    QCOMPARE(stored.value(QStringLiteral("Bob - Sync Log")), QByteArray("bob's log"));
    QCOMPARE(stored.value(QStringLiteral("report.txt")), QByteArray("report"));

    const QString shown = KxSupportReport::reportWithFiles(QStringLiteral("R\n"), logs, {});
    // In the text shown to the user the big log still has its path as a heading, but nothing
    // stands between that and the next separator.
    QVERIFY(shown.contains(big + QStringLiteral("\n\n\n") + KxSupportReport::separator()));
    QVERIFY(shown.contains(QStringLiteral("alice's log")));
}

// Goes through the window as a user would: Send without a ticket number, dismiss the complaint,
// enter 777, then Send again. The message boxes come through the same presented signal as the
// window, so one handler serves both.
void NetworkTest::supportWindowAsksForTicketThenSends()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    LocalHttpServer::Response ok = LocalHttpServer::text("<reply><Result>OK</Result></reply>");
    ok.contentType = "text/xml";
    server.setResponse("/webservices/request.php", ok);
    Kx::UserDefaults::standardUserDefaults().setObject(server.baseURL(), QStringLiteral("support host"));
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("Probe/Sync Log"));
    QVERIFY(writeFile(log, "a sync log"));

    KxTechSupportHelper helper({log}, {});
    QStringList sheets;
    // Starts at -1 so that an alert that never came can be told from one that came before any
    // request, which gives 0.
    int requestsAtTicketAlert = -1;
    connect(&AlertPresenter::shared(), &AlertPresenter::presented, this, [&](QDialog *dialog) {
        if (dialog->objectName() == QLatin1String("techSupportWindow")) {
            // The clicks are put off until the event loop runs, so that the window is up before
            // anything is pressed. With the dialog as context they are dropped if it goes away
            // first.
            QTimer::singleShot(0, dialog, [dialog] {
                auto *send = dialog->findChild<QPushButton *>(QStringLiteral("sendButton"));
                dialog->findChild<QLineEdit *>(QStringLiteral("nameField"))->setText(QStringLiteral("Ann & Co"));
                // No ticket number is set yet, so this press leads to the first alert. The handler
                // below closes it, and the next line can then fill in the number.
                send->click();
                dialog->findChild<QLineEdit *>(QStringLiteral("ticketNumberField"))->setText(QStringLiteral("777"));
                send->click();
            });
        } else if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            sheets.append(box->informativeText());
            if (sheets.size() == 1)
                requestsAtTicketAlert = int(server.requests().size());
            box->buttons().first()->click();
        }
    });
    helper.showSupportWindow();
    // The handler refers to locals of this test, while its context is the test object, which lives
    // on. It has to be cut off before those locals go out of scope.
    disconnect(&AlertPresenter::shared(), &AlertPresenter::presented, this, nullptr);

    QCOMPARE(sheets, QStringList({QStringLiteral("Please enter a ticket number."),
                                  QStringLiteral("Corvane for Palm OS successfully sent your information to technical "
                                                 "support.")}));
    QCOMPARE(requestsAtTicketAlert, 0);
    // Two presses of Send but a single request: the first stopped at the ticket check.
    QCOMPARE(server.requests().size(), 1);
    const LocalHttpServer::Request &post = server.requests().first();
    QCOMPARE(post.method, QByteArray("POST"));
    QVERIFY(post.body.startsWith("XACT=<?xml version=\"1.0\" encoding=\"utf-8\"?><TECHSUPPORTINFO>"));
    // The ampersand in the name arrives escaped, and the field order is part of what is checked.
    QVERIFY(post.body.contains("<name>Ann &amp; Co</name><ticketnumber>777</ticketnumber><infofile>"));
    QVERIFY(helper.windowController()->reportText().contains(QLatin1String("Process Information")));
    QVERIFY(helper.windowController()->reportText().contains(QLatin1String("a sync log")));
    // The name is remembered for the next time the window is opened.
    QCOMPARE(Kx::UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("techsupporthelper-name")),
             QStringLiteral("Ann & Co"));
}

// The units step by 1024: 1023 is still given in bytes, and 1536 / 1024 gives 1.5 KB. A size of -1
// means unknown. The first factor is a qint64, so the products are computed in 64 bits; 6 GB cut
// to 32 bits would come out as 2 GB.
void NetworkTest::downloadSizeTexts_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("unknown") << qint64(-1) << QStringLiteral("--");
    QTest::newRow("bytes") << qint64(1023) << QStringLiteral("1023 bytes");
    QTest::newRow("kilobytes") << qint64(1536) << QStringLiteral("1.5 KB");
    QTest::newRow("megabytes") << qint64(5) * 1024 * 1024 << QStringLiteral("5.0 MB");
    QTest::newRow("gigabytes") << qint64(3) * 1024 * 1024 * 1024 << QStringLiteral("3.0 GB");
    QTest::newRow("past-32-bits") << qint64(6) * 1024 * 1024 * 1024 << QStringLiteral("6.0 GB");
}

void NetworkTest::downloadSizeTexts()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(DownloadViewController::stringForSize(bytes), text);
}

namespace {

// The same path that initTestCase() stores as the download folder.
QString downloadsFolder()
{
    return Kx::Test::homeDir() + QStringLiteral("/Downloads");
}

// Polls up to 200 times for 25 ms, so about five seconds at most. qWait() keeps the event loop
// running, without which the transfers would make no progress. The count is read once more at the
// end, so a row that finishes during the last wait still counts. With no active row it returns
// true at once.
bool waitForRows(KxStoreDownloads &downloads)
{
    for (int i = 0; i < 200 && downloads.currentNumberOfActiveStoreDownloads() > 0; ++i)
        QTest::qWait(25);
    return downloads.currentNumberOfActiveStoreDownloads() == 0;
}

} // namespace

// The name the server suggests wins over the one in the address, but just its last part is used:
// "../x" becomes x inside the download folder. A second download of the same file gets x-1 and
// leaves the first untouched.
void NetworkTest::downloadSavesUnderSafeNameNeverOverwriting()
{
    // An x left from before would shift the numbering to x-1 and x-2, so the folder is emptied and
    // made anew.
    QDir(downloadsFolder()).removeRecursively();
    QDir().mkpath(downloadsFolder());
    LocalHttpServer server;
    QVERIFY(server.listen());
    LocalHttpServer::Response climbing = LocalHttpServer::text("hello");
    climbing.headers.append(qMakePair(QByteArray("Content-Disposition"), QByteArray("attachment; filename=\"../x\"")));
    server.setResponse("/files/update.dmg", climbing);
    KxStoreDownloads downloads;
    downloads.startDownload(QUrl(server.baseURL() + QStringLiteral("/files/update.dmg")));
    // Started before the first has finished, so the two names must be kept apart even while both
    // transfers run.
    downloads.startDownload(QUrl(server.baseURL() + QStringLiteral("/files/update.dmg")));
    QVERIFY(waitForRows(downloads));
    QCOMPARE(readFile(downloadsFolder() + QStringLiteral("/x")), QByteArray("hello"));
    QCOMPARE(readFile(downloadsFolder() + QStringLiteral("/x-1")), QByteArray("hello"));
    // This is where "../x" would have ended up if the path had been followed.
    QVERIFY(!QFile::exists(Kx::Test::homeDir() + QStringLiteral("/x")));
    QCOMPARE(downloads.downloadViewControllers().size(), 2);
    DownloadViewController *row = downloads.downloadViewControllers().first();
    QCOMPARE(row->statusText(), QStringLiteral("Completed - 5 bytes"));
    QVERIFY(row->isRevealVisible());
    QCOMPARE(downloads.downloadText(), QStringLiteral("2 downloads"));

    // Backslashes separate folders here just as slashes do. A name of ".." has no usable part, so
    // a default name takes its place.
    QCOMPARE(KxStoreDownloads::safeFileName(QStringLiteral("..\\..\\evil.sh")), QStringLiteral("evil.sh"));
    QCOMPARE(KxStoreDownloads::safeFileName(QStringLiteral("/etc/passwd")), QStringLiteral("passwd"));
    QCOMPARE(KxStoreDownloads::safeFileName(QStringLiteral("..")), QStringLiteral("download"));
}

// A password in the keychain for the same host, port and protocol answers the server's demand, so
// the user isn't asked.
void NetworkTest::downloadAnswersFromKeychainOverLoopback()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    LocalHttpServer::Response protectedFile = LocalHttpServer::text("secret file");
    protectedFile.basicAuth = "ann:pw";
    server.setResponse("/files/a.zip", protectedFile);
    QVERIFY(Kx::Keychain::defaultKeychain().addInternetPassword(
        {QStringLiteral("127.0.0.1"), server.port(), Kx::InternetProtocol::HTTP, QStringLiteral("ann"), QStringLiteral("pw")}));
    AlertRecorder recorder;
    int panels = 0;
    // Counts password panels and closes any that appears, so that an unexpected one leads to a
    // failed count rather than a window that nobody answers.
    connect(&AlertPresenter::shared(), &AlertPresenter::presented, this, [&panels](QDialog *dialog) {
        if (dialog->objectName() == QLatin1String("authenticationWindow")) {
            ++panels;
            dialog->done(1);
        }
    });
    KxStoreDownloads downloads;
    downloads.startDownload(QUrl(server.baseURL() + QStringLiteral("/files/a.zip")));
    QVERIFY(waitForRows(downloads));
    // Ends the handler above, which refers to the local panels. The recorder has a connection of
    // its own and isn't affected.
    disconnect(&AlertPresenter::shared(), &AlertPresenter::presented, this, nullptr);
    QCOMPARE(panels, 0);
    QCOMPARE(downloads.downloadViewControllers().first()->statusText(), QStringLiteral("Completed - 11 bytes"));
}

// The first attempt is cancelled in the password panel; the same row is then restarted and
// answered with a name and password to be stored. One handler plays both parts, depending on
// answer.
void NetworkTest::downloadPanelCancelThenRestartWithStoredPassword()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    LocalHttpServer::Response protectedFile = LocalHttpServer::text("members only");
    protectedFile.basicAuth = "bob:open sesame";
    server.setResponse("/files/b.zip", protectedFile);
    QString answer = QStringLiteral("cancel");
    QStringList texts;
    // Captures by reference, so the later change of answer takes effect without a second
    // connection.
    connect(&AlertPresenter::shared(), &AlertPresenter::presented, this, [&](QDialog *dialog) {
        if (dialog->objectName() != QLatin1String("authenticationWindow"))
            return;
        texts.append(dialog->findChild<QLabel *>(QStringLiteral("authenticationText"))->text());
        if (answer == QLatin1String("cancel")) {
            dialog->findChild<QPushButton *>(QStringLiteral("authenticationCancelButton"))->click();
            return;
        }
        dialog->findChild<QLineEdit *>(QStringLiteral("authenticationName"))->setText(QStringLiteral("bob"));
        // OK without a password keeps the panel up.
        dialog->findChild<QPushButton *>(QStringLiteral("authenticationOKButton"))->click();
        QVERIFY(dialog->isVisible());
        dialog->findChild<QLineEdit *>(QStringLiteral("authenticationPassword"))->setText(QStringLiteral("open sesame"));
        dialog->findChild<QCheckBox *>(QStringLiteral("authenticationStorePassword"))->setChecked(true);
        dialog->findChild<QPushButton *>(QStringLiteral("authenticationOKButton"))->click();
    });
    KxStoreDownloads downloads;
    const QUrl url(server.baseURL() + QStringLiteral("/files/b.zip"));
    downloads.startDownload(url);
    QVERIFY(waitForRows(downloads));
    DownloadViewController *row = downloads.downloadViewControllers().first();
    // The row can stop being active before its text is final, so the text is polled instead of
    // compared once.
    QTRY_COMPARE(row->statusText(), QStringLiteral("Cancelled"));
    QVERIFY(row->isRestartVisible());
    // value(0) gives an empty string if no panel came up, which makes this comparison fail instead
    // of reading past the end of the list.
    QCOMPARE(texts.value(0), QStringLiteral("In order to access \"%1\" you must enter a username and password").arg(url.toString()));

    // Has to be changed before the restart, which brings up the panel again.
    answer = QStringLiteral("ok");
    row->restartDownload();
    QVERIFY(waitForRows(downloads));
    disconnect(&AlertPresenter::shared(), &AlertPresenter::presented, this, nullptr);
    QCOMPARE(row->statusText(), QStringLiteral("Completed - 12 bytes"));
    // Ticking the box in the panel must have stored the password under the server's host, port and
    // protocol, the same three values by which a later download looks it up.
    const auto stored = Kx::Keychain::defaultKeychain().findInternetPassword(QStringLiteral("127.0.0.1"), server.port(),
                                                                             Kx::InternetProtocol::HTTP);
    QVERIFY(stored);
    QCOMPARE(stored->account, QStringLiteral("bob"));
    QCOMPARE(stored->password, QStringLiteral("open sesame"));
}

// Clear All removes finished and failed rows but keeps a running one. The saved list is a
// snapshot: it holds the two rows present at the time of saving, whatever is started or cleared
// afterwards.
void NetworkTest::downloadClearAllAndRestoredList()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    server.setResponse("/files/done.zip", LocalHttpServer::text("done"));
    LocalHttpServer::Response held;
    held.hold = true;
    server.setResponse("/files/slow.zip", held);
    {
        // Lives in its own block so that it is gone, with its slow transfer still open, before a
        // new object restores the list.
        KxStoreDownloads downloads;
        downloads.startDownload(QUrl(server.baseURL() + QStringLiteral("/files/done.zip")));
        // The server has no response set for this path, which gives the failed row.
        downloads.startDownload(QUrl(server.baseURL() + QStringLiteral("/files/missing.zip")));
        QTRY_COMPARE(downloads.currentNumberOfActiveStoreDownloads(), 0);
        // Saved before slow.zip starts and before the rows are cleared, so exactly done.zip and
        // missing.zip are written.
        downloads.saveStoreDownloads();
        downloads.startDownload(QUrl(server.baseURL() + QStringLiteral("/files/slow.zip")));
        // A row counts as active as soon as startDownload() returns, and waitForRows() relies on
        // that too.
        QCOMPARE(downloads.currentNumberOfActiveStoreDownloads(), 1);
        downloads.storeWindowClearAll();
        QCOMPARE(downloads.currentNumberOfStoreDownloads(), 1);
        QVERIFY(downloads.storeDownloadsWindow()->findChild<QPushButton *>(QStringLiteral("storeDownloadsClearAllButton"))->isEnabled());
        QCOMPARE(downloads.downloadText(), QStringLiteral("1 download"));
    }
    KxStoreDownloads restored;
    restored.restoreStoreDownloads();
    // Neither Clear All nor the end of the first object has changed what was saved. The rows come
    // back in the order in which they were started.
    QCOMPARE(restored.currentNumberOfStoreDownloads(), 2);
    const DownloadViewController *done = restored.downloadViewControllers().at(0);
    const DownloadViewController *failed = restored.downloadViewControllers().at(1);
    QCOMPARE(done->statusText(), QStringLiteral("Completed - 4 bytes"));
    QVERIFY(failed->statusText().startsWith(QLatin1String("Error downloading - ")));
    QVERIFY(done->isRestartVisible());
    QCOMPARE(done->url(), QUrl(server.baseURL() + QStringLiteral("/files/done.zip")));
}

// Clicks are imitated by emitting anchorClicked on the page view. The kind of link decides what
// happens: a link: address calls back into the program, a web address goes to the opener, a
// relative one loads the next page and close: hides the window.
void NetworkTest::wizardFallsBackToEnglishAndFollowsItsLinks()
{
    int internetShown = 0;
    WizardController wizard(QStringLiteral("Bluetooth Synchronization Assistant"),
                            QStringLiteral("assistants/bluetooth_sync1.html"), [&internetShown] { ++internetShown; },
                            QStringLiteral(DOVERUD_RESOURCES_DIR));
    QList<QUrl> opened;
    wizard.setOpenURL([&opened](const QUrl &url) { opened.append(url); });
    QVERIFY(wizard.firstPage().toLocalFile().endsWith(QLatin1String("/English.lproj/docs/assistants/bluetooth_sync1.html")));
    wizard.showWindow();
    QVERIFY(wizard.webView()->toPlainText().contains(QLatin1String("Pair the handheld")));

    emit wizard.webView()->anchorClicked(QUrl(QStringLiteral("link:spawn_window_to_net_config_wiz")));
    QCOMPARE(internetShown, 1);
    emit wizard.webView()->anchorClicked(QUrl(QStringLiteral("https://www.example.com/help")));
    QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://www.example.com/help"))});
    // Neither of the two links may replace the page that is shown.
    QVERIFY(wizard.webView()->toPlainText().contains(QLatin1String("Pair the handheld")));

    WizardController internet(QStringLiteral("Internet Sharing Assistant"), QStringLiteral("assistants/internet1.html"), {},
                              QStringLiteral(DOVERUD_RESOURCES_DIR));
    internet.showWindow();
    // A relative link is resolved against the current page, so this loads the page beside
    // internet1.html.
    emit internet.webView()->anchorClicked(QUrl(QStringLiteral("internet2.html")));
    QVERIFY(internet.webView()->toPlainText().contains(QLatin1String("turn on network sharing")));
    emit internet.webView()->anchorClicked(QUrl(QStringLiteral("close:")));
    QVERIFY(!internet.window()->isVisible());
    // The window was closed on the second page; showing it again must start from the first.
    internet.showWindow();
    QVERIFY(internet.webView()->source().toLocalFile().endsWith(QLatin1String("internet1.html")));
}

int main(int argc, char *argv[])
{
    // Comes before the QApplication so that Qt starts up in the prepared environment.
    Kx::Test::prepareEnvironment();
    QApplication app(argc, argv);
    // Must come before the tests: the alert texts they compare contain this program name.
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.palmos"), QStringLiteral("Corvane for Palm OS"));
    NetworkTest test;
    // The status is kept so that the environment can be cleaned up first and a failed test still
    // gives a non-zero exit code.
    const int status = QTest::qExec(&test, argc, argv);
    Kx::Test::finishEnvironment();
    return status;
}

#include "NetworkTest.moc"
