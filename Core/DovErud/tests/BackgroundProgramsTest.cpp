// The main application's background programs, login items, connection and
// debug settings, installation checks, preferences and scripting, against a
// fake Corvane Monitor on a private session bus.

#include "AlertPresenter.h"
#include "KxDovErudController.h"
#include "KxDovErudScripting.h"

#include "BusCall.h"
#include "BusNames.h"
#include "Bundle.h"
#include "LoginItems.h"
#include "NotificationNames.h"
#include "PrivilegedRunner.h"
#include "StringEncoding.h"
#include "TrayItemSharing.h"
#include "KxPathLocator.h"
#include "DBusMenuTypes.h"
#include "DistributedNotificationCenter.h"
#include "FakeStatusNotifierWatcher.h"
#include "StatusNotifierItem.h"
#include "StatusNotifierTypes.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QDBusObjectPath>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace Kx::Test {
// Declared by hand and called first in main(), before the session bus is looked at and before
// QApplication exists.
void prepareEnvironment();
}

namespace {

// The preference domain the tests work on. main() gives the main bundle the same identifier,
// init() deletes this domain's file, and the handheld user's "Mac Encoding" value is stored under
// it too.
const QString kDomain = QStringLiteral("com.kestrix.corvane.palmos");

// Fetches the shared object on each call instead of keeping a reference, because init() resets the
// standard defaults between tests.
Kx::UserDefaults &defaults()
{
    return Kx::UserDefaults::standardUserDefaults();
}

// The bus name that stands for a running monitor here: its presence means the monitor is up, and
// cleanup() sends Quit to the same name.
QString cancelName()
{
    return Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor.cancel-%@"));
}

// Asks the bus daemon whether the name has an owner. A failed query gives the reply's default
// value, false, so it reads as "not registered".
bool monitorNameRegistered()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(cancelName()).value();
}

// Makes the parent folders first, since opening a file does not create them, and replaces earlier
// content. A failed QVERIFY2 is recorded but returns from this helper alone, not from the test
// that called it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(bytes);
}

// Adds the handheld user unless an earlier test made it.
void ensureUser(const QString &name)
{
    // Both 0 and -71001 count as success, so tests can ask for the same user in whatever order
    // they run. Writing the preferences lets the user outlast releaseManager(), which
    // scriptingAnswersOverTheBus() depends on.
    const int32_t result = UserManager::defaultManager()->addUser(name);
    QVERIFY2(result == 0 || result == -71001, qPrintable(QString::number(result)));
    UserManager::defaultManager()->writePreferences();
}

// A bundle folder whose executable is `executable` (linked, so /proc shows
// the real program).
void makeBundle(const QString &bundlePath, const QString &identifier, const QString &executableName,
                const QString &executable)
{
    // The executable name in the plist has to equal the name of the link made below under
    // Contents/Linux.
    writeFile(bundlePath + QStringLiteral("/Contents/Info.plist"),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                             "<key>CFBundleIdentifier</key><string>%1</string>"
                             "<key>CFBundleExecutable</key><string>%2</string></dict></plist>\n")
                  .arg(identifier, executableName)
                  .toUtf8());
    const QString linked = bundlePath + QStringLiteral("/Contents/Linux/") + executableName;
    QDir().mkpath(QFileInfo(linked).path());
    // QFile::link() fails when the target name already exists, so an old link goes first.
    QFile::remove(linked);
    QVERIFY(QFile::link(executable, linked));
}

// Answers every dialog the presenter shows, and records the alerts.
class DialogAnswerer : public QObject
{
public:
    // The connection has this object as its context, so it ends when a test's local answerer goes
    // out of scope. The alert text is taken before the answer runs, as the answer normally closes
    // the dialog. Plain dialogs are answered too, but message boxes alone add to `alerts`.
    explicit DialogAnswerer(std::function<void(QDialog *)> answer)
        : mAnswer(std::move(answer))
    {
        connect(&AlertPresenter::shared(), &AlertPresenter::presented, this, [this](QDialog *dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(dialog))
                alerts.append(box->text());
            mAnswer(dialog);
        });
    }
    QStringList alerts;

private:
    std::function<void(QDialog *)> mAnswer;
};

// Presses the first button with this title, at any depth in the dialog. The mnemonic mark is
// removed from a copy of the text, so "&OK" matches "OK" and the button keeps its label. No match
// is recorded as a test failure.
void clickButton(QDialog *dialog, const QString &title)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text().remove(QLatin1Char('&')) == title) {
            button->click();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no button ") + title));
}

// A property of the scripting interface, read over the bus while the main
// thread keeps serving it.
QVariant scriptingProperty(const QString &name)
{
    // The scripting server lives in this same thread, so a blocking call would hold up the very
    // event loop that has to answer it. The call goes out asynchronously and qWaitFor() runs the
    // loop until the reply is there.
    QDBusMessage get = QDBusMessage::createMethodCall(Kx::busNameFor(QLatin1String(KxDovErudScripting::kBusName)),
                                                      QStringLiteral("/"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QLatin1String(KxDovErudScripting::kInterface) << name;
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(get, 5000));
    // A timeout or an error reply gives an invalid QVariant, which callers see as an empty string
    // or list, or as 0. isError() is looked at after the watcher has finished.
    if (!QTest::qWaitFor([&watcher] { return watcher.isFinished(); }, 5000) || watcher.isError())
        return {};
    return QDBusPendingReply<QDBusVariant>(watcher).value().variant();
}

// True means that the Set call was answered without an error, not that the value was taken:
// setting currentHandheld to "Nobody" succeeds and leaves the current user as it was.
bool setScriptingProperty(const QString &name, const QVariant &value)
{
    QDBusMessage set = QDBusMessage::createMethodCall(Kx::busNameFor(QLatin1String(KxDovErudScripting::kBusName)),
                                                      QStringLiteral("/"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Set"));
    // The value is wrapped twice because the third argument of Set has the D-Bus type variant.
    // Without the QDBusVariant the bare string or number would be sent and the signature would not
    // match.
    set << QLatin1String(KxDovErudScripting::kInterface) << name << QVariant::fromValue(QDBusVariant(value));
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(set, 5000));
    return QTest::qWaitFor([&watcher] { return watcher.isFinished(); }, 5000) && !watcher.isError();
}

// Collects the PropertiesChanged signals of the scripting name.
class PropertiesListener : public QObject
{
    Q_OBJECT
public:
    PropertiesListener()
    {
        // The string-based SLOT() needs the moc data for this class, hence the .moc include at the
        // end of the file. Signals arrive through the event loop, so a test has to wait for them
        // rather than read `changes` at once.
        QDBusConnection::sessionBus().connect(Kx::busNameFor(QLatin1String(KxDovErudScripting::kBusName)),
                                              QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Properties"),
                                              QStringLiteral("PropertiesChanged"), this,
                                              SLOT(changed(QString, QVariantMap, QStringList)));
    }
    QList<QVariantMap> changes;

public slots:
    void changed(const QString &interface, const QVariantMap &properties, const QStringList &)
    {
        // The subscription covers the path "/", whatever interface the signal speaks of, so the
        // first argument is checked here. Each matching signal adds one map; the list of
        // invalidated names is ignored.
        if (interface == QLatin1String(KxDovErudScripting::kInterface))
            changes.append(properties);
    }
};

} // namespace

// One fixture for the whole run. Qt Test calls the private slots in the order they are declared,
// with init() and cleanup() around each test and around each data row, so every row gets a fresh
// controller, fresh preferences and an empty monitor log. The support folder with the fake
// monitor's bundle is made once and shared, so tests that put tools in it remove them again.
class BackgroundProgramsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noLinkOnQuitsTheMonitorAndStartsNone();
    void restartStartsOneMonitorAfterTheOldOneExited();
    void restartLeavesAMonitorOfAnotherProgramAlone();
    void quittingTheApplicationLeavesTheMonitorRunning();
    void iconFollowsModeChangesOutsideASync();
    void loginItemOfACopyIsReplaced();
    void palmTransportMonitorLoginItemIsRemoved();
    void lastConnectionButtonOffRemovesTheLoginItem();
    void oneTrayItemWhetherOrNotTheMenuBarItemRuns();

    void encodingMenuRowsAndTags();
    void debugDialogStoresSettings_data();
    void debugDialogStoresSettings();
    void conduitConflictsWarningCancelUnchecks();

    void toolChecks_data();
    void toolChecks();
    void conduitFolderChecks_data();
    void conduitFolderChecks();
    void repairLeavesSoundConduitFoldersAlone();
    void repairRunsTheHelperWithTheFourTools();
    void refusedRepairEndsStartUp();

    void preferencesCancelWritesNothing();
    void reminderChangeReachesTheMonitorWithoutARestart();
    void startAtLoginAddsTheLoginItemOnlyWithALink();

    void scriptingAnswersOverTheBus();
    void scriptingViewSwitchesWindows();
    void secondCopyServesNoScripting();

private:
    // Starts the fake monitor through the controller and waits for its name.
    void startMonitor();
    QStringList monitorLog() const;
    int countLines(const QString &prefix) const;
    QString toolPath(const QString &name) const;

    // Stands in for the shared support folder of an installation. It holds the fake monitor's
    // bundle, its log and the tools the tests plant, and lives until the fixture is destroyed.
    QTemporaryDir mSupport;
    // The fake monitor writes here and the tests read it back. init() deletes the file, so line
    // counts start at zero in each test.
    QString mLogPath;
    // Made anew by init(). A test may reset or replace it itself; cleanup() copes with an empty
    // pointer.
    std::unique_ptr<KxDovErudController> mController;
};

void BackgroundProgramsTest::initTestCase()
{
    QVERIFY2(!Kx::Test::privateSessionBus().isEmpty(), "no private session bus");
    QVERIFY(mSupport.isValid());
    makeBundle(mSupport.filePath(QStringLiteral("Corvane Monitor.app")), QStringLiteral("com.kestrix.corvane.monitor"),
               QStringLiteral("Corvane Monitor"), QStringLiteral(FAKE_MONITOR));
    mLogPath = mSupport.filePath(QStringLiteral("monitor.log"));
    // Set in this process's environment so that the monitors started from it inherit the path.
    qputenv("FAKE_MONITOR_LOG", QFile::encodeName(mLogPath));
}

void BackgroundProgramsTest::init()
{
    QFile::remove(mLogPath);
    qunsetenv("FAKE_MONITOR_MODE");
    QDir(Kx::loginItemsFolder()).removeRecursively();
    // Every test starts from the settings of a first run.
    QFile::remove(defaults().pathForDomain(kDomain));
    // The file is deleted before the shared object is reset. The other way round, the new object
    // could load the previous test's values from the file.
    Kx::UserDefaults::resetStandardUserDefaults();
    UserManager::releaseManager();
    KxDovErudController::initializeDefaults(defaults(), 200);
    mController = std::make_unique<KxDovErudController>();
    // An empty handler keeps a quit request from the controller from ending the test program.
    mController->setQuitHandler([] {});
    // Has to come before awakeFromNib(), which checks the tools found under this path. None are
    // there at this point, and a missing tool passes the check, so starting up succeeds without a
    // repair.
    mController->setSharedSupportPath(mSupport.path());
    QVERIFY(mController->awakeFromNib());
}

void BackgroundProgramsTest::cleanup()
{
    // The controller goes before the monitor is told to quit, so it is no longer there to react
    // when the monitor's name disappears. After a test that reset it already this does nothing.
    mController.reset();
    // The runners set by tests capture local variables of those tests by reference, so none may
    // stay installed once the test has returned.
    Kx::PrivilegedRunner::setRunner({});
    if (monitorNameRegistered()) {
        QVERIFY(Kx::callOneWay(cancelName(), Kx::interfaceForProtocol(QStringLiteral("TransportMonitorProtocol")),
                               QStringLiteral("Quit"), {}));
        QTRY_VERIFY_WITH_TIMEOUT(!monitorNameRegistered(), 10000);
    }
    // Waits until each logged start has its exit, because a monitor that is still ending could
    // write into the log after init() has cleared it. After a restart that is two of each; with no
    // monitor started, 0 equals 0 and the wait ends at once.
    QTRY_COMPARE_WITH_TIMEOUT(countLines(QStringLiteral("start ")), countLines(QStringLiteral("exit ")), 10000);
    UserManager::releaseManager();
}

void BackgroundProgramsTest::startMonitor()
{
    // Launching returns before the new process owns its bus name. The wait keeps the event loop
    // running for up to 10 seconds until the name shows up.
    mController->launchTransportMonitor();
    QTRY_VERIFY_WITH_TIMEOUT(monitorNameRegistered(), 10000);
}

QStringList BackgroundProgramsTest::monitorLog() const
{
    // No file yet means that no monitor has logged anything, so an empty list is the right answer.
    // Skipping empty parts drops the piece after the last newline.
    QFile file(mLogPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int BackgroundProgramsTest::countLines(const QString &prefix) const
{
    // The list is kept in a variable because begin() and end() must come from the same one; each
    // monitorLog() call returns a new list. Matching is by prefix: "reminder" counts a line
    // "reminder 3" as well as "reminder 1", while "reminder 3" counts the first alone.
    const QStringList lines = monitorLog();
    return int(std::count_if(lines.begin(), lines.end(), [&prefix](const QString &line) { return line.startsWith(prefix); }));
}

QString BackgroundProgramsTest::toolPath(const QString &name) const
{
    // The tools sit inside the monitor's own bundle, which is where the controller's checks look
    // for them.
    return mSupport.filePath(QStringLiteral("Corvane Monitor.app/Contents/SharedSupport/") + name);
}

// --- the monitor

void BackgroundProgramsTest::noLinkOnQuitsTheMonitorAndStartsNone()
{
    startMonitor();
    for (const char *key : {"Listen on USB", "Listen on Network", "Listen on Bluetooth"})
        defaults().setObject(false, QLatin1String(key));
    // With all three links off there is nothing to listen for, so the running monitor is told to
    // quit and no new one follows.
    mController->notifyTransportMonitorForConnections(true);
    QTRY_VERIFY_WITH_TIMEOUT(!monitorNameRegistered(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(countLines(QStringLiteral("exit ")), 1, 10000);
    // Read after the exit is in the log, as a replacement would not start before that point. The
    // start count staying at 1 shows that none did.
    QVERIFY(!mController->isWaitingForMonitorExit());
    QCOMPARE(countLines(QStringLiteral("start ")), 1);
}

void BackgroundProgramsTest::restartStartsOneMonitorAfterTheOldOneExited()
{
    startMonitor();
    defaults().setObject(true, QStringLiteral("Listen on Network"));
    mController->notifyTransportMonitorForConnections(true);
    // The controller asks the old monitor to quit and returns without blocking. The rest of the
    // restart happens while the waits below run the event loop.
    QVERIFY(mController->isWaitingForMonitorExit());
    QTRY_COMPARE_WITH_TIMEOUT(countLines(QStringLiteral("start ")), 2, 10000);
    QTRY_VERIFY(!mController->isWaitingForMonitorExit());
    QVERIFY(monitorNameRegistered());

    const QStringList log = monitorLog();
    // A regular expression has to match a whole list entry here. In a log of "start 41", "quit",
    // "exit 41", "start 57", `exited` is 2 and `second` is 3: the new monitor started after the
    // old one had gone.
    const qsizetype exited = log.indexOf(QRegularExpression(QStringLiteral("exit \\d+")));
    const qsizetype second = log.lastIndexOf(QRegularExpression(QStringLiteral("start \\d+")));
    QVERIFY2(exited >= 0 && exited < second, qPrintable(log.join(QLatin1Char('|'))));
    // The two start lines must differ in their number, or the last start would be the first one
    // again.
    QVERIFY(log.first() != log.at(second));
    QCOMPARE(countLines(QStringLiteral("quit")), 1);
}

void BackgroundProgramsTest::restartLeavesAMonitorOfAnotherProgramAlone()
{
    // The name is owned by a program that is not this installation's
    // monitor: asking it to quit would wait for an exit that may never come.
    QTemporaryDir other;
    makeBundle(other.filePath(QStringLiteral("Corvane Monitor.app")), QStringLiteral("com.kestrix.corvane.monitor"),
               QStringLiteral("Corvane Monitor"), QStringLiteral(FAKE_MONITOR));
    mController->setSharedSupportPath(other.path());
    startMonitor();
    // The monitor is already running from this bundle when the link is pointed at /bin/true. The
    // process still runs the fake monitor's program, so it no longer matches the executable that
    // the bundle now leads to.
    QFile::remove(other.filePath(QStringLiteral("Corvane Monitor.app/Contents/Linux/Corvane Monitor")));
    QVERIFY(QFile::link(QStringLiteral("/bin/true"),
                        other.filePath(QStringLiteral("Corvane Monitor.app/Contents/Linux/Corvane Monitor"))));
    // The same call restarts the monitor in the test above. Here the owner of the name is not
    // recognised, so there is no Quit, no waiting and the name stays. cleanup() ends this monitor
    // over the bus directly.
    mController->notifyTransportMonitorForConnections(true);
    QVERIFY(!mController->isWaitingForMonitorExit());
    QVERIFY(monitorNameRegistered());
    QCOMPARE(countLines(QStringLiteral("quit")), 0);
}

void BackgroundProgramsTest::quittingTheApplicationLeavesTheMonitorRunning()
{
    startMonitor();
    QVERIFY(mController->applicationShouldTerminate());
    // Destroying the controller must not take the monitor down either. cleanup() then finds an
    // empty pointer and a running monitor, which it quits itself.
    mController.reset();
    QVERIFY(monitorNameRegistered());
    QCOMPARE(countLines(QStringLiteral("quit")), 0);
}

void BackgroundProgramsTest::iconFollowsModeChangesOutsideASync()
{
    QSignalSpy changes(mController.get(), &KxDovErudController::applicationIconChanged);
    // Asking for the icon already shown emits nothing, so two calls give one signal. Passing true
    // as the second argument emits even without a change, which makes it two.
    mController->changeIcon(2);
    mController->changeIcon(2);
    QCOMPARE(changes.count(), 1);
    mController->changeIcon(2, true);
    QCOMPARE(changes.count(), 2);

    // Has to be set before the monitor starts, since a process gets its environment at launch.
    // init() clears it again for the next test.
    qputenv("FAKE_MONITOR_MODE", "1");
    startMonitor();
    // During a sync the mode reported by the monitor must not touch the icon, so the count stays
    // at 2. The same check after the sync takes the mode over: a third signal, carrying 1.
    mController->setDoingSync(true);
    mController->checkForTransportMonitorRunning();
    QCOMPARE(changes.count(), 2);
    mController->setDoingSync(false);
    mController->checkForTransportMonitorRunning();
    QCOMPARE(changes.count(), 3);
    QCOMPARE(changes.last().first().toInt(), 1);
}

// --- login items

void BackgroundProgramsTest::loginItemOfACopyIsReplaced()
{
    // The entry has the monitor's bundle identifier but the path of another installation, so it
    // must be recognised by the identifier and not by the path.
    writeFile(Kx::loginItemsFolder() + QStringLiteral("/old-monitor.desktop"),
              "[Desktop Entry]\nType=Application\nExec=\"/opt/old/Corvane Monitor.app/Contents/Linux/Corvane Monitor\"\n"
              "X-Corvane-Bundle-Identifier=com.kestrix.corvane.monitor\n");
    // This query also repairs: it answers yes for the old entry and puts one for this
    // installation's monitor in its place, as the checks below show.
    QVERIFY(mController->itemIsLoginItem(true));
    const QList<Kx::LoginItem> items = Kx::loginItems();
    QCOMPARE(items.size(), 1);
    // The path contains spaces and is quoted in the Exec line, so the line is split by its quoting
    // rules before the first argument is compared.
    QCOMPARE(Kx::execArguments(items.first().exec).value(0),
             mSupport.filePath(QStringLiteral("Corvane Monitor.app/Contents/Linux/Corvane Monitor")));
    QVERIFY(!QFile::exists(Kx::loginItemsFolder() + QStringLiteral("/old-monitor.desktop")));
    // With false the answer is no although the monitor's entry exists, so the argument selects
    // which item is asked about.
    QVERIFY(!mController->itemIsLoginItem(false));
}

void BackgroundProgramsTest::palmTransportMonitorLoginItemIsRemoved()
{
    QTemporaryDir palm;
    const QString bundle = palm.filePath(QStringLiteral("Transport Monitor.app"));
    makeBundle(bundle, QStringLiteral("com.palm.HotSync.TransportMonitor"), QStringLiteral("Transport Monitor"),
               QStringLiteral("/bin/true"));
    const QString entry = Kx::loginItemsFolder() + QStringLiteral("/palm.desktop");
    // This entry has no bundle identifier key. The controller has to work back from the Exec path
    // to the bundle folder, whose Info.plist gives the identifier; the expected result is that
    // folder, not the executable inside it.
    writeFile(entry, ("[Desktop Entry]\nExec=\"" + bundle + "/Contents/Linux/Transport Monitor\"\n").toUtf8());
    writeFile(Kx::loginItemsFolder() + QStringLiteral("/unrelated.desktop"), "[Desktop Entry]\nExec=/bin/true\n");

    QCOMPARE(mController->pathOfPalmTransportMonitorLoginItem(), bundle);
    QVERIFY(mController->isBundleWithPathLoginItem(bundle));
    mController->detectPalmTransportMonitor();
    QVERIFY(!QFile::exists(entry));
    // Removal goes by entry: another program's login item in the same folder has to survive.
    QVERIFY(QFile::exists(Kx::loginItemsFolder() + QStringLiteral("/unrelated.desktop")));
}

void BackgroundProgramsTest::lastConnectionButtonOffRemovesTheLoginItem()
{
    defaults().setObject(true, QStringLiteral("Start Listening on Login"));
    mController->setLoginItem(true, true);
    QVERIFY(mController->itemIsLoginItem(true));
    const QList<QAction *> buttons{mController->toolbarConnectionButton(0), mController->toolbarConnectionButton(1),
                                   mController->toolbarConnectionButton(2)};
    for (QAction *button : buttons) {
        QVERIFY(button);
        // setChecked() does not emit triggered() as a user's click would, so the handler is called
        // by hand after each change.
        button->setChecked(false);
        mController->toggleConnectionCheckbox(button);
    }
    // The flag turns on when the third link goes off. The login item leaves with it although
    // "Start Listening on Login" is still set, which is why turning one link on again can bring
    // the item back.
    QVERIFY(defaults().boolForKey(QStringLiteral("No Listen Connections")));
    QVERIFY(!mController->itemIsLoginItem(true));

    buttons.at(0)->setChecked(true);
    mController->toggleConnectionCheckbox(buttons.at(0));
    QVERIFY(!defaults().boolForKey(QStringLiteral("No Listen Connections")));
    QVERIFY(mController->itemIsLoginItem(true));
    // The delayed restart starts the monitor for the link now on.
    QTRY_VERIFY_WITH_TIMEOUT(monitorNameRegistered(), 10000);
}

// --- connection and debug settings

void BackgroundProgramsTest::encodingMenuRowsAndTags()
{
    // Row 0 is the entry for the device's own encoding, with the tag 0xFFFF. The 17 entries of the
    // first table follow as rows 1 to 17, then the convertible ones of the second table.
    const QList<QPair<QString, uint>> items = KxDovErudController::encodingMenuItems();
    QCOMPARE(items.first(), qMakePair(QStringLiteral(" Device Encoding "), 0xFFFFu));
    QCOMPARE(Kx::stringEncodings().size(), size_t(17));
    QCOMPARE(Kx::coreFoundationEncodings().size(), size_t(131));
    qsizetype row = 1;
    for (const Kx::StringEncodingInfo &encoding : Kx::stringEncodings())
        QCOMPARE(items.at(row++), qMakePair(QString::fromLatin1(encoding.constantName), uint(encoding.value)));
    for (const Kx::StringEncodingInfo &encoding : Kx::coreFoundationEncodings()) {
        // Menu tags use the NSStringEncoding numbering, so the second table's values are
        // converted. An entry without a counterpart has no row, and `row` stays where it is for
        // it.
        const uint tag = Kx::CFStringConvertEncodingToNSStringEncoding(encoding.value);
        if (tag == Kx::kCFStringEncodingInvalidId)
            continue;
        QCOMPARE(items.at(row++), qMakePair(QString::fromLatin1(encoding.constantName), tag));
    }
    // Both loops together must use up the menu, so a surplus row would fail here.
    QCOMPARE(row, items.size());
    // Row 18 is the first one after the heading row and the 17 entries, 1 + 17.
    QCOMPARE(items.at(18).first, QStringLiteral("kCFStringEncodingMacRoman"));
    QCOMPARE(items.at(18).second, uint(Kx::NSMacOSRomanStringEncoding));
}

void BackgroundProgramsTest::debugDialogStoresSettings_data()
{
    // An empty encoding means that the test leaves the menu alone. 15 is the time-out already
    // stored after init(), so an empty or negative entry is expected to keep it. A changed
    // time-out or a switched log restarts the monitor; the conduit option and the encoding do not.
    QTest::addColumn<QString>("timeoutText");
    QTest::addColumn<bool>("logging");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<qint64>("storedTimeout");
    QTest::addColumn<bool>("restarts");

    QTest::newRow("conduit-options-and-encoding-only") << "15" << false << "kCFStringEncodingShiftJIS" << qint64(15) << false;
    QTest::newRow("device-encoding-deletes-the-key") << "15" << false << " Device Encoding " << qint64(15) << false;
    QTest::newRow("empty-time-out") << "" << false << QString() << qint64(15) << false;
    QTest::newRow("negative-time-out") << "-5" << false << QString() << qint64(15) << false;
    QTest::newRow("new-time-out-restarts") << "40" << false << QString() << qint64(40) << true;
    QTest::newRow("logging-restarts") << "15" << true << QString() << qint64(15) << true;
}

void BackgroundProgramsTest::debugDialogStoresSettings()
{
    QFETCH(QString, timeoutText);
    QFETCH(bool, logging);
    QFETCH(QString, encoding);
    QFETCH(qint64, storedTimeout);
    QFETCH(bool, restarts);

    ensureUser(QStringLiteral("Pat Garner"));
    // A known starting value: with 5 stored, the menu has to open on NSISOLatin1StringEncoding,
    // and a row that leaves the menu alone has to find 5 again.
    QCOMPARE(UserManager::defaultManager()->setInteger(0, kDomain, QStringLiteral("Mac Encoding"), 5), 0);
    defaults().setObject(true, QStringLiteral("Listen on USB"));
    startMonitor();

    DialogAnswerer answerer([&](QDialog *dialog) {
        if (dialog->objectName() != QLatin1String("debugWindow"))
            return;
        auto *conduits = dialog->findChild<QCheckBox *>(QStringLiteral("debugConduits"));
        // Flipped in each row, so the rows that expect no restart also show that this option does
        // not cause one.
        conduits->setChecked(!conduits->isChecked());
        dialog->findChild<QCheckBox *>(QStringLiteral("debugLog"))->setChecked(logging);
        dialog->findChild<QLineEdit *>(QStringLiteral("timeoutSecondsField"))->setText(timeoutText);
        auto *menu = dialog->findChild<QComboBox *>(QStringLiteral("debugDeviceEncodingButton"));
        QCOMPARE(menu->currentText(), QStringLiteral("NSISOLatin1StringEncoding"));
        if (!encoding.isEmpty())
            menu->setCurrentIndex(menu->findText(encoding));
        clickButton(dialog, QStringLiteral("OK"));
    });
    // Returns after the dialog has been answered, so the settings can be checked straight away.
    mController->debugButton();

    QCOMPARE(defaults().integerForKey(QStringLiteral("seconds for timeout")), storedTimeout);
    QVERIFY(defaults().boolForKey(QStringLiteral("debugConduits")));
    // Read before any further wait, while the old monitor has not yet been seen to exit; later the
    // flag would be false again after a restart.
    QCOMPARE(mController->isWaitingForMonitorExit(), restarts);
    int32_t stored = 0;
    // -1 is passed as the value to use when the key is absent, and the call still returns 0. So -1
    // in `stored` shows that choosing the device encoding deleted the key.
    const int32_t found = UserManager::defaultManager()->getInteger(0, kDomain, QStringLiteral("Mac Encoding"), -1, &stored);
    QCOMPARE(found, 0);
    if (encoding == QLatin1String(" Device Encoding "))
        QCOMPARE(stored, -1);
    else if (!encoding.isEmpty())
        QCOMPARE(uint(stored), Kx::CFStringConvertEncodingToNSStringEncoding(Kx::kCFStringEncodingShiftJIS));
    else
        QCOMPARE(stored, 5);
    // Lets the second monitor come up before cleanup() destroys the controller that is to start
    // it.
    if (restarts)
        QTRY_COMPARE_WITH_TIMEOUT(countLines(QStringLiteral("start ")), 2, 10000);
}

void BackgroundProgramsTest::conduitConflictsWarningCancelUnchecks()
{
    // Captured by reference, so changing it between the two debugButton() calls changes how the
    // same answerer replies to the warning.
    QString answer = QStringLiteral("Cancel");
    DialogAnswerer answerer([&](QDialog *dialog) {
        if (dialog->objectName() == QLatin1String("debugWindow")) {
            auto *box = dialog->findChild<QCheckBox *>(QStringLiteral("allowConduitConflicts"));
            // click() emits clicked(), unlike setChecked(), and so behaves like the user's press.
            // The warning it brings up goes through this same answerer before click() returns, so
            // the box already shows the outcome on the next line.
            box->click();
            const bool kept = box->isChecked();
            clickButton(dialog, QStringLiteral("OK"));
            QCOMPARE(kept, answer == QLatin1String("OK"));
            return;
        }
        clickButton(dialog, answer);
    });
    mController->debugButton();
    // The debug window is not a message box, so the warning is the one recorded alert.
    QCOMPARE(answerer.alerts.size(), 1);
    QVERIFY(answerer.alerts.first().startsWith(QStringLiteral("Turning on this feature")));
    QVERIFY(!defaults().boolForKey(QStringLiteral("Allow Conduit Conflicts")));
    answer = QStringLiteral("OK");
    mController->debugButton();
    QVERIFY(defaults().boolForKey(QStringLiteral("Allow Conduit Conflicts")));
}

// --- installation checks

void BackgroundProgramsTest::toolChecks_data()
{
    // Modes are octal and -1 stands for no file, which passes. Otherwise the set-user-id bit is
    // needed, and read and execute for owner, group and others; whether the owner may write makes
    // no difference. 04754 fails because 4 lets others read but not run, 04715 because 1 lets the
    // group run but not read.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("passes");
    QTest::newRow("missing") << -1 << true;
    QTest::newRow("4755") << 04755 << true;
    QTest::newRow("4555") << 04555 << true;
    QTest::newRow("no-set-user-id") << 0755 << false;
    QTest::newRow("no-owner-bit") << 04055 << false;
    QTest::newRow("others-cannot-run") << 04754 << false;
    QTest::newRow("group-cannot-read") << 04715 << false;
}

void BackgroundProgramsTest::toolChecks()
{
    QFETCH(int, mode);
    QFETCH(bool, passes);
    const QString path = toolPath(QStringLiteral("peerscribe"));
    // Clears the way for the row that expects no file at all.
    QFile::remove(path);
    if (mode >= 0) {
        // The mode is set after writing: creation applies the umask, and writing to a file can
        // clear its set-user-id bit.
        writeFile(path, "#!/bin/sh\n");
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    }
    QCOMPARE(mController->checkPrivsOnMonitorFile(QStringLiteral("peerscribe")), passes);
    // awakeFromNib() runs the same check for the next test, and a failing tool left here would
    // bring up the repair.
    QFile::remove(path);
}

void BackgroundProgramsTest::conduitFolderChecks_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<uint>("owner");
    QTest::addColumn<bool>("sound");
    // Any owner other than root will do. A folder of root's has to be readable and enterable for
    // others but not writable by them. A user's folder also needs the group's read and write: 0755
    // lacks the 2, while 0735 has 2 and 1 but lacks the 4.
    const uint user = 1000;
    QTest::newRow("installed: root's 0755") << 0755 << 0u << true;
    QTest::newRow("root's, read-only") << 0555 << 0u << true;
    QTest::newRow("root's, group granted") << 0775 << 0u << true;
    QTest::newRow("root's, unreadable to others") << 0750 << 0u << false;
    QTest::newRow("root's, others may write") << 0757 << 0u << false;
    QTest::newRow("user's 0755") << 0755 << user << false;
    QTest::newRow("user's, group granted") << 0775 << user << true;
    QTest::newRow("user's, group cannot read") << 0735 << user << false;
}

void BackgroundProgramsTest::conduitFolderChecks()
{
    QFETCH(int, mode);
    QFETCH(uint, owner);
    QFETCH(bool, sound);
    // The check works on a mode and an owner, not on a path, so root-owned folders can be tried
    // without being root.
    QCOMPARE(KxDovErudController::conduitFolderPrivilegesAreSound(uint32_t(S_IFDIR | mode), owner), sound);
}

void BackgroundProgramsTest::repairLeavesSoundConduitFoldersAlone()
{
    // The user manager makes both global folders as it gives their paths.
    QVERIFY(QFileInfo(KxPathLocator::sharedPathLocator()->conduitsFolderPath()).isDir());
    QVERIFY(mController->checkPrivsOnConduitsFolder(false));
    QVERIFY(mController->checkPrivsOnConduitsFolder(true));
    writeFile(toolPath(QStringLiteral("natarm")), "#!/bin/sh\n");
    // Without the set-user-id bit this tool fails its check, which gives checkInstallation()
    // something to repair.
    QCOMPARE(::chmod(QFile::encodeName(toolPath(QStringLiteral("natarm"))).constData(), 0755), 0);
    QStringList verbs;
    // Notes the first argument, which names the kind of repair. Nothing is changed on disk, so the
    // true result below comes from the runner's 0.
    Kx::PrivilegedRunner::setRunner([&verbs](const QString &, const QStringList &arguments) {
        verbs.append(arguments.value(0));
        return 0;
    });
    DialogAnswerer answerer([](QDialog *dialog) { clickButton(dialog, QStringLiteral("OK")); });
    QVERIFY(mController->checkInstallation());
    // Only what failed is repaired: the tools, not the folders.
    QCOMPARE(verbs, QStringList{QStringLiteral("tools")});
    QFile::remove(toolPath(QStringLiteral("natarm")));
}

void BackgroundProgramsTest::repairRunsTheHelperWithTheFourTools()
{
    // All four tools start out right, then natarm alone loses its set-user-id bit.
    for (const char *name : {"peerscribe", "natarm", "natdisarm", "pppkick"}) {
        writeFile(toolPath(QLatin1String(name)), "#!/bin/sh\n");
        ::chmod(QFile::encodeName(toolPath(QLatin1String(name))).constData(), 04755);
    }
    ::chmod(QFile::encodeName(toolPath(QStringLiteral("natarm"))).constData(), 0755);
    QList<QStringList> calls;
    Kx::PrivilegedRunner::setRunner([&calls](const QString &program, const QStringList &arguments) {
        // Records the command as the real runner would build it, including a pkexec prefix when
        // this process is not root.
        calls.append(Kx::PrivilegedRunner::commandLine(program, arguments));
        return 0;
    });
    mController->setRepairHelperPath(QStringLiteral("/usr/lib/corvane/corvane-repair"));
    DialogAnswerer answerer([](QDialog *dialog) { clickButton(dialog, QStringLiteral("OK")); });

    QVERIFY(mController->checkPrivsOnMonitorFile(QStringLiteral("peerscribe")));
    QVERIFY(!mController->checkPrivsOnMonitorFile(QStringLiteral("natarm")));
    QVERIFY(mController->checkInstallation());
    QVERIFY(!calls.isEmpty());
    // The helper gets all four paths in this order, though natarm alone needs the repair.
    QStringList expected{QStringLiteral("/usr/lib/corvane/corvane-repair"), QStringLiteral("tools")};
    for (const char *name : {"peerscribe", "natarm", "natdisarm", "pppkick"})
        expected.append(toolPath(QLatin1String(name)));
    // Root needs no pkexec, so nothing precedes the helper then. Otherwise the full path of pkexec
    // depends on the system: its ending is checked and the recorded path goes into the
    // expectation.
    if (::geteuid() != 0) {
        QVERIFY2(calls.first().first().endsWith(QStringLiteral("pkexec")), qPrintable(calls.first().join(' ')));
        expected.prepend(calls.first().first());
    }
    QCOMPARE(calls.first(), expected);
    for (const char *name : {"peerscribe", "natarm", "natdisarm", "pppkick"})
        QFile::remove(toolPath(QLatin1String(name)));
}

void BackgroundProgramsTest::refusedRepairEndsStartUp()
{
    writeFile(toolPath(QStringLiteral("natarm")), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(toolPath(QStringLiteral("natarm"))).constData(), 0755);
    int calls = 0;
    // pkexec's answer when the user dismisses the password dialog.
    Kx::PrivilegedRunner::setRunner([&calls](const QString &, const QStringList &) {
        ++calls;
        return 126;
    });
    DialogAnswerer answerer([](QDialog *dialog) { clickButton(dialog, QStringLiteral("OK")); });
    // A second controller is needed because starting up is what is tested, and init() has already
    // started mController, before the faulty tool was there.
    KxDovErudController second;
    second.setQuitHandler([] {});
    second.setSharedSupportPath(mSupport.path());
    QVERIFY(!second.awakeFromNib());
    // One refusal is final: start-up stops and does not ask for the password again.
    QCOMPARE(calls, 1);
    QFile::remove(toolPath(QStringLiteral("natarm")));
}

// --- preferences

void BackgroundProgramsTest::preferencesCancelWritesNothing()
{
    // Writes out pending values first, so that the bytes read next are a true baseline for the
    // comparison at the end.
    defaults().synchronize();
    const QString file = defaults().pathForDomain(kDomain);
    QFile before(file);
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray stored = before.readAll();
    before.close();
    const QList<Kx::LoginItem> loginItems = Kx::loginItems();

    mController->showConnectionsWindow();
    QDialog *sheet = mController->connectionsWindow();
    QVERIFY(sheet && sheet->isVisible());
    // Each box is flipped and the slider moved off its opening value, so Cancel has real changes
    // to discard.
    for (QCheckBox *box : sheet->findChildren<QCheckBox *>())
        box->setChecked(!box->isChecked());
    sheet->findChild<QSlider *>(QStringLiteral("syncRemindSlider"))->setValue(2);
    clickButton(sheet, QStringLiteral("Cancel"));
    QVERIFY(!sheet->isVisible());
    // Anything that Cancel had wrongly stored would reach the file here and show in the
    // comparison.
    defaults().synchronize();

    QFile after(file);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), stored);
    QCOMPARE(Kx::loginItems(), loginItems);
}

void BackgroundProgramsTest::reminderChangeReachesTheMonitorWithoutARestart()
{
    startMonitor();
    mController->showConnectionsWindow();
    QDialog *sheet = mController->connectionsWindow();
    auto *slider = sheet->findChild<QSlider *>(QStringLiteral("syncRemindSlider"));
    // 7 is the value that a first run starts with.
    QCOMPARE(slider->value(), 7);
    slider->setValue(1);
    QCOMPARE(slider->toolTip(), QStringLiteral("Remind to sync every day"));
    slider->setValue(3);
    QCOMPARE(slider->toolTip(), QStringLiteral("Remind to sync every 3 days"));
    clickButton(sheet, QStringLiteral("OK"));

    QCOMPARE(defaults().integerForKey(QStringLiteral("days to remind to sync")), qint64(3));
    // The monitor hears of the final value. The 1 set on the way is never sent, as the single
    // reminder line counted at the end shows.
    QTRY_COMPARE_WITH_TIMEOUT(countLines(QStringLiteral("reminder 3")), 1, 10000);
    QVERIFY(!mController->isWaitingForMonitorExit());
    // Nothing listening changed, so no restart is due.
    QTest::qWait(300);
    // The absence of a restart cannot be waited for, so the event loop has run for 300 ms to give
    // a wrongly issued Quit time to reach the log.
    QCOMPARE(countLines(QStringLiteral("quit")), 0);
    QCOMPARE(countLines(QStringLiteral("reminder")), 1);
}

void BackgroundProgramsTest::startAtLoginAddsTheLoginItemOnlyWithALink()
{
    // The second pass builds on the first: with no link the wish to start at login is stored but
    // adds no item, and turning USB on then makes the item appear.
    for (const bool linkOn : {false, true}) {
        mController->showConnectionsWindow();
        QDialog *sheet = mController->connectionsWindow();
        sheet->findChild<QCheckBox *>(QStringLiteral("usbConnectionCheckbox"))->setChecked(linkOn);
        sheet->findChild<QCheckBox *>(QStringLiteral("bluetoothConnectionCheckbox"))->setChecked(false);
        sheet->findChild<QCheckBox *>(QStringLiteral("networkConnectionCheckbox"))->setChecked(false);
        auto *atLogin = sheet->findChild<QCheckBox *>(QStringLiteral("enableAtStartupCheckbox"));
        atLogin->setChecked(true);
        clickButton(sheet, QStringLiteral("OK"));
        QVERIFY(defaults().boolForKey(QStringLiteral("Start Listening on Login")));
        QCOMPARE(defaults().boolForKey(QStringLiteral("No Listen Connections")), !linkOn);
        QCOMPARE(mController->itemIsLoginItem(true), linkOn);
        // The toolbar's first button belongs to the USB link and has to follow the dialog's check
        // box.
        QCOMPARE(mController->toolbarConnectionButton(0)->isChecked(), linkOn);
    }
}

// --- scripting

void BackgroundProgramsTest::scriptingAnswersOverTheBus()
{
    ensureUser(QStringLiteral("Pat Garner"));
    ensureUser(QStringLiteral("Alex Wong"));
    // The running controller was started before these users were added. It is destroyed first,
    // then the manager, so that the new controller reads both names from the stored preferences;
    // the old one must also have given up the scripting name.
    mController.reset();
    UserManager::releaseManager();
    mController = std::make_unique<KxDovErudController>();
    mController->setQuitHandler([] {});
    mController->setSharedSupportPath(mSupport.path());
    QVERIFY(mController->awakeFromNib());

    QCOMPARE(scriptingProperty(QStringLiteral("allHandhelds")).toStringList(),
             (QStringList{QStringLiteral("Alex Wong"), QStringLiteral("Pat Garner")}));
    const QString current = scriptingProperty(QStringLiteral("currentHandheld")).toString();
    QVERIFY(!current.isEmpty());
    // Picks the user who is not current and spells the name in another case, so a change is
    // certain and matching has to ignore case.
    const QString other = current == QLatin1String("Pat Garner") ? QStringLiteral("alex wong") : QStringLiteral("PAT GARNER");
    QVERIFY(setScriptingProperty(QStringLiteral("currentHandheld"), other));
    QCOMPARE(mController->getCurrentUsername().toLower(), other.toLower());
    // An unknown name is no error for the caller, and the user chosen just before stays current.
    QVERIFY(setScriptingProperty(QStringLiteral("currentHandheld"), QStringLiteral("Nobody")));
    QCOMPARE(mController->getCurrentUsername().toLower(), other.toLower());

    const QString install = scriptingProperty(QStringLiteral("installPath")).toString();
    QVERIFY2(install.endsWith(QStringLiteral("/Files To Install/")), qPrintable(install));
    const QString backups = scriptingProperty(QStringLiteral("backupPath")).toString();
    // Taking the 17 characters of "Files To Install/" off the end leaves the user's folder, in
    // which Backups has to lie.
    QCOMPARE(backups, install.chopped(int(qstrlen("Files To Install/"))) + QStringLiteral("Backups/"));
    QCOMPARE(scriptingProperty(QStringLiteral("availableCards")).toStringList(), QStringList());
    QCOMPARE(scriptingProperty(QStringLiteral("allProfiles")).toStringList(),
             (QStringList{QStringLiteral("Install"), QStringLiteral("Backup")}));
    QVERIFY(setScriptingProperty(QStringLiteral("currentProfile"), QStringLiteral("No Such Profile")));
}

void BackgroundProgramsTest::scriptingViewSwitchesWindows()
{
    // The test needs the small window as its starting point, whichever one the controller opened
    // with.
    if (!mController->isSmall())
        mController->doZoom();
    QVERIFY(mController->isSmall());
    QCOMPARE(scriptingProperty(QStringLiteral("currentScriptView")).toUInt(), KxDovErudScripting::kSmallWindowView);

    PropertiesListener listener;
    // An unknown view code is answered without an error and changes nothing, so the window stays
    // small and no signal goes out.
    QVERIFY(setScriptingProperty(QStringLiteral("currentScriptView"), 0x12345678u));
    QVERIFY(mController->isSmall());
    QVERIFY(setScriptingProperty(QStringLiteral("currentScriptView"), KxDovErudScripting::kConduitsView));
    QVERIFY(!mController->isSmall());
    // Exactly one change: the unknown code announced none, and the switch to the conduits view
    // announced itself once although it also left the small window.
    QTRY_COMPARE(listener.changes.size(), 1);
    QCOMPARE(listener.changes.first().value(QStringLiteral("currentScriptView")).toUInt(),
             KxDovErudScripting::kConduitsView);
    QCOMPARE(mController->tabView()->currentWidget()->objectName(), QStringLiteral("conduits"));
    QVERIFY(setScriptingProperty(QStringLiteral("currentScriptView"), KxDovErudScripting::kInstallView));
    QCOMPARE(scriptingProperty(QStringLiteral("currentScriptView")).toUInt(), KxDovErudScripting::kInstallView);
    QVERIFY(KxDovErudScripting::delegateHandlesKey(QStringLiteral("backupPath")));
    QVERIFY(!KxDovErudScripting::delegateHandlesKey(QStringLiteral("name")));
}

void BackgroundProgramsTest::secondCopyServesNoScripting()
{
    KxDovErudController second;
    // The bus name belongs to mController, which init() started, so the second controller is
    // turned down and the first goes on answering.
    QVERIFY(!second.startScriptingServer());
    QVERIFY(!scriptingProperty(QStringLiteral("allProfiles")).toStringList().isEmpty());
}

void BackgroundProgramsTest::oneTrayItemWhetherOrNotTheMenuBarItemRuns()
{
    using Kx::Test::fromBus;
    using Kx::Test::trayItemProperty;
    using Kx::Test::trayMenuLabels;
    // The D-Bus types must be registered before the first item or menu reply can be decoded.
    Kx::registerDBusMenuTypes();
    Kx::registerStatusNotifierTypes();
    Kx::Test::FakeStatusNotifierWatcher watcher;
    QVERIFY2(watcher.start(), qPrintable(watcher.errorString()));
    Kx::StatusNotifierItem *own = mController->trayItem();
    QVERIFY(own);

    // The main application alone: its item, with the suite's icon and Quit.
    QVERIFY(watcher.waitForItems(1));
    QCOMPARE(watcher.registeredItems(), QStringList{own->serviceName()});
    QCOMPARE(trayItemProperty(own->serviceName(), QStringLiteral("IconName")).toString(), QStringLiteral("corvane"));
    QVERIFY(trayMenuLabels(own->serviceName()).contains(QStringLiteral("Quit")));

    // A failed sync: the tooltip says so and the item asks for attention.
    mController->noteSyncResult(SyncOutcome::LinkLost);
    QCOMPARE(trayItemProperty(own->serviceName(), QStringLiteral("Status")).toString(), QStringLiteral("NeedsAttention"));
    const auto ownTip = fromBus<Kx::StatusNotifierToolTip>(trayItemProperty(own->serviceName(), QStringLiteral("ToolTip")));
    QVERIFY2(ownTip.text.contains(QStringLiteral("connection to the handheld was lost")), qPrintable(ownTip.text));

    // Corvane Menu Bar runs: its item is the suite's one, showing the same.
    QProcess menuBar;
    menuBar.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    menuBar.start(QStringLiteral(MENU_BAR_EXECUTABLE), {});
    QVERIFY2(menuBar.waitForStarted(), qPrintable(menuBar.errorString()));
    // A generous wait: a sanitizer build of the menu-bar program starts slowly on a busy machine.
    QTRY_VERIFY_WITH_TIMEOUT(watcher.registeredItems().size() == 1 && watcher.registeredItems().first() != own->serviceName(),
                             60000);
    QVERIFY(!own->isVisible());
    const QString theirs = watcher.registeredItems().first();
    QCOMPARE(trayItemProperty(theirs, QStringLiteral("IconName")).toString(), QStringLiteral("corvane"));
    QCOMPARE(trayItemProperty(theirs, QStringLiteral("Status")).toString(), QStringLiteral("NeedsAttention"));
    const QStringList menu = trayMenuLabels(theirs);
    QVERIFY2(menu.contains(QStringLiteral("Quit")) && menu.contains(QStringLiteral("Open Corvane for Palm OS")),
             qPrintable(menu.join(QLatin1Char('|'))));

    // The next sync completes: the menu-bar item hears of its end.
    mController->noteSyncResult(SyncOutcome::Completed);
    // The test posts the sync manager's end-of-sync notification itself. The result is noted
    // before it, so that the menu-bar program finds the new outcome when it hears of the end.
    QVERIFY(Kx::DistributedNotificationCenter::defaultCenter()->postNotification(
        QStringLiteral("com.kestrix.corvane.syncmanager.notification"),
        Kx::busNameFor(QStringLiteral("com.kestrix.corvane.syncmanager.syncstop-%@"))));
    QTRY_COMPARE_WITH_TIMEOUT(trayItemProperty(theirs, QStringLiteral("Status")).toString(), QStringLiteral("Active"), 10000);
    const auto theirTip = fromBus<Kx::StatusNotifierToolTip>(trayItemProperty(theirs, QStringLiteral("ToolTip")));
    QVERIFY2(theirTip.text.contains(QStringLiteral("completed")), qPrintable(theirTip.text));

    // It ends: the main application's item comes back.
    menuBar.terminate();
    QVERIFY(menuBar.waitForFinished(20000));
    QVERIFY(watcher.waitForItems(1, std::chrono::seconds(20)));
    // With the other program gone, the application registers the same service name again.
    QCOMPARE(watcher.registeredItems(), QStringList{own->serviceName()});
}

int main(int argc, char *argv[])
{
    // Has to run before QApplication and before anything opens the session bus.
    Kx::Test::prepareEnvironment();
    // Without a private bus the tests would quit monitors and claim names on the user's own
    // session, so the program stops here.
    if (Kx::Test::privateSessionBus().isEmpty()) {
        std::fprintf(stderr, "no private session bus\n");
        return 1;
    }
    QApplication app(argc, argv);
    // Gives the process the main application's identity, matching kDomain, before any controller
    // exists.
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.palmos"),
                                     QStringLiteral("Corvane for Palm OS"));
    BackgroundProgramsTest test;
    // The number of failed tests becomes the exit status. It is kept in a variable because the
    // environment is taken down before returning.
    const int status = QTest::qExec(&test, argc, argv);
    Kx::Test::finishEnvironment();
    return status;
}

#include "BackgroundProgramsTest.moc"
