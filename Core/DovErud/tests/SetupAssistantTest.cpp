/*
 * Puts three probe assistants through the setup engine, its window, the holder that creates it and
 * the help menu. The probes and the tests share one board: a test writes there how each probe
 * shall behave, and the probes record there which close call they got. The plug-ins are copied to
 * disk and loaded once for the whole run, and before each test the board is put back and the
 * stored "Applied" keys are deleted. From there a test builds an engine for a run mode, steps or
 * runs it, then compares the recorded events and the preferences on disk. Only one setup window
 * runs at a time, so one left open is closed after its test.
 */
#include "AlertPresenter.h"
#include "KxSetupAssistant.h"
#include "KxSetupAssistantEngine.h"
#include "KxSetupAssistants.h"
#include "KxSetupAssistantsMenus.h"
#include "KxSetupWindowController.h"
#include "ProbeAssistant.h"

#include "Bundle.h"
#include "LogFunctions.h"
#include "TestClock.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "UserManager.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// Lets a list of behaviours travel through QVariant as a column of the run mode table.
Q_DECLARE_METATYPE(ProbeBehaviour)

namespace Kx::Test {
void prepareEnvironment();
}

namespace {

// The probes' class names. The same strings are keys on the behaviour board, name the section
// under which "Applied" and "AssistantVersion" are stored, and begin the object names of the
// probes' pages, so they must match the classes in the plug-ins letter by letter.
const QString kOne = QStringLiteral("DummyAssistantOne");
const QString kTwo = QStringLiteral("DummyAssistantTwo");
const QString kThree = QStringLiteral("DummyAssistantThree");
const QString kUserName = QStringLiteral("Probe Handheld");

// Copies a tree, dot files included, and stops at the first failure with what was copied so far
// left in place. QFile::copy does not overwrite, so a file that is already at the target counts as
// a failure too.
bool copyFolder(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // Keeps the part of the path below the source folder. With from = "/p/One.plugin" (13
        // characters), "/p/One.plugin/Contents/x" leaves "/Contents/x", which is put behind the
        // target. This needs a source folder without a slash at its end, or the separator would be
        // lost.
        const QString target = to + source.mid(from.size());
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QFile::copy(source, target)) {
            return false;
        }
    }
    return true;
}

// Reads the environment at each call, so it gives the right folder only after the test environment
// has been prepared.
QString assistantsFolder()
{
    return qEnvironmentVariable("CORVANE_LOCAL_DATA_DIR") + QStringLiteral("/Corvane for Palm OS/Setup Assistants");
}

// Joins the text of each log of that name below the test's home folder, wherever it lies. A log
// that can't be opened adds nothing, and with no log at all the result is empty, so a search for a
// message then fails.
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

// Replaces what the board held for that class; the last call before an engine is built is the one
// that counts.
void setBehaviour(const QString &name, ProbeBehaviour behaviour)
{
    probeBoard().behaviour.insert(name, behaviour);
}

// Sets just the two answers that run modes 2 and 3 depend on; the other members keep their
// defaults. The window is asked for unless the caller says otherwise.
ProbeBehaviour needing(bool needsToRun, bool needsUI = true)
{
    ProbeBehaviour behaviour;
    behaviour.needsToRun = needsToRun;
    behaviour.needsUI = needsUI;
    return behaviour;
}

// Takes the class name from the meta object, so the result tells which loaded class each assistant
// really is, in the order in which the engine runs them.
QStringList names(const KxSetupAssistantEngine &engine)
{
    QStringList list;
    for (int i = 0; i < engine.numAssistants(); ++i)
        list.append(QString::fromLatin1(engine.assistantAt(i)->metaObject()->className()));
    return list;
}

// The events expected when all three assistants were closed with the same answer, in running
// order. "YES" means that the choices were applied and "NO" that they were dropped: closes("NO")
// starts with "close DummyAssistantOne NO".
QStringList closes(const QString &answer)
{
    return {QStringLiteral("close %1 %2").arg(kOne, answer), QStringLiteral("close %1 %2").arg(kTwo, answer),
            QStringLiteral("close %1 %2").arg(kThree, answer)};
}

// Searches the whole widget tree of the window by object name and type. A widget of the right name
// but another type is not found either; both cases give a warning with the name and a null result.
template <typename Widget>
Widget *child(KxSetupWindowController *window, const QString &name)
{
    Widget *widget = window->window()->findChild<Widget *>(name);
    if (!widget)
        qWarning("no widget %s", qPrintable(name));
    return widget;
}

} // namespace

// QTest runs the private slots in the order of their declaration. init and cleanup go around each
// test, and for a test with a table around each of its rows.
class SetupAssistantTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void discoveryLoadsOneLevelOnceAndRefusesDuplicateClasses();
    void runModesChooseAssistants_data();
    void runModesChooseAssistants();
    void runAppliesInOrderInsideOneWriteSuspension();
    void throwingAssistantLeavesWritesOn();
    void cancelDiscardsButStoresVersions();
    void holderWithoutUIHandsOverTheEngine();
    void holderOutsideSyncCreatesOnWorkerAndMovesToMain();
    void singleAssistantOpensOnFinish();
    void introPageReadsProceed();
    void modalTimeoutCountsDownThenCancels();
    void modalWithoutTimeoutEndsOnCancel();
    void confirmSheetCloseCancelsRun();
    void helpMenuGetsOneItemPerAssistant();

private:
    // The plug-in paths in the order of the first listing. That order decides the order of the
    // loaded classes, so the discovery test works out its expectation from it.
    QStringList mCandidates;
};

// Lays out the plug-in folder, adds the user and only then loads, since loading looks at what is
// on disk at that moment. The later tests rely on the classes loaded here.
void SetupAssistantTest::initTestCase()
{
    // Logging has to be on before the plug-ins load: the discovery test looks in the log for the
    // refusal of the duplicate class.
    gLoggingEnabled = 1;
    const QString folder = assistantsFolder();
    QVERIFY(copyFolder(QStringLiteral(PROBE_ONE), folder + QStringLiteral("/A One.plugin")));
    // The same plug-in under a second name, so that one class turns up twice.
    QVERIFY(copyFolder(QStringLiteral(PROBE_ONE), folder + QStringLiteral("/ZZ Duplicate.plugin")));
    // One folder down is still within reach of the discovery. The text file put beside this
    // plug-in checks that ordinary files are passed over.
    QVERIFY(copyFolder(QStringLiteral(PROBE_TWO), folder + QStringLiteral("/Sub/Two.plugin")));
    QFile note(folder + QStringLiteral("/Sub/read me.txt"));
    QVERIFY(note.open(QIODevice::WriteOnly));
    note.close();
    QVERIFY(copyFolder(QStringLiteral(PROBE_THREE), folder + QStringLiteral("/Z Three.plugin")));
    // Neither of these may be looked at: a dot folder, and two levels deep.
    QVERIFY(copyFolder(QStringLiteral(PROBE_TWO), folder + QStringLiteral("/.Hidden/Hidden.plugin")));
    QVERIFY(copyFolder(QStringLiteral(PROBE_THREE), folder + QStringLiteral("/Deep/Deeper/Deep.plugin")));

    // init does the same before each test; here it gives the probes an entry before they are
    // loaded.
    for (const QString &name : {kOne, kTwo, kThree})
        setBehaviour(name, ProbeBehaviour());
    // The file where stored changes arrive. Tests delete it and look for it again to tell whether
    // a write reached the disk.
    probeBoard().preferencesPath =
        qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/kestrix/com.kestrix.corvane.palmos.plist");
    UserManager *manager = UserManager::defaultManager();
    // The tests pass 0 for the user from here on, and the setup messages they expect carry this
    // user's name.
    const int32_t added = manager->addUser(kUserName);
    QVERIFY2(added == 0, qPrintable(QString::number(added)));
    manager->writePreferences();
    mCandidates = KxSetupAssistantEngine::loadAssistantsAsSharedLibraries();
}

// Resets what one test can leave for the next: behaviours, recorded events and the "Applied" keys.
// "AssistantVersion" is not touched, so a test that checks it has to delete it first.
void SetupAssistantTest::init()
{
    for (const QString &name : {kOne, kTwo, kThree})
        setBehaviour(name, ProbeBehaviour());
    probeBoard().events.clear();
    // Each test starts with no assistant's change stored.
    UserManager *manager = UserManager::defaultManager();
    // The result is dropped because the test before may have applied nothing, and then there is no
    // key to delete.
    for (const QString &name : {kOne, kTwo, kThree})
        (void)manager->deleteKey(0, name, QStringLiteral("Applied"));
    manager->writePreferences();
}

// Closes a window that a test left open, on purpose or by a failed check. Otherwise the next test
// that asks for a window would get this one, with the old engine in it.
void SetupAssistantTest::cleanup()
{
    if (KxSetupWindowController *window = KxSetupWindowController::runningWindow())
        window->cancelAndClose();
    // Deletions asked for with deleteLater wait for an event loop, and none runs between the
    // tests. They are carried out here, so that no object of one test lives on into the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Separates what is listed from what is loaded: four plug-ins are candidates, but they hold only
// three classes.
void SetupAssistantTest::discoveryLoadsOneLevelOnceAndRefusesDuplicateClasses()
{
    QStringList found;
    // Cuts off the folder and the slash behind it, which leaves paths such as "Sub/Two.plugin".
    for (const QString &path : std::as_const(mCandidates))
        found.append(path.mid(assistantsFolder().size() + 1));
    // The order of a folder listing is not fixed, so the paths are sorted before the comparison.
    // "Z Three" comes before "ZZ Duplicate" because a space sorts before a letter.
    found.sort();
    QCOMPARE(found, QStringList({QStringLiteral("A One.plugin"), QStringLiteral("Sub/Two.plugin"),
                                 QStringLiteral("Z Three.plugin"), QStringLiteral("ZZ Duplicate.plugin")}));

    // Classes in listing order; the later copy of the first class is refused.
    QStringList expected;
    for (const QString &path : std::as_const(mCandidates)) {
        // Maps a path to the class inside. "ZZ Duplicate.plugin" holds neither "Two" nor "Three"
        // and so falls to the first class. Should the listing give the duplicate before "A
        // One.plugin", the first class just takes the duplicate's place in the order.
        const QString name = path.contains(QLatin1String("Two")) ? kTwo
                             : path.contains(QLatin1String("Three")) ? kThree
                                                                     : kOne;
        if (!expected.contains(name))
            expected.append(name);
    }
    QCOMPARE(KxSetupAssistantEngine::loadedClassNames(), expected);
    QVERIFY(readDebugLog().contains(QLatin1String("Couldn't get Class for \"DummyAssistantOne\"")));

    // A second discovery lists again but loads nothing more.
    QCOMPARE(KxSetupAssistantEngine::loadAssistantsAsSharedLibraries().size(), mCandidates.size());
    QCOMPARE(KxSetupAssistantEngine::loadedClassNames(), expected);
}

// Each row gives the run mode, the behaviours of the first, second and third probe, and then what
// the engine must answer. Modes 0 and 1 take each assistant that can run, modes 2 and 3 only those
// that say they need to, and a mode not known takes none.
void SetupAssistantTest::runModesChooseAssistants_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<ProbeBehaviour>>("behaviours");
    QTest::addColumn<QStringList>("willRun");
    QTest::addColumn<bool>("needsToRun");
    QTest::addColumn<bool>("needsUI");
    QTest::addColumn<QString>("message");

    const QString these = QStringLiteral("Configure these conduits for the handheld \"%1\" before synchronizing.").arg(kUserName);
    ProbeBehaviour cannotRun;
    cannotRun.canRun = false;
    // No probe says that it needs to run, yet all are chosen and the run counts as needed: this
    // mode does not ask them.
    QTest::newRow("help-menu-runs-all") << 0 << QList<ProbeBehaviour>{needing(false), needing(false), needing(false)}
                                        << QStringList{kOne, kTwo, kThree} << true << true << these;
    // An assistant that cannot run is left out even in a mode that otherwise takes them all. The
    // two that remain keep their order.
    QTest::newRow("new-handheld-skips-unrunnable")
        << 1 << QList<ProbeBehaviour>{needing(false), cannotRun, needing(false)} << QStringList{kOne, kThree} << true
        << true
        << QStringLiteral("Configure these conduits for the new handheld \"%1\" before synchronizing.").arg(kUserName);
    // With a single assistant chosen the message changes from "these conduits" to "this conduit".
    QTest::newRow("hotsync-one-of-three")
        << 3 << QList<ProbeBehaviour>{needing(false), needing(true), needing(false)} << QStringList{kTwo} << true << true
        << QStringLiteral("Configure this conduit for the handheld \"%1\" before synchronizing.").arg(kUserName);
    // Only chosen assistants count for the window. The first and third would want one, but they do
    // not run, so the answer is that none is needed.
    QTest::newRow("hotsync-without-window")
        << 3 << QList<ProbeBehaviour>{needing(false), needing(true, false), needing(false)} << QStringList{kTwo}
        << true << false
        << QStringLiteral("Configure this conduit for the handheld \"%1\" before synchronizing.").arg(kUserName);
    // With nothing chosen the message still exists and uses the plural form.
    QTest::newRow("new-version-none-needed")
        << 2 << QList<ProbeBehaviour>{needing(false), needing(false), needing(false)} << QStringList{} << false
        << false
        << QStringLiteral("Configure these conduits for the handheld \"%1\" with this new version of Corvane.")
               .arg(kUserName);
    // All three need to run, so an empty choice can only come from the mode. The message is a null
    // string here, not just an empty one.
    QTest::newRow("unknown-mode") << 7 << QList<ProbeBehaviour>{needing(true), needing(true), needing(true)}
                                  << QStringList{} << false << false << QString();
}

void SetupAssistantTest::runModesChooseAssistants()
{
    QFETCH(int, mode);
    QFETCH(QList<ProbeBehaviour>, behaviours);
    QFETCH(QStringList, willRun);
    QFETCH(bool, needsToRun);
    QFETCH(bool, needsUI);
    QFETCH(QString, message);
    setBehaviour(kOne, behaviours[0]);
    setBehaviour(kTwo, behaviours[1]);
    setBehaviour(kThree, behaviours[2]);

    // Both start as the opposite of the expected answer, so a result that the engine does not
    // write fails the comparison.
    bool runs = !needsToRun;
    bool withUI = !needsUI;
    const auto engine = KxSetupAssistantEngine::engineWithRunMode(mode, 0, false, &runs, &withUI);
    QCOMPARE(names(*engine), willRun);
    QCOMPARE(runs, needsToRun);
    QCOMPARE(withUI, needsUI);
    QCOMPARE(engine->setupMessage(), message);
    // QString treats a null and an empty string as equal, so the comparison before this one can't
    // tell them apart.
    QCOMPARE(engine->setupMessage().isNull(), message.isNull());
}

// Steps through the engine as the window's Continue button would. With three assistants the first
// two steps only move on, index 0 to 1 to 2, and the third applies the choices of all of them.
void SetupAssistantTest::runAppliesInOrderInsideOneWriteSuspension()
{
    // The user manager keeps its data in memory, so the file read at the end can only come from a
    // write made during this run.
    QFile::remove(probeBoard().preferencesPath);
    const auto engine = KxSetupAssistantEngine::engineWithRunMode(0, 0, false, nullptr, nullptr);
    int rebuilt = 0;
    engine->setDelegate([&rebuilt] { ++rebuilt; });
    QWidget box;
    engine->beginSetup(&box);
    QCOMPARE(engine->curAssistantIndex(), 0);
    QVERIFY(engine->continueSetup());
    QVERIFY(engine->continueSetup());
    QVERIFY(engine->isLastAssistant());
    QVERIFY(probeBoard().events.isEmpty());
    QVERIFY(engine->continueSetup());

    // No assistant saw another's change on disk: one write, at the end.
    QCOMPARE(probeBoard().events, closes(QStringLiteral("YES")));
    QVERIFY(engine->isFinished());
    // The delegate hears of the run as a whole, not of each assistant.
    QCOMPARE(rebuilt, 1);
    QFile preferences(probeBoard().preferencesPath);
    QVERIFY(preferences.open(QIODevice::ReadOnly));
    const QByteArray stored = preferences.readAll();
    // A key is stored as section, " - " and name, here "DummyAssistantOne - Applied".
    for (const QString &name : {kOne, kTwo, kThree})
        QVERIFY2(stored.contains((name + QStringLiteral(" - Applied")).toUtf8()), qPrintable(name));
}

// The first assistant throws while it applies its choices. The other two must still get their
// turn, and the hold on preference writes must end although the run did not go through cleanly.
void SetupAssistantTest::throwingAssistantLeavesWritesOn()
{
    ProbeBehaviour throwing;
    throwing.throwsOnApply = true;
    setBehaviour(kOne, throwing);
    const auto engine = KxSetupAssistantEngine::engineWithRunMode(0, 0, false, nullptr, nullptr);
    // run applies all assistants in one go, without pages and without beginSetup.
    engine->run();
    QCOMPARE(probeBoard().events, closes(QStringLiteral("YES")));

    // Writes are on again: a change now reaches the disk at once.
    QFile::remove(probeBoard().preferencesPath);
    QCOMPARE(UserManager::defaultManager()->setInteger(0, QStringLiteral("Probe"), QStringLiteral("Marker"), 5), 0);
    QFile preferences(probeBoard().preferencesPath);
    QVERIFY(preferences.open(QIODevice::ReadOnly));
    QVERIFY(preferences.readAll().contains("Probe - Marker"));
}

// After a cancel the version of each assistant is stored although its choices are not. The two are
// read back separately for one of the probes.
void SetupAssistantTest::cancelDiscardsButStoresVersions()
{
    // An engine in an earlier test may have stored the version already; without the deletion the
    // check below could pass on that old value.
    UserManager *manager = UserManager::defaultManager();
    (void)manager->deleteKey(0, kTwo, QStringLiteral("AssistantVersion"));
    (void)manager->deleteKey(0, kTwo, QStringLiteral("Applied"));
    const auto engine = KxSetupAssistantEngine::engineWithRunMode(0, 0, false, nullptr, nullptr);
    QWidget box;
    engine->beginSetup(&box);
    QVERIFY(engine->cancelSetup());
    QCOMPARE(probeBoard().events, closes(QStringLiteral("NO")));
    QVERIFY(!engine->isFinished());
    // Both the variable and the default passed to getInteger are 0, so a 3 can only have come from
    // the store.
    int32_t version = 0;
    QCOMPARE(manager->getInteger(0, kTwo, QStringLiteral("AssistantVersion"), 0, &version), 0);
    QCOMPARE(version, 3);
    int32_t applied = 0;
    // A key that was not stored is no error: the call succeeds and hands back the default 0.
    QCOMPARE(manager->getInteger(0, kTwo, QStringLiteral("Applied"), 0, &applied), 0);
    QCOMPARE(applied, 0);
}

// During a sync, with mode 3, only the second assistant needs to run and it wants no window. The
// holder then has no window to give and hands over the bare engine, which still works after it has
// left the holder.
void SetupAssistantTest::holderWithoutUIHandsOverTheEngine()
{
    setBehaviour(kTwo, needing(true, false));
    auto holder = KxSetupAssistants::assistantsIsSynching(true, 0, 3, {});
    QVERIFY(holder->ready());
    QVERIFY(holder->needsToRun());
    QVERIFY(!holder->needsUI());
    QVERIFY(!holder->uiReleaseOwnership());
    std::unique_ptr<KxSetupAssistantEngine> engine = holder->engineReleaseOwnership();
    QVERIFY(engine);
    engine->run();
    QCOMPARE(probeBoard().events, QStringList{QStringLiteral("close %1 YES").arg(kTwo)});

    // A run that needs nothing keeps neither.
    setBehaviour(kTwo, needing(false));
    auto idle = KxSetupAssistants::assistantsIsSynching(true, 0, 3, {});
    QVERIFY(!idle->uiReleaseOwnership());
    QVERIFY(!idle->engineReleaseOwnership());
}

// Outside a sync the assistants are created on another thread and then handed to the main one,
// where they can work with widgets. The probes record the thread they were created on.
void SetupAssistantTest::holderOutsideSyncCreatesOnWorkerAndMovesToMain()
{
    // Engines of earlier tests have filled this map, and an old entry would satisfy the checks
    // below.
    probeBoard().createdOn.clear();
    auto holder = KxSetupAssistants::assistantsIsSynching(false, 0, 0, {});
    QVERIFY(holder->ready());
    KxSetupWindowController *window = holder->uiReleaseOwnership();
    QVERIFY(window);
    // value gives null for a class that recorded nothing, and null also differs from the current
    // thread. This check keeps the next one from passing by that route.
    QVERIFY(probeBoard().createdOn.value(kOne));
    QVERIFY(probeBoard().createdOn.value(kOne) != QThread::currentThread());
    QCOMPARE(window->thread(), QThread::currentThread());
    QCOMPARE(window->engine()->thread(), QThread::currentThread());
    // Moving a QObject to a thread takes only its children along, so the engine's own thread does
    // not prove anything for the assistants; each is looked at by itself.
    for (int i = 0; i < window->engine()->numAssistants(); ++i)
        QCOMPARE(window->engine()->assistantAt(i)->thread(), QThread::currentThread());
    QVERIFY(KxSetupWindowController::isRunning());
    window->cancelAndClose();
    QVERIFY(!KxSetupWindowController::isRunning());
}

// Follows the window with one assistant and no first page: it opens on "Finish", the first click
// applies and shows the summary, the second closes.
void SetupAssistantTest::singleAssistantOpensOnFinish()
{
    auto engine = KxSetupAssistantEngine::engineWithAssistantClass(kTwo, 0);
    QVERIFY(engine);
    QVERIFY(!KxSetupAssistantEngine::engineWithAssistantClass(QStringLiteral("NoSuchAssistant"), 0));
    KxSetupWindowController *window =
        KxSetupWindowController::setupWindowControllerWithEngine(std::move(engine), KxSetupWindowController::Intro::Skip);
    // Set through its address when the window closes, which is after the second click on the
    // button.
    bool closed = false;
    window->setNotifyOnClose(&closed);
    window->showWindow();
    auto *goBack = child<QPushButton>(window, QStringLiteral("goBackButton"));
    auto *next = child<QPushButton>(window, QStringLiteral("continueButton"));
    // A single assistant is the first and the last at once: there is nothing to go back to, and
    // the button reads "Finish", not "Continue".
    QVERIFY(!goBack->isEnabled());
    QCOMPARE(next->text(), QStringLiteral("Finish"));
    // isVisible is true only if the window itself is shown, so these checks have to come after
    // showWindow.
    QVERIFY(child<QLabel>(window, QStringLiteral("status300"))->isVisible());
    QVERIFY(!child<QLabel>(window, QStringLiteral("text201"))->isVisible());
    QVERIFY(window->window()->findChild<QWidget *>(kTwo + QStringLiteral("Page"))->isVisible());

    next->click();
    QCOMPARE(probeBoard().events, QStringList{QStringLiteral("close %1 YES").arg(kTwo)});
    QCOMPARE(next->text(), QStringLiteral("OK"));
    QVERIFY(goBack->isHidden());
    QVERIFY(child<QPushButton>(window, QStringLiteral("configManuallyButton"))->isHidden());
    QVERIFY(child<QLabel>(window, QStringLiteral("summaryText"))->text().contains(QLatin1String("Press the HotSync button")));
    next->click();
    QVERIFY(closed);
    QVERIFY(!KxSetupWindowController::isRunning());
}

// Without Intro::Skip the window opens on a first page that lists the assistants. The engine
// offered with the second request does not replace the one in the running window.
void SetupAssistantTest::introPageReadsProceed()
{
    auto engine = KxSetupAssistantEngine::engineWithRunMode(0, 0, false, nullptr, nullptr);
    KxSetupWindowController *window = KxSetupWindowController::setupWindowControllerWithEngine(std::move(engine));
    // A second request gets the window that runs.
    QCOMPARE(KxSetupWindowController::setupWindowControllerWithEngine(
                 KxSetupAssistantEngine::engineWithRunMode(0, 0, false, nullptr, nullptr)),
             window);
    window->showWindow();
    auto *goBack = child<QPushButton>(window, QStringLiteral("goBackButton"));
    auto *next = child<QPushButton>(window, QStringLiteral("continueButton"));
    QCOMPARE(next->text(), QStringLiteral("Proceed"));
    QVERIFY(goBack->isHidden());
    QCOMPARE(child<QLabel>(window, QStringLiteral("text202"))->text(), QStringLiteral("Three Assistant"));
    QVERIFY(!child<QLabel>(window, QStringLiteral("bullet103"))->isVisible());

    // Go Back is hidden on the first page, shown but disabled on the first assistant, and enabled
    // from the second one on.
    next->click();
    QVERIFY(goBack->isVisible());
    QVERIFY(!goBack->isEnabled());
    QCOMPARE(next->text(), QStringLiteral("Continue"));
    next->click();
    QVERIFY(goBack->isEnabled());
    // Going back only changes the index. Nothing is applied or dropped while the user moves
    // between pages, so no event has been recorded; cleanup then closes the window.
    goBack->click();
    QCOMPARE(window->engine()->curAssistantIndex(), 0);
    QVERIFY(probeBoard().events.isEmpty());
}

// Runs the window in modal form with a countdown of three seconds and checks each line it shows,
// then that running out counts as a cancel.
void SetupAssistantTest::modalTimeoutCountsDownThenCancels()
{
    const Kx::Timing::ScopedScale fast(0.02);
    // The countdown reads the installed clock; each second passes only once
    // the line for the one before has shown, so a slow machine changes
    // nothing.
    Kx::TestClock clock;
    // Declared after the clock and so destroyed before it; the installed clock never points to an
    // object that is gone.
    const Kx::ScopedClock installed(clock);
    // Must be worked out while the scale is in force: one second times 0.02 is 20 milliseconds,
    // the same length the countdown uses.
    const auto second = std::chrono::duration_cast<std::chrono::nanoseconds>(Kx::Timing::scaled(std::chrono::seconds(1)));
    setBehaviour(kOne, needing(true));
    setBehaviour(kTwo, needing(true));
    setBehaviour(kThree, needing(true));
    auto engine = KxSetupAssistantEngine::engineWithRunMode(3, 0, true, nullptr, nullptr);
    KxSetupWindowController *window =
        KxSetupWindowController::setupWindowControllerWithEngine(std::move(engine), KxSetupWindowController::Intro::Skip);
    QStringList lines;
    QTimer watch;
    watch.setInterval(2);
    connect(&watch, &QTimer::timeout, this, [&] {
        // The timer goes on firing after the countdown has closed the window, and then there is no
        // line to read.
        if (!KxSetupWindowController::runningWindow())
            return;
        const QString line = KxSetupWindowController::runningWindow()->autoDismissLine();
        // The timer sees the same line many times, but only the first sight moves the clock. The
        // lines for 3, 2 and 1 seconds give three steps of 20 milliseconds, and the last of them
        // ends the countdown.
        if (!line.isEmpty() && !lines.contains(line)) {
            lines.append(line);
            clock.advance(second);
        }
    });
    // Started before the modal call, which does not return until the window ends; the timer fires
    // from the event loop inside it.
    watch.start();
    const int result = window->runModalWithTimeout(3);
    QCOMPARE(result, KxSetupWindowController::abortedResult());
    QCOMPARE(lines, QStringList({QStringLiteral("This window will automatically close in 3 seconds."),
                                 QStringLiteral("This window will automatically close in 2 seconds."),
                                 QStringLiteral("This window will automatically close in 1 seconds.")}));
    QCOMPARE(probeBoard().events, closes(QStringLiteral("NO")));
    QVERIFY(!KxSetupWindowController::isRunning());
}

// A time-out of 0 means no countdown at all. The cancel is queued before the modal call and
// arrives once its event loop runs; without it the call would not return.
void SetupAssistantTest::modalWithoutTimeoutEndsOnCancel()
{
    auto engine = KxSetupAssistantEngine::engineWithRunMode(0, 0, true, nullptr, nullptr);
    KxSetupWindowController *window =
        KxSetupWindowController::setupWindowControllerWithEngine(std::move(engine), KxSetupWindowController::Intro::Skip);
    // A HotSync starting while the window waits with no time-out.
    QTimer::singleShot(0, [] { KxSetupWindowController::cancelSetup(); });
    QCOMPARE(window->runModalWithTimeout(0), KxSetupWindowController::abortedResult());
    QCOMPARE(probeBoard().events, closes(QStringLiteral("NO")));
    QVERIFY(!KxSetupWindowController::isRunning());
}

// The Configure Manually button asks before it closes the window. Here "Cancel" refuses the
// question and leaves the setup running, while "Close" ends it like a cancelled run.
void SetupAssistantTest::confirmSheetCloseCancelsRun()
{
    auto engine = KxSetupAssistantEngine::engineWithRunMode(0, 0, false, nullptr, nullptr);
    KxSetupWindowController *window =
        KxSetupWindowController::setupWindowControllerWithEngine(std::move(engine), KxSetupWindowController::Intro::Skip);
    window->showWindow();
    QString informative;
    QString answer = QStringLiteral("Cancel");
    // answer is captured by reference, so the same handler presses another button the second time.
    // The handler also writes to locals of this test, which is why it is disconnected at the end:
    // its context, the test object, lives longer than they do.
    const auto connection = connect(&AlertPresenter::shared(), &AlertPresenter::presented, this, [&](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        QVERIFY(box);
        informative = box->informativeText();
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == answer)
                button->click();
        }
    });
    auto *manual = child<QPushButton>(window, QStringLiteral("configManuallyButton"));
    manual->click();
    // The alert was answered within the click, so the result can be checked without waiting.
    QVERIFY(KxSetupWindowController::isRunning());
    QVERIFY(probeBoard().events.isEmpty());
    QVERIFY(informative.contains(QLatin1String("choosing the \"Run Setup Assistant...\" command")));
    answer = QStringLiteral("Close");
    manual->click();
    disconnect(connection);
    QVERIFY(!KxSetupWindowController::isRunning());
    QCOMPARE(probeBoard().events, closes(QStringLiteral("NO")));
}

// The new items go in front of the last entry of the help menu. Of five items, 0 to 3 stay at
// their places, the two new ones take 4 and 5, and "item 4" moves to 6.
void SetupAssistantTest::helpMenuGetsOneItemPerAssistant()
{
    QMenuBar bar;
    QMenu *help = bar.addMenu(QStringLiteral("Help"));
    for (int i = 0; i < 5; ++i)
        help->addAction(QStringLiteral("item %1").arg(i));
    // Set before the menus are built, as they leave out an assistant that cannot run; only two
    // items are expected.
    setBehaviour(kThree, [] {
        ProbeBehaviour cannotRun;
        cannotRun.canRun = false;
        return cannotRun;
    }());
    KxSetupAssistantsMenus menus({}, &bar);
    QCOMPARE(menus.items().size(), 2);
    const QList<QAction *> actions = help->actions();
    QCOMPARE(actions.at(4)->text(), QStringLiteral("Setup \"One Assistant\"..."));
    QCOMPARE(actions.at(5)->text(), QStringLiteral("Setup \"Two Assistant\"..."));
    QCOMPARE(actions.at(6)->text(), QStringLiteral("item 4"));

    // Choosing an item opens a window for that one assistant. While it runs the menu items are
    // disabled; cleanup closes it.
    menus.menuItemSelected(actions.at(5));
    KxSetupWindowController *window = KxSetupWindowController::runningWindow();
    QVERIFY(window);
    QCOMPARE(window->engine()->numAssistants(), 1);
    QVERIFY(!KxSetupAssistantsMenus::validateMenuItem());
}

// Written out because the order matters: the environment is prepared before QApplication exists,
// and the main bundle is named before a test uses the code that depends on it. The environment is
// finished only after the tests, and their status becomes the exit code.
int main(int argc, char *argv[])
{
    Kx::Test::prepareEnvironment();
    QApplication app(argc, argv);
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.palmos"), QStringLiteral("Corvane for Palm OS"));
    SetupAssistantTest test;
    const int status = QTest::qExec(&test, argc, argv);
    Kx::Test::finishEnvironment();
    return status;
}

#include "SetupAssistantTest.moc"
