#include "AlertPresenter.h"
#include "KxCheckForUpdates.h"
#include "KxDeviceListUpdate.h"
#include "KxSystemVersion.h"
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
#include <QTest>

namespace Kx::Test {
void prepareEnvironment();
}

using Kx::Test::LocalHttpServer;

namespace {

QByteArray plistBytes(const QVariantMap &map)
{
    return Kx::writePropertyList(map, Kx::PropertyListFormat::Xml).value();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString supportFolder()
{
    return Kx::libraryPath(QStringLiteral("Application Support/Corvane"));
}

// Answers every alert the presenter shows with the button titled `answer`
// (the first one when it has none such), and keeps title, text and buttons.
class AlertRecorder : public QObject
{
public:
    explicit AlertRecorder(const QString &answer = QString())
        : mAnswer(answer)
    {
        connect(&AlertPresenter::shared(), &AlertPresenter::presented, this, [this](QDialog *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            if (!box)
                return;
            alerts.append({box->windowTitle(), box->text()});
            QStringList titles;
            QAbstractButton *chosen = nullptr;
            for (QAbstractButton *button : box->buttons()) {
                titles.append(button->text());
                if (button->text() == mAnswer)
                    chosen = button;
            }
            buttons.append(titles);
            (chosen ? chosen : box->buttons().first())->click();
        });
    }
    QList<QPair<QString, QString>> alerts;
    QList<QStringList> buttons;

private:
    QString mAnswer;
};

const QByteArray kReleasePath = "/DeviceList/PalmOS/v2/Release.plist";
const QByteArray kPalmPath = "/DeviceList/PalmOS/v2/PalmMountingRelease.plist";
const QByteArray kCliePath = "/DeviceList/PalmOS/v2/CLIEMountingRelease.plist";

QVariantMap deviceList(const QString &version)
{
    return {{QStringLiteral("Version"), version}, {QStringLiteral("PalmOSDevices"), QVariantMap()}};
}

QVariantMap extensionInfo(const QString &version, const QString &extra = QString())
{
    QVariantMap info{{QStringLiteral("CFBundleVersion"), version},
                     {QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.kestrix.massstorage")}};
    if (!extra.isEmpty())
        info.insert(QStringLiteral("Extra"), extra);
    return info;
}

void serveGoodLists(LocalHttpServer &server)
{
    server.setResponse(kReleasePath, LocalHttpServer::plist(plistBytes(deviceList(QStringLiteral("2/2/2027")))));
    server.setResponse(kPalmPath, LocalHttpServer::plist(plistBytes(extensionInfo(QStringLiteral("1.2")))));
    server.setResponse(kCliePath, LocalHttpServer::plist(plistBytes(extensionInfo(QStringLiteral("3.0")))));
}

QStringList leftoverPrivateFolders()
{
    return QDir(supportFolder()).entryList({QStringLiteral(".device-list-*")}, QDir::AllEntries | QDir::Hidden);
}

} // namespace

class NetworkTest : public QObject
{
    Q_OBJECT

private slots:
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

private:
    Kx::Bundle runningBundle(int minimumOS = 0);
    QTemporaryDir mBundles;
};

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
    Kx::UserDefaults::standardUserDefaults().setObject(server.baseURL(), QStringLiteral("device list host"));
    AlertRecorder recorder;
    KxDovErudController controller;
    int kextUpdates = 0;
    controller.setUpdateKextFilesHook([&kextUpdates] { ++kextUpdates; });
    controller.updateDeviceListAction();

    QCOMPARE(server.requestedPaths(), QList<QByteArray>({kReleasePath, kPalmPath, kCliePath}));
    QCOMPARE(recorder.alerts.size(), 1);
    QCOMPARE(recorder.alerts[0].second, QStringLiteral("The Device List was successfully updated."));
    const auto installed = Kx::readPropertyListFile(supportFolder() + QStringLiteral("/DeviceList.plist"));
    QVERIFY(installed);
    QCOMPARE(installed->toMap(), deviceList(QStringLiteral("2/2/2027")));
    QVERIFY(UserManager::defaultManager()->deviceListUpdated());
    // No extension is installed here, so none is replaced.
    QCOMPARE(kextUpdates, 0);
    QVERIFY2(leftoverPrivateFolders().isEmpty(), qPrintable(leftoverPrivateFolders().join(',')));
}

void NetworkTest::deviceListTextPageFailsAndKeepsOldList()
{
    const QString listPath = supportFolder() + QStringLiteral("/DeviceList.plist");
    const QByteArray old = plistBytes(deviceList(QStringLiteral("1/1/2020")));
    QVERIFY(writeFile(listPath, old));
    LocalHttpServer server;
    QVERIFY(server.listen());
    serveGoodLists(server);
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

void NetworkTest::deviceListStopInSecondStageLeavesFlagClear()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    serveGoodLists(server);
    LocalHttpServer::Response held;
    held.hold = true;
    server.setResponse(kPalmPath, held);
    KxDeviceListUpdate update(QUrl(server.baseURL()), supportFolder());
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
    KxDeviceListUpdate update(QUrl(server.baseURL()), supportFolder());
    QVERIFY(update.run());
    QCOMPARE(update.deviceLoadResult(), 0);
    QCOMPARE(update.extensionNeedsUpdate(KxDeviceListUpdate::PalmExtensionStage, infoPath), needsUpdate);
    QVERIFY(!update.extensionNeedsUpdate(KxDeviceListUpdate::ClieExtensionStage, dir.filePath(QStringLiteral("none"))));
}

Kx::Bundle NetworkTest::runningBundle(int minimumOS)
{
    const QString path = mBundles.filePath(QStringLiteral("Running%1.app").arg(minimumOS));
    QVariantMap info{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.kestrix.corvane.palmos")},
                     {QStringLiteral("CFBundleVersion"), QStringLiteral("250")},
                     {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("5.0.2")}};
    if (minimumOS)
        info.insert(QStringLiteral("Minimum OS Version"), minimumOS);
    writeFile(path + QStringLiteral("/Contents/Info.plist"), plistBytes(info));
    return Kx::Bundle::open(path).value();
}

namespace {

QVariantMap versionList(int build, const QString &shortVersion)
{
    return {{QStringLiteral("Current Build"), QString::number(build)},
            {QStringLiteral("Current Short Version"), shortVersion},
            {QStringLiteral("Download URL"), QStringLiteral("https://downloads.example.com/Corvane.dmg")}};
}

// Runs one check against a server answering `list` and waits for its end.
bool runCheck(KxCheckForUpdates &checker, bool suppress)
{
    QSignalSpy finished(&checker, &KxCheckForUpdates::checkFinished);
    checker.checkForUpdate(suppress);
    return finished.count() > 0 || finished.wait(10000);
}

} // namespace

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
    const ScopedSystemVersion system(0x1048);
    LocalHttpServer server;
    QVERIFY(server.listen());
    server.setResponse(KxCheckForUpdates::kVersionListPath, LocalHttpServer::plist(plistBytes(versionList(build, shortVersion))));
    Kx::UserDefaults::standardUserDefaults().setObject(server.baseURL(), QStringLiteral("update host"));
    QList<QUrl> downloads;
    KxCheckForUpdates checker({[&downloads](const QUrl &url) { downloads.append(url); }, {}}, runningBundle(minimumOS),
                              KxCheckForUpdates::PeriodicCheck::Off);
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
    QCOMPARE(downloads.size(), buttons.size() == 3 ? 1 : 0);
}

void NetworkTest::updateCheckTickWaitsAWeek()
{
    Kx::TestClock clock;
    const Kx::ScopedClock installed(clock);
    clock.setCurrentDateTime(QDateTime(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC));
    LocalHttpServer server;
    QVERIFY(server.listen());
    server.setResponse(KxCheckForUpdates::kVersionListPath, LocalHttpServer::plist(plistBytes(versionList(250, QStringLiteral("5.0.2")))));
    Kx::UserDefaults &defaults = Kx::UserDefaults::standardUserDefaults();
    defaults.setObject(server.baseURL(), QStringLiteral("update host"));
    KxCheckForUpdates::setCheckForUpdates(true);
    KxCheckForUpdates checker({}, runningBundle(), KxCheckForUpdates::PeriodicCheck::Off);
    AlertRecorder recorder;

    defaults.setObject(clock.currentDateTime().addDays(-6), QStringLiteral("Last Update Check"));
    checker.periodicCheck();
    QVERIFY(!checker.isCheckUnderWay());
    QVERIFY(server.requests().isEmpty());

    defaults.setObject(clock.currentDateTime().addDays(-8), QStringLiteral("Last Update Check"));
    QSignalSpy finished(&checker, &KxCheckForUpdates::checkFinished);
    checker.periodicCheck();
    QVERIFY(finished.wait(10000));
    QCOMPARE(server.requests().size(), 1);
    QVERIFY(recorder.alerts.isEmpty());
    QCOMPARE(defaults.objectForKey(QStringLiteral("Last Update Check")).toDateTime(), clock.currentDateTime());
}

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
    QVariantMap list = versionList(250, QStringLiteral("5.0.2"));
    list.insert(QStringLiteral("Paid Upgrade Available"), 1);
    list.insert(QStringLiteral("Paid Upgrade Short Version"), paid);
    list.insert(QStringLiteral("Paid Upgrade Info URL"), QStringLiteral("https://store.example.com/upgrade"));
    server.setResponse(KxCheckForUpdates::kVersionListPath, LocalHttpServer::plist(plistBytes(list)));
    Kx::UserDefaults &defaults = Kx::UserDefaults::standardUserDefaults();
    defaults.setObject(server.baseURL(), QStringLiteral("update host"));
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
        QCOMPARE(defaults.stringForKey(QStringLiteral("Last Paid Upgrade Version")), paid);
    } else {
        QVERIFY(recorder.alerts[0].second.startsWith(QLatin1String("You are running the latest version")));
    }
}

void NetworkTest::updateCheckWithoutAnswerOffersTheWebsite()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    Kx::UserDefaults::standardUserDefaults().setObject(server.baseURL(), QStringLiteral("update host"));
    server.setResponse(KxCheckForUpdates::kVersionListPath, LocalHttpServer::text("not a list", 500));
    KxCheckForUpdates checker({}, runningBundle(), KxCheckForUpdates::PeriodicCheck::Off);
    QList<QUrl> opened;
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

void NetworkTest::updateCheckUnderWayKeepsTheTickRunning()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    LocalHttpServer::Response held;
    held.hold = true;
    server.setResponse(KxCheckForUpdates::kVersionListPath, held);
    Kx::UserDefaults::standardUserDefaults().setObject(server.baseURL(), QStringLiteral("update host"));
    Kx::UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("Last Update Check"));
    const Kx::Timing::ScopedScale fast(0.01);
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

int main(int argc, char *argv[])
{
    Kx::Test::prepareEnvironment();
    QApplication app(argc, argv);
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.palmos"), QStringLiteral("Corvane for Palm OS"));
    NetworkTest test;
    const int status = QTest::qExec(&test, argc, argv);
    Kx::Test::finishEnvironment();
    return status;
}

#include "NetworkTest.moc"
