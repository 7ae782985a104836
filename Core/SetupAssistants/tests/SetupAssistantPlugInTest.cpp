/*
 * Drives the five setup assistants through their engine as a user would and checks what each run
 * leaves behind. The plug-ins are loaded once for the whole process, while conduits, files and the
 * stored preferences of user 0 are put back to a known start before each test. A typical test
 * changes that start, shows a page in a plain widget, clicks choices, then finishes or cancels.
 * Results are read from outside the assistant: the preferences are read again, and files are
 * looked up in the home folder and the install queue.
 */
#include "KxResourceFile.h"
#include "KxSetupAssistant.h"
#include "KxSetupAssistantEngine.h"
#include "KxSetupWindowController.h"

#include "Bundle.h"
#include "TestEnvironment.h"
#include "UserManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

#include <unistd.h>

namespace Kx::Test {
void prepareEnvironment();
}

namespace {

// Class names as the engine and Qt's meta-object report them; they are compared as text, so they
// must match the plug-ins' class names exactly.
const QString kPhotos = QStringLiteral("KxPhotosSetupAssistant");
const QString kFolderSync = QStringLiteral("KxFolderSyncSetupAssistant");
const QString kITunes = QStringLiteral("KxITunesSetupAssistant");
const QString kXSync = QStringLiteral("KxXSyncAssistant");
const QString kTallyhour = QStringLiteral("KxTallyhourAssistant");

const QString kContacts = QStringLiteral("KestrixSyncServicesContactsConduit.plugin");
const QString kTasks = QStringLiteral("KestrixSyncServicesTasksConduit.plugin");
const QString kEvents = QStringLiteral("KestrixSyncServicesEventsConduit.plugin");
const QString kTallyhourConduit = QStringLiteral("Tallyhour Conduit.plugin");
// Here, this name, the next one and the Handover one are used only as entries in the user's list
// of disabled conduits. No bundle is installed for them, so a test can tell whether an assistant
// touched a conduit outside its own.
const QString kEntourage = QStringLiteral("Microsoft Entourage Conduit");
const QString kNowUpToDate = QStringLiteral("Now Up-To-Date Conduit");
const QString kHandover = QStringLiteral("Handover Conduit.plugin");

// A stored action other than 0. Tests set it beforehand, so an assistant that resets the action to
// 0 can be told from one that leaves it alone.
constexpr uint32_t kDoNothing = 3;

// The array bound of 5 accepts only a literal of four characters and its terminator; a code of
// another length does not compile.
uint32_t creator(const char (&code)[5])
{
    return kxFourCharCode(code);
}

UserManager *users()
{
    return UserManager::defaultManager();
}

// Read from the environment at each call, so the variable has to be set before the first path is
// built. If it is unset, the paths built on it start at the root folder.
QString localData()
{
    return qEnvironmentVariable("CORVANE_LOCAL_DATA_DIR");
}

QString conduitsFolder()
{
    return localData() + QStringLiteral("/Palm HotSync/Conduits");
}

QString assistantsFolder()
{
    return localData() + QStringLiteral("/Corvane for Palm OS/Setup Assistants");
}

// Copies a tree, hidden entries included, and stops at the first failure, leaving what was copied
// so far. Existing files make it fail, because QFile::copy() does not overwrite.
bool copyFolder(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // Keeps the part of the path below the source root: from "/a/b", the entry
        // "/a/b/Contents/x" gives "/Contents/x", which is put after the target root. This needs a
        // root without a trailing slash.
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

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure, as does a file that can't be opened.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A missing file and an empty one both give an empty array, so where absence matters the tests ask
// QFile::exists() instead.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A conduit bundle of the given name in the global conduit folder: the
// fixture conduit's library, and an Info.plist with the given version.
bool installConduit(const QString &name, int version)
{
    const QString bundle = conduitsFolder() + QLatin1Char('/') + name;
    // The old bundle goes first: QFile::copy() below would fail on a library already there, and
    // init() installs the same names before every test. Anything a test added inside the bundle is
    // lost too.
    QDir(bundle).removeRecursively();
    const QByteArray plist = QByteArrayLiteral(
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<plist version=\"1.0\"><dict>"
                                 "<key>CFBundleExecutable</key><string>conduit.so</string>"
                                 "<key>CFBundleIdentifier</key><string>com.kestrix.test.assistantconduit</string>"
                                 "<key>CFBundlePackageType</key><string>BNDL</string>"
                                 "<key>NSPrincipalClass</key><string>AssistantFixtureConduit</string>"
                                 "<key>CFBundleVersion</key><string>")
                             + QByteArray::number(version) + QByteArrayLiteral("</string></dict></plist>\n");
    // The order matters, since copy() does not create folders: the Linux folder must exist before
    // the library is copied. The first failing step ends the chain and gives false.
    return writeFile(bundle + QStringLiteral("/Contents/Info.plist"), plist)
           && QDir().mkpath(bundle + QStringLiteral("/Contents/Linux"))
           && QFile::copy(QStringLiteral(FIXTURE_CONDUIT_LIBRARY), bundle + QStringLiteral("/Contents/Linux/conduit.so"));
}

void removeConduit(const QString &name)
{
    QDir(conduitsFolder() + QLatin1Char('/') + name).removeRecursively();
}

int32_t stored(const QString &section, const QString &key)
{
    // The default is a number that no test expects as a real value, so a key that was not written
    // shows up as -12345 and can't be mistaken for a stored 0, 1 or 7.
    int32_t value = -12345;
    (void)users()->getInteger(0, section, key, -12345, &value);
    return value;
}

uint16_t tempAction(uint32_t code)
{
    // Starts at a value that is neither 0 nor kDoNothing, so a lookup that fills in nothing can't
    // pass for either expected action.
    uint16_t action = 0xffff;
    (void)users()->getUserTempSyncPreferences(0, code, &action);
    return action;
}

uint16_t permAction(uint32_t code)
{
    // Same starting value as in tempAction(), for the same reason.
    uint16_t action = 0xffff;
    (void)users()->getUserPermSyncPreferences(0, code, &action);
    return action;
}

// Sets both the temporary and the permanent action, because finishing with yes is expected to
// reset the two together.
void setActions(uint32_t code, uint32_t action)
{
    (void)users()->setUserTempSyncPreferences(0, code, action);
    (void)users()->setUserPermSyncPreferences(0, code, action);
}

QString installQueue()
{
    QString folder;
    (void)users()->copyFilesToInstallDirectoryString(0, &folder);
    return folder;
}

// Looks through all descendants of the root. A missing widget gives null and a warning with its
// name, which explains the failure that follows in callers that use the result directly.
template <typename Widget>
Widget *child(QWidget *root, const QString &name)
{
    Widget *widget = root->findChild<Widget *>(name);
    if (!widget)
        qWarning("no widget %s", qPrintable(name));
    return widget;
}

// The button of `group` with id `tag` (0 use, 1 do not).
void choose(KxSetupAssistant *assistant, const QString &group, int tag)
{
    auto *matrix = assistant->findChild<QButtonGroup *>(group);
    // A failed check here leaves only this helper; the calling test goes on, although it is
    // already marked as failed.
    QVERIFY2(matrix, qPrintable(group));
    QVERIFY(matrix->button(tag));
    // A click, unlike setChecked(), also sends the clicked signals and is ignored by a disabled
    // button, so the page reacts as it does to a user.
    matrix->button(tag)->click();
}

int selected(KxSetupAssistant *assistant, const QString &group)
{
    auto *matrix = assistant->findChild<QButtonGroup *>(group);
    // -2 means that there is no such group, which stays distinct from -1, Qt's answer for a group
    // with no checked button.
    return matrix ? matrix->checkedId() : -2;
}

// Captures what the process writes to standard error meanwhile.
class StandardErrorCapture
{
public:
    // Points the descriptor itself at a temporary file, so output is caught whether it comes
    // through stdio or straight from a library. Flushing first keeps earlier buffered text out of
    // the capture.
    StandardErrorCapture()
    {
        mFile.open();
        std::fflush(stderr);
        mSaved = ::dup(STDERR_FILENO);
        ::dup2(mFile.handle(), STDERR_FILENO);
    }
    ~StandardErrorCapture() { restore(); }
    QString text()
    {
        // Restoring comes first: it flushes pending text into the file, and later messages go to
        // the real standard error again. The capture is therefore over after the first call.
        restore();
        mFile.seek(0);
        return QString::fromLocal8Bit(mFile.readAll());
    }

private:
    void restore()
    {
        // A negative descriptor means that the original is already back, so the destructor does
        // nothing after text().
        if (mSaved < 0)
            return;
        // Must happen while the descriptor still leads to the temporary file; otherwise buffered
        // text would end up in the real standard error and be missing from the capture.
        std::fflush(stderr);
        ::dup2(mSaved, STDERR_FILENO);
        ::close(mSaved);
        mSaved = -1;
    }
    QTemporaryFile mFile;
    int mSaved = -1;
};

} // namespace

class SetupAssistantPlugInTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void engineLoadsFiveAndKeepsEachClassesFirstBundle();
    void assistantWithoutItsConduitCannotRun();
    void oneConduitFinish_data();
    void oneConduitFinish();
    void configureButtonFollowsTheChoice();
    void pageNeverShownChangesNothingButStoresVersions();
    void cancelledRunStoresVersionsOnly();

    void xsyncFinishEnablesChosenAndTurnsOutsideConduitsOff();
    void xsyncAllNoLeavesOutsideConduitsAlone();
    void xsyncCancelWhileSheetOpenClosesItAndStoresVersionsOnly();
    void cancelNeverEndsTheModalWindowAroundTheSheet_data();
    void cancelNeverEndsTheModalWindowAroundTheSheet();

    void tallyhourVersionComesFromTheResourceFile();
    void tallyhourRunsOnlyWithItsHandheldFile();
    void tallyhourYesQueuesTheFileOnceAndEnablesHandover();
    void tallyhourVanishedFileStillEnablesTheConduit();

    void windowListsTheFiveAndShowsTheChoice();

private:
    // Builds an engine for one class and starts its page in the given box. Callers declare the box
    // before the engine, so that the engine is destroyed first.
    std::unique_ptr<KxSetupAssistantEngine> shownEngine(const QString &className, QWidget *box);
    KxSetupAssistant *single(KxSetupAssistantEngine &engine) { return engine.assistantAt(0); }
    void installTallyhour(bool withPRC);

    // What the single load in initTestCase() returned, kept because the load is not repeated for
    // the test that counts it.
    QStringList mCandidates;
};

void SetupAssistantPlugInTest::initTestCase()
{
    // The staged plug-ins have to be in the assistants folder before the load at the end of this
    // function, which takes place once for all tests.
    for (const QString &name : QDir(QStringLiteral(ASSISTANTS_STAGE_DIR)).entryList({QStringLiteral("*.plugin")}, QDir::Dirs))
        QVERIFY(copyFolder(QStringLiteral(ASSISTANTS_STAGE_DIR) + QLatin1Char('/') + name,
                           assistantsFolder() + QLatin1Char('/') + name));
    QVERIFY(QDir().mkpath(conduitsFolder()));
    const int32_t added = users()->addUser(QStringLiteral("Assistant Handheld"));
    // The new user must get index 0, since every helper and test addresses the user by that
    // number.
    QVERIFY2(added == 0, qPrintable(QString::number(added)));
    users()->writePreferences();
    mCandidates = KxSetupAssistantEngine::loadAssistantsAsSharedLibraries();
}

// Rebuilds the common start: six conduits at version 7, all enabled, no stored actions or
// versions, an empty install queue and no Tallyhour files. Tests rely on this state and change
// only what they need.
void SetupAssistantPlugInTest::init()
{
    for (const QString &name : {QStringLiteral("KestrixPhotosConduit.plugin"), QStringLiteral("KestrixFolderSyncConduit.plugin"),
                                QStringLiteral("KestrixiTunesConduit.plugin"), kContacts, kTasks, kEvents})
        QVERIFY(installConduit(name, 7));
    // Tallyhour starts absent; tests that need it call installTallyhour(), whose file copies
    // require that the targets don't exist yet.
    removeConduit(kTallyhourConduit);
    QDir(assistantsFolder() + QStringLiteral("/Tallyhour")).removeRecursively();
    QDir(installQueue()).removeRecursively();
    // These files are the traces that a conduit's settings sheet leaves in the home folder. One
    // left from an earlier test would make a check for its absence fail.
    for (const QString &file : QDir::home().entryList({QStringLiteral("* settings"), QStringLiteral("* cancelled")}))
        QFile::remove(QDir::home().filePath(file));
    qunsetenv("CORVANE_FIXTURE_SHEET_ENDS_ITSELF");
    // Each test starts from a user with nothing stored.
    users()->readPreferences();
    // The loop runs over its own copy of the list, so enabling a conduit can shorten the stored
    // list without disturbing the iteration.
    for (const QString &conduit : users()->getDisabledConduits(0).value_or(QStringList()))
        users()->enableConduit(0, conduit);
    (void)users()->deleteUserTempSyncPreferences(0);
    (void)users()->deleteUserPermSyncPreferences(0);
    for (const QString &section :
         {QStringLiteral("Setup Assistant - Photos"), QStringLiteral("Setup Assistant - Folder Sync"),
          QStringLiteral("Setup Assistant - iTunes"), QStringLiteral("Setup Assistant - Sync Services"),
          QStringLiteral("Setup Assistant - Tallyhour")}) {
        // Deletes every key from every section, although a section uses only some of them. Without
        // this, a version stored by an earlier test could satisfy a later check.
        for (const QString &key : {QStringLiteral("AssistantVersion"), QStringLiteral("Last Conduit Version"),
                                   QStringLiteral("Last Contacts Conduit Version"), QStringLiteral("Last Tasks Conduit Version"),
                                   QStringLiteral("Last Events Conduit Version")})
            (void)users()->deleteKey(0, section, key);
    }
    // Saved so that the tests, which read the preferences again before checking, start from this
    // cleared state.
    users()->writePreferences();
}

// Also runs after a test that failed halfway, so a setup window still open is cancelled here
// before the next test starts.
void SetupAssistantPlugInTest::cleanup()
{
    if (KxSetupWindowController *window = KxSetupWindowController::runningWindow())
        window->cancelAndClose();
    // Objects released with deleteLater() normally wait for an event loop; delivering these events
    // now keeps them from living on into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::unique_ptr<KxSetupAssistantEngine> SetupAssistantPlugInTest::shownEngine(const QString &className, QWidget *box)
{
    auto engine = KxSetupAssistantEngine::engineWithAssistantClass(className, 0);
    // An unknown or refused class gives a null engine, which callers can check before using the
    // page.
    if (!engine)
        return engine;
    engine->beginSetup(box);
    return engine;
}

void SetupAssistantPlugInTest::installTallyhour(bool withPRC)
{
    // Installing replaces the whole bundle, so the resource file must be added afterwards. Version
    // 3 in the Info.plist deliberately differs from the number in the resource file, which shows
    // which of the two is used.
    QVERIFY(installConduit(kTallyhourConduit, 3));
    const QString resources = conduitsFolder() + QLatin1Char('/') + kTallyhourConduit + QStringLiteral("/Contents/Resources");
    QVERIFY(QDir().mkpath(resources));
    QVERIFY(QFile::copy(QStringLiteral(FIXTURES_DIR "/Tallyhour Conduit.rsrc"),
                        resources + QStringLiteral("/Tallyhour Conduit.rsrc")));
    QVERIFY(QDir().mkpath(assistantsFolder() + QStringLiteral("/Tallyhour")));
    // Without the handheld file the conduit and the empty folder are still there, so a test can
    // check the effect of the file alone.
    if (withPRC)
        QVERIFY(QFile::copy(Kx::Test::testDataDir() + QStringLiteral("/pdb/OnBoard.prc"),
                            assistantsFolder() + QStringLiteral("/Tallyhour/Tallyhour.prc")));
}

void SetupAssistantPlugInTest::engineLoadsFiveAndKeepsEachClassesFirstBundle()
{
    QCOMPARE(mCandidates.size(), 5);
    QStringList classes = KxSetupAssistantEngine::loadedClassNames();
    classes.sort();
    // Sorted before the comparison, because the order in which the classes are loaded is not part
    // of what is checked.
    QCOMPARE(classes, QStringList({kFolderSync, kITunes, kPhotos, kTallyhour, kXSync}));

    // One bundle is offered to every class in turn. For four of them a replacement would show as a
    // changed path; for the Photos class the path could be the same, and there the refusal itself
    // is the evidence.
    const Kx::Result<Kx::Bundle> other = Kx::Bundle::open(assistantsFolder() + QStringLiteral("/Photos.plugin"));
    QVERIFY(other);
    for (const QString &className : std::as_const(classes)) {
        const auto engine = KxSetupAssistantEngine::engineWithAssistantClass(className, 0);
        QVERIFY2(engine, qPrintable(className));
        KxSetupAssistant *assistant = single(*engine);
        const QString ownPath = assistant->bundle().path();
        QVERIFY2(!ownPath.isEmpty(), qPrintable(className));
        QVERIFY2(!assistant->initializeClass(*other), qPrintable(className));
        // A second engine gives a new assistant, which shows that the kept bundle belongs to the
        // class and not to one object.
        const auto again = KxSetupAssistantEngine::engineWithAssistantClass(className, 0);
        QCOMPARE(single(*again)->bundle().path(), ownPath);
        QCOMPARE(single(*again)->assistantVersion(), 1);
    }
}

void SetupAssistantPlugInTest::assistantWithoutItsConduitCannotRun()
{
    for (const auto &[className, conduit] :
         {std::pair{kPhotos, QStringLiteral("KestrixPhotosConduit.plugin")},
          std::pair{kFolderSync, QStringLiteral("KestrixFolderSyncConduit.plugin")},
          std::pair{kITunes, QStringLiteral("KestrixiTunesConduit.plugin")}}) {
        // Checked before the removal, so the later refusal can only come from the missing conduit.
        // The temporary engine lives until the whole expression is done, long enough for the call
        // on its assistant.
        QVERIFY2(single(*KxSetupAssistantEngine::engineWithAssistantClass(className, 0))->canRun(), qPrintable(className));
        removeConduit(conduit);
        // Asks a newly built engine, so the answer can't be one remembered from before the
        // removal.
        QVERIFY2(!single(*KxSetupAssistantEngine::engineWithAssistantClass(className, 0))->canRun(), qPrintable(className));
    }
    // XSync runs while any one of its three conduits is there.
    removeConduit(kContacts);
    removeConduit(kEvents);
    // Only the Tasks conduit is left at this point, and one is enough.
    QVERIFY(single(*KxSetupAssistantEngine::engineWithAssistantClass(kXSync, 0))->canRun());
    removeConduit(kTasks);
    QVERIFY(!single(*KxSetupAssistantEngine::engineWithAssistantClass(kXSync, 0))->canRun());
}

// Three assistants with three cases each give nine rows. The yes cases start once disabled and
// once enabled, to cover both turning on and leaving on; the no case starts enabled, so that
// turning off is visible.
void SetupAssistantPlugInTest::oneConduitFinish_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("conduit");
    QTest::addColumn<QString>("section");
    QTest::addColumn<uint32_t>("code");
    QTest::addColumn<bool>("enabledBefore");
    QTest::addColumn<int>("choice");

    const struct {
        const char *tag;
        QString className, conduit, section;
        uint32_t code;
    } rows[] = {
        {"photos", kPhotos, QStringLiteral("KestrixPhotosConduit.plugin"), QStringLiteral("Setup Assistant - Photos"),
         creator("CvPh")},
        {"folder-sync", kFolderSync, QStringLiteral("KestrixFolderSyncConduit.plugin"),
         QStringLiteral("Setup Assistant - Folder Sync"), creator("VOvo")},
        {"itunes", kITunes, QStringLiteral("KestrixiTunesConduit.plugin"), QStringLiteral("Setup Assistant - iTunes"),
         creator("dAvi")},
    };
    for (const auto &row : rows) {
        // The last two values are the state before the run and the button to click: false and 0
        // mean disabled at first, then yes. The row is named, for example,
        // "photos-yes-was-disabled".
        QTest::addRow("%s-yes-was-disabled", row.tag) << row.className << row.conduit << row.section << row.code << false << 0;
        QTest::addRow("%s-yes-was-enabled", row.tag) << row.className << row.conduit << row.section << row.code << true << 0;
        QTest::addRow("%s-no", row.tag) << row.className << row.conduit << row.section << row.code << true << 1;
    }
}

void SetupAssistantPlugInTest::oneConduitFinish()
{
    QFETCH(QString, className);
    QFETCH(QString, conduit);
    QFETCH(QString, section);
    QFETCH(uint32_t, code);
    QFETCH(bool, enabledBefore);
    QFETCH(int, choice);
    if (!enabledBefore)
        users()->disableConduit(0, conduit);
    // Both actions start at 3: a yes must bring them to 0 and a no must leave them at 3, so
    // neither result can pass by chance.
    setActions(code, kDoNothing);

    QWidget box;
    const auto engine = shownEngine(className, &box);
    QVERIFY(engine);
    KxSetupAssistant *assistant = single(*engine);
    // The page opens on the state in force: yes for an enabled conduit, no for a disabled one.
    QCOMPARE(selected(assistant, QStringLiteral("yesNoMatrix")), enabledBefore ? 0 : 1);
    choose(assistant, QStringLiteral("yesNoMatrix"), choice);
    QCOMPARE(assistant->willInstall(), choice == 0);
    QVERIFY(engine->continueSetup());
    // With a single assistant in the engine, one continue is the whole run.
    QVERIFY(engine->isFinished());

    // Reads the preferences again, so the checks see what the run saved and not merely what is
    // held in memory.
    users()->readPreferences();
    QCOMPARE(users()->isConduitEnabled(0, conduit), choice == 0);
    QCOMPARE(tempAction(code), choice == 0 ? 0 : kDoNothing);
    QCOMPARE(permAction(code), choice == 0 ? 0 : kDoNothing);
    // Expected for yes and no alike: 7 is the version init() wrote into the conduit's Info.plist.
    QCOMPARE(stored(section, QStringLiteral("Last Conduit Version")), 7);
    QCOMPARE(stored(section, QStringLiteral("AssistantVersion")), 1);
}

void SetupAssistantPlugInTest::configureButtonFollowsTheChoice()
{
    // Starting from a disabled conduit makes the page open on no, so the first check covers the
    // button's state before any click.
    users()->disableConduit(0, QStringLiteral("KestrixPhotosConduit.plugin"));
    QWidget box;
    const auto engine = shownEngine(kPhotos, &box);
    KxSetupAssistant *assistant = single(*engine);
    auto *configure = child<QPushButton>(&box, QStringLiteral("configButton"));
    QVERIFY(configure);
    QVERIFY(!configure->isEnabled());
    choose(assistant, QStringLiteral("yesNoMatrix"), 0);
    QVERIFY(configure->isEnabled());
    choose(assistant, QStringLiteral("yesNoMatrix"), 1);
    QVERIFY(!configure->isEnabled());
}

// Calls run() without beginSetup(), so no page and no choice exist. The enabled state and actions
// must then stay as they were, while versions are still recorded.
void SetupAssistantPlugInTest::pageNeverShownChangesNothingButStoresVersions()
{
    users()->disableConduit(0, QStringLiteral("KestrixPhotosConduit.plugin"));
    setActions(creator("CvPh"), kDoNothing);
    users()->disableConduit(0, kContacts);
    const auto photos = KxSetupAssistantEngine::engineWithAssistantClass(kPhotos, 0);
    const auto xsync = KxSetupAssistantEngine::engineWithAssistantClass(kXSync, 0);
    photos->run();
    xsync->run();

    users()->readPreferences();
    QVERIFY(!users()->isConduitEnabled(0, QStringLiteral("KestrixPhotosConduit.plugin")));
    QCOMPARE(tempAction(creator("CvPh")), kDoNothing);
    QCOMPARE(stored(QStringLiteral("Setup Assistant - Photos"), QStringLiteral("Last Conduit Version")), 7);
    QCOMPARE(stored(QStringLiteral("Setup Assistant - Photos"), QStringLiteral("AssistantVersion")), 1);
    QVERIFY(!users()->isConduitEnabled(0, kContacts));
    // The outside conduit stays enabled: without a choice on the page, XSync has no reason to turn
    // it off.
    QVERIFY(users()->isConduitEnabled(0, kEntourage));
    QCOMPARE(stored(QStringLiteral("Setup Assistant - Sync Services"), QStringLiteral("Last Contacts Conduit Version")), 7);
}

void SetupAssistantPlugInTest::cancelledRunStoresVersionsOnly()
{
    users()->disableConduit(0, QStringLiteral("KestrixFolderSyncConduit.plugin"));
    setActions(creator("VOvo"), kDoNothing);
    QWidget box;
    const auto engine = shownEngine(kFolderSync, &box);
    // Yes is chosen before cancelling, so a choice that leaked into the preferences would show as
    // an enabled conduit or an action of 0.
    choose(single(*engine), QStringLiteral("yesNoMatrix"), 0);
    QVERIFY(engine->cancelSetup());

    users()->readPreferences();
    QVERIFY(!users()->isConduitEnabled(0, QStringLiteral("KestrixFolderSyncConduit.plugin")));
    QCOMPARE(tempAction(creator("VOvo")), kDoNothing);
    QCOMPARE(stored(QStringLiteral("Setup Assistant - Folder Sync"), QStringLiteral("Last Conduit Version")), 7);
    QCOMPARE(stored(QStringLiteral("Setup Assistant - Folder Sync"), QStringLiteral("AssistantVersion")), 1);
}

void SetupAssistantPlugInTest::xsyncFinishEnablesChosenAndTurnsOutsideConduitsOff()
{
    // Gives the three groups different starts: Contacts installed but disabled, Tasks installed
    // and enabled, Events not installed at all.
    removeConduit(kEvents);
    users()->disableConduit(0, kContacts);
    setActions(creator("CvSA"), kDoNothing);
    QWidget box;
    const auto engine = shownEngine(kXSync, &box);
    KxSetupAssistant *assistant = single(*engine);

    QCOMPARE(selected(assistant, QStringLiteral("syncContacts")), 1);
    QCOMPARE(selected(assistant, QStringLiteral("syncTasks")), 0);
    // Events opens on no although it was never disabled, because its conduit is missing; its yes
    // button can't be chosen either.
    QCOMPARE(selected(assistant, QStringLiteral("syncEvents")), 1);
    QVERIFY(!child<QRadioButton>(&box, QStringLiteral("useEvents"))->isEnabled());
    QVERIFY(!child<QPushButton>(&box, QStringLiteral("configContacts"))->isEnabled());
    QVERIFY(child<QPushButton>(&box, QStringLiteral("configTasks"))->isEnabled());

    choose(assistant, QStringLiteral("syncContacts"), 0);
    QVERIFY(child<QPushButton>(&box, QStringLiteral("configContacts"))->isEnabled());
    // Settings edited in both sheets; only the conduit kept reaches its store.
    for (const QString &button : {QStringLiteral("configContacts"), QStringLiteral("configTasks")}) {
        // Queued before the click, because the click opens a modal sheet and returns only when
        // that sheet closes. The timer fires in the sheet's own event loop and accepts it there.
        QTimer::singleShot(0, this, [] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            qobject_cast<QDialog *>(QApplication::activeModalWidget())->accept();
        });
        child<QPushButton>(&box, button)->click();
    }
    // Tasks is refused after its sheet was accepted, so its edited settings must be dropped when
    // the run finishes.
    choose(assistant, QStringLiteral("syncTasks"), 1);
    QVERIFY(engine->continueSetup());

    users()->readPreferences();
    QVERIFY(users()->isConduitEnabled(0, kContacts));
    QCOMPARE(tempAction(creator("CvSA")), 0);
    QCOMPARE(permAction(creator("CvSA")), 0);
    QVERIFY(!users()->isConduitEnabled(0, kTasks));
    // The missing Events conduit ends up disabled as well, since its group stayed on no.
    QVERIFY(!users()->isConduitEnabled(0, kEvents));
    const QStringList disabled = users()->getDisabledConduits(0).value_or(QStringList());
    // Choosing yes for at least one of the three turns these outside conduits off; the next test
    // covers the case with no yes at all.
    QVERIFY2(disabled.contains(kEntourage) && disabled.contains(kNowUpToDate), qPrintable(disabled.join(u',')));
    QCOMPARE(readFile(QDir::home().filePath(QStringLiteral("KestrixSyncServicesContactsConduit settings"))),
             QByteArray("stored edited"));
    QVERIFY(!QFile::exists(QDir::home().filePath(QStringLiteral("KestrixSyncServicesTasksConduit settings"))));
    QCOMPARE(stored(QStringLiteral("Setup Assistant - Sync Services"), QStringLiteral("Last Contacts Conduit Version")), 7);
    QCOMPARE(stored(QStringLiteral("Setup Assistant - Sync Services"), QStringLiteral("Last Tasks Conduit Version")), 7);
    // -12345 is the helper's default: a conduit that isn't installed has no version to record, so
    // its key is not written.
    QCOMPARE(stored(QStringLiteral("Setup Assistant - Sync Services"), QStringLiteral("Last Events Conduit Version")), -12345);
}

void SetupAssistantPlugInTest::xsyncAllNoLeavesOutsideConduitsAlone()
{
    QWidget box;
    const auto engine = shownEngine(kXSync, &box);
    KxSetupAssistant *assistant = single(*engine);
    for (const QString &group : {QStringLiteral("syncContacts"), QStringLiteral("syncTasks"), QStringLiteral("syncEvents")})
        choose(assistant, group, 1);
    QVERIFY(!assistant->willInstall());
    QVERIFY(engine->continueSetup());

    users()->readPreferences();
    // The comparison is exact, in order too: the three refused conduits and nothing else. It
    // relies on init() having emptied the list.
    QCOMPARE(users()->getDisabledConduits(0).value_or(QStringList()), QStringList({kContacts, kTasks, kEvents}));
}

void SetupAssistantPlugInTest::xsyncCancelWhileSheetOpenClosesItAndStoresVersionsOnly()
{
    users()->disableConduit(0, kTasks);
    QWidget box;
    const auto engine = shownEngine(kXSync, &box);
    KxSetupAssistant *assistant = single(*engine);
    // An unsaved yes for Tasks, which the cancel must discard, while the sheet opened below
    // belongs to Contacts.
    choose(assistant, QStringLiteral("syncTasks"), 0);

    StandardErrorCapture capture;
    bool cancelled = false;
    // The cancel has to arrive while the sheet is open, so it is queued before the blocking click.
    // The local variables captured by reference stay valid, because the click returns only after
    // the sheet is gone.
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(qobject_cast<QDialog *>(QApplication::activeModalWidget()));
        cancelled = engine->cancelSetup();
    });
    child<QPushButton>(&box, QStringLiteral("configContacts"))->click();
    // Read before the checks, which also puts standard error back, so that messages from failing
    // checks are not swallowed.
    const QString log = capture.text();
    QVERIFY(cancelled);
    QVERIFY2(log.contains(QLatin1String("closing the contacts config sheet")), qPrintable(log));
    // The Tasks sheet was never opened, so only the open one may be reported as closed.
    QVERIFY(!log.contains(QLatin1String("closing the tasks config sheet")));
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(readFile(QDir::home().filePath(QStringLiteral("KestrixSyncServicesContactsConduit cancelled"))),
             QByteArray("yes"));

    users()->readPreferences();
    QVERIFY(!users()->isConduitEnabled(0, kTasks));
    // Cancelling must not turn outside conduits off either, even though the page showed a yes.
    QVERIFY(users()->isConduitEnabled(0, kEntourage));
    QVERIFY(!QFile::exists(QDir::home().filePath(QStringLiteral("KestrixSyncServicesContactsConduit settings"))));
    QCOMPARE(stored(QStringLiteral("Setup Assistant - Sync Services"), QStringLiteral("Last Contacts Conduit Version")), 7);
    QCOMPARE(stored(QStringLiteral("Setup Assistant - Sync Services"), QStringLiteral("AssistantVersion")), 1);
}

// Covers both kinds of page with two sheet behaviours each: the conduit closes its sheet by itself
// when cancelled, or leaves that to the assistant. An empty value stands for the second, as the
// variable is then not set.
void SetupAssistantPlugInTest::cancelNeverEndsTheModalWindowAroundTheSheet_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("conduitEndsItsSheet");
    QTest::newRow("one-conduit-sheet-ends-itself") << kPhotos << QStringLiteral("configButton") << QStringLiteral("1");
    QTest::newRow("one-conduit-sheet-left-open") << kPhotos << QStringLiteral("configButton") << QString();
    QTest::newRow("xsync-sheet-ends-itself") << kXSync << QStringLiteral("configTasks") << QStringLiteral("1");
    QTest::newRow("xsync-sheet-left-open") << kXSync << QStringLiteral("configTasks") << QString();
}

void SetupAssistantPlugInTest::cancelNeverEndsTheModalWindowAroundTheSheet()
{
    QFETCH(QString, className);
    QFETCH(QString, button);
    QFETCH(QString, conduitEndsItsSheet);
    // As in a HotSync: the page sits in a window that runs modally.
    if (!conduitEndsItsSheet.isEmpty())
        qputenv("CORVANE_FIXTURE_SHEET_ENDS_ITSELF", conduitEndsItsSheet.toUtf8());
    QDialog window;
    const auto engine = shownEngine(className, &window);
    bool windowStillRuns = false;
    bool sheetEnded = false;
    // Three nested steps, each run by the event loop of the moment. The first waits until the
    // window is modal and clicks, which opens the sheet and blocks; the second runs inside the
    // sheet's loop and cancels; the third runs a turn later, notes whether the window is still
    // visible and closes it.
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(QApplication::activeModalWidget() == &window);
        // Must be queued before the click below, since nothing after that click runs until the
        // sheet has closed.
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget() != &window);
            QVERIFY(engine->cancelSetup());
            QTimer::singleShot(0, this, [&] {
                // Noted before accept(), which hides the window itself.
                windowStillRuns = window.isVisible();
                window.accept();
            });
        });
        child<QPushButton>(&window, button)->click();
        // Reached only when the click returns, so it proves that the sheet's own loop has ended.
        sheetEnded = true;
    });
    // Keeps a stuck run from hanging: after five seconds the window ends with 99, which fails the
    // comparison with Accepted. The timer is tied to the window and is dropped with it.
    QTimer::singleShot(5000, &window, [&] { window.done(99); });
    QCOMPARE(window.exec(), int(QDialog::Accepted));
    QVERIFY(sheetEnded);
    QVERIFY(windowStillRuns);
}

void SetupAssistantPlugInTest::tallyhourVersionComesFromTheResourceFile()
{
    const auto file = KxResourceFile::read(QStringLiteral(FIXTURES_DIR "/Tallyhour Conduit.rsrc"));
    QVERIFY(file);
    const KxResourceFile::Resource *vers = file->find(creator("vers"), 1);
    QVERIFY(vers);
    // Checks the fixture first, so a wrong version further down points to the assistant and not to
    // the file.
    QCOMPARE(vers->data.left(4), QByteArray::fromHex("01028000"));

    installTallyhour(true);
    QWidget box;
    const auto engine = shownEngine(kTallyhour, &box);
    QVERIFY(engine->continueSetup());
    users()->readPreferences();
    // The four bytes 01 02 80 00, read with the highest first, are the number 0x01028000. Had the
    // Info.plist been used, the stored value would be 3.
    QCOMPARE(uint32_t(stored(QStringLiteral("Setup Assistant - Tallyhour"), QStringLiteral("Last Conduit Version"))),
             0x01028000u);
}

// Goes through four states: nothing installed, conduit without file, both present, and file
// without conduit. Only the third may run, which shows that each part is needed.
void SetupAssistantPlugInTest::tallyhourRunsOnlyWithItsHandheldFile()
{
    QVERIFY(!single(*KxSetupAssistantEngine::engineWithAssistantClass(kTallyhour, 0))->canRun());
    installTallyhour(false);
    QVERIFY(!single(*KxSetupAssistantEngine::engineWithAssistantClass(kTallyhour, 0))->canRun());
    QVERIFY(QFile::copy(Kx::Test::testDataDir() + QStringLiteral("/pdb/OnBoard.prc"),
                        assistantsFolder() + QStringLiteral("/Tallyhour/Tallyhour.prc")));
    QVERIFY(single(*KxSetupAssistantEngine::engineWithAssistantClass(kTallyhour, 0))->canRun());
    removeConduit(kTallyhourConduit);
    QVERIFY(!single(*KxSetupAssistantEngine::engineWithAssistantClass(kTallyhour, 0))->canRun());
}

void SetupAssistantPlugInTest::tallyhourYesQueuesTheFileOnceAndEnablesHandover()
{
    installTallyhour(true);
    users()->disableConduit(0, kTallyhourConduit);
    users()->disableConduit(0, kHandover);
    // The second round starts with the conduit already enabled and the file already queued, so it
    // shows that repeating the run adds no second copy.
    for (int round = 0; round < 2; ++round) {
        QWidget box;
        const auto engine = shownEngine(kTallyhour, &box);
        // Uses findChild() directly, because the button is expected to be absent and child() would
        // log a warning.
        QVERIFY(!box.findChild<QPushButton *>(QStringLiteral("configButton")));
        choose(single(*engine), QStringLiteral("yesNoMatrix"), 0);
        QVERIFY(engine->continueSetup());
    }
    users()->readPreferences();
    QVERIFY(users()->isConduitEnabled(0, kTallyhourConduit));
    QVERIFY(users()->isConduitEnabled(0, kHandover));
    QCOMPARE(tempAction(creator("Tlyh")), 0);
    QCOMPARE(permAction(creator("Tlyh")), 0);
    // Hidden files are listed too, so a partial or temporary copy left in the queue would also be
    // noticed.
    QCOMPARE(QDir(installQueue()).entryList(QDir::Files | QDir::Hidden), QStringList({QStringLiteral("Tallyhour.prc")}));
    // Compares the contents as well, since the right name alone would not show that the file was
    // copied whole.
    QCOMPARE(readFile(installQueue() + QStringLiteral("/Tallyhour.prc")),
             readFile(Kx::Test::testDataDir() + QStringLiteral("/pdb/OnBoard.prc")));
}

void SetupAssistantPlugInTest::tallyhourVanishedFileStillEnablesTheConduit()
{
    installTallyhour(true);
    users()->disableConduit(0, kTallyhourConduit);
    users()->disableConduit(0, kHandover);
    // Set to 3 so that the 0 checked below must come from this run.
    setActions(creator("Tlyh"), kDoNothing);
    QWidget box;
    const auto engine = shownEngine(kTallyhour, &box);
    QVERIFY(single(*engine)->canRun());
    choose(single(*engine), QStringLiteral("yesNoMatrix"), 0);
    // Removed after the page was shown and yes was chosen, so the assistant meets the loss only
    // while finishing.
    QVERIFY(QFile::remove(assistantsFolder() + QStringLiteral("/Tallyhour/Tallyhour.prc")));
    QVERIFY(engine->continueSetup());

    users()->readPreferences();
    QVERIFY(users()->isConduitEnabled(0, kTallyhourConduit));
    QCOMPARE(tempAction(creator("Tlyh")), 0);
    QCOMPARE(permAction(creator("Tlyh")), 0);
    // Enabling Handover depends on the file having been queued: the Tallyhour conduit itself is
    // turned on and its actions reset, but Handover stays off.
    QVERIFY(!users()->isConduitEnabled(0, kHandover));
    QVERIFY(QDir(installQueue()).isEmpty());
}

void SetupAssistantPlugInTest::windowListsTheFiveAndShowsTheChoice()
{
    // Needed for a count of five, because without its conduit and file the Tallyhour assistant
    // can't run.
    installTallyhour(true);
    auto engine = KxSetupAssistantEngine::engineWithRunMode(0, 0, false, nullptr, nullptr);
    QCOMPARE(engine->numAssistants(), 5);
    QStringList names;
    // The names are collected now, because the engine is moved into the controller below and this
    // pointer is null afterwards.
    for (int i = 0; i < engine->numAssistants(); ++i)
        names.append(engine->assistantName(i));
    KxSetupWindowController *controller =
        KxSetupWindowController::setupWindowControllerWithEngine(std::move(engine), KxSetupWindowController::Intro::Skip);
    QVERIFY(controller);
    controller->showWindow();
    QWidget *window = controller->window();
    // The labels are numbered from 200 in the engine's order, so the first assistant's name is in
    // text200 and the fifth's in text204.
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(child<QLabel>(window, QStringLiteral("text%1").arg(200 + i))->text(), names.at(i));
    QVERIFY(names.contains(QStringLiteral("Kestrix Contacts & Calendars")));
    QVERIFY(names.contains(QStringLiteral("Tallyhour")));

    auto *continueButton = child<QPushButton>(window, QStringLiteral("continueButton"));
    // Both icons are turned into images, as pixmaps have no comparison by content.
    const QImage install = QPixmap(QStringLiteral(":/SetupAssistants/install.png")).toImage();
    const QImage noInstall = QPixmap(QStringLiteral(":/SetupAssistants/noinstall.png")).toImage();
    for (int i = 0; i < names.size(); ++i) {
        // Asked for again in each round, because the continue button at the end of the loop moves
        // the engine to the next assistant.
        KxSetupAssistant *assistant = controller->engine()->curAssistant();
        QVERIFY(assistant);
        const QString group =
            QLatin1String(assistant->metaObject()->className()) == kXSync ? QStringLiteral("syncContacts") : QStringLiteral("yesNoMatrix");
        auto *status = child<QLabel>(window, QStringLiteral("status%1").arg(300 + i));
        choose(assistant, group, 1);
        // XSync is left out here: only its Contacts group was set to no, and Tasks and Events are
        // still on yes, so the assistant as a whole still installs.
        if (QLatin1String(assistant->metaObject()->className()) != kXSync)
            QCOMPARE(status->pixmap().toImage(), noInstall);
        choose(assistant, group, 0);
        QCOMPARE(status->pixmap().toImage(), install);
        // With five assistants, the button reads Continue for i from 0 to 3 and Finish for i = 4.
        QCOMPARE(continueButton->text(), i + 1 == names.size() ? QStringLiteral("Finish") : QStringLiteral("Continue"));
        // Finish is not clicked; the window is still running when the test ends, and cleanup()
        // cancels it.
        if (i + 1 < names.size())
            continueButton->click();
    }
}

int main(int argc, char *argv[])
{
    // Comes before the application object and before any helper reads a path from the environment.
    Kx::Test::prepareEnvironment();
    QApplication app(argc, argv);
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.palmos"), QStringLiteral("Corvane for Palm OS"));
    SetupAssistantPlugInTest test;
    // The result is kept so that the environment can be wound up before the process returns it.
    const int status = QTest::qExec(&test, argc, argv);
    Kx::Test::finishEnvironment();
    return status;
}

#include "SetupAssistantPlugInTest.moc"
