// The settings window and the edit sheet, driven offscreen while they run
// modally. With FOLDER_SYNC_SCREENSHOTS set to a folder, the window and the
// sheet are also saved there as pictures.

#include "FolderSyncConduit.h"

#include "Folders.h"
#include "KxAlertPresenter.h"
#include "PropertyList.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// An unreadable file yields a marker text instead of an empty array, so a comparison tells a file
// that is gone from one that is merely empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A pair in direction 0 that carries both path lists and the last card name, the entries whose
// survival the edit test checks. Removing one here would leave that test with nothing to lose.
QVariantMap twoWayPair()
{
    return {{QStringLiteral("Desktop Path"), QStringLiteral("/data/Sync")},
            {QStringLiteral("Handheld Path"), QStringLiteral("/Documents")},
            {QStringLiteral("Sync Direction"), 0},
            {QStringLiteral("Card Name"), QStringLiteral("SD")},
            {QStringLiteral("Desktop Paths"), QStringList{QStringLiteral("a.txt")}},
            {QStringLiteral("Handheld Paths"), QStringList{QStringLiteral("a.txt")}},
            {QStringLiteral("Last Card Name"), QStringLiteral("SD")}};
}

// Does nothing when the variable is unset or the widget is null, so callers need no check of their
// own. The result of the save is dropped, so an unwritable folder does not fail a test.
void screenshot(QWidget *widget, const char *name)
{
    const QByteArray folder = qgetenv("FOLDER_SYNC_SCREENSHOTS");
    if (folder.isEmpty() || !widget)
        return;
    // Pending layout and paint events are handled first; without this the picture could show a
    // window that was only just opened and not yet laid out.
    QApplication::processEvents();
    widget->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name));
}

} // namespace

class FolderSyncWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
        // bus, the user and the directory being there.
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        UserManager *users = UserManager::defaultManager();
        const int32_t added = users->addUser(QStringLiteral("Window"));
        // Either of two results lets the setup go on; another value stops it and is printed.
        ASSERT_TRUE(added == 0 || added == -71001) << added;
        QString directory;
        ASSERT_EQ(users->copyUserDirectoryString(0, &directory), 0);
        ASSERT_FALSE(directory.isEmpty());
        mPath = directory + QStringLiteral("/Conduit Settings/Kestrix Folder Sync Conduit Settings.plist");
        // The path is the same for each test of this user, so settings stored by an earlier test
        // would otherwise leak into the next one. The result is ignored because the file may not
        // exist.
        QFile::remove(mPath);
    }
    void TearDown() override
    {
        // The user manager and the defaults are shared by the whole process, unlike the conduit
        // member, so they are let go after each test.
        UserManager::releaseManager();
        Kx::UserDefaults::resetStandardUserDefaults();
    }

    // Runs the window with `steps` done once it shows; the answer.
    QVariant run(const QVariantMap &settings, const std::function<void()> &steps)
    {
        // The call below blocks in the window's own event loop, so the steps are queued beforehand
        // and fire once that loop runs. Capturing by reference works because run() does not return
        // before the window has closed.
        QTimer::singleShot(0, [&] {
            steps();
            // Steps that end without closing the window, by design or because an assertion left
            // them early, would keep the modal loop running for good. Cancelling here ends it;
            // after an OK the window is no longer visible and nothing happens.
            if (conduit.settingsWindow() && conduit.settingsWindow()->isVisible())
                conduit.configureConduitCancel();
        });
        return conduit.configureConduitAndReturnSettings(nullptr, settings);
    }

    void selectRow(int row)
    {
        auto *table = conduit.settingsWindow()->findChild<QTableView *>();
        ASSERT_NE(table, nullptr);
        table->selectRow(row);
    }

    // Answers the next alert with the button titled `answer`; whether one came.
    bool answerAlerts(const QString &answer, const std::function<void()> &action)
    {
        bool asked = false;
        // The answer is given from inside the signal because `action` itself waits for the alert
        // and returns only afterwards. `asked` is set before the button search, so it records that
        // an alert came, whichever buttons it had.
        const auto connection = QObject::connect(&KxAlertPresenter::shared(), &KxAlertPresenter::presented,
                                                 [&](QDialog *dialog) {
                                                     asked = true;
                                                     for (QAbstractButton *button :
                                                          dialog->findChildren<QAbstractButton *>())
                                                         if (button->text() == answer) {
                                                             button->click();
                                                             // Leaves at once, since the click may close the
                                                             // dialog whose buttons are being walked.
                                                             return;
                                                         }
                                                 });
        action();
        // The handler refers to locals of this call, so it must not outlive it: a later alert
        // would write to a variable that is gone.
        QObject::disconnect(connection);
        return asked;
    }

    FolderSyncConduit conduit;
    QString mPath;
};

// The pair list is seen empty before the cancel, which proves that the removal took effect in the
// window. Equal bytes afterwards then mean the cancel discarded it, not that nothing was changed.
TEST_F(FolderSyncWindowTest, cancelLeavesTheSettingsFileByteIdentical)
{
    const QVariantMap settings{{QStringLiteral("Sync Array"), QVariantList{twoWayPair()}},
                               {QStringLiteral("Card Name Array"), QStringList{QStringLiteral("SD")}}};
    ASSERT_TRUE(conduit.storeSettingsForConduit(settings));
    const QByteArray before = readFile(mPath);
    // Queued by hand instead of through run(), because this test needs configureConduit, which
    // works on the stored file, and not the variant that takes and returns a map.
    QTimer::singleShot(0, [&] {
        selectRow(0);
        conduit.clickRemoveButton();
        EXPECT_TRUE(conduit.folderPairs().isEmpty());
        conduit.configureConduitCancel();
    });
    EXPECT_EQ(conduit.configureConduit(nullptr, {}, nullptr), 0);
    EXPECT_EQ(readFile(mPath), before);
}

TEST_F(FolderSyncWindowTest, removingTheLastPairDropsOnlyTheSyncArray)
{
    const QVariantMap settings{{QStringLiteral("Sync Array"), QVariantList{twoWayPair()}},
                               {QStringLiteral("Card Name Array"), QStringList{QStringLiteral("SD")}},
                               {QStringLiteral("Paths Not To Delete"), QStringList{QStringLiteral("/x")}}};
    const QVariant answer = run(settings, [&] {
        selectRow(0);
        conduit.clickRemoveButton();
        conduit.configureConduitOK();
    });
    QVariantMap expected = settings;
    // The key itself must be gone; an empty list under it would make the maps differ. The other
    // two keys must come back untouched.
    expected.remove(QStringLiteral("Sync Array"));
    EXPECT_EQ(answer.toMap(), expected);
}

TEST_F(FolderSyncWindowTest, anEditedTwoWayPairKeepsItsListsOnlyWhenUnchangedIgnoringCase)
{
    const QVariantMap settings{{QStringLiteral("Sync Array"), QVariantList{twoWayPair()}},
                               {QStringLiteral("Card Name Array"), QStringList{QStringLiteral("SD")}}};
    // Each call starts again from the same settings, so the three edits below do not build on one
    // another. It opens the sheet for the only pair, applies `change`, accepts both windows and
    // digs the first pair out of the answer.
    const auto edit = [&](const std::function<void(QComboBox *handheld, QComboBox *card)> &change) {
        return run(settings, [&] {
            selectRow(0);
            conduit.clickEditButton();
            auto *handheld = conduit.editWindow()->findChild<QComboBox *>(QStringLiteral("handheldPath"));
            auto *card = conduit.editWindow()->findChild<QComboBox *>(QStringLiteral("card"));
            ASSERT_NE(handheld, nullptr);
            ASSERT_NE(card, nullptr);
            EXPECT_EQ(card->currentText(), QStringLiteral("SD"));
            // Taken before the change is applied, so the pictures show the original pair; the
            // later runs save over them under the same names.
            screenshot(conduit.settingsWindow(), "FolderSyncWindow.png");
            screenshot(conduit.editWindow(), "FolderSyncEditSheet.png");
            change(handheld, card);
            // The sheet is accepted before the window, so that the window's answer includes the
            // edit.
            conduit.editOKAction();
            conduit.configureConduitOK();
        })
            .toMap()
            .value(QStringLiteral("Sync Array"))
            .toList()
            .value(0)
            .toMap();
    };
    // "/Documents" becomes "/DOCUMENTS": the new spelling is stored, yet the pair counts as the
    // same and keeps its lists and last card name.
    const QVariantMap sameButCase = edit([](QComboBox *handheld, QComboBox *) {
        handheld->setEditText(QStringLiteral("/DOCUMENTS"));
    });
    EXPECT_EQ(sameButCase.value(QStringLiteral("Handheld Path")).toString(), QStringLiteral("/DOCUMENTS"));
    EXPECT_TRUE(sameButCase.contains(QStringLiteral("Desktop Paths")));
    EXPECT_TRUE(sameButCase.contains(QStringLiteral("Handheld Paths")));
    EXPECT_EQ(sameButCase.value(QStringLiteral("Last Card Name")).toString(), QStringLiteral("SD"));

    const QVariantMap otherFolder = edit([](QComboBox *handheld, QComboBox *) {
        handheld->setEditText(QStringLiteral("/Other"));
    });
    EXPECT_FALSE(otherFolder.contains(QStringLiteral("Desktop Paths")));
    EXPECT_FALSE(otherFolder.contains(QStringLiteral("Last Card Name")));

    // Choosing the first entry removes the card name from the pair instead of storing a text for
    // it, and that alone is enough to drop the lists.
    const QVariantMap firstAvailable = edit([](QComboBox *, QComboBox *card) { card->setCurrentIndex(0); });
    EXPECT_FALSE(firstAvailable.contains(QStringLiteral("Card Name")));
    EXPECT_FALSE(firstAvailable.contains(QStringLiteral("Handheld Paths")));
}

TEST_F(FolderSyncWindowTest, specialFoldersAskFirstAndOthersDoNot)
{
    const QString home = Kx::folderPath(Kx::Folder::Home);
    const QString documents = Kx::folderPath(Kx::Folder::Documents);
    run({}, [&] {
        for (const QString &special : {home, documents, Kx::folderPath(Kx::Folder::Music),
                                       Kx::folderPath(Kx::Folder::Library), Kx::folderPath(Kx::Folder::Desktop)}) {
            // Starts as the opposite of the expected result, so that the value must come from the
            // call.
            bool allowed = true;
            EXPECT_TRUE(answerAlerts(QStringLiteral("No"), [&] { allowed = conduit.checkPathname(special); }))
                << qPrintable(special);
            EXPECT_FALSE(allowed) << qPrintable(special);
        }
        bool allowed = false;
        EXPECT_TRUE(answerAlerts(QStringLiteral("Yes"), [&] { allowed = conduit.checkPathname(documents); }));
        EXPECT_TRUE(allowed);
        // A folder inside Documents does not ask although Documents itself does, so the check is
        // on the exact folder and not on what lies below it.
        for (const QString &plain : {documents + QStringLiteral("/Projects"), QStringLiteral("/srv/shared")}) {
            EXPECT_FALSE(answerAlerts(QStringLiteral("No"), [&] { allowed = conduit.checkPathname(plain); }))
                << qPrintable(plain);
            EXPECT_TRUE(allowed) << qPrintable(plain);
        }
        // The whole card under a Mac-to-card pair asks too.
        EXPECT_TRUE(answerAlerts(QStringLiteral("No"), [&] { allowed = conduit.checkHandheldPath(QStringLiteral("/"), 1); }));
        EXPECT_FALSE(allowed);
        // The same path in direction 0 raises no alert: the question depends on the direction as
        // well as the path.
        EXPECT_FALSE(answerAlerts(QStringLiteral("No"), [&] { allowed = conduit.checkHandheldPath(QStringLiteral("/"), 0); }));

        // A dropped folder is taken without a question.
        conduit.clickAddButton();
        // Home made checkPathname ask earlier in this test, so the silence here belongs to the
        // drag. The sheet has to be open first, since its label receives the path.
        EXPECT_FALSE(answerAlerts(QStringLiteral("No"), [&] { conduit.handleFileDrag({home}); }));
        auto *shown = conduit.editWindow()->findChild<QLabel *>(QStringLiteral("desktopPath"));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->text(), home);
        // Closes only the sheet; the settings window is still open and is cancelled by run().
        conduit.editCancelAction();
    });
}
