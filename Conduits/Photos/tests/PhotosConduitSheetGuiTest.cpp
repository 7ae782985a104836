// The settings sheet on the offscreen platform, driven as a user would.
// With CORVANE_SCREENSHOT set, the sheet is also saved there as an image.

#include "Clock.h"
#include "Folders.h"
#include "KxTableHeaderView.h"
#include "PathIdentifiers.h"
#include "KxAlertPresenter.h"
#include "PhotoAlbumTreeModel.h"
#include "PhotosConduit.h"
#include "PropertyList.h"
#include "ReadAlbumsProgress.h"
#include "TestClock.h"
#include "TestEnvironment.h"
#include "UserManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Opens the photos plugin from the staging directory set at build time. A bundle that can't be
// opened becomes a default-constructed one instead of stopping here, so the failure shows up
// later, for example as a missing icon in albumTypesShowTheirIcons.
Kx::Bundle stagedBundle()
{
    const auto bundle =
        Kx::Bundle::open(QStringLiteral(CORVANE_STAGE_DIR "/share/Palm HotSync/Conduits/KestrixPhotosConduit.plugin"));
    return bundle.isOk() ? bundle.value() : Kx::Bundle();
}

// Opens the settings sheet and runs the steps on it from inside its own modal loop. The configure
// call blocks until the sheet closes, so the steps have to be handed over beforehand and are
// started by a timer. The result is empty when the sheet is cancelled, and otherwise holds the
// settings answered by OK.
std::optional<QVariantMap> runSheet(PhotosConduit &conduit, const std::function<void(QDialog *)> &steps)
{
    // The album-reading panel and alerts come first: wait for the sheet.
    QTimer poll;
    // The timer keeps firing while any modal loop runs, so the sheet is found however many panels
    // or alerts were shown before it.
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *sheet = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // Other modal windows also pass through here, and only the object name tells the sheet
        // from an alert.
        if (!sheet || sheet->objectName() != QStringLiteral("PhotosConduit"))
            return;
        // Stop before the steps run: a step that enters an event loop of its own would otherwise
        // let the timer start the steps a second time.
        poll.stop();
        steps(sheet);
        // A failing QVERIFY returns only from the steps' lambda and leaves the sheet open.
        // Rejecting it here ends the modal loop, so a failed check gives an empty answer and not a
        // hanging test.
        if (sheet->isVisible())
            sheet->reject();
    });
    poll.start();
    conduit.setConduitBundle(stagedBundle());
    // The sheet starts from the settings on disk, so a test sets up its case with
    // storeSettingsForConduit before it calls this.
    return conduit.configureConduitAndReturnSettings(nullptr, conduit.readSettingsForConduit());
}

// Finds a control at any depth by object name and type. The result is null when either differs,
// and the callers use it unchecked, so these object names must stay in step with the sheet.
template <typename T> T *child(QDialog *sheet, const char *name)
{
    return sheet->findChild<T *>(QString::fromLatin1(name));
}

// Builds one entry of the album list. A null type leaves out the "Album Type" key altogether, and
// parent 0 stands for a top-level album, so 0 can't serve as the id of a real parent.
QVariantMap album(int id, const char *name, const char *type, int count, int parent = 0)
{
    QVariantMap map{{QStringLiteral("AlbumId"), id},
                    {QStringLiteral("AlbumName"), QString::fromUtf8(name)},
                    {QStringLiteral("PhotoCount"), count}};
    if (type)
        map.insert(QStringLiteral("Album Type"), QString::fromUtf8(type));
    if (parent)
        map.insert(QStringLiteral("Parent"), parent);
    return map;
}

// A library file with `albums`.
void installLibrary(const QVariantList &albums)
{
    const QString library = Kx::folderPath(Kx::Folder::Pictures) + QStringLiteral("/iPhoto Library");
    // A failing QVERIFY in a helper leaves only the helper. The calling test is marked as failed
    // but goes on running.
    QVERIFY(QDir().mkpath(library));
    // The image list stays empty, so the photo counts seen in the sheet can come only from each
    // album's PhotoCount.
    QVERIFY(Kx::writePropertyListFile(library + QStringLiteral("/AlbumData.xml"),
                                      QVariantMap{{QStringLiteral("Master Image List"), QVariantMap()},
                                                  {QStringLiteral("List of Albums"), albums}},
                                      Kx::PropertyListFormat::Xml));
}

// No library file and no Pictures folder: no library at all.
void removeLibrary()
{
    // Deletes the whole Pictures folder and not just the library inside it, so album folders made
    // by a test disappear as well.
    QDir(Kx::folderPath(Kx::Folder::Pictures)).removeRecursively();
}

// Searches the tree depth first and returns the first exact, case-sensitive match in column 0, or
// an invalid index. "Trip" therefore doesn't match the folder "Trips", and with duplicate names
// the upper row wins.
QModelIndex rowNamed(const QAbstractItemModel *model, const QString &name, const QModelIndex &parent = {})
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (index.data().toString() == name)
            return index;
        const QModelIndex inside = rowNamed(model, name, index);
        if (inside.isValid())
            return inside;
    }
    return {};
}

} // namespace

namespace Kx::Test {
void prepareEnvironment();
}

// The slots run in the order they are declared and share one user, one stored settings file and
// one Pictures folder. Each slot that opens the sheet therefore stores its own settings first and
// sets up the library state it needs, and the ones that create albums remove them again before
// checking the answer.
class PhotosConduitSheetGuiTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the other slots. The settings are kept per user, so one has to exist before
    // anything is stored; 0 means the user was added.
    void initTestCase() { QCOMPARE(UserManager::defaultManager()->addUser(QStringLiteral("Ada")), 0); }

    void cancelAnswersNothingAndOkAnswersWhatTheSheetShows()
    {
        removeLibrary();
        PhotosConduit conduit;
        // No "Sync Option" is stored. With no library present the sheet has to settle on the
        // folder by itself, which the folderCell check below confirms.
        QVERIFY(conduit.storeSettingsForConduit({{QStringLiteral("Download photos from handheld"), 1},
                                                 {QStringLiteral("Sync every connection"), 0},
                                                 {QStringLiteral("Sync frequency"), 0}}));
        const auto cancelled = runSheet(conduit, [](QDialog *sheet) {
            QVERIFY(child<QCheckBox>(sheet, "downloadFromHandheldButton")->isChecked());
            QVERIFY(child<QRadioButton>(sheet, "folderCell")->isChecked());
            QVERIFY(!child<QCheckBox>(sheet, "downloadToHandheldButton")->isEnabled());
            // This change is made only to be thrown away by Cancel.
            child<QCheckBox>(sheet, "removeButton")->click();
            child<QPushButton>(sheet, "cancelButton")->click();
        });
        QVERIFY(!cancelled);

        // The same conduit opens the sheet again from the stored settings. If the cancelled tick
        // had survived, the single click below would clear the box and the answer would hold 0
        // instead of 1.
        const auto answer = runSheet(conduit, [](QDialog *sheet) {
            // The frequency cell with 0 hours: every connection after all.
            QVERIFY(child<QRadioButton>(sheet, "frequencyCell")->isChecked());
            // An interval of 0 hours turns into "Sync every connection" 1 in the answer, although
            // the frequency cell stays chosen and 0 was stored.
            child<QSpinBox>(sheet, "frequencyField")->setValue(0);
            child<QCheckBox>(sheet, "removeButton")->click();
            child<QPushButton>(sheet, "okButton")->click();
        });
        QVERIFY(answer);
        QCOMPARE(answer->value(QStringLiteral("Remove Photos After Downloading")).toInt(), 1);
        QCOMPARE(answer->value(QStringLiteral("Sync every connection")).toInt(), 1);
        // Option 1 is the folder and option 0 an album.
        QCOMPARE(answer->value(QStringLiteral("Sync Option")).toInt(), 1);
        QCOMPARE(answer->value(QStringLiteral("Card Type")).toInt(), 0);
    }

    void albumsAreTickedInATreeAndOkStoresTheTickedOnes()
    {
        // Beach (2 photos) and Sea (1 photo) lie inside the folder Trips, whose own count is 0.
        // The other albums are at the top level.
        installLibrary({album(1, "Library", nullptr, 5), album(2, "Trips", "Folder", 0), album(3, "Beach", nullptr, 2, 2),
                        album(4, "Sea", nullptr, 1, 2), album(11, "Trip", nullptr, 3), album(8, "Best", "Smart", 1)});
        PhotosConduit conduit;
        // The stored choices are stale on purpose. No album has the id -1, so the album is looked
        // up by name without regard to case: "tRIP" finds Trip, and the answer carries its real id
        // 11. The card "Nowhere" doesn't exist, so the popup falls back to its first entry, and
        // the answer has card type 0 and no card name.
        QVERIFY(conduit.storeSettingsForConduit({{QStringLiteral("Download photos to handheld"), 1},
                                                 {QStringLiteral("Album ID"), -1},
                                                 {QStringLiteral("Album Name"), QStringLiteral("tRIP")},
                                                 {QStringLiteral("Albums to download"), QVariantList{3}},
                                                 {QStringLiteral("Card Type"), 2},
                                                 {QStringLiteral("Card Name"), QStringLiteral("Nowhere")}}));
        const auto answer = runSheet(conduit, [](QDialog *sheet) {
            QCOMPARE(child<QComboBox>(sheet, "albumPopup")->currentText(), QStringLiteral("Trip"));
            QCOMPARE(child<QComboBox>(sheet, "cardPopup")->currentIndex(), 0);
            QVERIFY(child<QCheckBox>(sheet, "downloadToHandheldButton")->isChecked());
            QVERIFY(!child<QWidget>(sheet, "iPhotoNote")->isVisibleTo(sheet));
            QVERIFY(!child<QWidget>(sheet, "iPhotoNoteForAlbums")->isVisibleTo(sheet));
            QAbstractItemModel *tree = child<QTreeView>(sheet, "albumOutlineView")->model();
            const QModelIndex trips = rowNamed(tree, QStringLiteral("Trips"));
            const QModelIndex sea = rowNamed(tree, QStringLiteral("Sea"));
            QVERIFY(trips.isValid() && sea.isValid());
            // A folder's tick is worked out from its albums: Beach is ticked and Sea isn't, so
            // Trips is partly checked. Ticking Sea below completes it.
            QCOMPARE(trips.data(Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
            QCOMPARE(rowNamed(tree, QStringLiteral("Beach")).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
            QCOMPARE(trips.siblingAtColumn(1).data().toInt(), 3); // a folder counts its albums' photos
            QVERIFY(!trips.data(Qt::DecorationRole).value<QIcon>().isNull());
            QVERIFY(tree->setData(sea, Qt::Checked, Qt::CheckStateRole));
            QCOMPARE(trips.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
            QVERIFY(tree->setData(rowNamed(tree, QStringLiteral("Best")), Qt::Checked, Qt::CheckStateRole));
            const QString shots = qEnvironmentVariable("CORVANE_SCREENSHOT");
            if (!shots.isEmpty())
                sheet->grab().save(shots);
            child<QPushButton>(sheet, "okButton")->click();
        });
        // Clean up before the checks, since a failing one returns at once and would leave the
        // library behind for the following slots.
        removeLibrary();
        QVERIFY(answer);
        // Only albums are stored. Trips is fully checked by now, but its id 2 isn't in the list.
        QCOMPARE(answer->value(QStringLiteral("Albums to download")).toList(), (QVariantList{3, 4, 8}));
        QCOMPARE(answer->value(QStringLiteral("Album ID")).toInt(), 11);
        QCOMPARE(answer->value(QStringLiteral("Album Name")).toString(), QStringLiteral("Trip"));
        QCOMPARE(answer->value(QStringLiteral("Card Type")).toInt(), 0);
        QVERIFY(!answer->contains(QStringLiteral("Card Name")));
    }

    // With no library file, the subfolders of Pictures serve as albums, both as the target for
    // photos from the handheld and as the source for photos sent to it.
    void thePicturesFoldersAreTheAlbumsOfBothJobs()
    {
        const QString pictures = Kx::folderPath(Kx::Folder::Pictures);
        QVERIFY(QDir().mkpath(pictures + QStringLiteral("/Trips/Norway")));
        for (const char *name : {"Fjord.jpg", "Map.png"}) {
            QFile photo(pictures + QStringLiteral("/Trips/Norway/") + QLatin1String(name));
            // Opening for writing creates an empty file. That is enough, because Norway is
            // expected to count 2 photos although neither file holds image data.
            QVERIFY(photo.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir().mkpath(pictures + QStringLiteral("/From Handheld")));
        PhotosConduit conduit;
        // 999000 is the id getAlbumID gives for the whole library. The popup doesn't offer that
        // entry, so the steps below pick a folder explicitly.
        QVERIFY(conduit.storeSettingsForConduit({{QStringLiteral("Download photos from handheld"), 1},
                                                 {QStringLiteral("Sync Option"), 0},
                                                 {QStringLiteral("Album ID"), 999000}}));
        const auto answer = runSheet(conduit, [](QDialog *sheet) {
            QVERIFY(child<QRadioButton>(sheet, "albumCell")->isEnabled());
            QVERIFY(child<QRadioButton>(sheet, "albumCell")->isChecked());
            auto *popup = child<QComboBox>(sheet, "albumPopup");
            QStringList offered;
            // A nested folder is listed by its path relative to Pictures, and a folder without
            // photos, such as "From Handheld", is offered too.
            for (int i = 0; i < popup->count(); ++i)
                offered << popup->itemText(i);
            // The regular albums: the folders, not the whole library.
            QCOMPARE(offered, (QStringList{QStringLiteral("From Handheld"), QStringLiteral("Trips"),
                                           QStringLiteral("Trips/Norway")}));
            QVERIFY(child<QCheckBox>(sheet, "downloadToHandheldButton")->isEnabled());
            auto *outline = child<QTreeView>(sheet, "albumOutlineView");
            auto *header = qobject_cast<KxTableHeaderView *>(outline->header());
            QVERIFY(header);
            QVERIFY(!header->allowsClicks());
            const QModelIndex norway = rowNamed(outline->model(), QStringLiteral("Trips/Norway"));
            QVERIFY(norway.isValid());
            QCOMPARE(norway.siblingAtColumn(1).data().toInt(), 2);
            // The job to the handheld wasn't in the stored settings, so it is switched on here
            // before an album is ticked for it.
            child<QCheckBox>(sheet, "downloadToHandheldButton")->click();
            QVERIFY(outline->model()->setData(norway, Qt::Checked, Qt::CheckStateRole));
            popup->setCurrentText(QStringLiteral("From Handheld"));
            const QString shots = qEnvironmentVariable("CORVANE_SCREENSHOT");
            // Uses the directory of the requested image but a name of its own, so it doesn't
            // overwrite the picture saved by the album tree test.
            if (!shots.isEmpty())
                sheet->grab().save(QFileInfo(shots).path() + QStringLiteral("/photos-sheet-pictures.png"));
            child<QPushButton>(sheet, "okButton")->click();
        });
        removeLibrary();
        QVERIFY(answer);
        QCOMPARE(answer->value(QStringLiteral("Sync Option")).toInt(), 0);
        QCOMPARE(answer->value(QStringLiteral("Album ID")).toInt(),
                 Kx::albumIDForRelativePath(QStringLiteral("From Handheld")));
        QCOMPARE(answer->value(QStringLiteral("Download photos to handheld")).toInt(), 1);
        // The id of "Trips/Norway" is written out as a number, not computed. Stored settings refer
        // to folders by such ids, so a change in how they are derived must fail here.
        QCOMPARE(answer->value(QStringLiteral("Albums to download")).toList(), QVariantList{444988114});
    }

    void albumTypesShowTheirIcons_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("icon");
        // Each pair is an album type and its icon name. A missing type counts as the library, and
        // an unknown one such as "Something new" falls back to the regular album icon.
        const char *const rows[][2] = {{"", "iPhotoLibrary"},           {"Library", "iPhotoLibrary"},
                                       {"Regular", "iPhotoRegularAlbum"}, {"FilmRoll", "iPhotoRegularAlbum"},
                                       {"Folder", "iPhotoFolder"},        {"Events Folder", "iPhotoFolder"},
                                       {"Special Roll", "iPhotoSpecialRoll"}, {"Smart", "iPhotoSmartAlbum"},
                                       {"Subscribed", "iPhotoSubscribedAlbum"}, {"Special Month", "iPhotoCalendar"},
                                       {"Slideshow", "iPhotoSlideshow"},  {"Book", "iPhotoBook"},
                                       {"Something new", "iPhotoRegularAlbum"}};
        for (const auto &row : rows)
            QTest::newRow(row[0]) << QString::fromUtf8(row[0]) << QString::fromUtf8(row[1]);
    }
    void albumTypesShowTheirIcons()
    {
        QFETCH(QString, type);
        QFETCH(QString, icon);
        QCOMPARE(PhotoAlbumTreeModel::iconNameForType(type), icon);
        // Every icon is one of the bundle's images.
        PhotosConduit conduit;
        // The images come out of the bundle, so it must be set before loadAlbumImages is called.
        conduit.setConduitBundle(stagedBundle());
        QVERIFY(!conduit.loadAlbumImages().value(icon).isNull());
    }

    void anEmptyLibraryExplainsItselfAndTheFolderIsChosen()
    {
        // This library file exists but lists no albums, which is a different case from
        // removeLibrary, where there is nothing to read.
        installLibrary({});
        PhotosConduit conduit;
        // Both stored values ask for albums, and both are overruled: the answer has option 1
        // instead of 0 and the handheld job 0 instead of 1.
        QVERIFY(conduit.storeSettingsForConduit(
            {{QStringLiteral("Sync Option"), 0}, {QStringLiteral("Download photos to handheld"), 1}}));
        QString alertText;
        QString alertDetail;
        // Connected before the sheet is opened because the alert comes first. The handler notes
        // the texts and presses the first button; without that the modal alert would stay open and
        // the sheet would never be reached.
        const auto connection = QObject::connect(&KxAlertPresenter::shared(), &KxAlertPresenter::presented,
                                                 [&](QDialog *dialog) {
                                                     auto *box = qobject_cast<QMessageBox *>(dialog);
                                                     QVERIFY(box);
                                                     alertText = box->text();
                                                     alertDetail = box->informativeText();
                                                     box->buttons().value(0)->click();
                                                 });
        const auto answer = runSheet(conduit, [](QDialog *sheet) {
            QCOMPARE(child<QLabel>(sheet, "iPhotoNoteText")->text(), QStringLiteral("No iPhoto albums were found."));
            QVERIFY(child<QWidget>(sheet, "iPhotoNote")->isVisibleTo(sheet));
            QVERIFY(child<QWidget>(sheet, "iPhotoNoteForAlbums")->isVisibleTo(sheet));
            QVERIFY(child<QRadioButton>(sheet, "folderCell")->isChecked());
            QVERIFY(!child<QRadioButton>(sheet, "albumCell")->isEnabled());
            QVERIFY(!child<QCheckBox>(sheet, "downloadToHandheldButton")->isEnabled());
            QVERIFY(!child<QCheckBox>(sheet, "downloadToHandheldButton")->isChecked());
            child<QPushButton>(sheet, "okButton")->click();
        });
        // The presenter is shared and outlives this slot, while the handler refers to local
        // strings. Left connected, a later alert would write to strings that no longer exist.
        QObject::disconnect(connection);
        removeLibrary();
        QCOMPARE(alertText, QStringLiteral("No iPhoto albums could be found. You may need to run iPhoto first and add "
                                           "a picture to your Library."));
        QCOMPARE(alertDetail, QStringLiteral("\"Download to folder\" will be set for the current sync option."));
        QVERIFY(answer);
        QCOMPARE(answer->value(QStringLiteral("Sync Option")).toInt(), 1);
        QCOMPARE(answer->value(QStringLiteral("Download photos to handheld")).toInt(), 0);
    }

    // Ticks come from a clock the test moves by hand, so the limit is checked exactly and without
    // waiting.
    void albumReadingRefreshesAtMostEverySixTicks()
    {
        Kx::TestClock clock;
        // Declared after the clock, so it is destroyed first and the clock is still alive while it
        // is installed.
        Kx::ScopedClock installed(clock);
        // The panel is declared before its two children. Locals are destroyed in reverse order, so
        // the children detach themselves before the panel would try to delete them.
        QWidget panel;
        QProgressBar indicator(&panel);
        QLabel text(&panel);
        ReadAlbumsProgress progress(&panel, &indicator, &text);
        clock.advanceTicks(6);
        progress.setMessage(QStringLiteral("first"));
        QCOMPARE(text.text(), QStringLiteral("first"));
        // Five ticks after "first" is one short, so the message is dropped. The wait runs from the
        // last message shown, not the last one tried: 5 + 1 = 6 ticks lets "later" through.
        clock.advanceTicks(5);
        progress.setMessage(QStringLiteral("too soon"));
        QCOMPARE(text.text(), QStringLiteral("first"));
        clock.advanceTicks(1);
        progress.setMessage(QStringLiteral("later"));
        QCOMPARE(text.text(), QStringLiteral("later"));
    }
};

int main(int argc, char **argv)
{
    // Must come before QApplication, which chooses its platform while it is being constructed.
    Kx::Test::prepareEnvironment();
    QApplication app(argc, argv);
    PhotosConduitSheetGuiTest test;
    // The status is kept so that the environment can be finished before the process returns it.
    const int status = QTest::qExec(&test, argc, argv);
    Kx::Test::finishEnvironment();
    return status;
}

#include "PhotosConduitSheetGuiTest.moc"
