// The settings window, driven offscreen while it runs modally.

#include "iTunesConduit.h"
#include "iTunesTestLibrary.h"

#include "PlaylistsText.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

using namespace iTunesTest;

namespace {

// Returns null until the window is really visible, which lets run() call it repeatedly while the
// library is still being read.
QDialog *settingsWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("iTunesSettings") && widget->isVisible())
            return qobject_cast<QDialog *>(widget);
    }
    return nullptr;
}

} // namespace

// The conduit runs inside the test process here, so its window can be found among the
// application's own widgets and clicked directly.
class iTunesWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        const int32_t added = UserManager::defaultManager()->addUser(QStringLiteral("Window"));
        ASSERT_TRUE(added == 0 || added == -71001) << added;
    }
    // Only the iTunes folders and the cached managers are cleared. The Music folder's other
    // contents outlive a test.
    void TearDown() override
    {
        removeLibraryAndApplication();
        UserManager::releaseManager();
        Kx::UserDefaults::resetStandardUserDefaults();
    }

    // Runs the window and does `steps` once it is on screen (the library
    // is read before it shows).
    QVariant run(const QVariantMap &settings, const std::function<void(QDialog *)> &steps)
    {
        // The configure call below blocks in the window's own event loop, so the steps have to
        // come from a timer that fires inside it. The lambda may hold references to locals because
        // they live until that call returns.
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QDialog *window = settingsWindow();
            if (!window)
                return;
            // Stopped before the steps, because they call processEvents(), which could otherwise
            // fire the timer again and run them a second time inside themselves.
            poll.stop();
            steps(window);
            // A failed ASSERT in the steps leaves only their lambda, with the window still open.
            // Rejecting it then lets the modal call return instead of hanging the test.
            if (window->isVisible())
                window->reject();
        });
        poll.start();
        return conduit.configureConduitAndReturnSettings(nullptr, settings);
    }

    iTunesConduit conduit;
};

TEST_F(iTunesWindowTest, withoutALibraryOnlyTheNoteAndOKShowAndOKStoresNothing)
{
    // The whole folder goes, not just the library, because playlist files found in the Music
    // folder would be offered too.
    ASSERT_TRUE(QDir(Kx::folderPath(Kx::Folder::Music)).removeRecursively());
    const QVariant answer = run({}, [](QDialog *window) {
        EXPECT_EQ(window->height(), 125);
        EXPECT_NE(window->findChild<QLabel *>(QStringLiteral("noteText")), nullptr);
        EXPECT_EQ(window->findChild<QTreeView *>(), nullptr);
        EXPECT_EQ(window->findChild<QPushButton *>(QStringLiteral("cancel")), nullptr);
        window->findChild<QPushButton *>(QStringLiteral("ok"))->click();
    });
    // An invalid QVariant means that there is nothing to store, the same answer as after Cancel.
    EXPECT_FALSE(answer.isValid());
}

TEST_F(iTunesWindowTest, tickingAFolderChoosesItsPlaylistsAndOKAnswersTheSettingsWhole)
{
    ASSERT_TRUE(installMarkerApplication());
    ASSERT_TRUE(writeLibrary(library({QStringLiteral("/m/1.mp3"), QStringLiteral("/m/2.mp3")},
                                     {{QStringLiteral("Folder"), QStringLiteral("F"), {}, {}, false, true},
                                      {QStringLiteral("One"), QStringLiteral("P1"), QStringLiteral("F"), {1}},
                                      {QStringLiteral("Two"), QStringLiteral("P2"), QStringLiteral("F"), {1, 2}},
                                      {QStringLiteral("Alone"), QStringLiteral("P3"), {}, {2}}})));
    // The stored id is "p3" while the library has "P3". The answer must carry the library's
    // spelling.
    const QVariantMap settings{{QStringLiteral("Playlists"), PlaylistsText::write({QStringLiteral("p3")})},
                               {QStringLiteral("Card Type"), 1}};
    const QVariant answer = run(settings, [](QDialog *window) {
        auto *tree = window->findChild<QTreeView *>(QStringLiteral("playlists"));
        ASSERT_NE(tree, nullptr);
        auto *model = qobject_cast<QStandardItemModel *>(tree->model());
        // Two top-level rows, Folder and Alone: One and Two name F as their parent and sit beneath
        // it.
        ASSERT_EQ(model->rowCount(), 2);
        QStandardItem *folder = model->item(0, 0);
        EXPECT_EQ(folder->text(), QStringLiteral("Folder"));
        // The folder's count adds up its playlists, 1 + 2 = 3, although track 1 is in both and
        // there are only two different tracks.
        EXPECT_EQ(model->item(0, 1)->text(), QStringLiteral("3"));
        // A stored choice is matched ignoring case in the window.
        EXPECT_EQ(model->item(1, 0)->checkState(), Qt::Checked);
        folder->setCheckState(Qt::Checked);
        // Lets the window pass the tick on to the playlists below. The folder item is fetched
        // again afterwards, so the pointer from before the change is not relied on.
        QApplication::processEvents();
        folder = model->item(0, 0);
        EXPECT_EQ(folder->child(0, 0)->checkState(), Qt::Checked);
        EXPECT_EQ(folder->child(1, 0)->checkState(), Qt::Checked);
        // Unticking Two leaves One ticked, so the folder turns partial and the answer holds P1 and
        // P3. The folder's own id F is not among the choices.
        folder->child(1, 0)->setCheckState(Qt::Unchecked);
        QApplication::processEvents();
        EXPECT_EQ(model->item(0, 0)->checkState(), Qt::PartiallyChecked);
        window->findChild<QPushButton *>(QStringLiteral("ok"))->click();
    });
    const QVariantMap built = answer.toMap();
    EXPECT_EQ(PlaylistsText::parse(built.value(QStringLiteral("Playlists")).toString()),
              (QStringList{QStringLiteral("P1"), QStringLiteral("P3")}));
    EXPECT_EQ(built.value(QStringLiteral("Card Type")).toInt(), 1);
    // Neither this key nor the free space was in the settings passed in. The answer fills them
    // with 1 and 5 and keeps the Card Type it was given.
    EXPECT_EQ(built.value(QStringLiteral("Sync every connection")).toInt(), 1);
    EXPECT_EQ(built.value(QStringLiteral("Free space to leave")).toInt(), 5);

    const QVariant cancelled = run(settings, [](QDialog *window) {
        window->findChild<QPushButton *>(QStringLiteral("cancel"))->click();
    });
    EXPECT_FALSE(cancelled.isValid());
}

TEST_F(iTunesWindowTest, theMusicFoldersPlaylistsAreOfferedAndTheOptionsStoredAsIntegers)
{
    const QString music = Kx::folderPath(Kx::Folder::Music);
    // No library is written here: the playlist comes from an .m3u file, whose entry is relative to
    // the Playlists folder that holds it.
    ASSERT_TRUE(writeBytes(music + QStringLiteral("/01 One.mp3"), "one"));
    ASSERT_TRUE(writeBytes(music + QStringLiteral("/Playlists/Road Trip.m3u"), "../01 One.mp3\n"));
    // A stored boolean still reads.
    const QVariantMap settings{{QStringLiteral("Refresh Smart Playlists"), true}};
    const QVariant answer = run(settings, [](QDialog *window) {
        auto *tree = window->findChild<QTreeView *>(QStringLiteral("playlists"));
        ASSERT_NE(tree, nullptr);
        auto *model = qobject_cast<QStandardItemModel *>(tree->model());
        ASSERT_EQ(model->rowCount(), 1);
        QStandardItem *folder = model->item(0, 0);
        EXPECT_EQ(folder->text(), QStringLiteral("Playlists"));
        ASSERT_EQ(folder->rowCount(), 1);
        EXPECT_EQ(folder->child(0, 0)->text(), QStringLiteral("Road Trip"));
        folder->child(0, 0)->setCheckState(Qt::Checked);
        QApplication::processEvents();
        auto *freeSpace = window->findChild<QComboBox *>(QStringLiteral("freeSpace"));
        ASSERT_NE(freeSpace, nullptr);
        QStringList values;
        for (int i = 0; i < freeSpace->count(); ++i)
            values << freeSpace->itemText(i);
        EXPECT_EQ(values, (QStringList{QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("15"),
                                       QStringLiteral("25"), QStringLiteral("50")}));
        EXPECT_TRUE(window->findChild<QCheckBox *>(QStringLiteral("refresh"))->isChecked());
        // Optional: when the variable is set, a picture of the window is saved in the same folder
        // as the path it names. The test's outcome doesn't depend on it.
        const QString shots = qEnvironmentVariable("CORVANE_SCREENSHOT");
        if (!shots.isEmpty())
            window->grab().save(QFileInfo(shots).path() + QStringLiteral("/music-window.png"));
        window->findChild<QPushButton *>(QStringLiteral("ok"))->click();
    });
    const QVariantMap built = answer.toMap();
    // The .m3u file holds no id, so the conduit supplies one. Choices are stored by id, and
    // comparing with a fixed value reveals a change that would orphan those already stored.
    EXPECT_EQ(PlaylistsText::parse(built.value(QStringLiteral("Playlists")).toString()),
              QStringList{QStringLiteral("2543706F8EC634B4")});
    const QVariant refresh = built.value(QStringLiteral("Refresh Smart Playlists"));
    // The type is checked as well, since toInt() would also give 1 for a boolean passed through
    // unchanged.
    EXPECT_EQ(refresh.typeId(), QMetaType::Int);
    EXPECT_EQ(refresh.toInt(), 1);
    // TearDown wouldn't delete these two files, and they would show up as playlists or music in a
    // later test.
    ASSERT_TRUE(QDir(music).removeRecursively());
}
