// The main application's shell as a user meets it: the first launch, the
// toolbar and its arrangement, the menus' commands and keys, the windows'
// frames, quitting, the Bluetooth button, the download folder and the
// helper icons; in a temporary home on private buses.

#include "AlertPresenter.h"
#include "BluetoothAvailability.h"
#include "BuildNumber.h"
#include "KxDovErudController.h"
#include "KxDovErudModel.h"
#include "KxHelperAppIcon.h"
#include "KxStoreDownloads.h"
#include "KxTableView.h"
#include "KxToolbarCustomizeDialog.h"
#include "LocalHttpServer.h"
#include "LogWindowController.h"
#include "NoHandheldDialog.h"

#include "AboutBox.h"
#include "Bundle.h"
#include "OpenPanelPresenter.h"
#include "PropertyList.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>

#include <functional>

namespace Kx::Test {
// Declared here by hand so that main can call it ahead of everything else.
void prepareEnvironment();
}

using Kx::Test::LocalHttpServer;

namespace {

const QString kPat = QStringLiteral("Pat Garner");

// Looked up on each use and not kept, because init() resets the shared object between tests and a
// stored reference could outlive it.
Kx::UserDefaults &defaults()
{
    return Kx::UserDefaults::standardUserDefaults();
}

void removeAllUsers()
{
    UserManager *users = UserManager::defaultManager();
    // Index 0 is taken each time because the list shrinks as users are deleted. A failed QCOMPARE
    // returns from this helper, which also keeps the loop from running forever, but the calling
    // test goes on.
    while (users->numUsers() > 0) {
        uint32_t id = 0;
        QCOMPARE(users->getUserID(0, &id), 0);
        QCOMPARE(users->deleteUser(id), 0);
    }
    users->writePreferences();
}

void ensureUser(const QString &name)
{
    const int32_t result = UserManager::defaultManager()->addUser(name);
    // -71001 is let through as well as 0. Either way the name must be found below, or the
    // comparison there fails.
    QVERIFY2(result == 0 || result == -71001, qPrintable(QString::number(result)));
    UserManager *users = UserManager::defaultManager();
    uint32_t id = 0;
    QCOMPARE(users->getIDFromName(name, &id), 0);
    // The user is made current and written out before a controller is built, so that the
    // controller starts with this handheld.
    users->setCurrentPalmUserID(id);
    users->writePreferences();
}

QPushButton *buttonTitled(QWidget *dialog, const QString &title)
{
    // Qt keeps the mnemonic marker in a button's text, so "&Quit" has to match the title "Quit".
    // text() returns a copy, and the button's own label is not changed. The result is null if no
    // button fits.
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text().remove(QLatin1Char('&')) == title)
            return button;
    }
    return nullptr;
}

// A dialog without the wanted button is closed with -1, so that a wrong title shows up as a failed
// check and not as a test stuck in a modal loop.
void clickButton(QDialog *dialog, const QString &title)
{
    if (QPushButton *button = buttonTitled(dialog, title))
        button->click();
    else
        dialog->done(-1);
}

// Answers every dialog the presenter shows and records the alerts' texts.
class DialogAnswerer : public QObject
{
public:
    explicit DialogAnswerer(std::function<void(QDialog *)> answer)
        : mAnswer(std::move(answer))
    {
        // This object is the connection's context, so the answering stops when the answerer goes
        // out of scope. The text and name are recorded before the answer is given, because the
        // answer may close the dialog.
        connect(&AlertPresenter::shared(), &AlertPresenter::presented, this, [this](QDialog *dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(dialog))
                alerts.append(box->text());
            // Holds the object name of each dialog, message boxes included, while alerts holds the
            // texts of message boxes alone. An empty list therefore means that nothing was shown.
            dialogs.append(dialog->objectName());
            mAnswer(dialog);
        });
    }
    QStringList alerts;
    QStringList dialogs;

private:
    std::function<void(QDialog *)> mAnswer;
};

// Takes the place of the file panel: it keeps each request for the test to inspect and returns the
// answer set beforehand. An unset answer stands for Cancel. The presenter that was installed
// before must be put back while this object still exists.
class AnsweringPanel : public Kx::OpenPanelPresenter
{
public:
    std::optional<QStringList> runModal(const Kx::OpenPanelRequest &request) override
    {
        requests.append(request);
        return answer;
    }
    QList<Kx::OpenPanelRequest> requests;
    std::optional<QStringList> answer;
};

// Where the slider sits in its groove: 0 at the top, 1 at the bottom.
double sliderPosition(QScrollBar *bar)
{
    // The style calculates from this option and not from the widget, so range, steps, position and
    // direction are all copied over. A value left out would move the rectangles asked for below.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    option.subControls = QStyle::SC_All;
    const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
    const QRect slider = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    // The slider's top can move by the groove's height less its own. With a groove of 300 and a
    // slider of 60 that is 240, so a top 120 below the groove's gives 0.5 and one 240 below gives
    // 1. Without room to move the result is 0, which also avoids a division by zero.
    const int travel = groove.height() - slider.height();
    return travel <= 0 ? 0 : double(slider.top() - groove.top()) / travel;
}

} // namespace

// Each test runs between init() and cleanup(), which make and drop a controller with one user and
// no stored settings. A test that needs another start changes the users or defaults first and then
// calls makeController() again, because the controller takes them up while it is being set up.
class ApplicationShellTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstLaunchAsksOnceAndNamesTheHandheld();
    void firstLaunchQuitEndsTheApplication();
    void noDisplayAsksNothing();
    void noHandheldDialogRules();
    void buildNumbersCompareAsIntegers_data();
    void buildNumbersCompareAsIntegers();
    void theRealBundlesCarryBuildNumberAndIcon();

    void toolbarItemsDoTheirWork();
    void storedToolbarIsCleanedAndCustomized();
    void addButtonsOpenTheirPanels();
    void menusCarryStandardKeysAndCommands();
    void scrollBarsStartAtTheTop();

    void quitAsksWhileDownloadingAndClosingQuitsOnce();
    void framesAreKeptAndBadOnesIgnored();
    void smallWindowAndBack();

    void bluetoothButtonFollowsBlueZAndSurvivesASync();
    void downloadFolderPopup();
    void helperIcons();

private:
    void makeController();
    std::unique_ptr<KxDovErudController> mController;
    // Counts the calls of the quit handler, which here replaces the real end of the application.
    // init() sets it back to 0.
    int mQuits = 0;
};

void ApplicationShellTest::initTestCase()
{
    QVERIFY2(!Kx::Test::privateSessionBus().isEmpty(), "no private session bus");
}

void ApplicationShellTest::init()
{
    // Each test starts from no stored settings at all.
    Kx::UserDefaults::resetStandardUserDefaults();
    // defaults() is used here to find the file's path, which brings the shared object back. That
    // is why it is reset once more after the file is gone.
    QFile::remove(defaults().pathForDomain(QStringLiteral("com.kestrix.corvane.palmos")));
    Kx::UserDefaults::resetStandardUserDefaults();
    UserManager::releaseManager();
    // The user must exist before the controller is made; otherwise each test would begin in the
    // first-launch state.
    ensureUser(kPat);
    mQuits = 0;
    makeController();
}

void ApplicationShellTest::makeController()
{
    // The old controller is destroyed before the next one is built. It stores its windows' frames
    // as it goes, and with the assignment alone that would happen after the new one had read them.
    mController.reset();
    mController = std::make_unique<KxDovErudController>();
    // Set before awakeFromNib, so that a quit asked for at any later point is counted.
    mController->setQuitHandler([this] { ++mQuits; });
    QVERIFY(mController->awakeFromNib());
}

void ApplicationShellTest::cleanup()
{
    // The controller goes first, while the user manager it works with still exists.
    mController.reset();
    UserManager::releaseManager();
}

// --- first launch

void ApplicationShellTest::firstLaunchAsksOnceAndNamesTheHandheld()
{
    // init() has already made a controller with a user. Removing the users and building another
    // gives the state of a first launch.
    removeAllUsers();
    makeController();
    int emptyTries = 0;
    // Message boxes are answered with No and unknown dialogs are closed. The name dialog gets two
    // tries within one showing: OK with no name, then OK with "Robin".
    DialogAnswerer answerer([&](QDialog *dialog) {
        if (qobject_cast<QMessageBox *>(dialog)) {
            clickButton(dialog, QStringLiteral("No"));
            return;
        }
        if (dialog->objectName() != QLatin1String("noUserWindow")) {
            dialog->done(0);
            return;
        }
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("noUserTextField"));
        // OK with an empty name leaves the dialog up.
        clickButton(dialog, QStringLiteral("OK"));
        ++emptyTries;
        QVERIFY(dialog->isVisible());
        name->setText(QStringLiteral("Robin"));
        clickButton(dialog, QStringLiteral("OK"));
    });
    QVERIFY(!mController->window()->isVisible());
    mController->applicationDidFinishLaunching();

    // One empty try means that the name dialog was presented once and stayed up, and was not
    // closed and shown again.
    QCOMPARE(emptyTries, 1);
    QCOMPARE(answerer.alerts.size(), 1);
    QVERIFY(answerer.alerts.first().startsWith(QStringLiteral("Would you like to open the \"Corvane User's Guide\"?")));
    // The flag is stored although the answer was No: having asked is what counts.
    QVERIFY(defaults().boolForKey(QStringLiteral("User Manual Dialog Shown")));
    QVERIFY(defaults().objectForKey(QStringLiteral("Prefs Version")).isValid());
    QCOMPARE(mController->model()->handheldNames(), QStringList{QStringLiteral("Robin")});
    QCOMPARE(mController->getCurrentUsername(), QStringLiteral("Robin"));
    QVERIFY(mController->window()->isVisible());
    QCOMPARE(mQuits, 0);

    // The next launch asks nothing.
    makeController();
    // The same answerer is still connected, so a dialog shown by the second launch would turn up
    // in the emptied lists.
    answerer.alerts.clear();
    answerer.dialogs.clear();
    mController->applicationDidFinishLaunching();
    QVERIFY2(answerer.dialogs.isEmpty(), qPrintable(answerer.dialogs.join(QLatin1Char(','))));
}

void ApplicationShellTest::firstLaunchQuitEndsTheApplication()
{
    removeAllUsers();
    // With the guide question marked as shown, the name dialog is the one dialog left to expect.
    defaults().setObject(true, QStringLiteral("User Manual Dialog Shown"));
    makeController();
    DialogAnswerer answerer([](QDialog *dialog) { clickButton(dialog, QStringLiteral("Quit")); });
    mController->applicationDidFinishLaunching();
    QCOMPARE(answerer.dialogs, QStringList{QStringLiteral("noUserWindow")});
    // Quitting from the name dialog calls the handler once, adds no handheld and leaves the main
    // window hidden.
    QCOMPARE(mQuits, 1);
    QVERIFY(mController->model()->handheldNames().isEmpty());
    QVERIFY(!mController->window()->isVisible());
}

void ApplicationShellTest::noDisplayAsksNothing()
{
    // Offscreen and nothing answers the dialogs: scripts never wait.
    removeAllUsers();
    makeController();
    // No DialogAnswerer may be alive in this test, because a listener on the presenter counts as
    // someone who can answer, even offscreen.
    QVERIFY(!AlertPresenter::shared().isWatched());
    QVERIFY(!KxDovErudController::canAskUser());
    mController->applicationDidFinishLaunching();
    // The flag stays unset, so the question is still to come at a launch where somebody can answer
    // it.
    QVERIFY(!defaults().boolForKey(QStringLiteral("User Manual Dialog Shown")));
    QVERIFY(mController->window()->isVisible());
    QCOMPARE(mQuits, 0);
}

void ApplicationShellTest::noHandheldDialogRules()
{
    QStringList offered;
    QString refusalShown;
    DialogAnswerer answerer([&](QDialog *dialog) {
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("noUserTextField"));
        auto *refusal = dialog->findChild<QLabel *>(QStringLiteral("noUserRefusedText"));
        // The first name is refused by accept below, which must leave the dialog up with a reason.
        // The second carries spaces at both ends.
        name->setText(QStringLiteral("Taken"));
        clickButton(dialog, QStringLiteral("OK"));
        QVERIFY(dialog->isVisible());
        QVERIFY(refusal->isVisible());
        // Copied while the dialog exists, because the label goes away with it.
        refusalShown = refusal->text();
        name->setText(QStringLiteral("  Fresh  "));
        clickButton(dialog, QStringLiteral("OK"));
    });
    const auto accept = [&](const QString &name) {
        offered.append(name);
        return name != QLatin1String("Taken");
    };
    // The dialog returns the name without its outer spaces. The offered list shows that accept,
    // too, was given "Fresh" and not the padded text, so trimming comes before the question.
    QCOMPARE(NoHandheldDialog::run(nullptr, accept), std::optional<QString>(QStringLiteral("Fresh")));
    QCOMPARE(offered, (QStringList{QStringLiteral("Taken"), QStringLiteral("Fresh")}));
    QVERIFY(refusalShown.contains(QStringLiteral("Taken")));
}

// --- build numbers

void ApplicationShellTest::buildNumbersCompareAsIntegers_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("number");
    // The rows fix one rule: a whole number that is not negative and fits an int gives itself, and
    // spaces round it do not matter. The other rows give 0, among them the dotted text "6.10.0",
    // which is not turned into 61000.
    QTest::newRow("digits") << QVariant(QStringLiteral("60000")) << 60000;
    QTest::newRow("spaces round it") << QVariant(QStringLiteral(" 70000 ")) << 70000;
    QTest::newRow("a number") << QVariant(61000) << 61000;
    QTest::newRow("dotted version") << QVariant(QStringLiteral("6.10.0")) << 0;
    QTest::newRow("letters") << QVariant(QStringLiteral("6000b")) << 0;
    QTest::newRow("negative") << QVariant(QStringLiteral("-5")) << 0;
    QTest::newRow("empty") << QVariant(QString()) << 0;
    // 99999999999 is beyond 2147483647, the largest 32-bit int, and must give 0 rather than a
    // wrapped number.
    QTest::newRow("too large") << QVariant(QStringLiteral("99999999999")) << 0;
}

void ApplicationShellTest::buildNumbersCompareAsIntegers()
{
    QFETCH(QVariant, value);
    QFETCH(int, number);
    QCOMPARE(BuildNumber::fromValue(value), number);
}

void ApplicationShellTest::theRealBundlesCarryBuildNumberAndIcon()
{
    const QString stage = QStringLiteral(CORVANE_STAGE_DIR "/lib/corvane/");
    const auto application = Kx::Bundle::open(stage + QStringLiteral("Corvane for Palm OS.app"));
    QVERIFY(application);
    // 6.0.0 is 60000; a 6.10.0 would be 61000 and a 7.0.0 70000.
    const QString version = application->infoValue(QStringLiteral("CFBundleShortVersionString")).toString();
    const QStringList parts = version.split(QLatin1Char('.'));
    QCOMPARE(parts.size(), 3);
    // Calculated from the short version, so a new version needs no change here. Builds keep their
    // order as long as the second and third parts stay below 100: 6.100.0 would give 60000 + 10000
    // = 70000, the same as 7.0.0.
    QCOMPARE(BuildNumber::ofBundle(*application),
             parts.at(0).toInt() * 10000 + parts.at(1).toInt() * 100 + parts.at(2).toInt());
    QCOMPARE(application->infoValue(QStringLiteral("CFBundleIconName")).toString(), QStringLiteral("corvane"));
    const auto calltrail = Kx::Bundle::open(stage + QStringLiteral("Calltrail.app"));
    QVERIFY(calltrail);
    QCOMPARE(calltrail->infoValue(QStringLiteral("CFBundleIconName")).toString(), QStringLiteral("calltrail"));
}

// --- the toolbar

void ApplicationShellTest::toolbarItemsDoTheirWork()
{
    mController->window()->show();
    QDockWidget *info = mController->infoDrawer();
    // The drawer may start open or closed, so the test checks that the item flips the state, not
    // that it reaches a fixed one.
    const bool shown = info->isVisible();
    mController->toolbarAction(QStringLiteral("showinfo"))->trigger();
    QCOMPARE(info->isVisible(), !shown);

    mController->toolbarAction(QStringLiteral("showdownloads"))->trigger();
    QVERIFY(mController->storeDownloads());
    QList<QWidget *> downloadWindows;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window != mController->window())
            downloadWindows.append(window);
    }
    QVERIFY(!downloadWindows.isEmpty());

    // Help opens the guide with the desktop's viewer.
    QList<QUrl> opened;
    // The opener is replaced so that no viewer starts, and the address is recorded. Returning true
    // reports success, which keeps the failure alert away.
    mController->setUrlOpener([&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    const QString guide = mController->userGuidePath();
    // A small file is written in the guide's place just when there is none, and the flag makes
    // sure that only such a file is removed at the end.
    const bool madeGuide = !QFileInfo::exists(guide);
    if (madeGuide) {
        QDir().mkpath(QFileInfo(guide).absolutePath());
        QFile file(guide);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
    }
    mController->toolbarAction(QStringLiteral("help identifier"))->trigger();
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(guide)});

    // A guide the desktop cannot open is said so.
    DialogAnswerer answerer([](QDialog *dialog) { dialog->done(0); });
    mController->setUrlOpener([](const QUrl &) { return false; });
    mController->openUserGuide();
    QCOMPARE(answerer.alerts.size(), 1);
    QVERIFY(answerer.alerts.first().contains(QStringLiteral("could not be opened")));
    if (madeGuide)
        QFile::remove(guide);
}

void ApplicationShellTest::storedToolbarIsCleanedAndCustomized()
{
    const QString key = KxDovErudController::toolbarIdentifier();
    const QStringList shownByDefault{QStringLiteral("handhelds"),     QStringLiteral("prerefences"),
                                     QStringLiteral("showlog"),       QStringLiteral("showinfo"),
                                     QStringLiteral("showdownloads"), QStringLiteral("connections"),
                                     QStringLiteral("usbConnection"), QStringLiteral("bluetoothConnection"),
                                     QStringLiteral("networkConnection"), QStringLiteral("help identifier"),
                                     QStringLiteral("KxToolbarCustomizeItem")};
    // Lists are compared position by position, so the order of the items is checked along with
    // their presence.
    QCOMPARE(mController->shownToolbarIdentifiers(), shownByDefault);

    // A stored value that is no list gives the defaults.
    defaults().setObject(42, key);
    makeController();
    QCOMPARE(mController->shownToolbarIdentifiers(), shownByDefault);

    // Unknown and repeated items are skipped.
    defaults().setObject(QStringList{QStringLiteral("showlog"), QStringLiteral("bogus"), QStringLiteral("showlog"),
                                     QStringLiteral("KxToolbarSeparatorItem"), QStringLiteral("KxToolbarSeparatorItem"),
                                     QStringLiteral("help identifier")},
                         key);
    makeController();
    QCOMPARE(mController->shownToolbarIdentifiers(),
             (QStringList{QStringLiteral("showlog"), QStringLiteral("help identifier")}));
    // Six items were stored. "bogus" and the second "showlog" are dropped, which leaves showlog,
    // two separators and help: four actions. Separators may repeat, and the identifiers compared
    // above leave them out, hence two there and four here.
    QCOMPARE(mController->toolbar()->actions().size(), 4);

    // The dialog: Restore Defaults, then OK, stores and shows the defaults.
    mController->window()->show();
    DialogAnswerer answerer([](QDialog *dialog) {
        auto *customize = qobject_cast<KxToolbarCustomizeDialog *>(dialog);
        QVERIFY(customize);
        QCOMPARE(customize->windowTitle(), QStringLiteral("Customize Toolbar"));
        QVERIFY(customize->windowModality() == Qt::WindowModal);
        clickButton(customize, QStringLiteral("Restore Defaults"));
        customize->accept();
    });
    mController->menuAction(QStringLiteral("customizeToolbar:"))->trigger();
    QCOMPARE(answerer.dialogs.size(), 1);
    QCOMPARE(mController->shownToolbarIdentifiers(), shownByDefault);
    // The stored list is compared with the full default list, not with shownByDefault, which has
    // no separators in it.
    QCOMPARE(defaults().objectForKey(key).toStringList(), KxDovErudController::toolbarDefaultItemIdentifiers());

    // Not during a sync.
    mController->setDoingSync(true);
    // The method is called directly, past the menu item, to show that it refuses by itself. The
    // count of 1 comes from the dialog before.
    mController->customizeToolbar();
    QCOMPARE(answerer.dialogs.size(), 1);
    QVERIFY(!mController->validateMenuItem(mController->menuAction(QStringLiteral("customizeToolbar:"))));
    mController->setDoingSync(false);
}

void ApplicationShellTest::addButtonsOpenTheirPanels()
{
    QTemporaryDir source;
    const QString game = source.filePath(QStringLiteral("Game.prc"));
    {
        QFile file(game);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("game");
    }
    mController->updateHandheldPopups(mController->getCurrentUsername());
    AnsweringPanel panel;
    // install() returns the presenter used until now. It is put back further down, before panel
    // goes out of scope and before the real panel is tested.
    Kx::OpenPanelPresenter *previous = Kx::OpenPanelPresenter::install(&panel);
    auto *add = mController->window()->findChild<QPushButton *>(QStringLiteral("addFileToHandheldBtn"));
    QVERIFY(add);
    QCOMPARE(add->text(), QStringLiteral("Add..."));
    // Cancel queues nothing.
    add->click();
    QCOMPARE(panel.requests.size(), 1);
    QVERIFY(panel.requests.first().allowsMultipleSelection);
    // That nothing happens cannot be waited for, so a late addition gets 300 ms to appear before
    // the empty table is checked.
    QTest::qWait(300);
    QCOMPARE(mController->filesToInstallOnHandheldTable()->rowCount(), 0);
    panel.answer = QStringList{game};
    // The second request comes from the menu, so the button and the menu item are both shown to
    // reach the panel.
    mController->menuAction(QStringLiteral("addFileToInstallOnHandHeld:"))->trigger();
    QCOMPARE(panel.requests.size(), 2);
    // The file may reach the table after the trigger returns, so the check is repeated until the
    // row is there or the time is up.
    QTRY_COMPARE(mController->filesToInstallOnHandheldTable()->rowCount(), 1);
    Kx::OpenPanelPresenter::install(previous);

    // Without a card, Add to Card is off.
    auto *addCard = mController->window()->findChild<QPushButton *>(QStringLiteral("addFileToCardBtn"));
    QVERIFY(addCard);
    QVERIFY(!addCard->isEnabled());
    QAction *fileAddCard = mController->menuAction(QStringLiteral("addFileToInstallOnCard:"));
    QVERIFY(!mController->validateMenuItem(fileAddCard));
    QAction *fileAdd = mController->menuAction(QStringLiteral("addFileToInstallOnHandHeld:"));
    QVERIFY(mController->validateMenuItem(fileAdd));
    // The same action was valid a moment ago, so the refusal here comes from the sync alone.
    mController->setDoingSync(true);
    QVERIFY(!mController->validateMenuItem(fileAdd));
    mController->setDoingSync(false);

    // The real panel is a sheet on the window.
    mController->window()->show();
    bool sheet = false;
    DialogAnswerer answerer([&sheet](QDialog *dialog) {
        // Looked at while the dialog is up. Both parts are needed: window-modal, and with a parent
        // window for the sheet to belong to.
        sheet = dialog->windowModality() == Qt::WindowModal && dialog->parentWidget();
        dialog->reject();
    });
    mController->addFileToInstallOnHandHeld();
    QVERIFY(sheet);
    QTest::qWait(300);
    // Still the one row from the earlier add, as the real panel was rejected.
    QCOMPARE(mController->filesToInstallOnHandheldTable()->rowCount(), 1);
}

void ApplicationShellTest::menusCarryStandardKeysAndCommands()
{
    // The desktop's own keys; where the platform binds none (as here,
    // offscreen), the common ones.
    const struct {
        const char *action;
        QKeySequence::StandardKey key;
        QKeySequence common;
    } standard[] = {
        {"terminate:", QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"closeAction:", QKeySequence::Close, QKeySequence(Qt::CTRL | Qt::Key_W)},
        {"openUserGuide:", QKeySequence::HelpContents, QKeySequence(Qt::Key_F1)},
        {"printAction:", QKeySequence::Print, QKeySequence(Qt::CTRL | Qt::Key_P)},
        {"addFileToInstallOnHandHeld:", QKeySequence::Open, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"showPreferences:", QKeySequence::Preferences, QKeySequence(Qt::CTRL | Qt::Key_Comma)},
    };
    for (const auto &entry : standard) {
        QAction *item = mController->menuAction(QLatin1String(entry.action));
        // The action's name is passed as the message, so a failure tells which row of the table it
        // was.
        QVERIFY2(item, entry.action);
        // The expected keys are asked from Qt at run time, since they depend on the platform.
        // Where there are bindings the action must carry the whole list, not just the first key.
        const QList<QKeySequence> bindings = QKeySequence::keyBindings(entry.key);
        QCOMPARE(item->shortcuts(), bindings.isEmpty() ? QList<QKeySequence>{entry.common} : bindings);
    }

    // Quit asks once: a refusal keeps the application.
    mController->setDoingSync(true);
    mController->menuAction(QStringLiteral("terminate:"))->trigger();
    QCOMPARE(mQuits, 0);
    mController->setDoingSync(false);
    mController->menuAction(QStringLiteral("terminate:"))->trigger();
    QCOMPARE(mQuits, 1);

    // About and the update check.
    QVERIFY(mController->menuAction(QStringLiteral("showAboutBox:")));
    QCOMPARE(mController->menuAction(QStringLiteral("showAboutBox:"))->text(), QStringLiteral("About Corvane for Palm OS"));
    mController->menuAction(QStringLiteral("showAboutBox:"))->trigger();
    AboutBox *about = AboutBox::sharedInstance();
    QVERIFY(about->isVisible());
    QCOMPARE(about->applicationName(), QStringLiteral("Corvane for Palm OS"));
    // The box is shared by the whole process, so it is closed here and does not stay visible for
    // later tests.
    about->close();
    int checks = 0;
    // Starts as true, so that the last check fails unless the checker was really called with
    // false.
    bool quiet = true;
    mController->setUpdateChecker([&](bool asQuiet) {
        ++checks;
        quiet = asQuiet;
    });
    mController->menuAction(QStringLiteral("checkForUpdateAction:"))->trigger();
    QCOMPARE(checks, 1);
    QVERIFY2(!quiet, "a check the user asks for says what it found");
}

void ApplicationShellTest::scrollBarsStartAtTheTop()
{
    mController->window()->resize(700, 400);
    mController->window()->show();
    mController->selectTabView(QStringLiteral("conduits"));
    KxTableView *table = mController->conduitsTable();
    // 200 rows cannot fit into a window 400 pixels high, so the scroll bar gets a range. Without
    // one, sliderPosition would return 0 at either end and the test would prove nothing.
    table->setRowCount(200);
    // The table takes ownership of each item.
    for (int row = 0; row < 200; ++row)
        table->setItem(row, 1, new QTableWidgetItem(QStringLiteral("Conduit %1").arg(row)));
    QVERIFY(QTest::qWaitForWindowExposed(mController->window()));
    table->scrollToTop();
    // Lets the layout catch up with the scrolling before the slider's rectangles are measured.
    QApplication::processEvents();
    QScrollBar *bar = table->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), 0);
    QVERIFY(!bar->invertedAppearance());
    QVERIFY(table->rowAt(0) == 0);
    // The comparison with 0 and 1 can be exact: at the top the distance is 0, and at the bottom it
    // equals the travel it is divided by, so no rounding comes in.
    QCOMPARE(sliderPosition(bar), 0.0);
    table->scrollToBottom();
    QApplication::processEvents();
    QCOMPARE(sliderPosition(bar), 1.0);

    mController->showLogWindow();
    QTextBrowser *log = mController->logWindowController()->logTextView();
    QStringList lines;
    for (int i = 0; i < 300; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    log->setPlainText(lines.join(QLatin1Char('\n')));
    // The cursor is moved to the start and made visible to scroll the log there, whatever position
    // showing the window and setting the text have left.
    log->moveCursor(QTextCursor::Start);
    log->ensureCursorVisible();
    QApplication::processEvents();
    QCOMPARE(log->verticalScrollBar()->value(), 0);
    QCOMPARE(sliderPosition(log->verticalScrollBar()), 0.0);
}

// --- quitting and windows

void ApplicationShellTest::quitAsksWhileDownloadingAndClosingQuitsOnce()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    LocalHttpServer::Response held;
    // The answer is held back, so the download is still active for as long as the questions below
    // need it.
    held.hold = true;
    server.setResponse("/big.zip", held);
    QTemporaryDir folder;
    // Downloads go to a temporary folder and not to the desktop's own.
    defaults().setObject(folder.path(), QStringLiteral("Download Folder"));
    mController->installStoreDownloads();
    KxStoreDownloads *downloads = mController->storeDownloads();
    downloads->startDownload(QUrl(server.baseURL() + QStringLiteral("/big.zip")));
    QTRY_COMPARE(downloads->currentNumberOfActiveStoreDownloads(), 1);
    mController->window()->show();

    QString answer = QStringLiteral("No");
    // The answer is captured by reference, so assigning a new text later changes the reply without
    // another answerer. Two answerers alive together would each answer the same dialog.
    DialogAnswerer answerer([&answer](QDialog *dialog) { clickButton(dialog, answer); });
    QVERIFY(!mController->quitApplication());
    QCOMPARE(answerer.alerts.size(), 1);
    QVERIFY(answerer.alerts.first().startsWith(QStringLiteral("Corvane is currently downloading files.")));
    QCOMPARE(mQuits, 0);
    QVERIFY(mController->window()->isVisible());

    // Closing the window takes the same road, and asks once.
    QVERIFY(!mController->window()->close());
    // The count goes from 1 to 2. Had the close event and the quit each asked, it would be 3.
    QCOMPARE(answerer.alerts.size(), 2);
    QVERIFY(mController->window()->isVisible());

    answer = QStringLiteral("Yes");
    QVERIFY(mController->window()->close());
    QCOMPARE(answerer.alerts.size(), 3);
    // One accepted close gives one quit, although closing and quitting share the same path.
    QCOMPARE(mQuits, 1);
    const QVariantList records = defaults().objectForKey(QStringLiteral("Store Downloads")).toList();
    // The unfinished download is kept as a record with its address when the application quits.
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().toMap().value(QStringLiteral("URL")).toString(), server.baseURL() + QStringLiteral("/big.zip"));
}

void ApplicationShellTest::framesAreKeptAndBadOnesIgnored()
{
    const QString key = QStringLiteral("NSWindow Frame Corvane Main Window");
    // A controller that goes keeps its windows' frames: gone first.
    mController.reset();
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    const QRect good(screen.x() + 20, screen.y() + 30, 700, 500);
    // The frame is stored as "x y width height". On a screen whose free area starts at 0, 0 this
    // gives "20 30 700 500".
    defaults().setObject(QStringLiteral("%1 %2 %3 %4").arg(good.x()).arg(good.y()).arg(good.width()).arg(good.height()),
                         key);
    makeController();
    QCOMPARE(mController->window()->geometry(), good);

    // Three ways to be unusable: no numbers at all, a negative width, and a well-formed frame that
    // lies wholly outside the screen.
    for (const QString &bad : {QStringLiteral("garbage"), QStringLiteral("10 20 -5 300"),
                               QStringLiteral("%1 %2 400 300").arg(screen.right() + 5000).arg(screen.bottom() + 5000)}) {
        mController.reset();
        defaults().setObject(bad, key);
        makeController();
        // No exact place is asked for, just that some part of the window can be seen on the
        // screen. The bad text is the message of a failure.
        QVERIFY2(screen.intersects(mController->window()->geometry()), qPrintable(bad));
        QVERIFY2(mController->window()->width() > 0, qPrintable(bad));
    }

    // Quitting keeps both windows' frames.
    mController->window()->setGeometry(good.translated(10, 10));
    QVERIFY(mController->applicationShouldTerminate());
    QCOMPARE(defaults().stringForKey(key), QStringLiteral("%1 %2 %3 %4")
                                               .arg(good.x() + 10)
                                               .arg(good.y() + 10)
                                               .arg(good.width())
                                               .arg(good.height()));
    // The small window was not shown in this test, yet its frame is stored too.
    QVERIFY(!defaults().stringForKey(QStringLiteral("NSWindow Frame Corvane Small Window")).isEmpty());
}

void ApplicationShellTest::smallWindowAndBack()
{
    mController->window()->show();
    mController->menuAction(QStringLiteral("doZoom:"))->trigger();
    QVERIFY(mController->isSmall());
    QVERIFY(mController->smallWindow()->isVisible());
    QVERIFY(!mController->window()->isVisible());
    // The choice is written to the defaults at once, not when the application quits.
    QVERIFY(defaults().boolForKey(QStringLiteral("useSmallWindow")));
    auto *back = mController->smallWindow()->findChild<QPushButton *>(QStringLiteral("mainWindowButton"));
    QVERIFY(back);
    QCOMPARE(back->text(), QStringLiteral("Main Window"));
    back->click();
    QVERIFY(!mController->isSmall());
    QVERIFY(mController->window()->isVisible());
    QVERIFY(!mController->smallWindow()->isVisible());

    // Refused during a sync.
    mController->setDoingSync(true);
    QVERIFY(!mController->validateMenuItem(mController->menuAction(QStringLiteral("doZoom:"))));
    // Asked directly as well, since the window's own zoom does not go through the menu item's
    // validation.
    QVERIFY(!mController->windowShouldZoom());
    mController->setDoingSync(false);
}

// --- the Bluetooth button

void ApplicationShellTest::bluetoothButtonFollowsBlueZAndSurvivesASync()
{
    // No BlueZ on the private system bus: the button is off and unchecked.
    QAction *button = mController->toolbarConnectionButton(1);
    QVERIFY(button);
    QVERIFY(!button->isEnabled());
    QVERIFY(!button->isChecked());
    // A sync's end leaves it off.
    mController->setDoingSync(true);
    mController->setDoingSync(false);
    QVERIFY(!button->isEnabled());
    QVERIFY(mController->toolbarConnectionButton(0)->isEnabled());

    // handheld-sim plays BlueZ with an adapter while it waits for a profile.
    QTemporaryDir handheld;
    QProcess create;
    // The simulated handheld must exist on disk before the next process uses it, so this one is
    // waited for and its exit code checked.
    create.start(QStringLiteral(HANDHELD_SIM), {QStringLiteral("--create"), handheld.filePath(QStringLiteral("h"))});
    QVERIFY(create.waitForFinished(30000));
    QCOMPARE(create.exitCode(), 0);
    QProcess blueZ;
    // With --timeout 4 the simulator ends by itself, which the last part of the test relies on.
    // The checks that need an adapter must be done before that.
    blueZ.start(QStringLiteral(HANDHELD_SIM), {QStringLiteral("--bluetooth"), QStringLiteral("--handheld"),
                                               handheld.filePath(QStringLiteral("h")), QStringLiteral("--timeout"),
                                               QStringLiteral("4")});
    QVERIFY(blueZ.waitForStarted());
    // The service turns up on the bus some time after the process starts, so the button is watched
    // for up to 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 10000);
    // During a sync every item is off; after it the button is back on.
    mController->setDoingSync(true);
    QVERIFY(!button->isEnabled());
    mController->setDoingSync(false);
    QVERIFY(button->isEnabled());
    // Checked now so that the end of the test can show that losing the adapter unchecks the button
    // as well as turning it off.
    button->setChecked(true);

    // handheld-sim gives up waiting and its BlueZ goes: the button is off.
    QVERIFY(blueZ.waitForFinished(20000));
    QTRY_VERIFY_WITH_TIMEOUT(!button->isEnabled(), 10000);
    QVERIFY(!button->isChecked());
    // The setting must not stay on for an adapter that has gone.
    QVERIFY(!defaults().boolForKey(QStringLiteral("Listen on Bluetooth")));
}

// --- the download folder

void ApplicationShellTest::downloadFolderPopup()
{
    // By default the desktop's download folder.
    QCOMPARE(KxStoreDownloads::downloadPath(), QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));

    mController->window()->show();
    mController->showConnectionsWindow();
    QDialog *sheet = mController->connectionsWindow();
    QVERIFY(sheet);
    auto *popup = sheet->findChild<QComboBox *>(QStringLiteral("downloadLocationPopup"));
    QVERIFY(popup);
    // The first entry shows the last part of the path: a folder /home/pat/Downloads appears as
    // "Downloads".
    QCOMPARE(popup->itemText(0), QFileInfo(KxStoreDownloads::downloadPath()).fileName());
    QCOMPARE(popup->itemText(popup->count() - 1), QStringLiteral("Other..."));

    QTemporaryDir chosen;
    AnsweringPanel panel;
    Kx::OpenPanelPresenter *previous = Kx::OpenPanelPresenter::install(&panel);
    // Cancel keeps the folder.
    mController->setDownloadLocationAction();
    QCOMPARE(panel.requests.size(), 1);
    // The reference points into the panel's list, so it is used up before the next call appends
    // another request.
    const Kx::OpenPanelRequest &request = panel.requests.first();
    QVERIFY(request.canChooseFolders && !request.canChooseFiles && request.canCreateFolders);
    QCOMPARE(request.prompt, QStringLiteral("Select"));
    QCOMPARE(request.startFolder, KxStoreDownloads::downloadPath());
    // Cancel must bring the popup back to the folder's entry and not leave it on "Other...".
    QCOMPARE(popup->currentIndex(), 0);
    QCOMPARE(popup->itemText(0), QFileInfo(KxStoreDownloads::downloadPath()).fileName());

    panel.answer = QStringList{chosen.path()};
    popup->setCurrentIndex(popup->count() - 1);
    // Qt sends activated for a choice made by the user, not for setCurrentIndex, so the test sends
    // the signal itself.
    emit popup->activated(popup->count() - 1);
    Kx::OpenPanelPresenter::install(previous);
    QCOMPARE(popup->currentIndex(), 0);
    // Entry 0 now carries the chosen folder's name, although the stored setting is still
    // untouched.
    QCOMPARE(popup->itemText(0), QFileInfo(chosen.path()).fileName());
    // Nothing is stored until OK.
    QVERIFY(!defaults().objectForKey(QStringLiteral("Download Folder")).isValid());
    mController->preferencesOKAction();
    QCOMPARE(defaults().stringForKey(QStringLiteral("Download Folder")), QFileInfo(chosen.path()).absoluteFilePath());
    // downloadPath() gives the new folder straight after OK, without a new controller.
    QCOMPARE(KxStoreDownloads::downloadPath(), QFileInfo(chosen.path()).absoluteFilePath());
}

// --- helper icons

void ApplicationShellTest::helperIcons()
{
    // A theme of our own in the temporary data folder.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString theme = data + QStringLiteral("/icons/hicolor");
    QDir().mkpath(theme + QStringLiteral("/16x16/apps"));
    {
        QFile index(theme + QStringLiteral("/index.theme"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        // An icon theme needs this index: without it, or without the size folder listed in it, Qt
        // does not find the picture saved below.
        index.write("[Icon Theme]\nName=Hicolor\nDirectories=16x16/apps\n\n[16x16/apps]\nSize=16\nType=Fixed\n");
    }
    QPixmap pixel(16, 16);
    pixel.fill(Qt::red);
    QVERIFY(pixel.save(theme + QStringLiteral("/16x16/apps/probe-viewer.png")));
    // Set once the index is on disk and the picture is saved, so that the lookup finds a complete
    // theme.
    QIcon::setThemeSearchPaths({data + QStringLiteral("/icons")});
    QIcon::setThemeName(QStringLiteral("hicolor"));

    // A bundle names its icon in its Info.plist.
    QTemporaryDir bundles;
    const QString viewer = bundles.filePath(QStringLiteral("Probe.app"));
    QDir().mkpath(viewer + QStringLiteral("/Contents"));
    QVERIFY(Kx::writePropertyListFile(viewer + QStringLiteral("/Contents/Info.plist"),
                                      QVariantMap{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.probe")},
                                                  {QStringLiteral("CFBundleIconName"), QStringLiteral("probe-viewer")}},
                                      Kx::PropertyListFormat::Xml)
                .isOk());
    QVERIFY(!KxHelperAppIcon::iconForBundle(viewer).isNull());
    const QString bare = bundles.filePath(QStringLiteral("Bare.app"));
    QDir().mkpath(bare + QStringLiteral("/Contents"));
    QVERIFY(Kx::writePropertyListFile(bare + QStringLiteral("/Contents/Info.plist"),
                                      QVariantMap{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.bare")}},
                                      Kx::PropertyListFormat::Xml)
                .isOk());
    // A bundle that names no icon gives a null icon, not some general one.
    QVERIFY(KxHelperAppIcon::iconForBundle(bare).isNull());

    // A URL: the icon of its scheme's default handler.
    const QString applications = data + QStringLiteral("/applications");
    QDir().mkpath(applications);
    {
        QFile entry(applications + QStringLiteral("/probe-viewer.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        // The second group has an Icon line too. "nothing" is no icon of this theme, so a reader
        // that ran on past the first group would end with a null icon.
        entry.write("[Desktop Entry]\nType=Application\nName=Probe\nExec=probe %u\nIcon=probe-viewer\n"
                    "[Desktop Action other]\nIcon=nothing\n");
    }
    {
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QDir().mkpath(config);
        QFile list(config + QStringLiteral("/mimeapps.list"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        // The list holds one entry for each case tested below: "other" is named as an added
        // association and not as a default, "probe" names a missing file before the real one, and
        // "escape" leads out of the applications folder.
        list.write("[Added Associations]\nx-scheme-handler/other=missing.desktop;\n"
                   "[Default Applications]\nx-scheme-handler/probe=gone.desktop;probe-viewer.desktop;\n"
                   "x-scheme-handler/escape=../probe-viewer.desktop\n");
    }
    // gone.desktop has no file, so the next name in the list is taken.
    QCOMPARE(KxHelperAppIcon::defaultHandlerForScheme(QStringLiteral("probe")), QStringLiteral("probe-viewer.desktop"));
    QVERIFY(!KxHelperAppIcon::iconForURL(QStringLiteral("probe://open/thing")).isNull());
    // These four give a null icon: no default handler, a name that leads out of the folder, a
    // scheme that is not listed, and text that is no address.
    QVERIFY(KxHelperAppIcon::iconForURL(QStringLiteral("other://x")).isNull());
    QVERIFY(KxHelperAppIcon::iconForURL(QStringLiteral("escape://x")).isNull());
    QVERIFY(KxHelperAppIcon::iconForURL(QStringLiteral("nobody://x")).isNull());
    QVERIFY(KxHelperAppIcon::iconForURL(QStringLiteral("not a url")).isNull());
    // The theme name belongs to the whole process, so it is cleared and not left set after this
    // test.
    QIcon::setThemeName(QString());
}

int main(int argc, char *argv[])
{
    // Comes before QApplication, which already reads the environment while it is constructed.
    Kx::Test::prepareEnvironment();
    if (Kx::Test::privateSessionBus().isEmpty() || Kx::Test::privateSystemBus().isEmpty()) {
        std::fprintf(stderr, "no private buses\n");
        return 1;
    }
    QApplication app(argc, argv);
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.palmos"),
                                     QStringLiteral("Corvane for Palm OS"));
    int status = 0;
    {
        // The inner block destroys the test object, and a controller it may still hold, before the
        // environment is taken down.
        ApplicationShellTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    Kx::Test::finishEnvironment();
    return status;
}

#include "ApplicationShellTest.moc"
