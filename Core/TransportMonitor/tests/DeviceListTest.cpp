/*
 * Checks how a device list is chosen from a built-in and a downloaded copy, how devices are looked
 * up in it, and how a newer list is fetched over HTTP. The lists are generated with a version and
 * a flags value, and the flags later reveal which copy was used. Loading tests work in temporary
 * folders. Download tests use the real download path and the shared user manager, so their fixture
 * resets both before each test and serves replies from a small local server.
 */
#include "DeviceList.h"
#include "SafeDownloadURL.h"

#include "UserManager.h"
#include "PropertyList.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The keys are decimal text: 2096 is vendor 0x0830 and 97 is product 0x0061, the pair the tests
// look up. The version is repeated under PIMInfo, so a test can tell which list that part came
// from.
QVariantMap listDated(const QString &version, int productFlags)
{
    QVariantMap product{{QStringLiteral("Flags"), productFlags}};
    QVariantMap vendor{{QStringLiteral("97"), product}};
    return {{QStringLiteral("Version"), version},
            {QStringLiteral("PalmOSDevices"), QVariantMap{{QStringLiteral("2096"), vendor}}},
            {QStringLiteral("PIMInfo"), QVariantMap{{QStringLiteral("model"), version}}}};
}

// Returns void because GoogleTest's ASSERT macros need that; a failure ends this helper, not the
// calling test.
void writeList(const QString &path, const QVariantMap &list)
{
    ASSERT_TRUE(Kx::writePropertyListFile(path, list, Kx::PropertyListFormat::Xml));
}

struct LoadCase
{
    const char *name;
    const char *downloadedVersion; // null: no downloaded copy
    const char *builtInVersion;    // null: no built-in copy
    int expectedFlags;             // 1 downloaded, 2 built-in, 0 nothing loaded
    int flagsOnDisk;               // the downloaded file's flags afterwards, 0 when absent
};

void PrintTo(const LoadCase &c, std::ostream *out)
{
    *out << c.name;
}

class DeviceListLoadTest : public ::testing::TestWithParam<LoadCase>
{
};

// Loading can also rewrite the downloaded file, so the test checks both what the list serves and
// what is on disk afterwards.
TEST_P(DeviceListLoadTest, newerCopyIsUsedAndLeftInTheFolder)
{
    const LoadCase &c = GetParam();
    QTemporaryDir dir;
    const QString builtIn = dir.filePath(QStringLiteral("app/DeviceList.plist"));
    const QString downloaded = dir.filePath(QStringLiteral("support/Corvane/DeviceList.plist"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("app"))));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("support/Corvane"))));
    // A null version writes no file at all, which is how a case describes a missing copy.
    if (c.builtInVersion)
        writeList(builtIn, listDated(QString::fromLatin1(c.builtInVersion), 2));
    if (c.downloadedVersion)
        writeList(downloaded, listDated(QString::fromLatin1(c.downloadedVersion), 1));

    DeviceList list;
    list.loadDeviceList(builtIn, downloaded);
    if (c.expectedFlags)
        EXPECT_EQ(list.flagsFor(0x0830, 0x0061), uint32_t(c.expectedFlags));
    else
        EXPECT_TRUE(list.deviceListDictionary().isEmpty());

    const std::optional<QVariantMap> onDisk = DeviceList::readList(downloaded);
    if (c.flagsOnDisk) {
        ASSERT_TRUE(onDisk);
        DeviceList reread;
        // With an empty built-in path the second list can only take its flags from the downloaded
        // file, so they tell which copy is stored there now.
        reread.loadDeviceList(QString(), downloaded);
        EXPECT_EQ(reread.flagsFor(0x0830, 0x0061), uint32_t(c.flagsOnDisk));
    } else {
        EXPECT_FALSE(onDisk);
    }
}

// The first case spells one date in two ways, so it tests both the parsing and the tie, which the
// downloaded copy wins. A version that is no date, such as soon, loses to a dated built-in copy.
// With no built-in copy, even an old download stays.
INSTANTIATE_TEST_SUITE_P(
    Rules, DeviceListLoadTest,
    ::testing::Values(LoadCase{"sameDayKeepsDownloaded", "12/16/2026", "December 16, 2026", 1, 1},
                      LoadCase{"newerDownloadedIsUsed", "1/2/2027", "12/16/2026", 1, 1},
                      LoadCase{"olderDownloadedIsReplaced", "3/1/2025", "12/16/2026", 2, 2},
                      LoadCase{"undatedDownloadedIsReplaced", "soon", "12/16/2026", 2, 2},
                      LoadCase{"noDownloadedCopyWritesBuiltIn", nullptr, "12/16/2026", 2, 2},
                      LoadCase{"unreadableBuiltInKeepsDownloaded", "3/1/2025", nullptr, 1, 1},
                      LoadCase{"neitherLoadsNothing", nullptr, nullptr, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DeviceListTest, missingKeysKeepThePreviousValuesAndUnknownDevicesAreNotServed)
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.plist"));
    const QString bare = dir.filePath(QStringLiteral("bare.plist"));
    writeList(first, listDated(QStringLiteral("12/16/2026"), 6));
    // This list has a later date but neither devices nor PIM information, so loading it second
    // must leave both as the first list set them.
    writeList(bare, QVariantMap{{QStringLiteral("Version"), QStringLiteral("1/1/2030")}});

    DeviceList list;
    list.loadDeviceList(QString(), first);
    list.loadDeviceList(QString(), bare);
    EXPECT_EQ(list.flagsFor(0x0830, 0x0061), 6u);
    EXPECT_EQ(list.specialPIMInfoDictionary().value(QStringLiteral("model")).toString(), QStringLiteral("12/16/2026"));
    // One lookup changes only the product and the other only the vendor, so a match on half of the
    // pair would be caught.
    EXPECT_FALSE(list.flagsFor(0x0830, 0x0062));
    EXPECT_FALSE(list.flagsFor(0x1234, 0x0061));
}

TEST(DeviceListTest, builtInListServesTheTapwaveAndPalmHandhelds)
{
    DeviceList list;
    QTemporaryDir dir;
    // The temporary folder has no downloaded copy, so the built-in list is loaded and also written
    // there; the last check reads that written file and requires a readable version date.
    list.loadDeviceList(QStringLiteral(BUILT_IN_DEVICE_LIST),
                        dir.filePath(QStringLiteral("DeviceList.plist")));
    EXPECT_TRUE(list.flagsFor(0x12EF, 0x0100));
    EXPECT_TRUE(list.flagsFor(0x0830, 0x0061));
    EXPECT_TRUE(DeviceList::versionDate(*DeviceList::readList(dir.filePath(QStringLiteral("DeviceList.plist")))));
}

// Answers each connection with one canned HTTP reply.
class TinyHttpServer
{
public:
    // Lives on the test's own thread, so it answers only while that thread processes Qt events.
    // Status and body are captured by value, since the handlers run after the constructor has
    // returned.
    TinyHttpServer(int status, QByteArray body)
    {
        QObject::connect(&mServer, &QTcpServer::newConnection, [this, status, body] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = mServer.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, status, body, this] {
                    mRequest += socket->readAll();
                    // A request may arrive in pieces; the reply waits for the blank line that ends
                    // the headers.
                    if (!mRequest.contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // Qt sends the bytes still waiting to be written before it closes the
                    // connection.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free port, so two servers can run in one test; host()
        // reports the one chosen.
        mServer.listen(QHostAddress::LocalHost, 0);
    }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(mServer.serverPort()); }
    const QByteArray &request() const { return mRequest; }

private:
    QTcpServer mServer;
    QByteArray mRequest;
};

class DeviceListDownloadTest : public ::testing::Test
{
protected:
    // Recreates a first run: the updated flag is off, the folder exists and no list is in it.
    // Without the reset, a flag left on would make downloadIfNeeded skip the fetch.
    void SetUp() override
    {
        UserManager::defaultManager()->setDeviceListUpdated(false);
        QDir().mkpath(DeviceList::downloadFolder());
        QFile::remove(DeviceList::downloadedPath());
    }
    void TearDown() override { UserManager::releaseManager(); }

    static QByteArray listBytes(const QString &version)
    {
        return Kx::writePropertyList(listDated(version, 1), Kx::PropertyListFormat::Xml).value();
    }
};

TEST_F(DeviceListDownloadTest, successfulDownloadInstallsTheListAndMarksItUpdated)
{
    writeList(DeviceList::downloadedPath(), listDated(QStringLiteral("1/1/2020"), 1));
    // The served list is dated 2027 against 2020 on disk, so the version read back shows which of
    // them is installed.
    TinyHttpServer server(200, listBytes(QStringLiteral("2/2/2027")));
    EXPECT_EQ(DeviceList::downloadIfNeeded(server.host()), 0);
    EXPECT_TRUE(server.request().startsWith("GET /DeviceList/PalmOS/v2/Release.plist "));
    EXPECT_EQ(DeviceList::readList(DeviceList::downloadedPath())->value(QStringLiteral("Version")).toString(),
              QStringLiteral("2/2/2027"));
    EXPECT_TRUE(UserManager::defaultManager()->deviceListUpdated());
    // No temporary file is left beside the list.
    EXPECT_EQ(QDir(DeviceList::downloadFolder()).entryList(QDir::Files), QStringList{QStringLiteral("DeviceList.plist")});
    // Once updated, the first-run download is not repeated.
    TinyHttpServer second(200, listBytes(QStringLiteral("3/3/2028")));
    // The result is 0 here as well, so only the server's empty request log proves that nothing was
    // fetched.
    EXPECT_EQ(DeviceList::downloadIfNeeded(second.host()), 0);
    EXPECT_TRUE(second.request().isEmpty());
}

struct FailureCase
{
    const char *name;
    int status;
    const char *body;
};

void PrintTo(const FailureCase &c, std::ostream *out)
{
    *out << c.name;
}

class DownloadFailureTest : public DeviceListDownloadTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(DownloadFailureTest, failureKeepsTheOldFileAndLeavesTheFlagOff)
{
    // The old list is what must survive: its version has to be unchanged, the flag still off and
    // no partial file beside it.
    writeList(DeviceList::downloadedPath(), listDated(QStringLiteral("1/1/2020"), 1));
    TinyHttpServer server(GetParam().status, QByteArray(GetParam().body));
    EXPECT_EQ(DeviceList::downloadIfNeeded(server.host()), kSafeDownloadFailed);
    EXPECT_EQ(DeviceList::readList(DeviceList::downloadedPath())->value(QStringLiteral("Version")).toString(),
              QStringLiteral("1/1/2020"));
    EXPECT_FALSE(UserManager::defaultManager()->deviceListUpdated());
    EXPECT_EQ(QDir(DeviceList::downloadFolder()).entryList(QDir::Files), QStringList{QStringLiteral("DeviceList.plist")});
}

// Two of the replies have status 200, so a good status alone must not be enough: an empty body and
// a page that is no property list are failures too.
INSTANTIATE_TEST_SUITE_P(Replies, DownloadFailureTest,
                         ::testing::Values(FailureCase{"notFound", 404, "<html>missing</html>"},
                                           FailureCase{"emptyBody", 200, ""},
                                           FailureCase{"notAPropertyList", 200, "<html>captive portal</html>"}),
                         [](const auto &info) { return std::string(info.param.name); });

// An empty host counts as nothing to do, not as a failure, so the result is 0. The flag stays off,
// which keeps the first-run download open.
TEST_F(DeviceListDownloadTest, emptyHostFetchesNothing)
{
    EXPECT_EQ(DeviceList::downloadIfNeeded(QString()), 0);
    EXPECT_FALSE(QFile::exists(DeviceList::downloadedPath()));
    EXPECT_FALSE(UserManager::defaultManager()->deviceListUpdated());
}

} // namespace
