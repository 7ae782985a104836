// Syncs that go wrong on the way: a handheld that answers badly, fails a
// request, cancels, or whose link drops at some request. Whatever happens,
// no backup is lost or replaced by less, nothing is archived, and no sync
// that did not finish says it completed.

#include "EndToEndFixture.h"
#include "PropertyList.h"

#include <QRegularExpression>

namespace {

using namespace EndToEnd;

const QString kSuccess = QStringLiteral("Sync completed successfully");

bool sameContents(const TestDatabaseFile &backup, const TestDatabaseFile &handheld)
{
    if (backup.name != handheld.name || backup.appInfo != handheld.appInfo || backup.sortInfo != handheld.sortInfo ||
        backup.resources != handheld.resources || backup.records.size() != handheld.records.size())
        return false;
    for (qsizetype i = 0; i < backup.records.size(); ++i)
        if (backup.records.at(i).uniqueId != handheld.records.at(i).uniqueId ||
            backup.records.at(i).data != handheld.records.at(i).data)
            return false;
    return true;
}

class EndToEndFault : public EndToEndSync
{
protected:
    // Every file that was in "Backups" is there, byte for byte as it was or
    // as the complete copy of the handheld's database; no partial file, and
    // nothing archived.
    void expectBackupsSafe(const QMap<QString, QByteArray> &before)
    {
        const QMap<QString, TestDatabaseFile> handheld = ramDatabases();
        const QMap<QString, QByteArray> now = backupFiles();
        for (auto it = now.begin(); it != now.end(); ++it) {
            EXPECT_FALSE(it.key().startsWith(QLatin1Char('.'))) << "left behind: " << qPrintable(it.key());
            if (before.value(it.key()) == it.value())
                continue;
            const std::optional<TestDatabaseFile> copy = TestDatabaseFile::read(backupsFolder() + QLatin1Char('/') + it.key());
            EXPECT_TRUE(copy && handheld.contains(it.key()) && sameContents(*copy, handheld.value(it.key())))
                << qPrintable(it.key()) << " is neither the earlier file nor a complete copy";
        }
        for (auto it = before.begin(); it != before.end(); ++it)
            EXPECT_TRUE(now.contains(it.key())) << "lost: " << qPrintable(it.key());
        EXPECT_TRUE(QDir(backupsFolder() + QStringLiteral("/Archive")).isEmpty()) << "something was archived";
    }

    int requestCount(const Session &session) const { return int(session.requests().size()); }
};

#ifndef CORVANE_E2E_SWEEP
// ---- a handheld that answers badly ------------------------------------------------

struct Fault {
    const char *name;
    QStringList options;
    bool changeMemos;
    // What the Sync Log must say of it (a regular expression).
    const char *logLine;
};

void PrintTo(const Fault &fault, std::ostream *out)
{
    *out << fault.name;
}

class EndToEndBadAnswer : public EndToEndFault, public ::testing::WithParamInterface<Fault>
{
};

TEST_P(EndToEndBadAnswer, keepsTheBackupsAndSaysTheSyncDidNotComplete)
{
    const Fault &fault = GetParam();
    startMonitor();
    ASSERT_EQ(sync().exitCode, 0) << mSimulatorErrors.constData();
    const QMap<QString, QByteArray> before = backupFiles();
    ASSERT_EQ(before.size(), 5);
    if (fault.changeMemos)
        changeHandheldDatabase(QStringLiteral("MemoDB.pdb"), 0);

    ASSERT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
    sync(fault.options);
    expectBackupsSafe(before);
    if (fault.changeMemos) {
        EXPECT_EQ(backupFiles().value(QStringLiteral("MemoDB.pdb")), before.value(QStringLiteral("MemoDB.pdb")));
    }
    const QString log = latestSyncLog();
    EXPECT_FALSE(log.contains(kSuccess)) << qPrintable(log);
    EXPECT_TRUE(log.contains(QRegularExpression(QLatin1String(fault.logLine)))) << qPrintable(log);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EndToEndBadAnswer,
    ::testing::Values(
        Fault{"listCutShort", {QStringLiteral("--truncate"), QStringLiteral("0x16")}, false, "nothing was archived|did not complete"},
        Fault{"listFlaggedLong", {QStringLiteral("--long-argument"), QStringLiteral("0x16")}, false, "nothing was archived|did not complete"},
        Fault{"listFailed", {QStringLiteral("--fail"), QStringLiteral("0x16=0x2A05")}, false, "nothing was archived"},
        Fault{"linkDroppedAtSystemInfo", {QStringLiteral("--drop-at"), QStringLiteral("0x12")}, false, "did not complete|^$"},
        Fault{"openFailed", {QStringLiteral("--fail"), QStringLiteral("0x17=5")}, true, "Could not back up MemoDB"},
        Fault{"recordCutShort", {QStringLiteral("--truncate"), QStringLiteral("0x20")}, true, "Could not back up MemoDB"},
        Fault{"recordFailed", {QStringLiteral("--fail"), QStringLiteral("0x20=2")}, true, "Could not back up MemoDB"},
        Fault{"recordWithoutItsArgument", {QStringLiteral("--without-argument"), QStringLiteral("0x20")}, true, "Could not back up MemoDB"},
        Fault{"storageInfoFailed", {QStringLiteral("--fail"), QStringLiteral("0x15=2")}, false, "storage information could not be read"},
        Fault{"cancelledOnTheHandheld", {QStringLiteral("--cancelled")}, true, "Sync cancelled"}),
    [](const ::testing::TestParamInfo<Fault> &info) { return std::string(info.param.name); });

// ---- a stranger over the network --------------------------------------------------

class EndToEndPassword : public EndToEndFault
{
protected:
    void setHandheldPassword(const QByteArray &bytes) { changeHandheldUser({{QStringLiteral("password"), bytes}}); }
    void changeHandheldUser(const QVariantMap &changes)
    {
        const QString profile = mHandheld + QStringLiteral("/profile.plist");
        QVariantMap values = Kx::readPropertyListFile(profile).valueOr(QVariant()).toMap();
        QVariantMap user = values.value(QStringLiteral("user")).toMap();
        for (auto it = changes.begin(); it != changes.end(); ++it)
            user.insert(it.key(), it.value());
        values.insert(QStringLiteral("user"), user);
        ASSERT_TRUE(Kx::writePropertyListFile(profile, values, Kx::PropertyListFormat::Xml, 0600));
    }
    QVariantMap handheldUser() const
    {
        return Kx::readPropertyListFile(mHandheld + QStringLiteral("/profile.plist"))
            .valueOr(QVariant())
            .toMap()
            .value(QStringLiteral("user"))
            .toMap();
    }
    // Gives the owner's user and the handheld the same password bytes, as
    // an earlier sync of a handheld with a password left them.
    void giveTheOwnerAPassword(const QByteArray &bytes)
    {
        QVariantList users = userList();
        ASSERT_EQ(users.size(), 1);
        QVariantMap user = users.first().toMap();
        user.insert(QStringLiteral("Password"), bytes);
        users[0] = user;
        writeSettings({{QStringLiteral("User List"), users}});
        setHandheldPassword(bytes);
    }
};

// Another handheld over the network naming the owner by ID, by name or by
// both, without the owner's password: refused before anything of the
// owner's changes, and the owner's own handheld syncs afterwards.
TEST_F(EndToEndPassword, aStrangerNamingTheOwnerIsRefusedAndTheOwnerStillSyncs)
{
    startMonitor();
    ASSERT_EQ(sync().exitCode, 0) << mSimulatorErrors.constData();
    const QByteArray password = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    giveTheOwnerAPassword(password);
    const QVariantMap owner = handheldUser();
    const QString ownerName = owner.value(QStringLiteral("name")).toString();
    const qint64 ownerID = owner.value(QStringLiteral("userID")).toLongLong();
    ASSERT_NE(ownerID, 0);
    const QMap<QString, QByteArray> before = backupFiles();
    ASSERT_EQ(before.size(), 5);
    const QVariantList usersBefore = userList();

    struct Stranger {
        const char *name;
        QString userName;
        qint64 userID;
        QByteArray password;
    };
    const QByteArray wrong = QByteArray::fromHex("ffeeddccbbaa99887766554433221100");
    const QList<Stranger> strangers{
        {"same ID, no password", QStringLiteral("Intruder"), ownerID, {}},
        {"same ID, wrong password", QStringLiteral("Intruder"), ownerID, wrong},
        {"same name, no password", ownerName, ownerID + 1000, {}},
        {"same name, wrong password", ownerName, ownerID + 1000, wrong},
        {"both, no password", ownerName, ownerID, {}},
        {"both, wrong password", ownerName, ownerID, wrong},
    };
    for (const Stranger &stranger : strangers) {
        SCOPED_TRACE(stranger.name);
        changeHandheldUser({{QStringLiteral("name"), stranger.userName},
                            {QStringLiteral("userID"), stranger.userID},
                            {QStringLiteral("password"), stranger.password}});
        changeHandheldDatabase(QStringLiteral("MemoDB.pdb"), 0);
        ASSERT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
        const Session refused = sync();
        for (const char *function : {"0x16", "0x17", kWriteUserInfo})
            EXPECT_FALSE(refused.requests().contains(QLatin1String(function))) << "request " << function << " was sent";
        changeHandheldUser(owner);
        EXPECT_EQ(backupFiles(), before);
        EXPECT_EQ(userList(), usersBefore) << "the owner's user changed";
        const QString log = latestSyncLog();
        EXPECT_TRUE(log.contains(QLatin1String("The handheld's password was not confirmed"))) << qPrintable(log);
        EXPECT_FALSE(log.contains(kSuccess)) << qPrintable(log);
    }

    ASSERT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
    ASSERT_EQ(sync().exitCode, 0);
    EXPECT_TRUE(latestSyncLog().contains(kSuccess)) << qPrintable(latestSyncLog());
    ASSERT_EQ(userList().size(), 1);
    EXPECT_EQ(userList().first().toMap().value(QStringLiteral("Password")).toByteArray(), password);
}

// The user at the desktop is not there to confirm the password (the main
// application has no display here), so only the bytes of the last sync pass.
TEST_F(EndToEndPassword, otherPasswordBytesOverTheNetworkAreRefusedAndNothingIsRead)
{
    startMonitor();
    ASSERT_EQ(sync().exitCode, 0) << mSimulatorErrors.constData();
    const QMap<QString, QByteArray> before = backupFiles();
    ASSERT_EQ(before.size(), 5);

    giveTheOwnerAPassword(QByteArray::fromHex("00112233445566778899aabbccddeeff"));
    ASSERT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
    ASSERT_EQ(sync().exitCode, 0);
    EXPECT_TRUE(latestSyncLog().contains(kSuccess)) << "the stored bytes did not pass:\n" << qPrintable(latestSyncLog());

    setHandheldPassword(QByteArray::fromHex("ffeeddccbbaa99887766554433221100"));
    changeHandheldDatabase(QStringLiteral("MemoDB.pdb"), 0);
    ASSERT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
    const Session refused = sync();
    for (const char *function : {"0x16", "0x17", "0x11"})
        EXPECT_FALSE(refused.requests().contains(QLatin1String(function))) << "request " << function << " was sent";
    EXPECT_EQ(backupFiles(), before);
    const QString log = latestSyncLog();
    EXPECT_TRUE(log.contains(QLatin1String("The handheld's password was not confirmed"))) << qPrintable(log);
    EXPECT_FALSE(log.contains(kSuccess)) << qPrintable(log);
}

#endif

// ---- a link dropped at the k-th request -------------------------------------------

// `request`: counted from 1; 0 or less counts back from the last request of
// an unchanged repeat sync (0: EndOfSync, -1: the request before it).
struct Drop {
    bool repeat;
    int request;
};

void PrintTo(const Drop &drop, std::ostream *out)
{
    *out << (drop.repeat ? "repeat" : "first") << " sync, request " << drop.request;
}

std::string dropName(const ::testing::TestParamInfo<Drop> &info)
{
    const int k = info.param.request;
    return std::string(info.param.repeat ? "repeat" : "first") + (k > 0 ? "At" : "FromEnd") +
           std::to_string(k > 0 ? k : -k);
}

class EndToEndDrop : public EndToEndFault, public ::testing::WithParamInterface<Drop>
{
protected:
    // Drops the link of a sync at the request, checks what it left, and that
    // the next sync completes.
    void run()
    {
        const Drop &drop = GetParam();
        startMonitor();
        QMap<QString, QByteArray> before;
        int request = drop.request;
        if (drop.repeat) {
            ASSERT_EQ(sync().exitCode, 0) << mSimulatorErrors.constData();
            if (request <= 0) {
                ASSERT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
                const Session plain = sync();
                ASSERT_EQ(plain.exitCode, 0);
                request += requestCount(plain);
                ASSERT_GT(request, 0);
            } else {
                changeHandheldDatabase(QStringLiteral("MemoDB.pdb"), 0);
            }
            before = backupFiles();
            ASSERT_EQ(before.size(), 5);
        }
        ASSERT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
        const Session dropped = sync({QStringLiteral("--drop-at-request"), QString::number(request)});
        const bool didDrop = requestCount(dropped) >= request;
        expectBackupsSafe(before);
        const QString log = latestSyncLog();
        if (didDrop) {
            EXPECT_FALSE(log.contains(kSuccess)) << "the link dropped at request " << request << ":\n" << qPrintable(log);
        }

        ASSERT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
        const Session next = sync();
        EXPECT_EQ(next.exitCode, 0) << mSimulatorErrors.constData();
        const QString nextLog = latestSyncLog();
        EXPECT_TRUE(nextLog.contains(kSuccess)) << qPrintable(nextLog);
        EXPECT_EQ(nextLog.count(QLatin1String("Sync starting at ")), 1);
        EXPECT_EQ(backupFiles().size(), 5);
        EXPECT_TRUE(QDir(backupsFolder() + QStringLiteral("/Archive")).isEmpty());
    }
};

TEST_P(EndToEndDrop, keepsEveryBackupAndTheNextSyncCompletes)
{
    run();
}

#ifdef CORVANE_E2E_SWEEP
// Every request of a first and of a repeat sync, and one past the end.
std::vector<Drop> everyRequest()
{
    std::vector<Drop> drops;
    for (int k = 1; k <= 170; ++k)
        drops.push_back(Drop{false, k});
    for (int k = 1; k <= 70; ++k)
        drops.push_back(Drop{true, k});
    drops.push_back(Drop{true, -1});
    drops.push_back(Drop{true, 0});
    return drops;
}
INSTANTIATE_TEST_SUITE_P(Sweep, EndToEndDrop, ::testing::ValuesIn(everyRequest()), dropName);
#else
// A handful of requests across the interesting stretches: the user and
// system questions, the database list, the middle of a backup, the
// handheld's user record and the end of the sync. The sweep binary
// (EndToEndSweepTests, label "sweep") drops at every one.
INSTANTIATE_TEST_SUITE_P(Sampled, EndToEndDrop,
                         ::testing::Values(Drop{false, 3}, Drop{false, 12}, Drop{false, 60}, Drop{true, 8},
                                           Drop{true, 30}, Drop{true, -1}, Drop{true, 0}),
                         dropName);
#endif

} // namespace
