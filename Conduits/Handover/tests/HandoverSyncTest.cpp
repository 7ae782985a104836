// Whole runs of the install conduit against the fake monitor's handheld:
// the queue installed and emptied, a refused file kept, and the restore of
// a blank handheld matched to an existing user, also through Conduitor.

#include "HandoverConduit.h"

#include "Bundle.h"
#include "BusNames.h"
#include "BusServer.h"
#include "ExpManager.h"
#include "FakeConduitStatus.h"
#include "FakeMonitor.h"
#include "KxAlertPresenter.h"
#include "SyncManager.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"
#include "UserManager.h"
#include "VFSManager.h"

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr uint16_t kSdSlot = 1;
constexpr uint16_t kSdVolume = 5;
// Unsigned, while a run answers int32_t, so results are cast to uint32_t before they are compared
// with it.
constexpr uint32_t kCancelled = 0x10004411;
// Set in the sync manager's status, it makes a run count as the last of its sync; without it the
// run counts as the first.
constexpr uint32_t kStatusBitFirstRunDone = 2;
constexpr uint16_t kRestoreAction = 1;

QString fixture(const char *name)
{
    return Kx::Test::testDataDir() + QStringLiteral("/pdb/") + QLatin1String(name);
}

// QFile::copy does not overwrite, so the target must be free. Tests that copy the same file in a
// loop depend on the former copy having been installed away or removed.
void copyFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).path());
    ASSERT_TRUE(QFile::copy(from, to)) << qPrintable(to);
}

// Replaces the contents of an existing file, unlike copyFile.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(bytes);
}

// Lists everything below the root, hidden entries too, as relative paths with "/" after folders.
// The sort is needed because QDirIterator promises no order. A result of just "SecureDigital (SD)
// Card/" means that the folder is there and empty.
QStringList tree(const QString &root)
{
    QStringList items;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        items << QDir(root).relativeFilePath(path) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    items.sort();
    return items;
}

// Answers every restore question with the button of that label.
class RestoreAnswer
{
public:
    // Answers from inside the presenter's signal. Each dialog is counted, even one that is not a
    // message box, so `shown` tells whether a question came up at all. The label must match the
    // button text exactly.
    explicit RestoreAnswer(const QString &label)
    {
        mConnection = QObject::connect(&KxAlertPresenter::shared(), &KxAlertPresenter::presented,
                                       [this, label](QDialog *dialog) {
                                           ++shown;
                                           auto *box = qobject_cast<QMessageBox *>(dialog);
                                           if (!box)
                                               return;
                                           for (QAbstractButton *button : box->buttons())
                                               if (button->text() == label)
                                                   button->click();
                                       });
    }
    // The presenter is shared and outlives this object, while the lambda holds `this`; left
    // connected, it would write to a dead object and go on clicking the old label.
    ~RestoreAnswer() { QObject::disconnect(mConnection); }

    int shown = 0;

private:
    QMetaObject::Connection mConnection;
};

// Adds to the user a handheld with one expansion slot and a card volume in it, which the files of
// the queue's card folder need as a target.
class HandoverSyncTest : public ::testing::Test
{
protected:
    HandoverSyncTest()
        : mIdentity(Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Test")))
    {
    }
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        // The expansion feature, the slot and its volume are given before start(), so they are in
        // place when the first manager talks to the handheld.
        monitor.setFeature(fourCharCode("expn"), 0, 1);
        monitor.setSlots({{kSdSlot, fourCharCode("sdig")}});
        monitor.addVolume(kSdVolume, kSdSlot);
        ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString());
        UserManager *users = UserManager::defaultManager();
        ASSERT_EQ(users->addUser(QStringLiteral("Ada")), 0);
        ASSERT_EQ(users->copyUserDirectoryString(0, &userDirectory), 0);
        ASSERT_EQ(users->setUserPermSyncPreferences(0, HandoverConduit::kBackupConduitCreator, kRestoreAction), 0);
    }
    void TearDown() override
    {
        // The managers go before the monitor they talk to. The next test then begins with new
        // ones.
        ExpManager::releaseManager();
        VFSManager::releaseManager();
        SyncManager::releaseManager();
        UserManager::releaseManager();
        Kx::UserDefaults::resetStandardUserDefaults();
        monitor.stop();
    }

    // One run of the conduit, as the first or the last of a sync.
    int32_t run(uint8_t firstDevice, bool lastRun)
    {
        // The status lives in the shared manager and outlasts a run. Starting from no bits makes
        // run(2, false) a first run even when run(2, true) came just before it.
        SyncManager::manager()->clearStatusBits(0); // keeps only the bits it is given
        if (lastRun)
            SyncManager::manager()->setStatusBits(kStatusBitFirstRunDone);
        CSyncProperties properties{};
        properties.m_FirstDevice = firstDevice;
        HandoverConduit conduit;
        return conduit.openConduitWithProgress(nullptr, &properties);
    }
    static uint16_t backupConduitAction()
    {
        // Stays 0 if the read fails, which matches neither action the tests compare with.
        uint16_t action = 0;
        EXPECT_EQ(UserManager::defaultManager()->getUserPermSyncPreferences(
                      0, HandoverConduit::kBackupConduitCreator, &action),
                  0);
        return action;
    }
    QString user(const QString &relative) const { return userDirectory + QLatin1Char('/') + relative; }

    Kx::ScopedMainBundle mIdentity;
    FakeMonitor monitor;
    QString userDirectory;
};

TEST_F(HandoverSyncTest, aSyncInstallsTheQueueAndEmptiesIt)
{
    copyFile(fixture("MemoDB.pdb"), user("Files To Install/MemoDB.pdb"));
    copyFile(fixture("SrcEdit.prc"), user("Files To Install/SrcEdit.prc"));
    // A file in a card folder goes to the card and not into the handheld's memory; this one is
    // expected under /DCIM/.mp3/ on the volume.
    writeFile(user("Files To Install/SecureDigital (SD) Card/song.mp3"), "ID3 music");

    // Two runs make one sync, as the conduit comes first and last in it. The checks come after
    // both, so they hold whichever run did the work.
    EXPECT_EQ(run(0, false), 0);
    EXPECT_EQ(run(0, true), 0);

    const auto memos = monitor.database("MemoDB");
    ASSERT_TRUE(memos);
    EXPECT_EQ(memos->creator, fourCharCode("memo"));
    // The counts, 5 records here and 66 resources below, are those of the fixtures, so a database
    // installed only in part would fail.
    EXPECT_EQ(memos->records.size(), 5);
    const auto editor = monitor.database("SrcEdit");
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->resources.size(), 66);
    EXPECT_EQ(monitor.cardFile(QStringLiteral("/DCIM/.mp3/song.mp3")), QByteArray("ID3 music"));
    // Files leave the queue once installed, but the card's folder stays.
    EXPECT_EQ(tree(user("Files To Install")), QStringList{"SecureDigital (SD) Card/"}) << "the queue is empty";
    EXPECT_FALSE(QFileInfo::exists(user("Install To Cards")));
    EXPECT_EQ(backupConduitAction(), kRestoreAction);
}

TEST_F(HandoverSyncTest, aFileTheHandheldRefusesStaysQueued)
{
    copyFile(fixture("MemoDB.pdb"), user("Files To Install/MemoDB.pdb"));
    copyFile(fixture("SrcEdit.prc"), user("Files To Install/SrcEdit.prc"));
    // Only resource writes fail. SrcEdit.prc consists of resources and is refused, while
    // MemoDB.pdb consists of records and goes through, so one bad file is shown not to hold up the
    // other.
    monitor.failWith("writeResourceRec:data:", 0x4003);

    // The refusal does not become the run's result. The file left in the queue is what shows it.
    EXPECT_EQ(run(0, false), 0);
    EXPECT_EQ(run(0, true), 0);

    EXPECT_TRUE(monitor.database("MemoDB"));
    EXPECT_EQ(tree(user("Files To Install")), (QStringList{"SecureDigital (SD) Card/", "SrcEdit.prc"}));
}

TEST_F(HandoverSyncTest, aMatchedBlankHandheldGetsItsBackupsInTheFirstRun)
{
    // A user who has never synced is restored without a question. A last sync of yesterday brings
    // the question up, and without it `shown` would stay 0.
    ASSERT_EQ(UserManager::defaultManager()->setLastUserSyncTime(0, QDateTime::currentDateTimeUtc().addDays(-1)), 0);
    struct Case {
        const char *answer;
        uint32_t result;
        bool restored;
    };
    for (const Case &c : {Case{"Yes", 0, true}, Case{"No", 0, false}, Case{"Cancel", kCancelled, false}}) {
        SCOPED_TRACE(c.answer);
        QDir(user("Backups")).removeRecursively();
        copyFile(fixture("ToDoDB.pdb"), user("Backups/ToDoDB.pdb"));
        copyFile(fixture("MemoDB.pdb"), user("Files To Install/MemoDB.pdb"));
        // Every answer puts the action to 7, so it has to go back to 1 before the next round can
        // prove anything.
        ASSERT_EQ(UserManager::defaultManager()->setUserPermSyncPreferences(0, HandoverConduit::kBackupConduitCreator,
                                                                             kRestoreAction),
                  0);
        const bool alreadyRestored = bool(monitor.database("ToDoDB"));

        // Lives for one round, so its label is disconnected before the next answer is connected
        // and each question gets a single click.
        RestoreAnswer answer{QString::fromLatin1(c.answer)};
        // Cancelling the restore is the one answer that shows in the run's result; "No" counts as
        // success. MemoDB is installed in all three rounds.
        EXPECT_EQ(uint32_t(run(2, false)), c.result);
        EXPECT_EQ(answer.shown, 1);
        EXPECT_EQ(run(2, true), 0) << "the last run only installs";
        EXPECT_EQ(answer.shown, 1) << "the last run asks nothing";

        EXPECT_TRUE(monitor.database("MemoDB")) << "the queue is installed before the restore";
        EXPECT_EQ(bool(monitor.database("ToDoDB")), c.restored || alreadyRestored);
        EXPECT_EQ(tree(user("Backups")), QStringList{"ToDoDB.pdb"}) << "a restore keeps the backup files";
        EXPECT_EQ(tree(user("Files To Install")), QStringList{"SecureDigital (SD) Card/"});
        EXPECT_EQ(backupConduitAction(), HandoverConduit::kBackupAction) << "whatever the answer";
    }
}

// Conduitor itself, with a handheld that has no user name: the fake status
// window picks the existing user, and the install conduit's first run
// restores that user's backups (a user never synced is not asked).
TEST_F(HandoverSyncTest, conduitorRestoresABlankHandheldMatchedToAUser)
{
    copyFile(fixture("ToDoDB.pdb"), user("Backups/ToDoDB.pdb"));
    copyFile(fixture("SrcEdit.prc"), user("Files To Install/SrcEdit.prc"));
    UserManager::releaseManager(); // written for Conduitor to read
    SyncManager::releaseManager();
    // The monitor is restarted with an empty user name, which turns the handheld of SetUp into a
    // blank one.
    monitor.stop();
    monitor.setUserName(QByteArray(), 0);
    ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString());
    FakeConduitStatus status;
    QString error;
    ASSERT_TRUE(status.start(&error)) << qPrintable(error);
    // The main application's busy name, which Conduitor keeps asking to
    // know the application is still there: never busy.
    Kx::BusServer busyName(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.palmos.uistatus-%@")));
    // Served on a thread of its own because this thread blocks in waitForFinished and could not
    // answer. Calls other than isBusy get an empty reply, so the caller is not left waiting.
    ASSERT_TRUE(busyName.serveOnOwnThread([](const QDBusMessage &call) {
        return call.member() == Kx::memberForSelector(QStringLiteral("isBusy")) ? call.createReply(QVariantList{false})
                                                                              : call.createReply();
    })) << qPrintable(busyName.errorString());

    // A data folder of its own, whose conduits folder holds a link to the staged bundle and
    // nothing else.
    QTemporaryDir localData;
    ASSERT_TRUE(localData.isValid());
    const QString conduits = localData.path() + QStringLiteral("/Palm HotSync/Conduits");
    ASSERT_TRUE(QDir().mkpath(conduits));
    ASSERT_TRUE(QFile::link(QStringLiteral(HANDOVER_BUNDLE), conduits + QStringLiteral("/Handover Conduit.plugin")));

    QProcess conduitor;
    // Starts from this process's environment, so Conduitor inherits what the test setup put there,
    // and adds two settings.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CORVANE_TIMING_SCALE"), QStringLiteral("0.05"));
    environment.insert(QStringLiteral("CORVANE_LOCAL_DATA_DIR"), localData.path());
    conduitor.setProcessEnvironment(environment);
    conduitor.setProcessChannelMode(QProcess::ForwardedChannels);
    conduitor.start(QStringLiteral(CONDUITOR_PROGRAM), QStringList());
    // Waits up to two minutes. If the assertion fails, the QProcess is destroyed before the
    // servers and the data folder declared above it, and its destructor kills the program first.
    ASSERT_TRUE(conduitor.waitForFinished(120000)) << "Conduitor did not end";
    // The exit code below means something only after a normal exit, so this is checked as well.
    EXPECT_EQ(conduitor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(conduitor.exitCode(), 0);
    // Both fakes are stopped before the recorded calls are read.
    status.stop();
    busyName.stop();

    bool asked = false;
    for (const FakeConduitStatus::Call &call : status.calls())
        asked = asked || call.member == QLatin1String("SelectUser");
    EXPECT_TRUE(asked) << "the user of the blank handheld was asked for";
    EXPECT_TRUE(monitor.database("ToDoDB")) << "the backup was restored";
    EXPECT_TRUE(monitor.database("SrcEdit")) << "the queue was installed";
    EXPECT_EQ(tree(user("Files To Install")), QStringList{"SecureDigital (SD) Card/"});
    EXPECT_EQ(tree(user("Backups")), QStringList{"ToDoDB.pdb"});
    // The action was changed in Conduitor's process. Releasing the manager makes the next read
    // start from what that process stored.
    UserManager::releaseManager();
    EXPECT_EQ(backupConduitAction(), HandoverConduit::kBackupAction);
}

} // namespace
