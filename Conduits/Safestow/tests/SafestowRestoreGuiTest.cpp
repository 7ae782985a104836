// A restore for a handheld user that has synced before: the installer asks
// first, and the answer decides what happens to the handheld and to the
// conduit's action.

#include "SafestowConduit.h"

#include "Bundle.h"
#include "FakeMonitor.h"
#include "KxAlertPresenter.h"
#include "SyncManager.h"
#include "TestEnvironment.h"
#include "UserManager.h"
#include "VFSManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QtTest>

namespace Kx::Test {
// Declared here because main() calls it itself, ahead of QApplication.
void prepareEnvironment();
}

namespace {

// Builds a one-record database file by hand. The name fills 32 bytes, the header runs to byte 78,
// the record entry takes 8 and the gap 2, so the body starts at 88, the 0x58 in the entry. The
// entry's 0x42 holds the attribute 0x40 in its upper half and category 2 in its lower half.
QByteArray backupFile()
{
    QByteArray name("MemoDB");
    name.resize(32, '\0');
    return name + QByteArray::fromHex("0008 0001 11111111 22222222 22222222 00000005"
                                      "00000000 00000000 44415441 6d656d6f 00000000"
                                      "00000000 0001"
                                      "00000058 42 000123"
                                      "0000"
                                      "6869");
}

} // namespace

// Runs one restore per answer through the real alert dialog. initTestCase() prepares the user and
// the backup file once. Each row then gets an empty fake handheld, sets the action to Restore,
// lets a slot press the button, and checks the result code, the handheld's databases and the
// stored action.
class SafestowRestoreGuiTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(!Kx::Test::privateSessionBus().isEmpty());
        QCOMPARE(UserManager::defaultManager()->addUser(QStringLiteral("Ada")), 0);
        QCOMPARE(UserManager::defaultManager()->copyUserDirectoryString(0, &mUserDirectory), 0);
        // A last sync time in the past is what makes the installer ask; a user who never synced
        // would be restored without a question.
        QCOMPARE(UserManager::defaultManager()->setLastUserSyncTime(0, QDateTime::currentDateTimeUtc().addDays(-1)), 0);
        QDir().mkpath(mUserDirectory + QStringLiteral("/Backups"));
        QFile file(mUserDirectory + QStringLiteral("/Backups/MemoDB.pdb"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(backupFile());
    }

    void theAnswerDecides_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<qint64>("result");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<int>("actionAfter");
        // Yes and No both finish the restore request and return the action to Backup; they differ
        // only in whether the database reaches the handheld.
        QTest::newRow("Yes") << QStringLiteral("Yes") << qint64(0) << true << int(SafestowConduit::kActionBackup);
        QTest::newRow("No") << QStringLiteral("No") << qint64(0) << false << int(SafestowConduit::kActionBackup);
        // A cancelled sync is no restore: the next sync asks again.
        QTest::newRow("Cancel") << QStringLiteral("Cancel") << qint64(SafestowConduit::kCancelled) << false
                                << int(SafestowConduit::kActionRestore);
    }

    void theAnswerDecides()
    {
        QFETCH(QString, answer);
        QFETCH(qint64, result);
        QFETCH(bool, restored);
        QFETCH(int, actionAfter);

        Kx::ScopedMainBundle identity(
            Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Test")));
        FakeMonitor handheld;
        QVERIFY2(handheld.start(), qPrintable(handheld.errorString()));
        UserManager *users = UserManager::defaultManager();
        // Set again for every row, because the Yes and No rows leave the action at Backup.
        QCOMPARE(users->setUserPermSyncPreferences(0, SafestowConduit::kCreator, SafestowConduit::kActionRestore), 0);

        bool asked = false;
        // The dialog opens inside openConduitWithProgress(), so the answer has to come from a slot
        // connected before the sync starts.
        const auto connection = connect(&KxAlertPresenter::shared(), &KxAlertPresenter::presented, this,
                                        [&](QDialog *dialog) {
                                            asked = true;
                                            for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
                                                if (button->text() == answer) {
                                                    button->click();
                                                    return;
                                                }
                                            }
                                            // Reached only when no button carries the expected
                                            // text. It closes the dialog, so the row fails on its
                                            // checks instead of waiting for a click.
                                            dialog->reject();
                                        });
        CSyncProperties properties{};
        SafestowConduit conduit;
        const int32_t answered = conduit.openConduitWithProgress(nullptr, &properties);
        // The slot refers to locals of this function, while the presenter is shared and lives on,
        // so the connection must end here.
        disconnect(connection);
        // Released before the first check, because a failing QVERIFY or QCOMPARE returns at once
        // and would skip this.
        VFSManager::releaseManager();
        SyncManager::releaseManager();

        QVERIFY(asked);
        // The cast through uint32_t keeps a code with its top bit set positive: 0x80000000
        // compares as 2147483648, not as a negative number.
        QCOMPARE(qint64(uint32_t(answered)), result);
        QCOMPARE(handheld.database("MemoDB").has_value(), restored);
        if (restored) {
            const QList<FakeMonitor::Record> records = handheld.database("MemoDB")->records;
            QCOMPARE(records.size(), 1);
            QCOMPARE(records[0].id, 0x000123u);
            // The file's 0x42 comes back in two parts, 0x40 here and category 2 in the next check.
            QCOMPARE(records[0].attributes & 0xF0, 0x40);
            QCOMPARE(records[0].category, int16_t(2));
            QCOMPARE(records[0].body, QByteArray("hi"));
        }
        uint16_t action = 0;
        QCOMPARE(users->getUserPermSyncPreferences(0, SafestowConduit::kCreator, &action), 0);
        QCOMPARE(int(action), actionAfter);
        // The file must survive every answer, and the next row restores from it again.
        QVERIFY(QFile::exists(mUserDirectory + QStringLiteral("/Backups/MemoDB.pdb")));
    }

private:
    QString mUserDirectory;
};

// As QTEST_MAIN, with the temporary home every test process gets.
int main(int argc, char **argv)
{
    // The temporary home has to be in place before QApplication and the managers look up any
    // paths.
    Kx::Test::prepareEnvironment();
    QApplication app(argc, argv);
    SafestowRestoreGuiTest test;
    const int status = QTest::qExec(&test, argc, argv);
    Kx::Test::finishEnvironment();
    return status;
}

#include "SafestowRestoreGuiTest.moc"
