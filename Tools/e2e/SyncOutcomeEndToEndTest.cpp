// How a whole HotSync's end reaches the user: the Sync Log's closing lines
// and the desktop notification the main application sends, with a stand-in
// notification service on the test's session bus.

#include "NotifiedEndToEndSync.h"
#include "FakeNotificationServer.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <unistd.h>

namespace {

using namespace EndToEnd;
using Kx::Test::FakeNotificationServer;

const QString kSuccess = QStringLiteral("Sync completed successfully");
const QString kIncomplete = QStringLiteral("Sync did not complete successfully");
const QStringList kResultTitles{QStringLiteral("Sync complete"), QStringLiteral("Sync Error"),
                                QStringLiteral("Sync cancelled"), QStringLiteral("Handheld refused")};
const QStringList kChoices{QStringLiteral("OK"), QStringLiteral("View Sync History")};

// The application started for a sync waits for its result to be answered;
// each test answers it, then waits for the quit.
class SyncOutcomeEndToEnd : public NotifiedEndToEndSync
{
protected:
    // The result notification of sync number `syncs` (one per sync, each
    // taking the last one's place), answered as a user would close it.
    FakeNotificationServer::Notification result(int syncs)
    {
        FakeNotificationServer::Notification found;
        const bool came = waitFor(
            [&] {
                int seen = 0;
                for (const FakeNotificationServer::Notification &n : mNotifications.notifications())
                    if (kResultTitles.contains(n.summary) && ++seen == syncs)
                        found = n;
                return seen >= syncs;
            },
            30000);
        EXPECT_TRUE(came) << "no result notification for sync " << syncs;
        return found;
    }

    void closeResult(const FakeNotificationServer::Notification &n)
    {
        if (mNotifications.openIds().contains(n.id)) {
            if (n.actions.isEmpty())
                mNotifications.dismiss(n.id);
            else
                mNotifications.invokeAction(n.id, n.actions.value(0));
        }
        EXPECT_TRUE(waitFor([this] { return ourPrograms(QStringLiteral("Corvane for Palm OS")).isEmpty(); }, 30000))
            << "the main application did not quit once its result was answered";
    }

};

#ifndef CORVANE_E2E_SWEEP
// The labels of a notification's actions (key, label, key, label ...).
QStringList labels(const FakeNotificationServer::Notification &n)
{
    QStringList out;
    for (qsizetype i = 1; i < n.actions.size(); i += 2)
        out << n.actions.at(i);
    return out;
}

struct Expected {
    QString summary;
    QString icon;
    int urgency;
    QStringList actions;
};

void expectNotification(const FakeNotificationServer::Notification &n, const Expected &expected)
{
    EXPECT_EQ(n.summary, expected.summary) << qPrintable(n.body);
    EXPECT_EQ(n.icon, expected.icon);
    EXPECT_EQ(n.hints.value(QStringLiteral("urgency")).toInt(), expected.urgency);
    EXPECT_EQ(labels(n), expected.actions);
}

// ---- one sync each ---------------------------------------------------------------

struct OutcomeCase {
    const char *name;
    QVariantMap settings;
    QStringList options;
    Expected notification;
    // Lines of the sync's Sync Log (regular expressions), the closing one last.
    QStringList logLines;
    // Text the notification's body holds.
    QString body;
};

void PrintTo(const OutcomeCase &c, std::ostream *out)
{
    *out << c.name;
}

class SyncOutcomeTable : public SyncOutcomeEndToEnd, public ::testing::WithParamInterface<OutcomeCase>
{
};

TEST_P(SyncOutcomeTable, syncLogAndNotificationTellTheSameOutcome)
{
    const OutcomeCase &c = GetParam();
    if (!c.settings.isEmpty())
        writeSettings(c.settings);
    startMonitor();
    sync(c.options);
    const FakeNotificationServer::Notification n = result(1);
    expectNotification(n, c.notification);
    EXPECT_TRUE(n.body.contains(c.body)) << qPrintable(n.body);

    const QString log = syncLogText();
    qsizetype from = 0;
    for (const QString &line : c.logLines) {
        const QRegularExpressionMatch match = QRegularExpression(line).match(log, from);
        EXPECT_TRUE(match.hasMatch()) << qPrintable(line) << " not in:\n" << qPrintable(log);
        if (match.hasMatch())
            from = match.capturedEnd();
    }
    closeResult(n);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SyncOutcomeTable,
    ::testing::Values(
        OutcomeCase{"completed",
                    {},
                    {},
                    {QStringLiteral("Sync complete"), QStringLiteral("dialog-information"), 0, {}},
                    {QStringLiteral("OK Safestow"), QStringLiteral("Sync completed successfully at ")},
                    kSuccess},
        OutcomeCase{"cancelledOnTheHandheld",
                    {},
                    {QStringLiteral("--cancelled")},
                    {QStringLiteral("Sync cancelled"), QStringLiteral("dialog-information"), 0, kChoices},
                    {QStringLiteral("Sync cancelled at ")},
                    QStringLiteral("Sync cancelled at ")},
        OutcomeCase{"unknownNetworkHandheldRefused",
                    {{QStringLiteral("Allow Unknown Handhelds to Network Sync"), false}},
                    {},
                    {QStringLiteral("Handheld refused"), QStringLiteral("dialog-warning"), 1, kChoices},
                    {},
                    QStringLiteral("tried to sync over the network from 127.0.0.1 and was refused. To allow it, "
                                   "turn on \"Allow unknown handhelds to sync over the network\" in Preferences.")},
        OutcomeCase{"conduitFailed",
                    {},
                    {QStringLiteral("--fail"), QStringLiteral("0x16=0x2A05")},
                    {QStringLiteral("Sync Error"), QStringLiteral("dialog-error"), 2, kChoices},
                    {QStringLiteral("Sync did not complete successfully")},
                    QStringLiteral("An error occurred during sync.")}),
    [](const ::testing::TestParamInfo<OutcomeCase> &info) { return std::string(info.param.name); });

// ---- a link lost at the contacts conduit's open ----------------------------------

TEST_F(SyncOutcomeEndToEnd, linkLostAtTheContactsOpenIsNamedAndNotBlamedOnTheDatabase)
{
    const QString contacts = QStringLiteral("KestrixSyncServicesContactsConduit.plugin");
    if (!QFileInfo(stageDir() + QStringLiteral("/share/Palm HotSync/Conduits/") + contacts).isDir())
        GTEST_SKIP() << "the contacts conduit is not staged";
    addStagedConduit(contacts);
    startMonitor();
    // The results stay open: each next HotSync closes the last one and
    // runs in the application it started.
    sync();
    ASSERT_EQ(result(1).summary, QStringLiteral("Sync complete"));
    // A repeat sync shows where the contacts conduit opens its database;
    // the next one, the same sync, loses the link right there.
    ASSERT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
    const Session plain = sync();
    ASSERT_EQ(result(2).summary, QStringLiteral("Sync complete"));
    // Each conduit that synced has its last sync, whoever wrote the user
    // list last.
    ASSERT_EQ(userList().size(), 1);
    QStringList dated;
    for (const QVariant &conduit :
         userList().first().toMap().value(QStringLiteral("Conduit Preferences")).toList())
        if (conduit.toMap().contains(QStringLiteral("Last Sync Date")))
            dated << QString::number(conduit.toMap().value(QStringLiteral("Conduit Creator")).toLongLong(), 16);
    EXPECT_EQ(dated.size(), 3) << qPrintable(dated.join(QLatin1Char(' ')));
    EXPECT_TRUE(userList().first().toMap().contains(QStringLiteral("User Last Sync Time")));
    int open = 0;
    int request = 0;
    for (const QJsonObject &line : plain.transcript) {
        if (line.value(QStringLiteral("direction")).toString() != QLatin1String("request"))
            continue;
        ++request;
        if (line.value(QStringLiteral("function")).toString() == QLatin1String("0x17") &&
            line.value(QStringLiteral("name")).toString() == QLatin1String("AddressDB")) {
            open = request;
            break;
        }
    }
    ASSERT_GT(open, 0) << "the contacts conduit never opened AddressDB";

    ASSERT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
    sync({QStringLiteral("--drop-at-request"), QString::number(open)});
    const FakeNotificationServer::Notification n = result(3);
    expectNotification(n, {QStringLiteral("Sync Error"), QStringLiteral("dialog-error"), 2, kChoices});
    EXPECT_TRUE(n.body.contains(QStringLiteral("The connection to the handheld was lost ("))) << qPrintable(n.body);

    const QString log = latestSyncLog();
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("The connection to the handheld was lost \\(.+\\)\\.")
                                                    + QStringLiteral("\\s+") + kIncomplete)))
        << qPrintable(log);
    EXPECT_FALSE(log.contains(QStringLiteral("unable to open"))) << qPrintable(log);
    EXPECT_FALSE(log.contains(kSuccess));
    closeResult(n);
}

#endif

// ---- a HotSync started while the last result is still open ------------------------

class BackToBack : public SyncOutcomeEndToEnd
{
protected:
    // Each sync's result stays unanswered; the next HotSync closes it and
    // runs in the application the last one started. The old end-of-sync
    // code quitting the application the new Conduitor had attached to hung
    // a few syncs in ten: three show it often, the sweep's twenty nearly
    // always.
    void run(int syncs)
    {
        startMonitor();
        for (int i = 1; i <= syncs; ++i) {
            ASSERT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
            const Session session = sync({QStringLiteral("--cancelled")});
            EXPECT_EQ(session.exitCode, 0) << "sync " << i << ": " << mSimulatorErrors.constData();
            EXPECT_EQ(result(i).summary, QStringLiteral("Sync cancelled")) << "sync " << i;
        }
        EXPECT_EQ(syncLogText().count(QStringLiteral("Sync cancelled at ")), syncs) << qPrintable(syncLogText());
        closeResult(result(syncs));
    }
};

#ifdef CORVANE_E2E_SWEEP
TEST_F(BackToBack, twentyHotSyncsRunWhileEachLastResultIsUnanswered)
{
    run(20);
}
#else
TEST_F(BackToBack, nextHotSyncRunsWhileTheLastResultIsUnanswered)
{
    run(3);
}
#endif

#ifndef CORVANE_E2E_SWEEP
// ---- a full disk -----------------------------------------------------------------

class FullDiskEndToEnd : public SyncOutcomeEndToEnd
{
protected:
    // The monitor (and Conduitor and the main application it starts) in a
    // user and mount namespace of their own, where the test's home is a
    // 1 MB tmpfs holding a copy of what the fixture put there. The handheld
    // and the test stay outside and see the tmpfs through the monitor's
    // /proc root. False when this machine gives no such namespaces.
    bool startMonitorOnSmallHome()
    {
        // Inside, the user is root of the namespace until the programs start:
        // they run as the test's own user again, as the session bus wants.
        const QString asUser = ::getuid() == 0 ? QStringLiteral("exec \"$0\"")
                                               : QStringLiteral("exec unshare -U --map-user=%1 --map-group=%2 \"$0\"")
                                                     .arg(::getuid())
                                                     .arg(::getgid());
        if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                          asUser, QStringLiteral("true")}) != 0)
            return false;
        const QString script = QStringLiteral("set -e; seed=$(mktemp -d); cp -a \"$HOME\"/. \"$seed\"/; "
                                              "mount -t tmpfs -o size=1m,mode=0700 tmpfs \"$HOME\"; "
                                              "cp -a \"$seed\"/. \"$HOME\"/; rm -rf \"$seed\"; ") +
                               asUser;
        mMonitor.setProcessEnvironment(environment());
        mMonitor.setProcessChannelMode(QProcess::MergedChannels);
        mMonitor.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                   script, stageDir() + QStringLiteral("/bin/corvane-monitor")});
        if (!mMonitor.waitForStarted(10000))
            return false;
        EXPECT_TRUE(waitFor([this] { return listeningOn(mPort) || mMonitor.state() == QProcess::NotRunning; }, 30000));
        EXPECT_TRUE(listeningOn(mPort)) << "the monitor does not listen: " << mMonitor.readAll().constData();
        return listeningOn(mPort);
    }

    // A path of the home as the programs in the namespace see it.
    QString inside(const QString &path) const
    {
        return QStringLiteral("/proc/%1/root%2").arg(mMonitor.processId()).arg(home(path));
    }

    QMap<QString, QByteArray> filesUnder(const QString &folder) const
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            files.insert(it.filePath().mid(folder.size()), file.open(QIODevice::ReadOnly) ? file.readAll() : "?");
        }
        return files;
    }
};

TEST_F(FullDiskEndToEnd, syncOnAFullHomeFailsNamesTheFolderAndLosesNothing)
{
    if (!startMonitorOnSmallHome())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): the full-disk sync needs a 1 MB tmpfs home";
    sync();
    closeResult(result(1));
    ASSERT_TRUE(QFileInfo::exists(inside(QStringLiteral("Documents/Palm/Users"))));
    const QString users = inside(QStringLiteral("Documents/Palm/Users"));
    const QMap<QString, QByteArray> before = filesUnder(users);
    const QVariant settingsBefore = Kx::readPropertyListFile(inside(QStringLiteral(
                                                                 ".config/kestrix/com.kestrix.corvane.palmos.plist")))
                                        .valueOr(QVariant());
    ASSERT_FALSE(settingsBefore.toMap().value(QStringLiteral("User List")).toList().isEmpty());

    // Nothing left on the home's disk.
    QFile filler(inside(QStringLiteral("filler")));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    changeHandheldDatabase(QStringLiteral("MemoDB.pdb"), 0);

    ASSERT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
    sync();
    const FakeNotificationServer::Notification n = result(2);
    expectNotification(n, {QStringLiteral("Sync Error"), QStringLiteral("dialog-error"), 2, kChoices});
    EXPECT_TRUE(n.body.contains(QRegularExpression(QStringLiteral("\"%1/.+\" could not be written: .+ \\(.+ free\\)\\.")
                                                       .arg(QRegularExpression::escape(home())))))
        << qPrintable(n.body);
    const QString log = QString(readUtf16(inside(QStringLiteral("Documents/Palm/Users/%1/Sync Log")
                                                     .arg(handheldUserName()))));
    EXPECT_EQ(log.count(kSuccess), 1) << "only the first sync completed:\n" << qPrintable(log);

    // Every file kept before is there as it was, or written whole.
    const QMap<QString, QByteArray> after = filesUnder(users);
    for (auto it = before.begin(); it != before.end(); ++it) {
        EXPECT_TRUE(after.contains(it.key())) << "lost: " << qPrintable(it.key());
        if (it.key().endsWith(QLatin1String("/Sync Log"))) {
            EXPECT_TRUE(after.value(it.key()).startsWith(it.value())) << "the Sync Log lost lines";
        } else if (!it.key().contains(QLatin1String("/."))) {
            EXPECT_TRUE(after.value(it.key()) == it.value() || it.key().endsWith(QLatin1String("MemoDB.pdb")))
                << "changed: " << qPrintable(it.key());
        }
    }
    const QVariant settingsAfter = Kx::readPropertyListFile(inside(QStringLiteral(
                                                                ".config/kestrix/com.kestrix.corvane.palmos.plist")))
                                       .valueOr(QVariant());
    EXPECT_EQ(settingsAfter.toMap().value(QStringLiteral("User List")).toList().size(),
              settingsBefore.toMap().value(QStringLiteral("User List")).toList().size());
    closeResult(n);
}
#endif

} // namespace
