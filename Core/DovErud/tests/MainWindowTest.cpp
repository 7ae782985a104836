// The main window's contents with a real user manager and the staged
// backup and install conduits, in a temporary home on a private bus.

#include "AlertPresenter.h"
#include "BluetoothAvailability.h"
#include "CompareConduitRows.h"
#include "ConduitProfiles.h"
#include "HandheldWindowController.h"
#include "KxDovErudController.h"
#include "KxDovErudModel.h"
#include "KxFilesToInstallForFolder.h"
#include "KxFilesToInstallForHandheld.h"
#include "KxTableView.h"
#include "KxUserProfile.h"
#include "LogWindowController.h"
#include "StringForByteCount.h"

#include "Bundle.h"
#include "BusServer.h"
#include "BusValues.h"
#include "KxPathLocator.h"
#include "NotificationObserver.h"
#include "PrivilegedRunner.h"
#include "PropertyList.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QTemporaryDir>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDataStream>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QThread>

#include <atomic>

namespace Kx::Test {
// Declared by hand here; main calls it first, ahead of asking for the private bus address and of
// constructing QApplication.
void prepareEnvironment();
}

using namespace std::chrono_literals;

namespace {

// Both users exist before each test, and Pat Garner is the current one. The lists show them in
// name order, so the tests count on Alex being index 0 and Pat Garner index 1.
const QString kPat = QStringLiteral("Pat Garner");
const QString kAlex = QStringLiteral("Alex");

QString globalConduitFolder()
{
    return KxPathLocator::sharedPathLocator()->conduitsFolderPath();
}

// Makes the parent folders first, so a path such as nested/inner.pdb needs no preparation. QVERIFY
// returns from this helper only: a file that can't be opened marks the test as failed, but the
// calling test function goes on to its next line.
void writeFile(const QString &path, const QByteArray &bytes = QByteArray("x"))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Runs before each test in a home that lasts for the whole run, so the name may already have been
// added by an earlier test. That is why -71001 is accepted beside 0, while other results fail with
// their number in the message.
void ensureUser(const QString &name)
{
    const int32_t result = UserManager::defaultManager()->addUser(name);
    QVERIFY2(result == 0 || result == -71001, qPrintable(QString::number(result)));
    UserManager::defaultManager()->writePreferences();
}

// Looks the user up by name because the user manager selects by ID, then writes the preferences so
// the choice is stored too. In init this has to come before the controller is made, which takes
// its current handheld from there.
void makeCurrent(const QString &name)
{
    UserManager *users = UserManager::defaultManager();
    uint32_t id = 0;
    QCOMPARE(users->getIDFromName(name, &id), 0);
    users->setCurrentPalmUserID(id);
    users->writePreferences();
}

// The tests compare this file's modification date before and after an action to tell whether
// preferences were written.
QString preferencesFile()
{
    return Kx::UserDefaults::standardUserDefaults().pathForDomain(QStringLiteral("com.kestrix.corvane.palmos"));
}

// Flattens a menu into strings that one QCOMPARE can check: a separator becomes "-" and a checked
// item gets a leading "*". With Pat current, the handheld menu reads Alex, *Pat Garner, -, Edit
// Handhelds...
QStringList menuTitles(const QMenu *menu)
{
    QStringList titles;
    for (const QAction *item : menu->actions())
        titles.append(item->isSeparator() ? QStringLiteral("-") : (item->isChecked() ? QStringLiteral("*") : QString()) + item->text());
    return titles;
}

// A separator in a combo box is an item with empty text, so it is shown as "-". An ordinary entry
// with no text would look the same here.
QStringList popupTitles(const QComboBox *popup)
{
    QStringList titles;
    for (int i = 0; i < popup->count(); ++i)
        titles.append(popup->itemText(i).isEmpty() ? QStringLiteral("-") : popup->itemText(i));
    return titles;
}

// Builds a profile in the form in which it is stored: a map with the profile's name and the list
// of conduit file names it turns on.
QVariantMap profile(const QString &name, const QStringList &conduits)
{
    return {{QStringLiteral("conduitProfileName"), name}, {QStringLiteral("conduitProfileConduits"), conduits}};
}

// Answers every dialog the presenter shows, and records the alerts.
class DialogAnswerer : public QObject
{
public:
    explicit DialogAnswerer(std::function<void(QDialog *)> answer)
        : mAnswer(std::move(answer))
    {
        // This object is the context of the connection, so the connection ends when the answerer
        // goes out of scope at the end of a test, and the next test's answerer is the only one
        // left to reply.
        connect(&AlertPresenter::shared(), &AlertPresenter::presented, this, [this](QDialog *dialog) {
            // Only message boxes are recorded, and before the answer is given, since the answer
            // closes the dialog. Other dialogs are answered but leave no entry in the list.
            if (auto *box = qobject_cast<QMessageBox *>(dialog))
                alerts.append({box->windowTitle(), box->text()});
            mAnswer(dialog);
        });
    }
    // Window title first, message text second, in the order in which the boxes were shown.
    QList<QPair<QString, QString>> alerts;

private:
    std::function<void(QDialog *)> mAnswer;
};

// Presses the first button with this title. If there is none, the dialog is closed with -1, so a
// changed title ends in a failed check and not in a test that waits on an open dialog.
void clickButton(QDialog *dialog, const QString &title)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        // text() returns a copy, so taking out the mnemonic marker "&" for the comparison leaves
        // the button's own title as it was.
        if (button->text().remove(QLatin1Char('&')) == title) {
            button->click();
            return;
        }
    }
    dialog->done(-1);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, with init and cleanup around
// each function and around each row of a data table. The controller, model and user manager are
// therefore new each time, but the home folder with its files and preferences is shared by the
// whole run. A test that adds files, users or settings which later tests would notice has to take
// them away again.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stagedConduitsAndConduitUpdatedOncePerRebuild();
    void cardIndexOutOfBoundsIsAnInternalError();
    void queueingFoldersBundlesAndLoops();
    void videoForACardGoesToReelsmith();
    void handheldMenusTitleAndCheckMark();
    void userProfilesSayNeverAndArchiveInOrder();
    void renamingToTheSameNameWritesNothing();
    void installListsSplitForCards();

    void profilePopup_data();
    void profilePopup();
    void savingAndApplyingProfiles();
    void byteCounts_data();
    void byteCounts();
    void conduitRowsSort();
    void altClickTogglesAllWithOneWrite();
    void deleteKeyBeepsMenuDeleteAsks();
    void settingsSheetKeepsDefaultUntilOk();
    void privilegedMoveChecksSourceAndStatus();
    void removingAUserConduitDisablesItWithoutRights();
    void compatibilityWaitEndsWhenTheHostGoes();

    void bluetoothFollowsAdapters();
    void conduitFolderWatchCountsChangesOnly();
    void userManagerNotificationRules();

    void hidingAndShowingAgain();

    void handheldsColumns_data();
    void handheldsColumns();
    void handheldsSortAndRemove();
    void logWindowShowsTheEnd();
    void menuValidation_data();
    void menuValidation();

private:
    // Usable only between init and cleanup, because the model belongs to the controller, which
    // cleanup destroys.
    KxDovErudModel *model() const { return mController->model(); }
    std::unique_ptr<KxDovErudController> mController;
};

// Links the two staged bundles into the global conduits folder, which the model later lists. A
// failed check or a skip in this function keeps all the test functions from running, so none of
// them has to handle absent conduits.
void MainWindowTest::initTestCase()
{
    QVERIFY2(!Kx::Test::privateSessionBus().isEmpty(), "no private session bus");
    const QString folder = globalConduitFolder();
    QVERIFY(!folder.isEmpty());
    QDir().mkpath(folder);
    for (const char *bundle : {"Safestow Conduit.plugin", "Handover Conduit.plugin"}) {
        const QString staged = QStringLiteral(CORVANE_STAGE_DIR "/share/Palm HotSync/Conduits/") + QLatin1String(bundle);
        if (!QFileInfo(staged).isDir())
            QSKIP("the backup and install conduits are not staged");
        // A symbolic link is enough and leaves the staged build uncopied. A link left from before
        // makes this call fail without harm, so its result is ignored.
        QFile::link(staged, folder + QLatin1Char('/') + QLatin1String(bundle));
    }
}

// The order matters: the shared defaults and user manager are dropped first so that they are read
// anew, then the users and defaults are prepared, and only then is the controller made, because
// awakeFromNib builds its menus and lists from them.
void MainWindowTest::init()
{
    Kx::UserDefaults::resetStandardUserDefaults();
    UserManager::releaseManager();
    ensureUser(kPat);
    ensureUser(kAlex);
    makeCurrent(kPat);
    // Starts with no stored profiles. savingAndApplyingProfiles depends on this when it expects
    // exactly one profile after its first save.
    Kx::UserDefaults::standardUserDefaults().setObject(QVariantList(), QStringLiteral("conduitProfiles"));
    mController = std::make_unique<KxDovErudController>();
    // A quit request from the controller then does nothing, and the test program keeps running.
    mController->setQuitHandler([] {});
    QVERIFY(mController->awakeFromNib());
}

// The controller goes first, while the user manager it works with is still there. The runner is
// cleared because the tests install lambdas that hold references to their own local variables,
// which are gone by the time cleanup runs.
void MainWindowTest::cleanup()
{
    mController.reset();
    Kx::PrivilegedRunner::setRunner({});
    UserManager::releaseManager();
}

// --- the model

void MainWindowTest::stagedConduitsAndConduitUpdatedOncePerRebuild()
{
    const KxConduitList &conduits = model()->conduits();
    model()->rebuildConduitSettings();
    for (const auto &conduit : conduits)
        QVERIFY2(!conduit->isLoaded(), "each conduit is unloaded after its settings are made");
    QStringList names;
    for (const auto &conduit : conduits)
        names.append(conduit->name());
    QVERIFY2(names.filter(QStringLiteral("Safestow")).size() == 1, qPrintable(names.join(QLatin1Char(','))));
    QVERIFY2(names.filter(QStringLiteral("Handover")).size() == 1, qPrintable(names.join(QLatin1Char(','))));
    // The settings list runs parallel to the conduit list: entry i of one belongs to entry i of
    // the other. Code elsewhere in these tests uses one index for both, so equal sizes alone would
    // not be enough.
    QCOMPARE(model()->conduitSettings().size(), size_t(conduits.size()));
    for (size_t i = 0; i < model()->conduitSettings().size(); ++i) {
        QCOMPARE(model()->conduitSettings().at(i)->conduit(), conduits.at(qsizetype(i)));
    }
    QCOMPARE(mController->conduitsTable()->rowCount(), int(conduits.size()));

    // The observer is made after init has built the list for the first time, so only the two
    // rebuilds below should be counted.
    Kx::NotificationObserver observer(QStringLiteral("com.kestrix.corvane.palmos"), QStringLiteral("ConduitUpdated"));
    QSignalSpy updates(&observer, &Kx::NotificationObserver::notified);
    model()->rebuildConduitsList();
    model()->rebuildConduitsList();
    QTRY_COMPARE(updates.size(), 2);
    // QTRY_COMPARE stops as soon as it sees two notifications. The extra 100 ms of event handling
    // gives a surplus third one time to arrive, and the repeated check would then catch it.
    QTest::qWait(100);
    QCOMPARE(updates.size(), 2);
}

void MainWindowTest::cardIndexOutOfBoundsIsAnInternalError()
{
    // Valid card indices run from 0 to count - 1, so count and -1 are the nearest wrong values on
    // either side. Index 0, the handheld's own memory, has to work even without a card.
    const int count = int(model()->filesToInstall()->count());
    QVERIFY(model()->filesToInstallOnHandheld(0, 0));
    for (int card : {count, -1}) {
        // Only this exception type is caught, so another one would leave the function and fail the
        // test. The message is compared as well, because the type alone would not show which check
        // raised it.
        try {
            model()->filesToInstallOnHandheld(0, card);
            QFAIL("no exception");
        } catch (const KxInternalInconsistency &error) {
            QCOMPARE(QString::fromLatin1(error.what()), QStringLiteral("memory card index out of bounds"));
        }
    }
}

// Queues a folder tree with two installable files, one file of another kind and a link that leads
// back to the top. The folder is accepted as a whole although skip.txt is left out.
void MainWindowTest::queueingFoldersBundlesAndLoops()
{
    QTemporaryDir source;
    writeFile(source.filePath(QStringLiteral("top.prc")));
    writeFile(source.filePath(QStringLiteral("nested/inner.pdb")));
    writeFile(source.filePath(QStringLiteral("nested/skip.txt")));
    // nested/loop points at the source folder itself, so a walk that followed links without
    // noticing the repetition would go round and round: nested/loop/nested/loop and so on.
    QVERIFY(QFile::link(source.path(), source.filePath(QStringLiteral("nested/loop"))));
    QVERIFY(model()->addFileToInstall(source.path(), 0, 0));
    KxFilesToInstallForFolder *memory = model()->filesToInstallOnHandheld(0, 0);
    // Reads the install folder again so that the lookups by name see the files that have just been
    // queued.
    memory->updateFilesOnFolderList();
    QVERIFY(memory->fileWithName(QStringLiteral("top.prc")));
    QVERIFY(memory->fileWithName(QStringLiteral("inner.pdb")));
    QVERIFY(!memory->fileWithName(QStringLiteral("skip.txt")));

    // A folder that is a bundle is refused as a single item; it is not searched for installable
    // files as a plain folder is. A path with nothing behind it is refused in the same way.
    writeFile(source.filePath(QStringLiteral("Tool.app/Contents/Info.plist")));
    QVERIFY(!model()->addFileToInstall(source.filePath(QStringLiteral("Tool.app")), 0, 0));
    QVERIFY(!model()->addFileToInstall(source.filePath(QStringLiteral("missing.prc")), 0, 0));

    // A link to a file queues its target.
    QVERIFY(QFile::link(source.filePath(QStringLiteral("top.prc")), source.filePath(QStringLiteral("alias.prc"))));
    QVERIFY(model()->addFileToInstall(source.filePath(QStringLiteral("alias.prc")), 0, 0));

    // The test creates none of these paths, so the answer has to come from the name and the card.
    // The extension is matched without regard to case; .prc is accepted for index 0 but not for
    // card index 1, while .mp3 is accepted for card 1.
    QVERIFY(model()->validateFileToInstall(QStringLiteral("/x/a.PRC"), 0, 0));
    QVERIFY(!model()->validateFileToInstall(QStringLiteral("/x/a.prc"), 0, 1));
    QVERIFY(model()->validateFileToInstall(QStringLiteral("/x/a.mp3"), 0, 1));
}

// Follows one video from the model to the request that arrives on the bus. The card folder and the
// video settings must exist first: the folder gives the conversion its destination, and the
// settings give it size and format.
void MainWindowTest::videoForACardGoesToReelsmith()
{
    // A card folder gives the user slot 0.
    const QString install = model()->filesToInstall()->handheldInstallPath();
    QDir().mkpath(install + QStringLiteral("/SecureDigital (SD) Card"));
    // The lists were built by init before the card folder existed. Without this rebuild there
    // would be no card index 1 to convert for.
    model()->rebuildFilesToInstallLists();
    const QString user = KxPathLocator::sharedPathLocator()->handheldPathForHandheldWithName(QString());
    QVERIFY(Kx::writePropertyListFile(user + QStringLiteral("/Conduit Settings/Kestrix Video Conduit Settings.plist"),
                                      QVariantMap{{QStringLiteral("_maxWidth"), 320},
                                                  {QStringLiteral("_maxHeight"), 240},
                                                  {QStringLiteral("_exportDeviceType"), 2}},
                                      Kx::PropertyListFormat::Xml)
                .isOk());
    std::shared_ptr<KxConduitSettings> handover;
    QVERIFY(model()->conduit(KxDovErudModel::kHandoverCreator, nullptr, &handover));
    // Switched off on purpose: the last check on this conduit shows that queueing a video switches
    // it on again.
    handover->setEnabled(false);

    // The bus server handles calls on its own thread, so the list is shared by two threads and is
    // touched only under this lock. Both are declared before the server and so are destroyed after
    // it, which the handler's references to them require.
    QMutex lock;
    QList<QDBusMessage> calls;
    Kx::BusServer reelsmith(QStringLiteral("com.kestrix.corvane.reelsmith"));
    QVERIFY(reelsmith.serveOnOwnThread([&](const QDBusMessage &call) {
        QMutexLocker locked(&lock);
        calls.append(call);
        return call.createReply();
    }));
    Kx::Timing::ScopedScale fast(0.01);
    QVERIFY(model()->convertVideoFile(QStringLiteral("/videos/clip.mov"), 1));
    // The lambda takes the lock anew for each attempt and lets it go between them, so the server's
    // thread can add its call while this one waits.
    QTRY_VERIFY([&] {
        QMutexLocker locked(&lock);
        return !calls.isEmpty();
    }());
    QMutexLocker locked(&lock);
    QCOMPARE(calls.first().member(), QStringLiteral("QueueForEncoding"));
    const QVariantMap request = Kx::plainMap(calls.first().arguments().value(0));
    QString slot;
    // The model's card index 1 is the user manager's slot 0, since index 0 in the model means the
    // handheld's memory. The destination in the request has to be the folder of that slot.
    QCOMPARE(UserManager::defaultManager()->getSlotFolderPathString(0, 0, &slot), 0);
    QCOMPARE(request.value(QStringLiteral("Source")).toString(), QStringLiteral("/videos/clip.mov"));
    QCOMPARE(request.value(QStringLiteral("Full Destination")).toString(), slot);
    // The stored _maxWidth 320 and _maxHeight 240 arrive as Width and Height, and
    // _exportDeviceType 2 becomes the format code mpg4. Type 7, tried at the end, has no format,
    // and the request is then built without that key.
    QCOMPARE(request.value(QStringLiteral("Height")).toInt(), 240);
    QCOMPARE(request.value(QStringLiteral("Width")).toInt(), 320);
    QCOMPARE(request.value(QStringLiteral("Format")).toUInt(), kxFourCharCode("mpg4"));
    QVERIFY(handover->enabled());

    // An unknown container leaves the key out.
    QVERIFY(!KxDovErudModel::conversionRequest(QStringLiteral("/a"), {{QStringLiteral("_exportDeviceType"), 7}})
                 .contains(QStringLiteral("Format")));
}

// --- handheld users

void MainWindowTest::handheldMenusTitleAndCheckMark()
{
    // The same users appear in two forms: the menu marks the current one with a check, while the
    // small popup carries no mark and shows it by its current index.
    QCOMPARE(mController->window()->windowTitle(), QStringLiteral("Corvane for Palm OS (Pat Garner)"));
    QCOMPARE(menuTitles(mController->currentHandheldMenu()),
             (QStringList{kAlex, QStringLiteral("*") + kPat, QStringLiteral("-"), QStringLiteral("Edit Handhelds...")}));
    QCOMPARE(mController->indexOfSelectedHandheld(), 1);
    QCOMPARE(popupTitles(mController->smallHandheldPopup()),
             (QStringList{kAlex, kPat, QStringLiteral("-"), QStringLiteral("Edit Handhelds...")}));
    QCOMPARE(mController->smallHandheldPopup()->currentIndex(), 1);

    // The check mark needs the exact name; lookups ignore case.
    mController->updateHandheldPopups(QStringLiteral("pat garner"));
    // No menu entry is spelled exactly like this, so nothing is checked and the index is -1,
    // although the title takes over the name as given. The empty name that follows leaves the
    // title alone.
    QCOMPARE(mController->indexOfSelectedHandheld(), -1);
    QCOMPARE(mController->window()->windowTitle(), QStringLiteral("Corvane for Palm OS (pat garner)"));
    mController->updateHandheldPopups(QString());
    QCOMPARE(mController->window()->windowTitle(), QStringLiteral("Corvane for Palm OS (pat garner)"));

    // Takes a position in the menu, not a user ID: position 0 is Alex. Title, check mark and
    // current name all have to follow.
    mController->setCurrentUser(0);
    QCOMPARE(mController->getCurrentUsername(), kAlex);
    QCOMPARE(mController->indexOfSelectedHandheld(), 0);
    QCOMPARE(mController->window()->windowTitle(), QStringLiteral("Corvane for Palm OS (Alex)"));
    QVERIFY(mController->logFilesToGather().first().endsWith(QStringLiteral("Logs/CorvaneLog.txt")));
    makeCurrent(kPat);
}

// A profile holds a name and looks its user up without regard to case, so ALEX reaches the data of
// Alex. Changes made through the user manager show in a profile that was made earlier.
void MainWindowTest::userProfilesSayNeverAndArchiveInOrder()
{
    UserManager *users = UserManager::defaultManager();
    uint32_t id = 0;
    QCOMPARE(users->getIDFromName(kAlex, &id), 0);
    KxUserProfile alex(QStringLiteral("ALEX"));
    // A sync date in the future can't be a real one and reads as "Never", just like an unknown
    // user. Two days ago is shown as a short date in the user's locale.
    users->setLastUserSyncTime(id, QDateTime::currentDateTime().addDays(2));
    QCOMPARE(alex.lastSyncDateString(), QStringLiteral("Never"));
    const QDateTime past = QDateTime::currentDateTime().addDays(-2);
    users->setLastUserSyncTime(id, past);
    QCOMPARE(alex.lastSyncDateString(), QLocale().toString(alex.lastSyncDate().toLocalTime(), QLocale::ShortFormat));
    QVERIFY(alex.lastSyncDate() < QDateTime::currentDateTime());
    QCOMPARE(KxUserProfile(QStringLiteral("Nobody")).lastSyncDateString(), QStringLiteral("Never"));
    QVERIFY(!KxUserProfile(QStringLiteral("Nobody")).netsync());
    QVERIFY(!KxUserProfile(QStringLiteral("Nobody")).reminder());

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        alex.encode(out);
    }
    // Pins the end of the encoded form, so that a change to the stored layout is noticed. Decoding
    // gives back the name as it was typed, ALEX, and not the user's own spelling.
    QCOMPARE(bytes.right(1), QByteArray("\x01"));
    QDataStream in(bytes);
    QCOMPARE(KxUserProfile::decode(in).name(), QStringLiteral("ALEX"));
    QVERIFY(CompareUserProfiles(KxUserProfile(QStringLiteral("alex")), KxUserProfile(kAlex)) == 0);
}

void MainWindowTest::renamingToTheSameNameWritesNothing()
{
    const QDateTime before = QFileInfo(preferencesFile()).lastModified();
    // Without a pause, a write could fall within the same tick of the file's clock and leave an
    // equal date, and the comparison below would pass although something had been written.
    QTest::qWait(20);
    const int pat = int(model()->handheldNames().indexOf(kPat));
    QVERIFY(model()->renameHandheldAtIndex(pat, kPat));
    QCOMPARE(QFileInfo(preferencesFile()).lastModified(), before);
    // A name that differs from an existing one only in case counts as taken. An index past the
    // end, such as 99, is answered with false and not with an exception as for cards.
    QVERIFY(!model()->addHandheldWithName(QStringLiteral("pat garner")));
    QVERIFY(!model()->renameHandheldAtIndex(99, QStringLiteral("x")));
}

void MainWindowTest::installListsSplitForCards()
{
    // Visibility and geometry are only meaningful once the window is shown with its tab in front,
    // because isVisible is false for a child of a hidden window. The drop targets are checked with
    // isHidden, which depends on the widget's own state.
    mController->window()->resize(800, 600);
    mController->window()->show();
    mController->selectTabView(QStringLiteral("install"));
    const QString install = model()->filesToInstall()->handheldInstallPath();
    QDir().mkpath(install + QStringLiteral("/SecureDigital (SD) Card"));
    mController->updateHandheldPopups(kPat);
    QVERIFY(mController->memoryCardFileListUI()->isVisible());
    // The drop targets are the small window's, which is not shown here.
    QCOMPARE(mController->cardDropTargets().at(0)->isHidden(), false);
    QCOMPARE(mController->cardDropTargets().at(1)->isHidden(), true);
    const QRect handheld = mController->handheldFileListUI()->geometry();
    const QRect card = mController->memoryCardFileListUI()->geometry();
    const int whole = mController->handheldFileListUI()->parentWidget()->height();
    // The two lists share the height left after a gap of 16. For example, a parent 416 high gives
    // (416 - 16) * 0.5 = 200 for each, with the card list starting 216 below the handheld list's
    // top. The cast drops half a pixel when the remainder is odd.
    QCOMPARE(handheld.height(), int((whole - 16) * 0.5));
    QCOMPARE(card.height(), handheld.height());
    QCOMPARE(card.top(), handheld.top() + handheld.height() + 16);

    // With the card folder gone, the next update has to hide the second list and give the whole
    // height back to the first.
    QDir(install + QStringLiteral("/SecureDigital (SD) Card")).removeRecursively();
    mController->updateHandheldPopups(kPat);
    QVERIFY(!mController->memoryCardFileListUI()->isVisible());
    QCOMPARE(mController->handheldFileListUI()->height(), whole);
}

// --- profiles

void MainWindowTest::profilePopup_data()
{
    // "selected" is the menu entry that gets chosen and "current" is the name reported for the
    // same state. They differ in one row: with all conduits on, the menu shows "All Conduits"
    // while the name is still that of the profile listing them all.
    QTest::addColumn<QVariantList>("profiles");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("noProfile");
    // Two conduits are installed.
    const QStringList all{QStringLiteral("A.plugin"), QStringLiteral("B.plugin")};
    QTest::newRow("all-on") << QVariantList{} << all << "All Conduits" << "All Conduits" << false;
    // Every conduit on shows "All Conduits" even when a profile lists them all.
    QTest::newRow("all-on-profile-lists-all") << QVariantList{profile(QStringLiteral("Every"), all)} << all
                                              << "All Conduits" << "Every" << false;
    QTest::newRow("matching") << QVariantList{profile(QStringLiteral("Backup"), {QStringLiteral("a.plugin")})}
                              << QStringList{QStringLiteral("a.plugin")} << "Backup" << "Backup" << false;
    // Conduit names in a profile are compared exactly, so a.plugin does not match an enabled
    // A.plugin.
    QTest::newRow("case-counts-in-lists") << QVariantList{profile(QStringLiteral("Lower"), {QStringLiteral("a.plugin")})}
                                          << QStringList{QStringLiteral("A.plugin")} << "No Profile" << "No Profile"
                                          << true;
    QTest::newRow("no-match") << QVariantList{profile(QStringLiteral("Backup"), {QStringLiteral("A.plugin")})}
                              << QStringList{} << "No Profile" << "No Profile" << true;
    // Both profiles are empty and so match when nothing is enabled. The first one ends the search,
    // and because it has no name the result is "No Profile"; the later "Empty" is not considered.
    QTest::newRow("nameless-match-ends") << QVariantList{profile(QString(), {}), profile(QStringLiteral("Empty"), {})}
                                         << QStringList{} << "No Profile" << "No Profile" << true;
}

void MainWindowTest::profilePopup()
{
    QFETCH(QVariantList, profiles);
    QFETCH(QStringList, enabled);
    QFETCH(QString, selected);
    QFETCH(QString, current);
    QFETCH(bool, noProfile);
    const int count = 2;
    QList<ConduitProfiles::Item> items = ConduitProfiles::buildMenu(profiles);
    QCOMPARE(items.at(0).tag, ConduitProfiles::kEditProfilesTag);
    QCOMPARE(items.at(1).tag, ConduitProfiles::kSaveProfileTag);
    // Works on the items in place: it may add or take away the "No Profile" entry, so the returned
    // index is valid only for the list as it is after the call.
    const int index = ConduitProfiles::selectCurrent(items, profiles, enabled, count);
    QVERIFY(index >= 0);
    QCOMPARE(items.at(index).title, selected);
    QCOMPARE(ConduitProfiles::currentProfileName(profiles, enabled, count), current);
    QCOMPARE(items.last().title == QStringLiteral("No Profile"), noProfile);
    if (noProfile) {
        // "No Profile" is added at the end together with a separator before it, and the two have
        // to be removed together.
        QVERIFY(items.at(items.size() - 2).separator);
        // Once the conduits match again, both go.
        const int again = ConduitProfiles::selectCurrent(items, profiles, {QStringLiteral("A"), QStringLiteral("B")}, 2);
        // Neither "A" nor "B" occurs in the profiles; two enabled conduits out of two are enough
        // for "All Conduits". The decision goes by number and not by name.
        QCOMPARE(items.at(again).title, QStringLiteral("All Conduits"));
        QVERIFY(items.last().title != QStringLiteral("No Profile"));
    }
    const QList<ConduitProfiles::Item> small = ConduitProfiles::smallMenu(items);
    QVERIFY(std::none_of(small.begin(), small.end(),
                         [](const ConduitProfiles::Item &item) { return item.tag == ConduitProfiles::kSaveProfileTag; }));
}

// Goes through saving first and applying second. Answering each alert with OK lets the calls
// return, so the alerts can be checked afterwards.
void MainWindowTest::savingAndApplyingProfiles()
{
    const KxConduitSettingsList &settings = model()->conduitSettings();
    QVERIFY(settings.size() >= 2);
    DialogAnswerer answerer([](QDialog *dialog) { clickButton(dialog, QStringLiteral("OK")); });
    for (const auto &conduit : settings)
        conduit->setEnabled(true);
    mController->saveCurrentProfile();
    QCOMPARE(answerer.alerts.last().second,
             QStringLiteral("A profile with all conduits selected cannot be saved. Use \"All Conduits\" instead."));

    // One conduit off is a state that no stored profile describes. Saving it under a name makes
    // that name the current entry and removes "No Profile".
    settings.at(0)->setEnabled(false);
    mController->selectCurrentConduitProfile();
    QCOMPARE(mController->conduitProfilePopup()->currentText(), QStringLiteral("No Profile"));
    // Replaces the question for a name, so saving goes straight on with "Some".
    mController->setProfileNameAsker([] { return QStringLiteral("Some"); });
    mController->saveCurrentProfile();
    QCOMPARE(ConduitProfiles::storedProfiles().size(), 1);
    QCOMPARE(mController->conduitProfilePopup()->currentText(), QStringLiteral("Some"));
    QVERIFY(!popupTitles(mController->conduitProfilePopup()).contains(QStringLiteral("No Profile")));

    // An empty profile applied turns every conduit off; a missing conduit
    // is reported once.
    ConduitProfiles::storeProfiles(ConduitProfiles::appendProfile(ConduitProfiles::storedProfiles(),
                                                                  QStringLiteral("Aaa"), {QStringLiteral("Gone.plugin")}));
    // The profile was stored without the controller's help, so its menu has to be rebuilt before
    // the new entry can be chosen by row.
    mController->buildConduitProfilesMenu();
    answerer.alerts.clear();
    // The number is a row of the popup, with its fixed entries counted too: row 3 is "All
    // Conduits" and row 5 is "Aaa" with these two profiles stored. Adding a fixed entry or another
    // profile can shift both numbers.
    mController->selectConduitProfile(5);
    for (const auto &conduit : settings)
        QVERIFY(!conduit->enabled());
    QCOMPARE(answerer.alerts.size(), 1);
    QVERIFY(answerer.alerts.first().second.contains(QStringLiteral("\"Aaa\"")));
    mController->selectConduitProfile(3);
    for (const auto &conduit : settings)
        QVERIFY(conduit->enabled());
    QCOMPARE(mController->conduitProfilePopup()->currentText(), QStringLiteral("All Conduits"));
}

// --- tables

void MainWindowTest::byteCounts_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    // -1 stands for an unknown size and is shown as dashes, unlike 0, which is a real size.
    QTest::newRow("minus-one") << QVariant(-1) << "--";
    QTest::newRow("zero") << QVariant(0) << "0 bytes";
    QTest::newRow("1023") << QVariant(1023) << "1023 bytes";
    // The unit changes exactly at 1024: 1023 is still given in bytes, 1024 / 1024 gives 1.0 KB and
    // 1048576 / 1024 / 1024 gives 1.0 MB.
    QTest::newRow("1024") << QVariant(qint64(1024)) << "1.0 KB";
    QTest::newRow("mb") << QVariant(qint64(1048576)) << "1.0 MB";
    // The shift is done in 64 bits, since 3 << 30 is 3221225472 and does not fit in a 32-bit int.
    QTest::newRow("gb") << QVariant(qint64(3) << 30) << "3.0 GB";
    // Text is not a size, even when it looks like a number, and gives an empty string.
    QTest::newRow("text") << QVariant(QStringLiteral("12")) << QString();
}

void MainWindowTest::byteCounts()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(BytesFormatter().stringForObjectValue(value), text);
}

void MainWindowTest::conduitRowsSort()
{
    const KxConduitSettingsList &settings = model()->conduitSettings();
    QVERIFY(settings.size() >= 2);
    settings.at(0)->setEnabled(true);
    settings.at(1)->setEnabled(false);
    // Ascending by "enabled" puts conduits that are off before those that are on, so row 1 (off)
    // comes before row 0 (on). Descending turns the sign round.
    ConduitSortContext context{QStringLiteral("enabled"), false, &settings};
    QVERIFY(CompareConduitRows(1, 0, context) < 0);
    context.descending = true;
    QVERIFY(CompareConduitRows(1, 0, context) > 0);
    context = {QStringLiteral("name"), false, &settings};
    // The expected order is worked out from the conduits' real names, so the test does not depend
    // on which one is listed first.
    const int byName = settings.at(0)->name().compare(settings.at(1)->name(), Qt::CaseInsensitive);
    QCOMPARE(CompareConduitRows(0, 1, context) < 0, byName < 0);
    // The on and off states are kept by the user manager and outlast this test, so the conduit is
    // switched on again.
    settings.at(1)->setEnabled(true);
}

// Switching all conduits at once has to end in a single write and a single notification, not one
// for each conduit.
void MainWindowTest::altClickTogglesAllWithOneWrite()
{
    const KxConduitSettingsList &settings = model()->conduitSettings();
    for (const auto &conduit : settings)
        conduit->setEnabled(true);
    UserManager::defaultManager()->writePreferences();
    // The notifications of those writes are delivered first.
    QTest::qWait(300);
    // Taken after the wait, so the date belongs to the preparing writes, and enough time has
    // passed for a further write to get a different one.
    const QDateTime before = QFileInfo(preferencesFile()).lastModified();
    Kx::NotificationObserver observer(QStringLiteral("com.kestrix.corvane.usermanager.updateNotification"));
    QSignalSpy writes(&observer, &Kx::NotificationObserver::notified);
    mController->tableSetEnabled(0, false, true);
    for (const auto &conduit : settings)
        QVERIFY(!conduit->enabled());
    QVERIFY(QFileInfo(preferencesFile()).lastModified() != before);
    // Waits for the first notification, then gives a second one 100 ms to show up. One write per
    // conduit would bring the count above 1.
    QTRY_COMPARE(writes.size(), 1);
    QTest::qWait(100);
    QCOMPARE(writes.size(), 1);
    mController->tableSetEnabled(0, true, true);
    for (const auto &conduit : settings)
        QVERIFY(conduit->enabled());
}

void MainWindowTest::deleteKeyBeepsMenuDeleteAsks()
{
    // The delete item is enabled only on this tab with a conduit selected, and triggering a
    // disabled action does nothing, so both steps have to come before it.
    mController->selectTabView(QStringLiteral("conduits"));
    mController->conduitsTable()->selectRow(0);
    DialogAnswerer answerer([](QDialog *dialog) { clickButton(dialog, QStringLiteral("Cancel")); });
    // The key sent to the table must not open a question, even with a row selected. Only the menu
    // item asks, and Cancel there leaves the table as it was.
    QTest::keyClick(mController->conduitsTable(), Qt::Key_Delete);
    QVERIFY(answerer.alerts.isEmpty());
    mController->menuAction(QStringLiteral("deleteItem:"))->trigger();
    QCOMPARE(answerer.alerts.size(), 1);
    QCOMPARE(answerer.alerts.first().first, QStringLiteral("Remove Conduit"));
    QCOMPARE(mController->conduitsTable()->rowCount(), int(model()->conduits().size()));
}

void MainWindowTest::settingsSheetKeepsDefaultUntilOk()
{
    const std::shared_ptr<KxConduitSettings> conduit = model()->conduitSettings().front();
    // The permanent and the temporary action get different values, so a mix-up of the two would
    // show in the checks below.
    conduit->setPermanentSyncAction(1);
    conduit->setTempSyncAction(4);
    mController->showConduitSettingsSheet(conduit);
    QDialog *sheet = mController->conduitSettingsSheet();
    QVERIFY(sheet->isVisible());
    QVERIFY(mController->preventSync());
    const auto checked = [sheet] {
        for (QRadioButton *button : sheet->findChildren<QRadioButton *>()) {
            if (button->isChecked())
                return button->text();
        }
        return QString();
    };
    QCOMPARE(checked(), QStringLiteral("Synchronize the files"));
    // The position of a radio button equals the action it chooses: the third button gives action 2
    // and the fourth gives action 3.
    sheet->findChildren<QRadioButton *>().at(2)->setChecked(true);
    // Only notes the choice as a pending default. Closing the sheet by reject drops it, so the
    // permanent action is still 1. Syncing is held back as long as the sheet is open and has to be
    // allowed again on either way out.
    mController->conduitSettingsMakeDefault();
    QCOMPARE(mController->connSyncAction(), 2);
    sheet->reject();
    QVERIFY(!mController->preventSync());
    QCOMPARE(model()->conduitSettings().front()->getPermanentSyncAction(), uint16_t(1));

    // OK stores the chosen action and the pending default.
    mController->showConduitSettingsSheet(model()->conduitSettings().front());
    // The pointer comes from the first showing, so this relies on the controller using the same
    // dialog again and not making a new one.
    sheet->findChildren<QRadioButton *>().at(3)->setChecked(true);
    mController->conduitSettingsMakeDefault();
    clickButton(sheet, QStringLiteral("OK"));
    QVERIFY(!mController->preventSync());
    QCOMPARE(model()->conduitSettings().front()->getTempSyncAction(), uint16_t(3));
    QCOMPARE(model()->conduitSettings().front()->getPermanentSyncAction(), uint16_t(3));
}

// The runner only records the command line and returns the status chosen here, so no command is
// really run and the conduit stays where it is.
void MainWindowTest::privilegedMoveChecksSourceAndStatus()
{
    QList<QStringList> runs;
    int status = 1;
    Kx::PrivilegedRunner::setRunner([&](const QString &program, const QStringList &arguments) {
        runs.append(QStringList{program} + arguments);
        return status;
    });
    const QString conduit = globalConduitFolder() + QStringLiteral("/Fake Conduit.plugin");
    writeFile(conduit + QStringLiteral("/Contents/Info.plist"),
              Kx::writePropertyList(QVariantMap{{QStringLiteral("CFBundlePackageType"), QStringLiteral("Gld9")}},
                                    Kx::PropertyListFormat::Xml)
                  .value());
    // A failed move is reported and nothing runs after it.
    QCOMPARE(mController->moveConduitWithAuthorization(conduit, QStringLiteral("/disabled/")), 1);
    // Comparing the whole list shows the exact command and also that it was the only one: after
    // the status 1 no further step follows.
    QCOMPARE(runs, (QList<QStringList>{{QStringLiteral("/bin/mv"), QStringLiteral("-f"), conduit,
                                         QStringLiteral("/disabled/")}}));
    QVERIFY(QFileInfo::exists(conduit));
    // Anything but a conduit inside a conduit folder is refused unrun.
    QTemporaryDir elsewhere;
    // The three paths are a folder elsewhere, a path that leaves the conduit folder through "..",
    // and a conduit's name directly in the home folder. The run count after the loop confirms that
    // none of them got as far as the runner.
    for (const QString &path : {elsewhere.path(), globalConduitFolder() + QStringLiteral("/../x"),
                                QDir::homePath() + QStringLiteral("/Fake Conduit.plugin")})
        QCOMPARE(mController->moveConduitWithAuthorization(path, QStringLiteral("/d/")), Kx::PrivilegedRunner::kNotRun);
    QCOMPARE(runs.size(), 1);
    // The home is shared by the following tests, which would otherwise find this conduit in the
    // global folder.
    QDir(conduit).removeRecursively();
}

void MainWindowTest::removingAUserConduitDisablesItWithoutRights()
{
    int runs = 0;
    // Counts the calls and reports success through the comma operator, so a privileged run would
    // not fail by itself but would show in the count at the end.
    Kx::PrivilegedRunner::setRunner([&](const QString &, const QStringList &) { return ++runs, 0; });
    // The user's copy of a conduit stands in for the global one.
    const QString folder = KxPathLocator::sharedPathLocator()->conduitsFolderPathForUser();
    const QString conduit = folder + QStringLiteral("/Handover Conduit.plugin");
    QVERIFY(QFile::link(QStringLiteral(CORVANE_STAGE_DIR "/share/Palm HotSync/Conduits/Handover Conduit.plugin"),
                        conduit));
    // The link was added after init had listed the conduits, so the list has to be made again to
    // include it.
    mController->forceRebuildConduitsList();
    int row = -1;
    for (int i = 0; i < mController->conduitsTable()->rowCount(); ++i) {
        // The table may be sorted, so a row number has to be converted before it is used as an
        // index into the settings.
        const int index = mController->convertRowToConduit(i);
        if (model()->conduitSettings().at(size_t(index))->conduit()->conduitPath() == conduit)
            row = i;
    }
    if (row < 0) {
        // QFAIL returns at once, so the link has to be removed before it.
        QFile::remove(conduit);
        QFAIL("the user's conduit is not listed");
    }
    mController->conduitsTable()->selectRow(row);
    // Enters where the confirmation sheet would end, with consent given, so no dialog is shown.
    mController->removeConduitSheetDidEnd(true);
    QString disabled;
    QCOMPARE(UserManager::defaultManager()->copyPathToUsersDisabledConduitsDirectoryString(&disabled), 0);
    // Checks the link itself, because exists() would follow it to the staged bundle. The link is
    // moved to the disabled folder and its target is left alone.
    QVERIFY(!QFileInfo(conduit).isSymLink());
    QVERIFY(QFileInfo(disabled + QStringLiteral("/Handover Conduit.plugin")).isSymLink());
    QCOMPARE(runs, 0);
    QFile::remove(disabled + QStringLiteral("/Handover Conduit.plugin"));
    // Lets events caused by the removal be handled while the controller still exists.
    QTest::qWait(200);
}

// The work passed in can't finish by itself: it waits for "release", which is set only after
// runCompatibilitySettings has returned. The call can therefore return only because the host
// leaves the bus, which the stopper thread brings about after 300 ms.
void MainWindowTest::compatibilityWaitEndsWhenTheHostGoes()
{
    const QString host = QStringLiteral("com.kestrix.corvane.test.archhost");
    auto server = std::make_unique<Kx::BusServer>(host);
    QVERIFY(server->serveOnOwnThread([](const QDBusMessage &call) { return call.createReply(); }));
    mController->setCompatibilityHostName(host);
    // Atomic because the work reads it on another thread while this one sets it.
    std::atomic<bool> release{false};
    QThread *stopper = QThread::create([&] {
        QThread::msleep(300);
        server->stop();
    });
    stopper->start();
    mController->runCompatibilitySettings([&] {
        while (!release)
            QThread::msleep(10);
    });
    QVERIFY(!mController->preventSync());
    release = true;
    stopper->wait();
    delete stopper;
    // The work holds a reference to "release" and looks at it every 10 ms, so 50 ms give it time
    // to see the change and end before the variable goes out of scope.
    QTest::qWait(50);
}

// --- periodic work and notifications

void MainWindowTest::bluetoothFollowsAdapters()
{
    // No system bus here: no adapter.
    BluetoothAvailability bluetooth(QDBusConnection(QStringLiteral("none")));
    QVERIFY(!bluetooth.isAvailable());
    QSignalSpy changes(&bluetooth, &BluetoothAvailability::availabilityChanged);
    // The first adapter makes Bluetooth available, which is signal one. The second adapter and the
    // device change nothing, and removing hci0 still leaves hci1. Only the removal of hci1 ends
    // availability, which is signal two, carrying false.
    bluetooth.interfacesAdded(QStringLiteral("/org/bluez/hci0"), {QStringLiteral("org.bluez.Adapter1")});
    bluetooth.interfacesAdded(QStringLiteral("/org/bluez/hci1"), {QStringLiteral("org.bluez.Adapter1")});
    bluetooth.interfacesAdded(QStringLiteral("/org/bluez/hci0/dev"), {QStringLiteral("org.bluez.Device1")});
    bluetooth.interfacesRemoved(QStringLiteral("/org/bluez/hci0"), {QStringLiteral("org.bluez.Adapter1")});
    QVERIFY(bluetooth.isAvailable());
    bluetooth.interfacesRemoved(QStringLiteral("/org/bluez/hci1"), {QStringLiteral("org.bluez.Adapter1")});
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.last().first().toBool(), false);

    // Losing Bluetooth also has to switch off the stored wish to listen on it.
    Kx::UserDefaults::standardUserDefaults().setObject(true, QStringLiteral("Listen on Bluetooth"));
    mController->updateBluetoothStatus(false);
    QVERIFY(!Kx::UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("Listen on Bluetooth")));
}

void MainWindowTest::conduitFolderWatchCountsChangesOnly()
{
    // The locator makes the conduit folders when they are missing, so both
    // have dates from the start; a change is a later date.
    const QString user = KxPathLocator::sharedPathLocator()->conduitsFolderPathForUser();
    (void)mController->checkConduitsFolderModificationDate();
    // Each check remembers the dates it has seen. The first call sets the starting point, whatever
    // it returns, and a second one straight after it finds nothing new.
    QVERIFY(!mController->checkConduitsFolderModificationDate());
    // Gives the folder a later date than the remembered one when the file is created in it;
    // without the pause the two could be equal.
    QTest::qWait(20);
    writeFile(user + QStringLiteral("/new.txt"));
    QVERIFY(mController->checkConduitsFolderModificationDate());
    QVERIFY(!mController->checkConduitsFolderModificationDate());
    QFile::remove(user + QStringLiteral("/new.txt"));
}

void MainWindowTest::userManagerNotificationRules()
{
    mController->showHandheldsWindow();
    QAbstractItemModel *rows = mController->handheldWindowController()->usersTable()->model();
    const int before = rows->rowCount();
    // Another program adds a handheld; we learn of it from its notification.
    UserManager *users = UserManager::defaultManager();
    // Keeps the user manager from announcing this change itself, so the controller learns of it
    // only through the calls below, whose moment and contents the test decides.
    users->suspendNotifications(true);
    QCOMPARE(users->addUser(QStringLiteral("Zed")), 0);
    users->writePreferences();
    users->suspendNotifications(false);
    const QVariantMap listChanged{{QStringLiteral("User List Changed"), true},
                                  {QStringLiteral("App Sending Notification"), QStringLiteral("other")}};
    // During a sync the notification is passed over and the row count stays. The same notification
    // counts once the sync is over.
    mController->setDoingSync(true);
    mController->updateUserManagerNotification(&listChanged);
    QCOMPARE(rows->rowCount(), before);
    mController->setDoingSync(false);
    mController->updateUserManagerNotification(&listChanged);
    QCOMPARE(rows->rowCount(), before + 1);
    QVERIFY(menuTitles(mController->currentHandheldMenu()).contains(QStringLiteral("Zed")));

    uint32_t zed = 0;
    QCOMPARE(users->getIDFromName(QStringLiteral("Zed"), &zed), 0);
    QCOMPARE(users->deleteUser(zed), 0);
    users->writePreferences();
    // Our own current-user change does not rebuild the list.
    const QVariantMap ownChange{{QStringLiteral("Current User Changed"), true},
                                {QStringLiteral("App Sending Notification"), QStringLiteral("com.kestrix.corvane.palmos")}};
    // Zed is already deleted, yet the row is still there: a change of the current user that we
    // sent ourselves does not reload the list.
    mController->updateUserManagerNotification(&ownChange);
    QCOMPARE(rows->rowCount(), before + 1);
    // Overrides that rule for one notification: the list is reloaded, Zed's row goes, and the flag
    // is cleared again.
    mController->setForceUpdate(true);
    mController->updateUserManagerNotification(&ownChange);
    QCOMPARE(rows->rowCount(), before);
    QVERIFY(!mController->forceUpdate());
}

// Hiding has to remember that both windows were open. A request to show them during a sync leaves
// the log hidden but does not lose that memory, since the next request brings both back.
void MainWindowTest::hidingAndShowingAgain()
{
    mController->window()->show();
    mController->showLogWindow();
    QWidget *log = mController->logWindowController()->window();
    mController->applicationWillHide();
    QVERIFY(!mController->window()->isVisible());
    QVERIFY(!log->isVisible());
    // Not while a sync is shown.
    mController->setDoingSync(true);
    mController->applicationDidUnhide();
    QVERIFY(!log->isVisible());
    mController->setDoingSync(false);
    mController->applicationDidUnhide();
    QVERIFY(mController->window()->isVisible());
    QVERIFY(log->isVisible());
}

// --- the handhelds window

void MainWindowTest::handheldsColumns_data()
{
    // The name and last sync columns are in each row of the table; the others depend on the
    // settings. "netsync" needs listening on the network and goes away when unknown handhelds may
    // sync that way too. A profile column needs both its own connection and connection based
    // profiles switched on.
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QStringList>("columns");
    const QString name = QStringLiteral("name");
    const QString last = QStringLiteral("lastSyncDateString");
    QTest::newRow("none") << QVariantMap{} << QStringList{name, last};
    QTest::newRow("reminder-netsync")
        << QVariantMap{{QStringLiteral("remind to sync"), true}, {QStringLiteral("Listen on Network"), true}}
        << QStringList{name, last, QStringLiteral("reminder"), QStringLiteral("netsync")};
    QTest::newRow("unknown-may-netsync")
        << QVariantMap{{QStringLiteral("Listen on Network"), true},
                       {QStringLiteral("Allow Unknown Handhelds to Network Sync"), true}}
        << QStringList{name, last};
    QTest::newRow("bluetooth-profile-alone")
        << QVariantMap{{QStringLiteral("Listen on Bluetooth"), true}, {QStringLiteral("Use connection based profiles"), true}}
        << QStringList{name, last, QStringLiteral("bluetoothprofile")};
    QTest::newRow("all-profiles")
        << QVariantMap{{QStringLiteral("Listen on Bluetooth"), true}, {QStringLiteral("Listen on USB"), true},
                       {QStringLiteral("Listen on Network"), true}, {QStringLiteral("Use connection based profiles"), true},
                       {QStringLiteral("Allow Unknown Handhelds to Network Sync"), true}}
        << QStringList{name, last, QStringLiteral("usbprofile"), QStringLiteral("bluetoothprofile"),
                       QStringLiteral("networkprofile")};
    QTest::newRow("profiles-off") << QVariantMap{{QStringLiteral("Listen on USB"), true}} << QStringList{name, last};
}

void MainWindowTest::handheldsColumns()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QStringList, columns);
    // The defaults outlast a row of the table, so all six keys are cleared before the settings of
    // this row are applied.
    for (const char *key : {"remind to sync", "Listen on Network", "Listen on USB", "Listen on Bluetooth",
                            "Use connection based profiles", "Allow Unknown Handhelds to Network Sync"})
        Kx::UserDefaults::standardUserDefaults().setObject(false, QLatin1String(key));
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        Kx::UserDefaults::standardUserDefaults().setObject(it.value(), it.key());
    // A window controller of its own, made after the settings are in place, so its columns come
    // from them.
    HandheldWindowController window(mController.get());
    QCOMPARE(window.columns(), columns);
}

void MainWindowTest::handheldsSortAndRemove()
{
    auto &defaults = Kx::UserDefaults::standardUserDefaults();
    // Set before the window opens, so the first click has a known starting point: sorted by name,
    // ascending.
    defaults.setObject(QStringLiteral("name"), QStringLiteral("Handheld Table Sort Column"));
    defaults.setObject(false, QStringLiteral("Handheld Table Sort Descending"));
    mController->showHandheldsWindow();
    HandheldWindowController *window = mController->handheldWindowController();
    QAbstractItemModel *rows = window->usersTable()->model();
    QCOMPARE(rows->index(0, 0).data().toString(), kAlex);
    // Clicking the column that is already sorted turns the direction round and stores it. Clicking
    // another column, as further below, starts ascending again.
    window->didClickTableColumn(0);
    QCOMPARE(rows->index(0, 0).data().toString(), kPat);
    QVERIFY(defaults.boolForKey(QStringLiteral("Handheld Table Sort Descending")));

    // Never-synced handhelds sort last by last sync.
    UserManager *users = UserManager::defaultManager();
    uint32_t pat = 0;
    QCOMPARE(users->getIDFromName(kPat, &pat), 0);
    uint32_t alex = 0;
    QCOMPARE(users->getIDFromName(kAlex, &alex), 0);
    // Pat synced yesterday. Alex's date is in the future, which counts as never synced, so Pat
    // comes first although Alex's date is the later one.
    users->setLastUserSyncTime(pat, QDateTime::currentDateTime().addDays(-1));
    users->setLastUserSyncTime(alex, QDateTime::currentDateTime().addDays(1));
    window->didClickTableColumn(1);
    QCOMPARE(defaults.boolForKey(QStringLiteral("Handheld Table Sort Descending")), false);
    QCOMPARE(rows->index(0, 0).data().toString(), kPat);

    // A profile removed from the list reads as "All Conduits".
    QVERIFY(model()->setProfileForHandheldAtIndex(0, 0, QStringLiteral("Deleted")));
    QCOMPARE(window->indexOfProfile(0, 0), 0);

    // Cancel must leave the list alone. The count of 2 also relies on other tests deleting the
    // users they add, as userManagerNotificationRules does with Zed.
    DialogAnswerer answerer([](QDialog *dialog) { clickButton(dialog, QStringLiteral("Cancel")); });
    window->usersTable()->selectRow(0);
    window->removeSelectedUser();
    QCOMPARE(answerer.alerts.size(), 1);
    QCOMPARE(answerer.alerts.first().first, QStringLiteral("Remove Handheld"));
    QCOMPARE(model()->handhelds().size(), 2);
}

// --- the sync log window

void MainWindowTest::logWindowShowsTheEnd()
{
    const QString path = KxPathLocator::sharedPathLocator()->logFilePathForHandheldWithName(kPat);
    QVERIFY(!path.isEmpty());
    QString log;
    int line = 0;
    // Each line has 24 characters including its tabs and line break, so the loop ends after 12500
    // lines with exactly 300000 characters. The final line then comes on top and marks the end of
    // the log.
    while (log.size() < 300000)
        log += QStringLiteral("Line %1\tSafestow\tOK\n").arg(line++, 6, 10, QLatin1Char('0'));
    log += QStringLiteral("Last line of the sync\n");
    // The byte order mark of little-endian UTF-16. The text follows in the machine's own byte
    // order, two bytes for each unit, so mark and text agree on a little-endian machine.
    QByteArray bytes("\xFF\xFE", 2);
    bytes += QByteArray(reinterpret_cast<const char *>(log.utf16()), log.size() * 2);
    writeFile(path, bytes);

    mController->showLogWindow();
    LogWindowController *window = mController->logWindowController();
    QCOMPARE(window->logUserPopup()->currentText(), kPat);
    const QString shown = window->logTextView()->toPlainText();
    QVERIFY(shown.size() <= LogWindowController::kMaximumShownCharacters);
    // The shown part begins at the start of a line, so the cut gives up a few characters and may
    // be shorter than the limit. Text without line breaks has no such place and is cut to exactly
    // the limit.
    QVERIFY(shown.startsWith(QStringLiteral("Line ")));
    QVERIFY(shown.trimmed().endsWith(QStringLiteral("Last line of the sync")));
    const QString noBreaks(300000, QLatin1Char('x'));
    QCOMPARE(LogWindowController::shownPart(noBreaks).size(), LogWindowController::kMaximumShownCharacters);

    // A colon in the window title is replaced in the proposed file name, so "Sync Log: Pat"
    // becomes "Sync Log_ Pat.txt".
    window->window()->setWindowTitle(QStringLiteral("Sync Log: Pat"));
    QCOMPARE(window->proposedSaveName(), QStringLiteral("Sync Log_ Pat.txt"));
    QTemporaryDir saved;
    QVERIFY(window->saveLogToPath(saved.filePath(QStringLiteral("log.txt"))));

    // Clearing the log asks first. After OK the log file itself is gone, not just the text in the
    // window.
    DialogAnswerer answerer([](QDialog *dialog) { clickButton(dialog, QStringLiteral("OK")); });
    window->clearLogAction();
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(window->logTextView()->toPlainText().isEmpty());
}

// --- menus

void MainWindowTest::menuValidation_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<bool>("conduitSelected");
    QTest::addColumn<bool>("allowConflicts");
    QTest::addColumn<bool>("setupRunning");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QStringList>("disabled");
    const QString print = QStringLiteral("printAction:");
    const QString info = QStringLiteral("showInfoAction:");
    const QString remove = QStringLiteral("deleteItem:");
    const QString conflicts = QStringLiteral("checkForConduitConflicts:");
    const QString setup = QStringLiteral("showSetupAssistants:");
    // An action named in neither list is not checked for that row. Printing is allowed on the
    // store tab, removal needs a selected conduit, the conflict check is off when conflicts are
    // allowed, and the setup assistants are off while they are running.
    QTest::newRow("store") << "store" << false << false << false << QStringList{print, conflicts, setup}
                           << QStringList{info, remove};
    QTest::newRow("conduits-selected") << "conduits" << true << false << false << QStringList{info, remove}
                                       << QStringList{print};
    QTest::newRow("conduits-none") << "conduits" << false << true << true << QStringList{info}
                                   << QStringList{print, remove, conflicts, setup};
    QTest::newRow("install-none") << "install" << false << false << false << QStringList{info} << QStringList{remove};
}

void MainWindowTest::menuValidation()
{
    QFETCH(QString, tab);
    QFETCH(bool, conduitSelected);
    QFETCH(bool, allowConflicts);
    QFETCH(bool, setupRunning);
    QFETCH(QStringList, enabled);
    QFETCH(QStringList, disabled);
    Kx::UserDefaults::standardUserDefaults().setObject(allowConflicts, QStringLiteral("Allow Conduit Conflicts"));
    // Answers the question whether the setup window is running with the row's value, so no such
    // program has to be started.
    mController->setSetupWindowRunning([setupRunning] { return setupRunning; });
    mController->window()->show();
    mController->selectTabView(tab);
    // Clears a selection the table may already have, so that the rows without a selected conduit
    // really have none.
    mController->conduitsTable()->clearSelection();
    if (conduitSelected)
        mController->conduitsTable()->selectRow(0);
    for (const QString &action : enabled)
        QVERIFY2(mController->validateMenuItem(mController->menuAction(action)), qPrintable(action));
    for (const QString &action : disabled)
        QVERIFY2(!mController->validateMenuItem(mController->menuAction(action)), qPrintable(action));

    // Validating this item also sets its title, according to whether the drawer is open. The title
    // changes only on validation, hence the call after each change of the drawer.
    QAction *showInfo = mController->menuAction(QStringLiteral("showInfoAction:"));
    mController->infoDrawer()->show();
    mController->validateMenuItem(showInfo);
    QCOMPARE(showInfo->text(), QStringLiteral("Hide Info"));
    mController->infoDrawer()->hide();
    mController->validateMenuItem(showInfo);
    QCOMPARE(showInfo->text(), QStringLiteral("Show Info"));
}

int main(int argc, char *argv[])
{
    Kx::Test::prepareEnvironment();
    // Checked before QApplication is made, so without a private bus the program ends here and does
    // not reach for another one.
    if (Kx::Test::privateSessionBus().isEmpty()) {
        std::fprintf(stderr, "no private session bus\n");
        return 1;
    }
    QApplication app(argc, argv);
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.palmos"),
                                     QStringLiteral("Corvane for Palm OS"));
    int status = 0;
    {
        // The block destroys the test object before the environment is taken down, while the
        // application object still exists.
        MainWindowTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    Kx::Test::finishEnvironment();
    return status;
}

#include "MainWindowTest.moc"
