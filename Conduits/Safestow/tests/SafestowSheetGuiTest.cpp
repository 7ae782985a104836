// The settings sheet on the offscreen platform, driven as a user would.

#include "SafestowConduit.h"

#include "KxAlertPresenter.h"
#include "TestEnvironment.h"
#include "UserManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Runs the sheet and, once it is up, `steps` on it; the steps must close it.
void runSheet(SafestowConduit &conduit, const std::function<void(QDialog *)> &steps)
{
    // A zero timer queued here fires once an event loop runs, which is the sheet's own modal loop
    // inside configureConduit(). The reference captures hold because runSheet() stays on the stack
    // until that call returns.
    QTimer::singleShot(0, [&] {
        auto *sheet = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(sheet);
        QCOMPARE(sheet->objectName(), QStringLiteral("SafestowConduit"));
        steps(sheet);
        // QVERIFY and QCOMPARE return from the lambda they stand in, so a failure in `steps` skips
        // the click that would have closed the sheet and control arrives here with it still open.
        if (sheet->isVisible()) // a failed step must not leave the test hanging
            sheet->reject();
    });
    // Blocks until the sheet closes. The result is 0 for Cancel as well as for OK, so a test has
    // to read the stored settings to tell the two apart.
    QCOMPARE(conduit.configureConduit(nullptr, QString(), nullptr), 0);
}

// Looks a widget up by object name and type at any depth below the sheet; null if none has both.
template <typename T> T *child(QDialog *sheet, const char *name)
{
    return sheet->findChild<T *>(QString::fromLatin1(name));
}

// Answers the next restore question with the button titled `answer`.
void answerAlertWith(const QString &answer, QString *asked)
{
    // The handler has to disconnect itself, but its handle exists only after connect() returns.
    // The lambda therefore captures a shared holder that is filled afterwards.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&KxAlertPresenter::shared(), &KxAlertPresenter::presented,
                                   [connection, answer, asked](QDialog *dialog) {
                                       // Disconnecting first makes one call answer one alert.
                                       // Otherwise the "No" handler would still be listening when
                                       // a later step arms "Yes".
                                       QObject::disconnect(*connection);
                                       if (auto *box = qobject_cast<QMessageBox *>(dialog))
                                           *asked = box->text();
                                       for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
                                           if (button->text() == answer) {
                                               button->click();
                                               return;
                                           }
                                       }
                                       // With no button of that title the dialog is dismissed, so
                                       // a wrong title shows up as a failed check and not as a
                                       // test that waits forever.
                                       dialog->reject();
                                   });
}

// Reads user 0's stored value. The default of -99 is outside the values these tests store, so a
// key that was not written cannot pass for a stored 0.
int32_t setting(const char *key, int32_t missing = -99)
{
    int32_t value = missing;
    UserManager::defaultManager()->getInteger(0, SafestowConduit::sectionName(), QString::fromLatin1(key), missing,
                                              &value);
    return value;
}

// Reads the stored action back from the UserManager and not from the sheet or the conduit; a
// failed read gives 0.
uint16_t action()
{
    uint16_t value = 0;
    if (UserManager::defaultManager()->getUserPermSyncPreferences(0, SafestowConduit::kCreator, &value) != 0)
        return 0;
    return value;
}

bool backupControlsEnabled(QDialog *sheet)
{
    return child<QCheckBox>(sheet, "backupAllConduitsButton")->isEnabled() &&
           child<QCheckBox>(sheet, "backupCardsButton")->isEnabled() &&
           child<QLineEdit>(sheet, "previousBackupEdit")->isEnabled();
}

// Not the negation of backupControlsEnabled(): with one control disabled and two enabled, both
// functions return false, so a sheet that switched just some of them fails either check.
bool backupControlsDisabled(QDialog *sheet)
{
    return !child<QCheckBox>(sheet, "backupAllConduitsButton")->isEnabled() &&
           !child<QCheckBox>(sheet, "backupCardsButton")->isEnabled() &&
           !child<QLineEdit>(sheet, "previousBackupEdit")->isEnabled();
}

} // namespace

namespace Kx::Test {
void prepareEnvironment();
}

// Each test makes its own conduit, but the settings live in the shared UserManager and outlast it.
// Qt Test calls initTestCase() once and init() before each test function, which keeps the tests
// independent of their order.
class SafestowSheetGuiTest : public QObject
{
    Q_OBJECT

private slots:
    // Has to come before the first init(), which stores settings under user 0.
    void initTestCase() { QCOMPARE(UserManager::defaultManager()->addUser(QStringLiteral("Ada")), 0); }

    // Every test starts from the defaults, stored.
    void init()
    {
        UserManager *users = UserManager::defaultManager();
        const QString section = SafestowConduit::sectionName();
        // Overwrites what the test before left behind, such as the 12 previous backups that
        // okStoresWhatTheSheetShows() ends with.
        QCOMPARE(users->setUserPermSyncPreferences(0, SafestowConduit::kCreator, SafestowConduit::kActionBackup), 0);
        QCOMPARE(users->setInteger(0, section, QStringLiteral("Backup All Databases"), 0), 0);
        QCOMPARE(users->setInteger(0, section, QStringLiteral("Backup card"), 0), 0);
        QCOMPARE(users->setInteger(0, section, QStringLiteral("Number of previous backups"), 2), 0);
    }

    void okStoresWhatTheSheetShows()
    {
        UserManager *users = UserManager::defaultManager();
        // 1 and 5 differ from the 0 and 2 of init(), so the checks in the sheet show that it loads
        // stored values and not fixed ones.
        QCOMPARE(users->setInteger(0, SafestowConduit::sectionName(), QStringLiteral("Backup All Databases"), 1), 0);
        QCOMPARE(users->setInteger(0, SafestowConduit::sectionName(), QStringLiteral("Number of previous backups"), 5),
                 0);
        SafestowConduit conduit;
        runSheet(conduit, [](QDialog *sheet) {
            QVERIFY(child<QRadioButton>(sheet, "backupButton")->isChecked());
            QVERIFY(child<QCheckBox>(sheet, "backupAllConduitsButton")->isChecked());
            QVERIFY(!child<QCheckBox>(sheet, "backupCardsButton")->isChecked());
            QCOMPARE(child<QLineEdit>(sheet, "previousBackupEdit")->text(), QStringLiteral("5"));
            QVERIFY(backupControlsEnabled(sheet));
            // Every edit moves away from the loaded value (1 to 0, 0 to 1, 5 to 12), so a control
            // that OK failed to store would be noticed.
            child<QCheckBox>(sheet, "backupAllConduitsButton")->click();
            child<QCheckBox>(sheet, "backupCardsButton")->click();
            child<QLineEdit>(sheet, "previousBackupEdit")->setText(QStringLiteral("12"));
            child<QPushButton>(sheet, "okButton")->click();
        });
        QCOMPARE(setting("Backup All Databases"), 0);
        QCOMPARE(setting("Backup card"), 1);
        QCOMPARE(setting("Number of previous backups"), 12);
        QCOMPARE(action(), uint16_t(SafestowConduit::kActionBackup));
    }

    void cancelStoresNothing()
    {
        SafestowConduit conduit;
        runSheet(conduit, [](QDialog *sheet) {
            QCOMPARE(child<QLineEdit>(sheet, "previousBackupEdit")->text(), QStringLiteral("2"));
            // The edits must differ from the stored 0 and 2, or the checks after Cancel would pass
            // even if they had been stored.
            child<QCheckBox>(sheet, "backupCardsButton")->click();
            child<QLineEdit>(sheet, "previousBackupEdit")->setText(QStringLiteral("9"));
            child<QPushButton>(sheet, "cancelButton")->click();
        });
        QCOMPARE(setting("Backup card"), 0);
        QCOMPARE(setting("Number of previous backups"), 2);
        QCOMPARE(action(), uint16_t(SafestowConduit::kActionBackup));
    }

    void restoreIsChosenOnlyThroughTheConfirmation()
    {
        SafestowConduit conduit;
        QString asked;
        // "No" returns the sheet to Backup; "Yes" and then Cancel changes
        // nothing.
        runSheet(conduit, [&](QDialog *sheet) {
            // Armed before the click because the question is raised and answered while click()
            // runs; the next line can already check the outcome.
            answerAlertWith(QStringLiteral("No"), &asked);
            child<QRadioButton>(sheet, "restoreButton")->click();
            QVERIFY(child<QRadioButton>(sheet, "backupButton")->isChecked());
            QVERIFY(backupControlsEnabled(sheet));

            answerAlertWith(QStringLiteral("Yes"), &asked);
            child<QRadioButton>(sheet, "restoreButton")->click();
            QVERIFY(child<QRadioButton>(sheet, "restoreButton")->isChecked());
            QVERIFY(backupControlsDisabled(sheet));
            child<QPushButton>(sheet, "cancelButton")->click();
        });
        // `asked` holds the text of the latest question, here the one answered with "Yes", since
        // each answer overwrites it.
        QCOMPARE(asked, QStringLiteral("Restoring from a backup will erase all data on your handheld. After the data "
                                       "is restored, the Safestow Conduit will revert to Backup.\n\nAre you sure you "
                                       "want to restore from your backup?"));
        QCOMPARE(action(), uint16_t(SafestowConduit::kActionBackup));

        // The same conduit opens a second sheet, which starts from the stored Backup again; this
        // time OK keeps the confirmed choice.
        runSheet(conduit, [&](QDialog *sheet) {
            answerAlertWith(QStringLiteral("Yes"), &asked);
            child<QRadioButton>(sheet, "restoreButton")->click();
            child<QPushButton>(sheet, "okButton")->click();
        });
        QCOMPARE(action(), uint16_t(SafestowConduit::kActionRestore));
        QCOMPARE(conduit.getActionString(nullptr, QString()), QStringLiteral("Restore"));

        // Opened with Restore chosen; going back to Backup needs no question.
        runSheet(conduit, [&](QDialog *sheet) {
            QVERIFY(child<QRadioButton>(sheet, "restoreButton")->isChecked());
            QVERIFY(backupControlsDisabled(sheet));
            // No answer is armed for this run, so a question raised here would find nobody to
            // close it.
            child<QRadioButton>(sheet, "backupButton")->click();
            QVERIFY(backupControlsEnabled(sheet));
            child<QPushButton>(sheet, "okButton")->click();
        });
        QCOMPARE(action(), uint16_t(SafestowConduit::kActionBackup));
    }
};

// As QTEST_MAIN, with the temporary home every test process gets.
int main(int argc, char **argv)
{
    // The environment is prepared before QApplication and the test object exist, and the status is
    // kept so that finishEnvironment() can run before the process returns it.
    Kx::Test::prepareEnvironment();
    QApplication app(argc, argv);
    SafestowSheetGuiTest test;
    const int status = QTest::qExec(&test, argc, argv);
    Kx::Test::finishEnvironment();
    return status;
}

#include "SafestowSheetGuiTest.moc"
