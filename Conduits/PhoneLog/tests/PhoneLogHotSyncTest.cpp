// Whole HotSyncs with the staged programs: handheld-sim, holding a call
// history and a message, connects to Corvane Monitor, whose Conduitor runs
// the two phone-log conduits; kxsync-tool then reads the truth.

#include "HotSyncFixture.h"
#include "PalmDatabaseFile.h"
#include "PhoneLogFixtures.h"

#include <QFile>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace PhoneLogFixtures;
using HandheldSim::PalmDatabaseFile;
using HandheldSim::PalmRecordEntry;

// This bit shares the attribute byte with the record's category: 0x40 | 3 is 0x43, a changed
// record in category 3.
constexpr quint8 kDirty = 0x40;

// Builds a database in memory; nothing reaches the simulated handheld until writeFile. The type is
// "DATA" for both databases, so the creator and the name are what tell them apart.
PalmDatabaseFile database(const QByteArray &name, const char *creator, const QList<PalmRecordEntry> &records)
{
    PalmDatabaseFile file;
    file.setName(name);
    file.attributes = PalmDatabaseFile::BackupAttribute;
    file.type = HandheldSim::fourCharCode("DATA");
    file.creator = HandheldSim::fourCharCode(creator);
    file.records = records;
    return file;
}

// Each test gets a freshly filled handheld from SetUp. The helpers below then look at the result
// from three sides: the truth through kxsync-tool, the desktop user's log, and the handheld's
// saved databases.
class PhoneLogHotSync : public HotSyncTest::HotSyncFixture
{
protected:
    void SetUp() override
    {
        HotSyncFixture::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so without this check the
        // setup would go on with a half-built fixture.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(QFile::exists(HotSyncTest::stageDir() + QStringLiteral("/bin/kxsync-tool")))
            << "kxsync-tool is not staged";

        // The global conduit folder holds the two conduits only.
        for (const char *bundle : {"KestrixCalltrailConduit.plugin", "KestrixSMSConduit.plugin"})
            ASSERT_TRUE(linkStagedConduit(QLatin1String(bundle))) << bundle;

        // Ann's call is marked changed and sits in category 3, which becomes type 1. Bob's has
        // attributes 2, so it is unchanged and in category 2, which becomes type 2. The test
        // expects both in the truth, so a first sync must carry over unchanged records too.
        const PalmDatabaseFile calls = database(
            "PhoneCallDB", "memo",
            {PalmRecordEntry{quint8(kDirty | 3), 4711, callRecord(kJune15th2007, 14, 30, 300, "Ann Lee", "5551234567")},
             PalmRecordEntry{2, 4712, callRecord(kJune15th2007, 9, 5, 0, "Bob Ray", "5557654321")}});
        // This is one record with two addresses, from which the test expects two messages in the
        // truth.
        const PalmDatabaseFile texts =
            database("Messages Database", "SMSp", {PalmRecordEntry{kDirty, kMessageRecordID, messageRecord()}});
        ASSERT_TRUE(calls.writeFile(mHandheld + QStringLiteral("/RAM/PhoneCallDB.pdb")));
        ASSERT_TRUE(texts.writeFile(mHandheld + QStringLiteral("/RAM/Messages Database.pdb")));

        writeSettings({});
    }

    QProcessEnvironment environment() const override
    {
        // Only TZ is changed and the rest of the base environment is kept. The expected +02:00 in
        // the start dates depends on this zone, not on that of the machine running the test.
        QProcessEnvironment env = HotSyncFixture::environment();
        env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
        return env;
    }

    // One HotSync; the handheld's exit status once Conduitor and the main
    // application are done.
    int sync()
    {
        const int exitCode = HotSyncFixture::sync().exitCode;
        // Passes on what the simulator wrote to its error output, so that a failed exit code can
        // be explained from the test's own output.
        std::fputs(mSimulatorErrors.constData(), stderr);
        return exitCode;
    }

    QString syncTool(const QString &command) const
    {
        return QString::fromUtf8(HotSyncFixture::syncTool({command}));
    }

    // The log of the first desktop user, or an empty string when there is no user. The test then
    // fails on its count of completed syncs rather than on a missing list entry.
    QString syncLog() const
    {
        const QVariantList users = userList();
        if (users.isEmpty())
            return {};
        return HotSyncTest::readUtf16(home(QStringLiteral("Documents/Palm/Users/")) +
                                      users.first().toMap().value(QStringLiteral("Username")).toString() +
                                      QStringLiteral("/Sync Log"));
    }

    // The ID of the first desktop user, or 0 without one. The test appends it to the names of the
    // sync clients it looks for.
    quint32 desktopUserID() const
    {
        const QVariantList users = userList();
        return users.isEmpty() ? 0 : users.first().toMap().value(QStringLiteral("User ID")).toUInt();
    }

    QList<PalmRecordEntry> savedRecords(const QString &file) const
    {
        const auto database = PalmDatabaseFile::readFile(mHandheld + QStringLiteral("/RAM/") + file);
        // An ASSERT cannot be used in a function that returns a value, so an unreadable file is
        // reported here and gives an empty list, which the caller checks for as well.
        EXPECT_TRUE(database) << qPrintable(file);
        return database ? database->records : QList<PalmRecordEntry>();
    }
};

// The truth's records of an entity as the sync tool prints them: one
// "name = value" text per record, its lines sorted.
QStringList recordsOf(const QString &dump, const QString &entity)
{
    QStringList records;
    // Piece 0 is the text before the first separator, so the loop starts at 1.
    const QStringList blocks = dump.split(QStringLiteral("\nrecord "));
    for (qsizetype i = 1; i < blocks.size(); ++i) {
        QStringList lines = blocks[i].split(QLatin1Char('\n'));
        // Takes the header line off, leaving the properties. The space after the entity keeps a
        // longer entity name with the same beginning from matching.
        if (!lines.takeFirst().startsWith(entity + QLatin1Char(' ')))
            continue;
        QStringList properties;
        for (const QString &line : lines) {
            // Property lines are indented by four spaces. The first line that is not ends the
            // record, which keeps text after the last record out of it.
            if (!line.startsWith(QLatin1String("    ")))
                break;
            properties << line.trimmed();
        }
        records << properties.join(QStringLiteral("; "));
    }
    // Makes the comparison independent of the dump's record order. Bob's call sorts before Ann's
    // because both texts agree up to the duration, where "0" comes before "300".
    records.sort();
    return records;
}

// The first sync is checked in the truth and on the handheld. The second must change nothing,
// which shows that records already synced are recognised instead of being added again.
TEST_F(PhoneLogHotSync, callsAndMessagesReachTheTruthOnce)
{
    const QString device = handheldUserName();
    ASSERT_FALSE(device.isEmpty());
    startMonitor();
    ASSERT_EQ(sync(), 0);

    // Start dates are the handheld's local time and keep that zone in the
    // truth (TZ is Europe/Berlin, two hours ahead of UTC in June); message
    // dates are UTC.
    const QString dump = syncTool(QStringLiteral("dump"));
    // The device properties stand between "date" and "duration" in sorted order. They therefore
    // open a call's text but follow the date in a message's text.
    const QString owner = QStringLiteral("device = \"%1\"; deviceType = 0; ").arg(device);
    EXPECT_EQ(recordsOf(dump, QStringLiteral("com.kestrix.calltrail.calls.call")),
              (QStringList{owner + QStringLiteral("duration = 0; name = \"Bob Ray\"; number = \"5557654321\"; "
                                                  "startDate = 2007-06-15T09:05:00.000+02:00; type = 2"),
                           owner + QStringLiteral("duration = 300; name = \"Ann Lee\"; number = \"5551234567\"; "
                                                  "startDate = 2007-06-15T14:30:00.000+02:00; type = 1")}))
        << qPrintable(dump);
    const QString message = QStringLiteral("date = 2007-06-15T14:30:00.000Z; ") + owner;
    EXPECT_EQ(recordsOf(dump, QStringLiteral("com.kestrix.sms.messages.message")),
              (QStringList{message + QStringLiteral("name = \"Ann Lee\"; number = \"5551234567\"; sms = \"See you at 6\"; type = 0"),
                           message + QStringLiteral("name = \"Bob Ray\"; number = \"5557654321\"; sms = \"See you at 6\"; type = 0")}))
        << qPrintable(dump);

    const QString clients = syncTool(QStringLiteral("clients"));
    for (const char *base : {"com.kestrix.corvane.palmos.calltrail_", "com.kestrix.corvane.palmos.sms_"})
        EXPECT_TRUE(clients.contains(QLatin1String(base) + QString::number(desktopUserID()))) << qPrintable(clients);

    // The handheld was told its changes are synced.
    for (const QString &file : {QStringLiteral("PhoneCallDB.pdb"), QStringLiteral("Messages Database.pdb")}) {
        const QList<PalmRecordEntry> records = savedRecords(file);
        // Without this check an empty list would pass the loop below without testing a single
        // record.
        EXPECT_FALSE(records.isEmpty()) << qPrintable(file);
        for (const PalmRecordEntry &record : records)
            EXPECT_FALSE(record.attributes & kDirty) << qPrintable(file) << " " << record.uniqueId;
    }

    ASSERT_EQ(sync(), 0);
    // The whole dump is compared, so a duplicate, a lost record or a changed value would all show.
    EXPECT_EQ(syncTool(QStringLiteral("dump")), dump) << "the second sync changed the truth";
    const QString log = syncLog();
    // The log keeps the entries of both runs, hence two completions.
    EXPECT_EQ(log.count(QLatin1String("Sync completed successfully at ")), 2) << qPrintable(log);
    EXPECT_FALSE(log.contains(QLatin1String("SyncClient error."))) << qPrintable(log);
}

} // namespace
