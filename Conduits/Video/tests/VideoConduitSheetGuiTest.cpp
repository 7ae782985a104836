// The settings sheet on the offscreen platform, driven as a user would.
// With CORVANE_SCREENSHOT set, the sheet is also saved there as an image.

#include "Folders.h"
#include "PathIdentifiers.h"
#include "TestEnvironment.h"
#include "UserManager.h"
#include "VideoConduit.h"
#include "VideoConduitPrefs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Runs the sheet and, once it is up, `steps` on it; the steps must close it.
QVariantMap runSheet(VideoConduit &conduit, const std::function<void(QDialog *)> &steps)
{
    // Polled: reading the photo library turns the event loop before the
    // sheet is up.
    QTimer poll;
    // The timer keeps firing inside the sheet's own event loop, which is how the steps get to run
    // while the call below is blocked.
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *sheet = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // Ticks that come before the sheet is visible do nothing and leave the timer running for
        // another try.
        if (!sheet || !sheet->isVisible())
            return;
        // Stopped before the steps, since they may turn the event loop and a further tick would
        // run them a second time.
        poll.stop();
        QCOMPARE(sheet->objectName(), QStringLiteral("VideoConduit"));
        steps(sheet);
        // A failed QVERIFY only returns from the steps, so control still gets here and the blocked
        // call can end.
        if (sheet->isVisible()) // a failed step must not leave the test hanging
            sheet->reject();
    });
    poll.start();
    // Blocks until the sheet is closed. The answer is handed back but not stored here, so whatever
    // a test finds stored afterwards was written by the OK button.
    return conduit.configureConduitAndReturnSettings(nullptr, VideoConduitPrefs::readSettingsForConduit());
}

// Finds a control by the object name the sheet gives it. The result is null when there is none of
// that name and type, which the tests use to check for the note.
template <typename T> T *child(QDialog *sheet, const char *name)
{
    return sheet->findChild<T *>(QString::fromLatin1(name));
}

} // namespace

namespace Kx::Test {
// Declared here so that main() can call it.
void prepareEnvironment();
}

// The tests run in the order they are declared and share one process and one home folder, so each
// has to cope with what the earlier ones left; init() stores the same starting settings before
// each.
class VideoConduitSheetGuiTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first init(), so a user exists by the time settings are stored.
    void initTestCase() { QCOMPARE(UserManager::defaultManager()->addUser(QStringLiteral("Ada")), 0); }

    void init()
    {
        // Destination 1, format 1 and width 176 all differ from the field defaults 0, 2 and 320,
        // so a sheet that ignored the stored settings would be caught.
        QVERIFY(VideoConduitPrefs::storeSettingsForConduit({{QStringLiteral("_import"), true},
                                                            {QStringLiteral("_importDestination"), 1},
                                                            {QStringLiteral("_exportDeviceType"), 1},
                                                            {QStringLiteral("_maxWidth"), 176}}));
    }

    void sheetShowsTheStoredSettingsAndCancelStoresNothing()
    {
        const QVariantMap before = VideoConduitPrefs::readSettingsForConduit();
        VideoConduit conduit;
        // The first checks compare the controls with the values from init(); the clicks after them
        // change two boxes that Cancel must then forget.
        const QVariantMap answer = runSheet(conduit, [](QDialog *sheet) {
            QVERIFY(child<QCheckBox>(sheet, "importButton")->isChecked());
            QVERIFY(child<QRadioButton>(sheet, "folderButton")->isChecked());
            QCOMPARE(child<QSpinBox>(sheet, "maxWidthField")->value(), 176);
            QCOMPARE(child<QComboBox>(sheet, "deviceTypePopup")->currentIndex(), 1);
            QVERIFY(child<QLabel>(sheet, "folderLabel")->text().startsWith(QStringLiteral("Folder: \"")));
            child<QCheckBox>(sheet, "importButton")->click();
            child<QCheckBox>(sheet, "exportButton")->click();
            child<QPushButton>(sheet, "cancelButton")->click();
        });
        // Cancel has to leave three things alone: the stored settings, the answer and the
        // conduit's own fields.
        QCOMPARE(VideoConduitPrefs::readSettingsForConduit(), before);
        QCOMPARE(answer.value(QStringLiteral("_import")).toBool(), true);
        QCOMPARE(conduit._import, true);
        QCOMPARE(conduit._export, false);
    }

    // Changes three controls and leaves the rest, so it covers both new values and ones that only
    // pass through the sheet.
    void okStoresWhatTheSheetShowsWithTheFolderAbbreviated()
    {
        VideoConduit conduit;
        runSheet(conduit, [](QDialog *sheet) {
            child<QCheckBox>(sheet, "exportButton")->click();
            child<QCheckBox>(sheet, "deleteAfterImportButton")->click();
            child<QComboBox>(sheet, "deviceTypePopup")->setCurrentIndex(0);
            // The image is taken before the click on OK, while the sheet is still up.
            const QString shots = qEnvironmentVariable("CORVANE_SCREENSHOT");
            if (!shots.isEmpty())
                sheet->grab().save(shots);
            child<QPushButton>(sheet, "okButton")->click();
        });
        const QVariantMap stored = VideoConduitPrefs::readSettingsForConduit();
        QCOMPARE(stored.value(QStringLiteral("_export")).toBool(), true);
        QCOMPARE(stored.value(QStringLiteral("_deleteAfterImport")).toBool(), true);
        // 0 is a real choice here, the first format in the list, and must replace the stored 1.
        QCOMPARE(stored.value(QStringLiteral("_exportDeviceType")).toInt(), 0);
        // The width was not touched, so it must come through the spin box unchanged.
        QCOMPARE(stored.value(QStringLiteral("_maxWidth")).toInt(), 176);
        QVERIFY(stored.value(QStringLiteral("_importToFolderPath")).toString().startsWith(QLatin1Char('~')));
        // No album to select: the key is left out.
        QVERIFY(!stored.contains(QStringLiteral("_importToAlbumID")));
    }

    void withoutAnAlbumTheChoiceIsOffWithANoteAndTheFolderIsTaken()
    {
        // The albums are the folders in Pictures, so removing it leaves none to offer.
        QVERIFY(QDir(Kx::folderPath(Kx::Folder::Pictures)).removeRecursively());
        // Stores the album as destination although there is no album, which is the conflict the
        // sheet has to settle.
        QVERIFY(VideoConduitPrefs::storeSettingsForConduit(
            {{QStringLiteral("_import"), true}, {QStringLiteral("_importDestination"), 0}}));
        VideoConduit conduit;
        conduit.readPreferences();
        // readPreferences() alone already turns the stored 0 into 1, before any sheet is shown.
        QCOMPARE(conduit._importDestination, 1);
        runSheet(conduit, [](QDialog *sheet) {
            QVERIFY(!child<QRadioButton>(sheet, "albumButton")->isEnabled());
            QVERIFY(!child<QComboBox>(sheet, "albumsPopup")->isEnabled());
            QVERIFY(child<QLabel>(sheet, "noAlbumsNote") != nullptr);
            QVERIFY(child<QRadioButton>(sheet, "folderButton")->isChecked());
            child<QPushButton>(sheet, "okButton")->click();
        });
        // Pressing OK without touching a control makes the switch to the folder permanent.
        QCOMPARE(VideoConduitPrefs::readSettingsForConduit().value(QStringLiteral("_importDestination")).toInt(), 1);
    }

    // Opens the sheet twice on one conduit: a changed scale is cancelled first, then OK is pressed
    // with nothing changed. The second pass must store the original scale, not the cancelled one.
    void thePicturesFoldersAreTheAlbumsOnOfferAndTheScaleIsKept()
    {
        const QString pictures = Kx::folderPath(Kx::Folder::Pictures);
        QVERIFY(QDir().mkpath(pictures + QStringLiteral("/Clips")));
        QVERIFY(QDir().mkpath(pictures + QStringLiteral("/Trips/Norway")));
        // The ID is worked out from the path relative to Pictures, so the test can store a
        // matching album without asking the sheet for it.
        const int clips = Kx::albumIDForRelativePath(QStringLiteral("Clips"));
        QVERIFY(VideoConduitPrefs::storeSettingsForConduit({{QStringLiteral("_import"), true},
                                                            {QStringLiteral("_importDestination"), 0},
                                                            {QStringLiteral("_importToAlbumID"), clips},
                                                            {QStringLiteral("_scale"), 1}}));
        const QVariantMap before = VideoConduitPrefs::readSettingsForConduit();
        VideoConduit conduit;
        runSheet(conduit, [](QDialog *sheet) {
            QVERIFY(child<QRadioButton>(sheet, "albumButton")->isChecked());
            auto *albums = child<QComboBox>(sheet, "albumsPopup");
            // Nested folders count as albums of their own, so Trips and Trips/Norway are two
            // entries.
            QCOMPARE(albums->count(), 3); // Clips, Trips, Trips/Norway; not the Library
            QCOMPARE(albums->currentText(), QStringLiteral("Clips"));
            QCOMPARE(child<QComboBox>(sheet, "scalePopup")->currentIndex(), 1);
            QVERIFY(child<QLabel>(sheet, "noAlbumsNote") == nullptr);
            // Moves the scale from 1 to 0 just before Cancel, to show that the edit is lost.
            child<QComboBox>(sheet, "scalePopup")->setCurrentIndex(0);
            child<QPushButton>(sheet, "cancelButton")->click();
        });
        QCOMPARE(VideoConduitPrefs::readSettingsForConduit(), before);
        runSheet(conduit, [](QDialog *sheet) {
            const QString shots = qEnvironmentVariable("CORVANE_SCREENSHOT");
            // Saved beside the other test's image under a name of its own, so neither overwrites
            // the other.
            if (!shots.isEmpty())
                sheet->grab().save(QFileInfo(shots).path() + QStringLiteral("/video-sheet-albums.png"));
            child<QPushButton>(sheet, "okButton")->click();
        });
        const QVariantMap stored = VideoConduitPrefs::readSettingsForConduit();
        // Still 1: the cancelled 0 did not reach the second sheet, and OK kept the value shown.
        QCOMPARE(stored.value(QStringLiteral("_scale")).toInt(), 1);
        QCOMPARE(stored.value(QStringLiteral("_importDestination")).toInt(), 0);
        QCOMPARE(stored.value(QStringLiteral("_importToAlbumID")).toInt(), clips);
        QCOMPARE(conduit.importAlbumName(), QStringLiteral("Clips"));
        // The home folder is shared by the tests, so the albums made here are removed again.
        QVERIFY(QDir(pictures).removeRecursively());
    }
};

// As QTEST_MAIN, with the temporary home every test process gets.
int main(int argc, char **argv)
{
    // Comes before the application object and the tests, so that both already start with the
    // temporary home.
    Kx::Test::prepareEnvironment();
    QApplication app(argc, argv);
    VideoConduitSheetGuiTest test;
    // The status is kept so that the environment can be finished after the last test and the
    // result still returned.
    const int status = QTest::qExec(&test, argc, argv);
    Kx::Test::finishEnvironment();
    return status;
}

#include "VideoConduitSheetGuiTest.moc"
