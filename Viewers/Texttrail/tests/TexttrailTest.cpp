// Texttrail's store, sync client, export and cache files.
#include "TexttrailTestSupport.h"

#include "ISyncClient.h"
#include "ISyncManager.h"
#include "PropertyList.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

namespace {

// The conduit writes records of this entity, and the viewer's sync status is asked for under the
// same name.
const QString kEntity = QStringLiteral("com.kestrix.sms.messages.message");
// Local time, as no zone is given. The one-digit month, day, hour, minute and second all need a
// leading zero in the fixture's date and time formats.
const QDateTime kMorning(QDate(2026, 3, 4), QTime(9, 5, 7));

// Fills all seven properties that the conduit client is created with.
QVariantMap message(const QDateTime &date, const QString &number, const QString &text, int type = 0)
{
    return {{"date", date}, {"number", number}, {"sms", text}, {"type", type},
            {"deviceType", 0}, {"device", "Treo"}, {"name", "Lee"}};
}

// Waits for a scheduled export to write its file.
bool waitForFile(const QString &path)
{
    // Events are processed between the checks because a plain sleep would hold up whatever the
    // scheduled export needs from the event loop.
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(path) && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return QFile::exists(path);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class TexttrailTest : public TexttrailFixture
{
protected:
    // Registers on the first call only, so a test can sync repeatedly through the same client.
    void syncViewer()
    {
        if (!controller().isRegistered())
            controller().registerSyncClient();
        controller().runSyncSession();
    }
};

TEST_F(TexttrailTest, syncPullsAddsAndDeletionsAndRefusesDeletedDates)
{
    // Plays the handheld's side: what it syncs goes into the truth, and the viewer sees it at its
    // own next session.
    ViewerTest::ConduitClient conduit(kEntity, mResources + QStringLiteral("/SMS.syncschema"),
                                      {"date", "sms", "type", "name", "number", "device", "deviceType"});
    int resets = 0;
    controller().setResetHandler([&] { ++resets; });
    conduit.sync({{"m1", message(kMorning, "5551234567", "hello")},
                  {"m2", message(kMorning.addSecs(60), "5551234567", "again", 1)}});
    syncViewer();
    ASSERT_EQ(controller().allMessages().size(), 2);
    EXPECT_EQ(resets, 1);
    // Set by hand because no window runs here. While it is unset, a sync that changes nothing may
    // still call the reset handler.
    controller().setInitialDataSetupDone(true);
    syncViewer();
    EXPECT_EQ(resets, 1) << "nothing changed and the window is set up";

    // A deletion from the truth removes the message; the sync finishes.
    conduit.sync({}, {"m2"});
    syncViewer();
    ASSERT_EQ(controller().allMessages().size(), 1);
    EXPECT_EQ(resets, 2);
    ISyncClient *viewer = ISyncManager::sharedManager()->clientWithIdentifier(QStringLiteral("com.kestrix.corvane.sms"));
    EXPECT_EQ(viewer->lastSyncStatus(kEntity), 2);

    // A message the user deleted does not come back.
    context().deleteObject(controller().allMessages().first());
    syncViewer();
    // The deletion has been synced by now. The conduit then offers the same record with the same
    // date again, and the viewer's next session must leave it out.
    conduit.sync({{"m1", message(kMorning, "5551234567", "hello")}});
    syncViewer();
    EXPECT_TRUE(controller().allMessages().isEmpty());
}

TEST_F(TexttrailTest, selectedExportsExactlyTheShownMessages)
{
    // The text holds a comma, a line feed and quotes, the characters that need care in a CSV
    // field.
    SMSMO *sent = addMessage({{"date", kMorning}, {"type", 1}, {"sms", "see you at 5,\n\"ok\"?"},
                              {"senderNumber", "5551234567"}, {"device", "Treo"}});
    SMSMO *odd = addMessage({{"date", kMorning.addSecs(120)}, {"type", 7}, {"sms", "odd type"},
                             {"senderNumber", "5551234567"}, {"device", "Treo"}});
    // Added last but dated a minute before the first, so the full export can show that it sorts by
    // date and not by insertion.
    addMessage({{"date", kMorning.addSecs(-60)}, {"type", 0}, {"sms", "hidden"}, {"senderNumber", "5550000000"}});
    mSenders.addSender({{"Number", "5551234567"}, {"Raw Name", "Lee"}});
    mSenders.addSender({{"Number", "5550000000"}});
    // Stands in for the window: the provider says which messages count as shown when only the
    // selected ones are exported.
    controller().setShownMessagesProvider([&] { return QList<SMSMO *>{sent, odd}; });

    const QString target = Kx::Test::homeDir() + QStringLiteral("/Messages.csv");
    // This call writes the file before it returns, unlike exportToFile() below, which has to be
    // waited for.
    ASSERT_TRUE(controller().exportRecords({sent, odd}, target));
    EXPECT_EQ(readAll(target), readAll(QStringLiteral(CORVANE_SOURCE_DIR "/Viewers/Texttrail/tests/data/messages-shown.csv")));

    // The old file must go first, since the wait only looks for existence and would otherwise end
    // at once on the previous export.
    QFile::remove(target);
    controller().exportToFile(target, true);
    ASSERT_TRUE(waitForFile(target));
    // Two records give three line feeds here; the full export of three records gives four, exactly
    // one more.
    EXPECT_EQ(readAll(target).count('\n'), 3);
    QFile::remove(target);
    controller().exportToFile(target, false);
    ASSERT_TRUE(waitForFile(target));
    const QByteArray all = readAll(target);
    EXPECT_EQ(all.count('\n'), 4);
    EXPECT_LT(all.indexOf("hidden"), all.indexOf("see you")) << "every message, by date";
}

TEST_F(TexttrailTest, cacheFiles)
{
    SMSMO *m = addMessage({{"date", kMorning}, {"type", 1}, {"sms", "hi"}, {"senderNumber", "5551234567"}});
    // Has a type but no date, text or number, to show what happens to missing values.
    SMSMO *bare = addMessage({{"type", 3}});
    ASSERT_TRUE(context().save().isOk());
    mSenders.addSender({{"Number", "5551234567"}, {"Raw Name", "Ann Lee"}});
    controller().rebuildMetadataCache();
    const auto file = Kx::readPropertyListFile(controller().cacheFilePath(m));
    ASSERT_TRUE(file.isOk());
    const QVariantMap d = file.value().toMap();
    EXPECT_EQ(d.value("SMS"), QStringLiteral("hi"));
    // The message itself has no name; it is found in the sender list through the sender number.
    EXPECT_EQ(d.value("Name"), QStringLiteral("Ann Lee"));
    EXPECT_EQ(d.value("Type"), QStringLiteral("Sent SMS"));
    EXPECT_TRUE(d.value("Date").toDateTime().isValid());
    EXPECT_FALSE(d.contains("Notes"));
    EXPECT_TRUE(controller().cacheFilePath(m).endsWith(QStringLiteral(".kestrixsms")));
    const auto other = Kx::readPropertyListFile(controller().cacheFilePath(bare));
    ASSERT_TRUE(other.isOk());
    // Missing values are left out rather than written empty, and type 3 yields no "Type" entry
    // either, so only the id remains.
    EXPECT_EQ(QStringList(other.value().toMap().keys()), QStringList{"id"});
}

TEST_F(TexttrailTest, namedSendersComeFirst)
{
    mSenders.addSender({{"Number", "5550000002"}, {"Raw Name", "bob"}});
    mSenders.addSender({{"Number", "5550000001"}, {"Raw Name", "Ann"}});
    mSenders.addSender({{"Number", "5550000003"}});
    mSenders.addSender({{"Number", "5550000004"}});
    // The name falls back on the number, so only a sender without one is unnamed.
    QVariantMap a = mSenders.senders().at(0), b = mSenders.senders().at(1);
    // "bob" was added before "Ann" but sorts after it, so the comparison is positive and turns
    // negative when the arguments are swapped.
    EXPECT_GT(sortSendersByName(a, b, controller()), 0);
    EXPECT_LT(sortSendersByName(b, a, controller()), 0);
    const QVariantMap unknown{{"Number", "not shown"}};
    EXPECT_LT(sortSendersByName(a, unknown, controller()), 0);
    EXPECT_GT(sortSendersByName(unknown, a, controller()), 0);
    EXPECT_EQ(sortSendersByName(unknown, unknown, controller()), 0);
}

} // namespace
