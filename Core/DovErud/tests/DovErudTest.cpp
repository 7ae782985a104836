/*
 * Tests the sync user interface over a private session bus, with a helper process playing
 * Conduitor. A fresh controller is built before each test and must already serve its bus names,
 * because the helper reaches it through them. Sync tests start the helper with a script name, let
 * this thread's event loop run until syncFinished arrives, and only then wait for the process to
 * end. Dialogs are answered from inside the presenter's signal, so the answering object has to
 * exist before the dialog comes up. Users are kept in stored preferences that outlast a single
 * test, while quit requests are counted rather than carried out.
 */
#include "AlertPresenter.h"
#include "ConduitStatusController.h"
#include "KxDovErudController.h"
#include "KxDovErudModel.h"
#include "KxPopUpButton.h"
#include "KxTableView.h"
#include "NoFlickerPopUpButton.h"
#include "PropertyList.h"

#include "BusCall.h"
#include "BusNames.h"
#include "Bundle.h"
#include "KxSystemVersion.h"
#include "LogFunctions.h"
#include "NotificationObserver.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QApplication>
#include <QDirIterator>
#include <QInputDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QStatusBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <functional>

namespace Kx::Test {
void prepareEnvironment();
}

using namespace std::chrono_literals;

namespace {

// The four characters are packed with the first in the high byte: 'a' is 0x61, 'd' is 0x64, 'r' is
// 0x72. On the helper's command line it travels as decimal text, 1633969266.
constexpr uint32_t kContactsCreator = 0x61646472; // 'addr'

// Answers every dialog the presenter shows with `answer`, and records them.
class DialogAnswerer : public QObject
{
public:
    // The presenter is shared by all tests, so the connection takes this object as its context: it
    // ends when the answerer goes out of scope, and no later test gets its answers. Two answerers
    // alive together would both be called for the same dialog.
    explicit DialogAnswerer(std::function<void(QDialog *)> answer)
        : mAnswer(std::move(answer))
    {
        connect(&AlertPresenter::shared(), &AlertPresenter::presented, this, [this](QDialog *dialog) {
            // Message boxes are recorded before mAnswer runs, because the answer may close the
            // dialog. Other dialogs, such as the password sheet, are passed on to mAnswer but
            // never counted in alerts.
            if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                alerts.append({box->windowTitle(), box->text()});
                icons.append(box->icon());
            }
            mAnswer(dialog);
        });
    }
    // Each entry is the window title first and the text second; icons has the matching icon at the
    // same index.
    QList<QPair<QString, QString>> alerts;
    QList<QMessageBox::Icon> icons;

private:
    std::function<void(QDialog *)> mAnswer;
};

// Finds the button by its visible title, without the '&' that marks a keyboard shortcut. text()
// returns a copy, so removing the '&' doesn't change the button. QFAIL marks the test as failed
// but returns only from this function, and the dialog then stays open.
void clickButton(QDialog *dialog, const QString &title)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text().remove(QLatin1Char('&')) == title) {
            // The function returns straight after the click: the click can close the dialog, and
            // the remaining pointers in the list must not be used after that.
            button->click();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no button ") + title));
}

// Joins the text of every log file found below the test's home folder. QDir::Hidden is needed to
// reach files in hidden folders. A file that can't be opened adds nothing, and with no file at all
// the result is an empty string.
QString readDebugLog()
{
    QDirIterator it(Kx::Test::homeDir(), {QStringLiteral("CorvaneLog.txt")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    QString text;
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

// QProcess::waitForFinished() returns false for a process that is no longer running, so on its own
// it would report a failure for a helper that ended in time. Checking the state first turns that
// case into a success.
bool waitForExit(QProcess &process)
{
    // The exit may have been seen already while the test waited on a signal.
    return process.state() == QProcess::NotRunning || process.waitForFinished(10000);
}

// Adds the user unless it exists from an earlier test.
void ensureUser(const QString &name)
{
    const int32_t result = UserManager::defaultManager()->addUser(name);
    // -71001 counts as success besides 0, so a name left by an earlier test is accepted. A failure
    // here returns only from this helper; the calling test is marked as failed but runs on.
    QVERIFY2(result == 0 || result == -71001, qPrintable(QString::number(result)));
    UserManager::defaultManager()->writePreferences();
}

QString uiStatusName()
{
    return Kx::busNameFor(QStringLiteral("com.kestrix.corvane.palmos.uistatus-%@"));
}

} // namespace

// QtTest runs the private slots in the order declared, with init() and cleanup() around every data
// row. The controller is therefore new for each row, but stored users are not: ensureUser()
// accepts a name that exists, and noUserWindow() deletes all users before it starts.
class DovErudTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void defaultsAndMigrations_data();
    void defaultsAndMigrations();
    void statusText_data();
    void statusText();
    void longStatusTextEndsInDotsAndFits();
    void spinnerTurnsThirtyDegreesAndRepeatsAfterThirteenSteps();

    void deleteKeyGoesToTheListenerElseToTheTable();
    void dragCarriesTheQueuedPaths();
    void popUpTitlesFollowTheirTarget();

    void fakeConduitorDrivesAWholeSync();
    void quitAfterASyncTheApplicationWasStartedFor_data();
    void quitAfterASyncTheApplicationWasStartedFor();
    void waitingConduitorIsToldTheStatusObjectIsReady();
    void applicationStartedForASyncWaitsForConduitorsName();
    void isBusyAnswersFromItsOwnThreadOnlyWhileEditing();
    void secondCopyRegistersNeitherName();
    void cancelFromTheWindowReachesConduitor();
    void conduitorIgnoringCancelIsEndedAfterTheForcedDelay();
    void conduitorOrMonitorVanishingEndsTheSyncWithAnAlert_data();
    void conduitorOrMonitorVanishingEndsTheSyncWithAnAlert();
    void stopModalDialogsClosesOnlyAFlaggedAlert();
    void terminateUIBetweenSyncsIsIgnored();

    void verifyPasswordCompareTheTypedPasswordsEncodedForm();
    void selectUserCountdownAnswersNo();
    void selectUserDoubleClickMakesThatUserCurrent();
    void noUserWindow_data();
    void noUserWindow();
    void handheldQuestionsThatAnswerAtOnce();
    void outcomeIsShownWithItsIconAndInTheStatusBar_data();
    void outcomeIsShownWithItsIconAndInTheStatusBar();
    void viewSyncHistoryOfAnOutcomeOpensTheLog();
    void nextHotSyncClosingTheResultKeepsTheApplicationForIt();

private:
    void startFake(QProcess &process, const QStringList &arguments);
    std::unique_ptr<KxDovErudController> mController;
    // Raised by the quit handler in place of ending the test program. The handler belongs to one
    // controller, so a test that builds its own controller must set it again.
    int mQuitRequests = 0;
};

// When initTestCase() fails, QtTest runs none of the test functions, so a missing bus gives one
// clear failure instead of a long row of timeouts.
void DovErudTest::initTestCase()
{
    QVERIFY2(!Kx::Test::privateSessionBus().isEmpty(), "no private session bus");
}

void DovErudTest::init()
{
    // The defaults and the user manager are dropped before the controller is built, so that it
    // doesn't start on the objects of the previous test.
    Kx::UserDefaults::resetStandardUserDefaults();
    UserManager::releaseManager();
    mQuitRequests = 0;
    mController = std::make_unique<KxDovErudController>();
    mController->setQuitHandler([this] { ++mQuitRequests; });
    QVERIFY(mController->awakeFromNib());
    // Checked here because without the names the helper could not reach the controller, and every
    // sync test would only run into its timeout.
    QVERIFY2(mController->conduitStatusController()->isServing(), "the status names are not served");
}

void DovErudTest::cleanup()
{
    // The old controller has to be gone before init() builds the next one: its names stay taken
    // while it serves, and a second copy then gets neither of them.
    mController.reset();
    UserManager::releaseManager();
}

void DovErudTest::startFake(QProcess &process, const QStringList &arguments)
{
    // Only the error channel is forwarded, so the helper's messages show up in the test's own
    // output. Its standard output stays with the QProcess, where tests search it for words such as
    // "cancelSync".
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(FAKE_CONDUITOR), arguments);
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
}

// --- defaults and profile migrations

void DovErudTest::defaultsAndMigrations_data()
{
    // An invalid QVariant stands for a first run, where no version is stored. A QVariant is used
    // because an int column has no value left to say so.
    QTest::addColumn<QVariant>("storedVersion");
    // The version is written in hexadecimal digits, so that plain comparison orders it: 0x1039, in
    // the row for before 10.4, is less than 0x1058.
    QTest::addColumn<uint>("systemVersion");
    QTest::addColumn<QStringList>("conduits");
    QTest::addColumn<QStringList>("expected");

    const QStringList defaults{QStringLiteral("Handover Conduit.plugin")};
    const QStringList syncServices{QStringLiteral("KestrixSyncServicesContactsConduit.plugin"),
                                   QStringLiteral("KestrixSyncServicesEventsConduit.plugin"),
                                   QStringLiteral("KestrixSyncServicesTasksConduit.plugin")};
    QTest::newRow("first-run-default-profiles") << QVariant() << 0x1058u << QStringList() << defaults;
    // Two changes in one profile: the memo pad conduit gets a new name, and the handover conduit
    // only gains its ".plugin" ending. The order of the entries is kept.
    QTest::newRow("v20-memopad-and-handover")
        << QVariant(20) << 0x1058u
        << QStringList{QStringLiteral("MemoPadConduit.plugin"), QStringLiteral("Handover Conduit")}
        << QStringList{QStringLiteral("KestrixMemoPadConduit.plugin"), QStringLiteral("Handover Conduit.plugin")};
    // One entry grows into three. The same entry with the same stored version is left alone on the
    // older system in the next row, so the system version decides here.
    QTest::newRow("v75-apple-becomes-three") << QVariant(75) << 0x1058u << QStringList{QStringLiteral("Apple")}
                                             << syncServices;
    QTest::newRow("v75-apple-kept-before-10.4") << QVariant(75) << 0x1039u << QStringList{QStringLiteral("Apple")}
                                                << QStringList{QStringLiteral("Apple")};
    QTest::newRow("v50-handover-and-safestow")
        << QVariant(50) << 0x1058u
        << QStringList{QStringLiteral("Handover Conduit"), QStringLiteral("Safestow Conduit")}
        << QStringList{QStringLiteral("Handover Conduit.plugin"), QStringLiteral("Safestow Conduit.plugin")};
    // Together with the next row this pins the limit: stored version 153 is still migrated, 154 is
    // not. The same entry becomes KestrixMemoPadConduit.plugin from version 20 but
    // KestrixNotesConduit.plugin from 153, so the result depends on the stored version as well as
    // the name.
    QTest::newRow("v153-memopad-becomes-notes") << QVariant(153) << 0x1058u
                                                << QStringList{QStringLiteral("MemoPadConduit.plugin")}
                                                << QStringList{QStringLiteral("KestrixNotesConduit.plugin")};
    QTest::newRow("v154-untouched") << QVariant(154) << 0x1058u
                                    << QStringList{QStringLiteral("MemoPadConduit.plugin"), QStringLiteral("Apple")}
                                    << QStringList{QStringLiteral("MemoPadConduit.plugin"), QStringLiteral("Apple")};
    // For a version this old the user's own profile is thrown away and the default profiles take
    // its place, the same result as on a first run.
    QTest::newRow("v9-profiles-reset") << QVariant(9) << 0x1058u << QStringList{QStringLiteral("Mine.plugin")}
                                       << defaults;
}

// Fills a defaults file in a temporary folder as an older version would have left it, runs
// initializeDefaults() on it and compares the first profile with the expected conduits. The
// standard defaults are not involved.
void DovErudTest::defaultsAndMigrations()
{
    QFETCH(QVariant, storedVersion);
    QFETCH(uint, systemVersion);
    QFETCH(QStringList, conduits);
    QFETCH(QStringList, expected);

    QTemporaryDir folder;
    Kx::UserDefaults defaults(QStringLiteral("com.kestrix.corvane.palmos"), folder.path());
    if (storedVersion.isValid())
        defaults.setObject(storedVersion, QStringLiteral("Prefs Version"));
    // For an empty list the key is not written at all. The first-run row needs that, since a
    // stored but empty profile would be a different starting point.
    if (!conduits.isEmpty())
        defaults.setObject(QVariantList{QVariantMap{{QStringLiteral("conduitProfileName"), QStringLiteral("Mine")},
                                                    {QStringLiteral("conduitProfileConduits"), conduits}}},
                           QStringLiteral("conduitProfiles"));
    // The version holds while this object lives, so it must be a named variable that is still in
    // scope when initializeDefaults() runs.
    ScopedSystemVersion system(systemVersion);
    KxDovErudController::initializeDefaults(defaults, 200);

    // The results are read through a second object on the same folder, so the checks go by what
    // was stored and not by what the first object holds.
    Kx::UserDefaults reread(QStringLiteral("com.kestrix.corvane.palmos"), folder.path());
    const QVariantList profiles = reread.arrayForKey(QStringLiteral("conduitProfiles"));
    QVERIFY(!profiles.isEmpty());
    QCOMPARE(profiles.first().toMap().value(QStringLiteral("conduitProfileConduits")).toStringList(), expected);
    QCOMPARE(reread.integerForKey(QStringLiteral("Sync End Alert Timeout")), 120);
    QCOMPARE(reread.stringForKey(QStringLiteral("lastTabSelected")), QStringLiteral("conduits"));
    QVERIFY(reread.boolForKey(QStringLiteral("Listen on USB")));
    QVERIFY(!reread.boolForKey(QStringLiteral("Listen on Network")));
    // The first run and version 9 both end with two default profiles, and the second one holds
    // only the Safestow conduit. In the other rows the first profile is the user's own.
    if (!storedVersion.isValid() || storedVersion.toInt() <= 9) {
        QCOMPARE(profiles.size(), 2);
        QCOMPARE(profiles.at(1).toMap().value(QStringLiteral("conduitProfileConduits")).toStringList(),
                 QStringList{QStringLiteral("Safestow Conduit.plugin")});
    }
}

// --- status texts

void DovErudTest::statusText_data()
{
    // A text is split at "%%", and from four parts on it is a progress message: "%%3%%10%%Copying"
    // gives an empty part, "3", "10" and "Copying". In the expected columns a maximum of 0 is Qt's
    // moving bar without a known end, and a value of -1 means that the value is not compared.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");

    QTest::newRow("plain-text-moving-bar") << QStringLiteral("Reading records") << QStringLiteral("Reading records")
                                           << 0 << -1;
    QTest::newRow("progress-form") << QStringLiteral("%%3%%10%%Copying") << QStringLiteral("Copying") << 10 << 3;
    // The current value is held at the maximum: 12 of 10 is shown as 10 of 10.
    QTest::newRow("current-past-maximum") << QStringLiteral("%%12%%10%%Copying") << QStringLiteral("Copying") << 10
                                          << 10;
    // The parts are "x", "1", "4", "Text" and "rest". The second and third are the numbers and the
    // fourth is the text; the first and the fifth are dropped.
    QTest::newRow("more-than-four-parts") << QStringLiteral("x%%1%%4%%Text%%rest") << QStringLiteral("Text") << 4
                                          << 1;
    // With fewer than four parts the text is not a progress message, so this row and the next show
    // it unchanged, percent signs included.
    QTest::newRow("two-parts-plain") << QStringLiteral("50%%done") << QStringLiteral("50%%done") << 0 << -1;
    QTest::newRow("three-parts-plain") << QStringLiteral("a%%1%%2") << QStringLiteral("a%%1%%2") << 0 << -1;
}

void DovErudTest::statusText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(int, maximum);
    QFETCH(int, value);
    ConduitStatusController *status = mController->conduitStatusController();
    // The field is made very wide so that no text is shortened to fit; the shortening has a test
    // of its own.
    status->statusField()->resize(2000, 20);
    status->setStatusText(text);
    QCOMPARE(status->statusField()->text(), shown);
    QCOMPARE(status->inConduitProgressIndicator()->maximum(), maximum);
    if (value >= 0)
        QCOMPARE(status->inConduitProgressIndicator()->value(), value);

    // An empty text changes nothing: the field must still show the text set before.
    status->setStatusText(QString());
    QCOMPARE(status->statusField()->text(), shown);
}

void DovErudTest::longStatusTextEndsInDotsAndFits()
{
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    const QString text(200, QLatin1Char('W'));
    const int width = 150;
    const QString fitted = ConduitStatusController::fittedStatusText(text, font, width);
    QVERIFY(fitted.endsWith(QLatin1String("...")));
    // Without its three dots the text must leave room for the dots and 6 pixels more. If the dots
    // were 12 pixels wide, the letters could take at most 150 - 12 - 6 = 132. The dots are
    // measured in the same font, so the check holds for whatever font the system supplies.
    QVERIFY(metrics.horizontalAdvance(fitted.chopped(3)) <= width - metrics.horizontalAdvance(QStringLiteral("...")) - 6);
    QCOMPARE(ConduitStatusController::fittedStatusText(QStringLiteral("short"), font, width), QStringLiteral("short"));
}

// Checks the step counter behind the spinner. A fresh controller counts from 1 to 12, and the
// thirteenth call brings it back to 0, so the cycle is 13 calls long.
void DovErudTest::spinnerTurnsThirtyDegreesAndRepeatsAfterThirteenSteps()
{
    for (int step = 1; step <= 12; ++step) {
        mController->statusViewTimer();
        QCOMPARE(mController->statusViewRotateIncrement(), step);
    }
    mController->statusViewTimer();
    QCOMPARE(mController->statusViewRotateIncrement(), 0);
}

// --- window controls

void DovErudTest::deleteKeyGoesToTheListenerElseToTheTable()
{
    KxTableView table(3, 1);
    for (int row = 0; row < 3; ++row)
        table.setItem(row, 0, new QTableWidgetItem(QString::number(row)));
    table.setCurrentCell(1, 0);
    // Nobody listens: the table handles the key as usual.
    QTest::keyClick(&table, Qt::Key_Delete);
    QCOMPARE(table.rowCount(), 3);

    // Creating the spy connects to the signal, and that alone makes the table see a listener. The
    // key press above therefore has to come first, to cover the case without one.
    QSignalSpy deletes(&table, &KxTableView::tableViewDeleteSelection);
    QTest::keyClick(&table, Qt::Key_Delete);
    // Backspace counts as a delete key too, so the two key presses give two signals.
    QTest::keyClick(&table, Qt::Key_Backspace);
    QCOMPARE(deletes.size(), 2);
    QCOMPARE(deletes.first().first().value<KxTableView *>(), &table);
}

void DovErudTest::dragCarriesTheQueuedPaths()
{
    KxTableView table(1, 1);
    table.setItem(0, 0, new QTableWidgetItem(QStringLiteral("a.prc")));
    table.selectRow(0);
    const QStringList paths{QStringLiteral("/home/u/Files To Install/a.prc")};
    table.setDragFileArray(paths);
    // The caller owns the returned data, hence the unique_ptr here and the reset() for the second
    // drag.
    std::unique_ptr<QMimeData> data(table.dragMimeData());
    QVERIFY(data->hasFormat(QStringLiteral("installFilepaths")));
    const auto read = Kx::readPropertyList(data->data(QStringLiteral("installFilepaths")));
    QVERIFY(read);
    QCOMPARE(read.value().toStringList(), paths);

    // No array, as opposed to a list of paths, means that the drag must not offer the
    // installFilepaths format at all.
    table.setDragFileArray(std::nullopt);
    data.reset(table.dragMimeData());
    QVERIFY(!data->hasFormat(QStringLiteral("installFilepaths")));
}

void DovErudTest::popUpTitlesFollowTheirTarget()
{
    KxPopUpButton handhelds;
    handhelds.addItem(QStringLiteral("Current"), KxPopUpButton::kCurrentHandheldTag);
    handhelds.addItem(QStringLiteral("Other"), 0);
    handhelds.addItem(QStringLiteral("Save profile..."), KxPopUpButton::kSaveProfileTag);
    // Without a target the item's own title shows.
    QCOMPARE(handhelds.displayedTitle(), QStringLiteral("Current"));
    // The first callback supplies the title of the item with the current-handheld tag. The second
    // supplies the title for the save-profile item, but only while the list is open; when closed,
    // that item shows its own title.
    handhelds.setTarget({[] { return QStringLiteral("Sample"); }, [] { return QStringLiteral("Backup"); }});
    QCOMPARE(handhelds.displayedTitle(), QStringLiteral("Sample"));
    handhelds.setCurrentIndex(2);
    QCOMPARE(handhelds.displayedTitle(), QStringLiteral("Save profile..."));
    handhelds.show();
    handhelds.showPopup();
    QCOMPARE(handhelds.displayedTitle(), QStringLiteral("Backup"));
    handhelds.hidePopup();

    // Here the shown title is frozen while the list is open. The index moves to 1, yet "Install"
    // stays until hidePopup(), and only then does "Backup" appear.
    NoFlickerPopUpButton profiles;
    profiles.addItems({QStringLiteral("Install"), QStringLiteral("Backup")});
    profiles.show();
    profiles.showPopup();
    profiles.setCurrentIndex(1);
    QCOMPARE(profiles.displayedTitle(), QStringLiteral("Install"));
    profiles.hidePopup();
    QCOMPARE(profiles.displayedTitle(), QStringLiteral("Backup"));
}

// --- the sync road

void DovErudTest::fakeConduitorDrivesAWholeSync()
{
    UserManager *manager = UserManager::defaultManager();
    ensureUser(QStringLiteral("Sample"));
    // The user was added to the manager directly, so the model has to build its list again to know
    // about it.
    mController->model()->rebuildHandheldList();
    mController->model()->setConduitCreators({kContactsCreator});

    DialogAnswerer answerer([](QDialog *dialog) { clickButton(dialog, QStringLiteral("OK")); });
    QStringList bracket;
    // Listens on the bus for the notifications that surround a sync; their objects are collected
    // in order of arrival and compared further down.
    Kx::NotificationObserver observer(QStringLiteral("com.kestrix.corvane.syncmanager.notification"));
    connect(&observer, &Kx::NotificationObserver::notified, this,
            [&bracket](const Kx::DistributedNotification &n) { bracket.append(n.object); });
    QSignalSpy syncState(mController.get(), &KxDovErudController::doingSyncChanged);
    ConduitStatusController *status = mController->conduitStatusController();
    QSignalSpy finished(status, &ConduitStatusController::syncFinished);

    QProcess fake;
    startFake(fake, {QStringLiteral("drive"), QString::number(kContactsCreator)});
    // The wait runs the event loop in which this thread handles the sync. Waiting for the process
    // first would block that loop.
    QVERIFY(finished.wait(20000));
    QVERIFY(waitForExit(fake));
    QCOMPARE(fake.exitCode(), 0);

    // Exactly two changes, into the sync state and out of it. A third would mean that the state
    // flickered during the sync.
    QCOMPARE(syncState.size(), 2);
    QCOMPARE(syncState.at(0).at(0).toBool(), true);
    QCOMPARE(syncState.at(1).at(0).toBool(), false);
    QCOMPARE(status->userField()->text(), QStringLiteral("Synchronizing \"Sample\"..."));
    QCOMPARE(status->conduitNameField()->text(), QStringLiteral("Contacts"));
    // The field may be too narrow for the whole text, which then ends in dots. Removing the dots
    // and comparing only the first four letters makes "Copying..." and a shortened "Copy..." both
    // pass.
    QCOMPARE(status->statusField()->text().remove(QStringLiteral("...")).left(4), QStringLiteral("Copy"));
    QCOMPARE(status->inConduitProgressIndicator()->value(), 3);
    QCOMPARE(status->inConduitProgressIndicator()->maximum(), 10);
    QCOMPARE(status->progressIndicator()->maximum(), 2);
    QCOMPARE(finished.first().at(0).toInt(), 2);
    QCOMPARE(answerer.alerts.size(), 1);
    QCOMPARE(answerer.alerts.first().first, QStringLiteral("Sync complete"));

    // The preferences are read again so that the sync times checked below come from what is
    // stored, not from what the manager held before the sync.
    manager->readPreferences();
    QDateTime conduitDate;
    QDateTime userDate;
    QCOMPARE(manager->getLastSyncTime(0, kContactsCreator, &conduitDate), 0);
    QCOMPARE(manager->getLastUserSyncTime(0, &userDate), 0);
    QVERIFY(conduitDate.isValid() && userDate.isValid());
    const QStringList expected{Kx::busNameFor(QStringLiteral("com.kestrix.corvane.syncmanager.syncstart-%@")),
                               Kx::busNameFor(QStringLiteral("com.kestrix.corvane.syncmanager.syncstop-%@"))};
    // Notifications arrive over the bus on their own and may come later than syncFinished, so the
    // comparison is repeated while the event loop runs.
    QTRY_COMPARE(bracket, expected);
    // The window was up before the sync: it stays.
    QCOMPARE(mQuitRequests, 0);
    QVERIFY(!mController->doingSync());
    // isVisibleTo() asks whether the view would show if the window did, so the result doesn't
    // depend on the window itself being visible.
    QVERIFY(!status->statusView()->isVisibleTo(mController->window()));
}

void DovErudTest::quitAfterASyncTheApplicationWasStartedFor_data()
{
    QTest::addColumn<bool>("startedForSync");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("quits");
    QTest::addColumn<int>("logWindows");
    // The application quits only when it was started for the sync and the result is closed with
    // OK. Choosing the history opens the log window instead, and quitting would take that window
    // away again.
    QTest::newRow("running-before-ok") << false << QStringLiteral("OK") << 0 << 0;
    QTest::newRow("started-for-sync-ok") << true << QStringLiteral("OK") << 1 << 0;
    QTest::newRow("started-for-sync-history") << true << QStringLiteral("View Sync History") << 0 << 1;
}

void DovErudTest::quitAfterASyncTheApplicationWasStartedFor()
{
    QFETCH(bool, startedForSync);
    QFETCH(QString, button);
    QFETCH(int, quits);
    QFETCH(int, logWindows);
    ensureUser(QStringLiteral("Sample"));
    mController->model()->rebuildHandheldList();
    // Being in the sync state before the sync begins is what tells the controller that it was
    // started for it. Without this call the quit count must stay 0.
    if (startedForSync)
        mController->setDoingSync(true); // as start-up does for a waiting Conduitor
    DialogAnswerer answerer([&](QDialog *dialog) { clickButton(dialog, button); });
    QSignalSpy logWindow(mController.get(), &KxDovErudController::logWindowRequested);
    QSignalSpy finished(mController->conduitStatusController(), &ConduitStatusController::syncFinished);

    QProcess fake;
    startFake(fake, {QStringLiteral("drive"), QString::number(kContactsCreator)});
    QVERIFY(finished.wait(20000));
    QVERIFY(waitForExit(fake));
    QCOMPARE(answerer.alerts.size(), 1);
    QCOMPARE(mQuitRequests, quits);
    QCOMPARE(logWindow.size(), logWindows);
}

void DovErudTest::waitingConduitorIsToldTheStatusObjectIsReady()
{
    // The controller made by init() has to go first, or the helper would find a user interface at
    // once and have nothing to wait for.
    mController.reset();
    QProcess fake;
    startFake(fake, {QStringLiteral("wait-for-ui")});
    const QString conduitor = Kx::busNameFor(QStringLiteral("com.kestrix.corvane.conduitor-%@"));
    // The helper's name must answer before the controller is built, because here awakeFromNib() is
    // expected to find a waiting Conduitor and enter the sync state at once. The opposite order is
    // covered by the next test.
    QTRY_VERIFY_WITH_TIMEOUT(Kx::nameAnswers(conduitor, 500ms), 20000);

    mController = std::make_unique<KxDovErudController>();
    mController->setQuitHandler([this] { ++mQuitRequests; });
    QVERIFY(mController->awakeFromNib());
    // The main window, never the small one, comes up in the sync state.
    QVERIFY(mController->doingSync());
    QVERIFY(mController->window()->isVisible());
    QVERIFY(!mController->smallWindow()->isVisible());

    mController->applicationDidFinishLaunching();
    // waitForFinished() blocks without running this thread's event loop, so the ready message
    // can't depend on a later turn of that loop.
    QVERIFY(fake.waitForFinished(10000));
    QCOMPARE(fake.exitCode(), 0);
    QVERIFY(fake.readAllStandardOutput().contains("uiAvailable"));

    // That Conduitor ended without starting its sync: the application it
    // was started for leaves the sync state and quits.
    QTRY_VERIFY_WITH_TIMEOUT(!mController->doingSync(), 10000);
    QCOMPARE(mQuitRequests, 1);
}

void DovErudTest::applicationStartedForASyncWaitsForConduitorsName()
{
    // Conduitor starts the application while its start-up delay runs, so
    // the application can be up before Conduitor's name is.
    mController.reset();
    // The mark is set before the controller is built, since awakeFromNib() has to find it and then
    // remove it from the environment. Otherwise each process started later would inherit it.
    qputenv("CORVANE_STARTED_FOR_SYNC", "1");
    QProcess fake;
    // Unlike in the test before, nothing waits for the helper's name here, so the controller may
    // come up first. Only the mark then tells it that a sync is on its way.
    startFake(fake, {QStringLiteral("wait-for-ui")});
    mController = std::make_unique<KxDovErudController>();
    mController->setQuitHandler([this] { ++mQuitRequests; });
    QVERIFY(mController->awakeFromNib());
    QVERIFY2(mController->doingSync(), "the application took itself for one the user started");
    QVERIFY2(!qEnvironmentVariableIsSet("CORVANE_STARTED_FOR_SYNC"), "the mark would reach what the application starts");

    mController->applicationDidFinishLaunching();
    QVERIFY(fake.waitForFinished(10000));
    QVERIFY(fake.readAllStandardOutput().contains("uiAvailable"));
    QTRY_VERIFY_WITH_TIMEOUT(!mController->doingSync(), 10000);
}

void DovErudTest::isBusyAnswersFromItsOwnThreadOnlyWhileEditing()
{
    // Returns no value when the call fails, which equals neither true nor false. A server that
    // doesn't answer can therefore not pass for one that is not busy.
    const auto isBusy = [] {
        // A blocking call from the main thread: only a server on a thread of
        // its own can answer it.
        const Kx::BusReply reply = Kx::callMember(uiStatusName(), Kx::interfaceForProtocol(QStringLiteral("UIStatusProtocol")),
                                                  QStringLiteral("IsBusy"), {}, 5s);
        return reply ? std::optional<bool>(reply.value<bool>(0)) : std::nullopt;
    };
    QCOMPARE(isBusy(), std::optional<bool>(false));
    mController->setEditingConduit(true);
    QCOMPARE(isBusy(), std::optional<bool>(true));
    // startSync() must refuse while settings are open and leave the sync state untouched; the next
    // line checks the second half.
    QVERIFY2(!mController->conduitStatusController()->startSync(), "a sync started while settings were edited");
    QVERIFY(!mController->doingSync());
    mController->setEditingConduit(false);
    QCOMPARE(isBusy(), std::optional<bool>(false));
}

void DovErudTest::secondCopyRegistersNeitherName()
{
    // The first controller still holds both names. The second copy must fail to serve, and its
    // attempt must not take the names from the first.
    ConduitStatusController second(mController.get());
    QVERIFY(!second.startServer());
    QVERIFY(!second.isServing());
    QVERIFY(mController->conduitStatusController()->isServing());
}

void DovErudTest::cancelFromTheWindowReachesConduitor()
{
    DialogAnswerer answerer([](QDialog *dialog) { clickButton(dialog, QStringLiteral("OK")); });
    ConduitStatusController *status = mController->conduitStatusController();
    QSignalSpy finished(status, &ConduitStatusController::syncFinished);
    QProcess fake;
    startFake(fake, {QStringLiteral("obey-cancel")});
    // The sync starts when the helper's call arrives, some time after the process has started.
    // Cancelling before that would test nothing.
    QTRY_VERIFY_WITH_TIMEOUT(status->doingSync(), 20000);

    // The window is in its sync layout meanwhile.
    QVERIFY(!mController->windowShouldClose());
    QVERIFY(!mController->applicationShouldTerminate());
    QVERIFY(!mController->toolbarAction(QStringLiteral("showlog"))->isEnabled());
    QVERIFY(status->statusView()->isVisibleTo(mController->window()));
    QVERIFY(mController->isSpinning());

    status->cancelButton()->click();
    // The button is disabled within the click itself, before the helper has reacted, so one sync
    // can't be cancelled twice from the window.
    QVERIFY(!status->cancelButton()->isEnabled());
    QVERIFY(finished.wait(20000));
    QVERIFY(waitForExit(fake));
    QCOMPARE(fake.exitCode(), 0);
    QVERIFY(fake.readAllStandardOutput().contains("cancelSync"));
    QCOMPARE(answerer.alerts.size(), 1);
    QCOMPARE(answerer.alerts.first().first, QStringLiteral("Sync Error"));
    // The helper obeyed and ended by itself, so the forced way was not taken. The next test covers
    // the case where it is.
    QVERIFY(!status->forcedCancel());
    QVERIFY(mController->toolbarAction(QStringLiteral("showlog"))->isEnabled());
}

void DovErudTest::conduitorIgnoringCancelIsEndedAfterTheForcedDelay()
{
    gLoggingEnabled = 1;
    // Shortens the waiting times of the application, above all the delay before Conduitor is ended
    // by force. It must be in place before the cancel starts that delay.
    Kx::Timing::ScopedScale fast(0.01);
    DialogAnswerer answerer([](QDialog *dialog) { dialog->done(0); });
    ConduitStatusController *status = mController->conduitStatusController();
    // The helper takes Conduitor's place here, so the controller is told its path; it is this
    // process that has to be ended by force.
    status->setConduitorExecutablePath(QStringLiteral(FAKE_CONDUITOR));
    QSignalSpy finished(status, &ConduitStatusController::syncFinished);
    QProcess fake;
    startFake(fake, {QStringLiteral("ignore-cancel")});
    QTRY_VERIFY_WITH_TIMEOUT(status->doingSync(), 20000);

    status->cancelButton()->click();
    QVERIFY(finished.wait(20000));
    QVERIFY(waitForExit(fake));
    // QProcess reports CrashExit for a process that was killed, which shows that the helper did
    // not leave by itself.
    QCOMPARE(fake.exitStatus(), QProcess::CrashExit);
    QVERIFY(status->forcedCancel());
    // The user asked for this end, so it is only written to the log. When Conduitor disappears
    // without a cancel, an alert is shown instead, as the next test checks.
    QVERIFY2(answerer.alerts.isEmpty(), "the forced end showed an alert");
    const QString log = readDebugLog();
    QVERIFY2(log.contains(QLatin1String("adding string to log: Sync cancelled at ")), qPrintable(log));
    QVERIFY(log.contains(QLatin1String("Canceling sync forcefully")));
    gLoggingEnabled = 0;
}

void DovErudTest::conduitorOrMonitorVanishingEndsTheSyncWithAnAlert_data()
{
    QTest::addColumn<QString>("script");
    // The test kills this helper once the sync is running. In the other row the helper drops its
    // monitor by itself and lives on, until the controller tells it to cancel.
    QTest::newRow("conduitor-killed") << QStringLiteral("ignore-cancel");
    QTest::newRow("monitor-gone-conduitor-cancelled") << QStringLiteral("drop-monitor");
}

void DovErudTest::conduitorOrMonitorVanishingEndsTheSyncWithAnAlert()
{
    QFETCH(QString, script);
    DialogAnswerer answerer([](QDialog *dialog) { clickButton(dialog, QStringLiteral("OK")); });
    ConduitStatusController *status = mController->conduitStatusController();
    QSignalSpy finished(status, &ConduitStatusController::syncFinished);
    QProcess fake;
    startFake(fake, {script});
    // The sync may start and end again between two looks at doingSync(). A finished signal is
    // accepted as well, so that a fast end doesn't look like a sync that never began.
    QTRY_VERIFY_WITH_TIMEOUT(status->doingSync() || finished.size() > 0, 20000);
    if (script == QLatin1String("ignore-cancel"))
        fake.kill();
    // The end is found by this thread's event loop: wait there first.
    QVERIFY(finished.size() > 0 || finished.wait(20000));
    QVERIFY(waitForExit(fake));
    // Losing the monitor doesn't mean that Conduitor is gone. It must still be sent a cancel and
    // then end normally, not be killed.
    if (script == QLatin1String("drop-monitor")) {
        QCOMPARE(fake.exitStatus(), QProcess::NormalExit);
        QVERIFY(fake.readAllStandardOutput().contains("cancelSync"));
    }
    QCOMPARE(answerer.alerts.size(), 1);
    QCOMPARE(answerer.alerts.first().second, QStringLiteral("The conduitor has unexpectedly quit. Try to sync again."));
}

void DovErudTest::stopModalDialogsClosesOnlyAFlaggedAlert()
{
    // The call blocks the main thread until the reply comes, even while an alert is open. It can
    // be answered only because the status object is served on another thread.
    const auto stopModalDialogs = [] {
        const Kx::BusReply reply =
            Kx::callMember(uiStatusName(), Kx::interfaceForProtocol(QStringLiteral("UIStatusProtocol")),
                           QStringLiteral("StopModalDialogs"), {}, 5s);
        QVERIFY(bool(reply));
    };
    // Nothing flagged: nothing happens.
    stopModalDialogs();

    // No button is clicked here, so the bus call is the only thing that can close the alert. If it
    // failed to, displayErrorAlert() would not come back.
    DialogAnswerer answerer([&](QDialog *) { stopModalDialogs(); });
    ConduitStatusController *status = mController->conduitStatusController();
    status->displayErrorAlert(QStringLiteral("The handheld's memory is full."));
    QCOMPARE(answerer.alerts.size(), 1);
    QCOMPARE(answerer.alerts.first().second, QStringLiteral("The handheld's memory is full."));
    QVERIFY(!AlertPresenter::shared().isRunning());
}

void DovErudTest::terminateUIBetweenSyncsIsIgnored()
{
    // With no sync running the request is dropped, and the quit handler must not be called.
    mController->conduitStatusController()->terminateUI();
    QCOMPARE(mQuitRequests, 0);
}

// --- handheld questions

void DovErudTest::verifyPasswordCompareTheTypedPasswordsEncodedForm()
{
    ConduitStatusController *status = mController->conduitStatusController();
    const QByteArray handheld = UserManager::encodePassword(QStringLiteral("s3cret"));
    // No display and nobody to ask.
    QVERIFY(!status->verifyPassword(handheld, 0x05000000));

    // The answerer lives inside this lambda, so its answer is good for a single verifyPassword()
    // call. A failed check in the inner lambda leaves only that lambda, with the sheet still open.
    const auto answer = [&](const QString &typed, bool ok) {
        DialogAnswerer answerer([&](QDialog *dialog) {
            auto *sheet = qobject_cast<QInputDialog *>(dialog);
            QVERIFY(sheet);
            QCOMPARE(sheet->objectName(), QStringLiteral("passwordSheet"));
            QCOMPARE(sheet->windowModality(), Qt::WindowModal);
            QCOMPARE(sheet->textEchoMode(), QLineEdit::Password);
            sheet->setTextValue(typed);
            ok ? sheet->accept() : sheet->reject();
        });
        return status->verifyPassword(handheld, 0x05000000);
    };
    QVERIFY(answer(QStringLiteral("s3cret"), true));
    QVERIFY(!answer(QStringLiteral("secret"), true));
    // The right password is typed but the sheet is cancelled. The answer must be no, so the text
    // of a cancelled sheet may not be used.
    QVERIFY(!answer(QStringLiteral("s3cret"), false)); // a cancel

    // Nobody answers: the sheet gives up.
    Kx::Timing::ScopedScale fast(0.001);
    // This answerer leaves the sheet open on purpose, so that only its own time limit can end it.
    // The scale set above keeps that wait short.
    DialogAnswerer silent([](QDialog *) {});
    QVERIFY(!status->verifyPassword(handheld, 0x05000000));
}

void DovErudTest::selectUserCountdownAnswersNo()
{
    ensureUser(QStringLiteral("Alpha"));
    mController->model()->rebuildHandheldList();
    Kx::Timing::ScopedScale fast(0.01);
    QStringList countdown;
    // The label is read once, at the moment the dialog is presented, so the list holds just the
    // starting value of 30. Nothing is clicked; the countdown runs out and selectUser() returns
    // false.
    DialogAnswerer answerer([&](QDialog *dialog) {
        if (auto *label = dialog->findChild<QLabel *>(QStringLiteral("countDownField")))
            countdown.append(label->text());
    });
    QVERIFY(!mController->conduitStatusController()->selectUser());
    QCOMPARE(countdown, QStringList{QStringLiteral("Seconds remaining: 30")});
}

void DovErudTest::selectUserDoubleClickMakesThatUserCurrent()
{
    UserManager *manager = UserManager::defaultManager();
    ensureUser(QStringLiteral("Alpha"));
    ensureUser(QStringLiteral("beta"));
    mController->model()->rebuildHandheldList();
    DialogAnswerer answerer([](QDialog *dialog) {
        auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("selectUserTable"));
        QVERIFY(table);
        // The row is found by its text, so the test doesn't depend on the order in which the table
        // lists the users.
        const QList<QTableWidgetItem *> found = table->findItems(QStringLiteral("beta"), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        QVERIFY(table->findItems(QStringLiteral("Alpha"), Qt::MatchExactly).size() == 1);
        table->selectRow(found.first()->row());
        // The signal is emitted directly in place of a mouse double-click. It must be enough to
        // accept the choice, since no button is pressed.
        emit table->cellDoubleClicked(found.first()->row(), 0);
    });
    QVERIFY(mController->conduitStatusController()->selectUser());
    manager->readPreferences();
    QString current;
    // Asking for ID 0 gives the current user, so this shows that the choice was stored and not
    // only returned.
    QCOMPARE(manager->getUserNameByID(0, &current), 0);
    QCOMPARE(current, QStringLiteral("beta"));
}

void DovErudTest::noUserWindow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("answer");
    QTest::newRow("quit") << QString() << QStringLiteral("Quit") << false;
    QTest::newRow("name-and-ok") << QStringLiteral("Gamma") << QStringLiteral("OK") << true;
}

void DovErudTest::noUserWindow()
{
    QFETCH(QString, name);
    QFETCH(QString, button);
    QFETCH(bool, answer);
    UserManager *manager = UserManager::defaultManager();
    // Each deletion shortens the list, so index 0 is taken again and again until nobody is left.
    // An index that counted up would skip users.
    while (manager->numUsers() > 0) {
        uint32_t id = 0;
        QCOMPARE(manager->getUserID(0, &id), 0);
        QCOMPARE(manager->deleteUser(id), 0);
    }
    manager->writePreferences();
    // The model has to see the empty list, because only then does selectUser() ask for a new name
    // instead of showing the table.
    mController->model()->rebuildHandheldList();
    DialogAnswerer answerer([&](QDialog *dialog) {
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("noUserTextField"));
        QVERIFY(field);
        // OK with an empty name keeps the window open.
        clickButton(dialog, QStringLiteral("OK"));
        QVERIFY(dialog->isVisible());
        field->setText(name);
        clickButton(dialog, button);
    });
    QCOMPARE(mController->conduitStatusController()->selectUser(), answer);
    if (answer) {
        manager->readPreferences();
        QString current;
        QCOMPARE(manager->getUserNameByID(0, &current), 0);
        QCOMPARE(current, name);
    }
}

void DovErudTest::handheldQuestionsThatAnswerAtOnce()
{
    ConduitStatusController *status = mController->conduitStatusController();
    // An empty password from the handheld is accepted without a question. The answerer doesn't
    // exist yet, so a dialog here would have nobody to close it.
    QVERIFY(status->verifyPassword(QByteArray(), 0));
    DialogAnswerer answerer([](QDialog *dialog) { dialog->done(0); });
    status->checkSetupAssistantsWithCurrentPalmUserID();
    QVERIFY(answerer.alerts.isEmpty());
}

// --- the outcome of a sync

void DovErudTest::outcomeIsShownWithItsIconAndInTheStatusBar_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("messages");
    // An empty title means that no dialog is expected. The cause must still reach the status bar,
    // which the test checks for every row.
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("icon");
    QTest::newRow("completed") << 0 << QStringLiteral("Sync completed successfully at today") << false
                               << QString() << int(QMessageBox::NoIcon);
    QTest::newRow("messages") << 1 << QStringLiteral("Sync completed successfully at today") << true
                              << QStringLiteral("Sync complete") << int(QMessageBox::Warning);
    QTest::newRow("cancelled-with-messages") << 2 << QStringLiteral("Sync cancelled at today") << true
                                             << QStringLiteral("Sync cancelled") << int(QMessageBox::Information);
    QTest::newRow("link-lost") << 3
                               << QStringLiteral("The connection to the handheld was lost (no reply within 15 s).")
                               << false << QStringLiteral("Sync Error") << int(QMessageBox::Critical);
    // The cause holds characters that look like markup, and they must come out unchanged. Here
    // only the status bar is checked; the failed row below sends similar characters through a
    // dialog too.
    QTest::newRow("refused-no-dialog")
        << 4 << QStringLiteral("A handheld (\"<b>&amp;\") tried to sync over the network from 192.0.2.7 and was refused.")
        << false << QString() << int(QMessageBox::NoIcon);
    QTest::newRow("failed-markup-stays-text")
        << 5 << QStringLiteral("\"/home/<b>&/Palm\" could not be written: No space left on device (0 bytes free).")
        << false << QStringLiteral("Sync Error") << int(QMessageBox::Critical);
}

void DovErudTest::outcomeIsShownWithItsIconAndInTheStatusBar()
{
    QFETCH(int, outcome);
    QFETCH(QString, cause);
    QFETCH(bool, messages);
    QFETCH(QString, title);
    QFETCH(int, icon);
    ensureUser(QStringLiteral("Sample"));
    mController->model()->rebuildHandheldList();
    DialogAnswerer answerer([](QDialog *dialog) { clickButton(dialog, QStringLiteral("OK")); });
    ConduitStatusController *status = mController->conduitStatusController();
    QSignalSpy finished(status, &ConduitStatusController::syncFinished);

    QProcess fake;
    // In this table outcomes 3 to 5 are the failures, so the helper is given the error flag for
    // them and not for 0 to 2.
    const bool error = outcome >= 3;
    startFake(fake, {QStringLiteral("outcome"), QString::number(outcome), cause,
                     error ? QStringLiteral("1") : QStringLiteral("0"),
                     messages ? QStringLiteral("1") : QStringLiteral("0")});
    QVERIFY(finished.wait(20000));
    QVERIFY(waitForExit(fake));

    if (title.isEmpty()) {
        // The message is built even when the check passes and the list is empty. value(0) then
        // gives an empty pair, where first() would not be allowed.
        QVERIFY2(answerer.alerts.isEmpty(), qPrintable(answerer.alerts.value(0).first));
    } else {
        QCOMPARE(answerer.alerts.size(), 1);
        QCOMPARE(answerer.alerts.first().first, title);
        // Outcome 1 is exempt, as its dialog need not repeat the cause. For the others the cause
        // has to appear in the text letter for letter.
        QVERIFY2(answerer.alerts.first().second.contains(cause) || outcome == 1,
                 qPrintable(answerer.alerts.first().second));
        QCOMPARE(int(answerer.icons.first()), icon);
    }
    // Until the next sync starts, the status bar says how this one ended.
    const QString line = status->resultStatusLine();
    // The line ends with ": " and the cause, as in ": Sync cancelled at today". What stands before
    // that is left open, so only the ending is compared.
    QVERIFY2(line.endsWith(QStringLiteral(": ") + cause), qPrintable(line));
    QCOMPARE(mController->window()->statusBar()->currentMessage(), line);
}

void DovErudTest::viewSyncHistoryOfAnOutcomeOpensTheLog()
{
    ensureUser(QStringLiteral("Sample"));
    mController->model()->rebuildHandheldList();
    DialogAnswerer answerer([](QDialog *dialog) { clickButton(dialog, QStringLiteral("View Sync History")); });
    QSignalSpy logWindow(mController.get(), &KxDovErudController::logWindowRequested);
    QSignalSpy finished(mController->conduitStatusController(), &ConduitStatusController::syncFinished);
    QProcess fake;
    startFake(fake, {QStringLiteral("outcome"), QStringLiteral("5"), QStringLiteral("Failed Contacts (0x0005)"),
                     QStringLiteral("1"), QStringLiteral("0")});
    QVERIFY(finished.wait(20000));
    QVERIFY(waitForExit(fake));
    QCOMPARE(answerer.alerts.size(), 1);
    // The log window is asked for once, although this sync ended in an error; the history button
    // works the same as after a good one.
    QCOMPARE(logWindow.size(), 1);
}

// A HotSync that starts while the last result is still up closes it; the
// application started for the last sync must not quit under the new one,
// and quits after it instead.
void DovErudTest::nextHotSyncClosingTheResultKeepsTheApplicationForIt()
{
    ensureUser(QStringLiteral("Sample"));
    mController->model()->rebuildHandheldList();
    mController->setDoingSync(true); // started for a waiting Conduitor
    ConduitStatusController *status = mController->conduitStatusController();
    QSignalSpy finished(status, &ConduitStatusController::syncFinished);
    const auto stopModalDialogs = [] {
        const Kx::BusReply reply =
            Kx::callMember(uiStatusName(), Kx::interfaceForProtocol(QStringLiteral("UIStatusProtocol")),
                           QStringLiteral("StopModalDialogs"), {}, 5s);
        QVERIFY(bool(reply));
    };
    int shown = 0;
    // Runs while the result dialog is open. The first result is closed by the bus call, as a new
    // Conduitor would do it, and the second by the user's OK.
    DialogAnswerer answerer([&](QDialog *dialog) {
        ++shown;
        // The next Conduitor's first steps: the busy question, then closing
        // the dialogs; only a conduit's open settings make it busy.
        QVERIFY(!status->isBusy());
        if (shown == 1)
            stopModalDialogs();
        else
            clickButton(dialog, QStringLiteral("OK"));
    });

    // The loop index is also the expected number of quit requests: 0 after the first sync, whose
    // result was closed from the bus, and 1 after the second, closed with OK. The same spy serves
    // both rounds, because wait() waits for a new signal.
    for (int sync = 0; sync < 2; ++sync) {
        QProcess fake;
        startFake(fake, {QStringLiteral("outcome"), QStringLiteral("1"), QStringLiteral("done"), QStringLiteral("0"),
                         QStringLiteral("1")});
        QVERIFY(finished.wait(20000));
        QVERIFY(waitForExit(fake));
        QCOMPARE(mQuitRequests, sync);
    }
    QCOMPARE(shown, 2);
}

int main(int argc, char *argv[])
{
    // The environment is prepared before the QApplication is built, so the application starts
    // inside it. Without a private bus the program stops here instead of using the user's own.
    Kx::Test::prepareEnvironment();
    if (Kx::Test::privateSessionBus().isEmpty()) {
        std::fprintf(stderr, "no private session bus\n");
        return 1;
    }
    QApplication app(argc, argv);
    // The main bundle is set before any test builds a controller. The identifier is the same one
    // that the defaults test passes for its own file.
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.palmos"),
                                     QStringLiteral("Corvane for Palm OS"));
    DovErudTest test;
    // qExec() returns the number of failed tests. The value is kept so that the environment can be
    // ended first and still be passed on as the exit status, with 0 for success.
    const int status = QTest::qExec(&test, argc, argv);
    Kx::Test::finishEnvironment();
    return status;
}

#include "DovErudTest.moc"
