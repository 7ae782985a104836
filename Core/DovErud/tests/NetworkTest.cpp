#include "AlertPresenter.h"
#include "KxDeviceListUpdate.h"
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

// Answers every alert the presenter shows with its first button, and keeps
// title and text.
class AlertRecorder : public QObject
{
public:
    AlertRecorder()
    {
        connect(&AlertPresenter::shared(), &AlertPresenter::presented, this, [this](QDialog *dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                alerts.append({box->windowTitle(), box->text()});
                box->buttons().first()->click();
            }
        });
    }
    QList<QPair<QString, QString>> alerts;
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
