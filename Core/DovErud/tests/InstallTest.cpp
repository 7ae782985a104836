// Queueing files, drag and drop, archives and descriptors, the contents
// window and conduit installation, with a real user manager in a temporary
// home on a private bus: one handheld user with two card folders.

#include "AlertPresenter.h"
#include "DragDropImageView.h"
#include "FileSystemItem.h"
#include "InstallFileController.h"
#include "KxDovErudController.h"
#include "KxDovErudModel.h"
#include "KxFilesToInstallForFolder.h"
#include "KxFilesToInstallForHandheld.h"
#include "KxTableView.h"
#include "ReplaceItemByCopy.h"

#include "Bundle.h"
#include "BusCall.h"
#include "BusNames.h"
#include "FinderInfo.h"
#include "KxPathLocator.h"
#include "OpenPanelPresenter.h"
#include "PrivilegedRunner.h"
#include "PropertyList.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <archive.h>
#include <archive_entry.h>

#include <functional>

namespace {

// The handheld user the tests work with, and the folder names of that user's two cards. init()
// creates both folders inside the install folder. Card numbers in the tests count from the
// handheld: 0 is the handheld, 1 is kCard1 and 2 is kCard2, while the memory card popup starts at
// kCard1 with index 0.
const QString kPat = QStringLiteral("Pat Garner");
const QString kCard1 = QStringLiteral("SecureDigital (SD) Card");
const QString kCard2 = QStringLiteral("SecureDigital (SD) Card-1");

// Creates missing parent folders, so a test can name a nested path at once. An existing file is
// truncated, and the data is on disk when the function returns because the QFile closes on
// leaving. QVERIFY returns from this helper alone: a failed open marks the test as failed, yet the
// caller runs on.
void writeFile(const QString &path, const QByteArray &bytes = QByteArray("x"))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// One member of an archive for writeArchive(). The content counts for regular files and the link
// target for AE_IFLNK. The constructor supplies the defaults, so {"Game.prc", "app"} is enough for
// a plain file.
struct Entry
{
    Entry(const QByteArray &entryName, const QByteArray &entryContent, mode_t entryType = AE_IFREG,
          const QByteArray &entryLink = {})
        : name(entryName)
        , content(entryContent)
        , type(entryType)
        , link(entryLink)
    {
    }
    QByteArray name;
    QByteArray content;
    mode_t type;
    QByteArray link;
};

// Writes the entries in list order, as a zip or, with tar set, as a restricted pax tar. Order
// matters to callers that put a symbolic link before a member whose path runs through it. After a
// failure ok stays false and the short-circuiting && skips further writes, while the loop goes on
// and frees what it allocates.
bool writeArchive(const QString &path, const QList<Entry> &entries, bool tar = false)
{
    archive *writer = archive_write_new();
    if (tar)
        archive_write_set_format_pax_restricted(writer);
    else
        archive_write_set_format_zip(writer);
    bool ok = archive_write_open_filename(writer, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const Entry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.constData());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, 0644);
        if (e.type == AE_IFLNK)
            archive_entry_set_symlink(entry, e.link.constData());
        // The size belongs to the header and has to be known before it is written. A link has no
        // data of its own, so it gets 0.
        archive_entry_set_size(entry, e.type == AE_IFREG ? e.content.size() : 0);
        ok = ok && archive_write_header(writer, entry) == ARCHIVE_OK;
        // archive_write_data() returns the number of bytes taken, so a short write counts as a
        // failure as much as an error code does. Empty content has nothing to write and is passed
        // over.
        if (e.type == AE_IFREG && !e.content.isEmpty())
            ok = ok && archive_write_data(writer, e.content.constData(), size_t(e.content.size())) == e.content.size();
        archive_entry_free(entry);
    }
    // Closing writes what is still pending, for a zip the central directory. The call stands left
    // of && so that it runs even when ok is already false.
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    return ok;
}

// Builds the kind of drag data a file manager offers: local file URLs without the controller's own
// "installFilepaths" format. The caller owns the result, and the tests hold it in a unique_ptr.
QMimeData *uriList(const QStringList &paths)
{
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data->setUrls(urls);
    return data;
}

// Lists the files directly inside the folder, sorted by name. Subfolders are left out, and a
// folder that does not exist gives an empty list.
QStringList filesIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    return names;
}

// Answers every dialog the presenter shows and records what they said.
class DialogAnswerer : public QObject
{
public:
    // The connection uses this object as its context, so it ends when the answerer is destroyed.
    // Two answerers alive at once both get the dialog, in the order they were made. The later one
    // therefore has the last word: done(1) from the first followed by done(0) from the second
    // leaves 0. Several tests below lean on this.
    explicit DialogAnswerer(std::function<void(QDialog *)> answer)
        : mAnswer(std::move(answer))
    {
        connect(&AlertPresenter::shared(), &AlertPresenter::presented, this, [this](QDialog *dialog) {
            // Recorded before mAnswer runs, because the answer usually closes the dialog. Message
            // boxes are kept as title and text, other dialogs by their object name.
            if (auto *box = qobject_cast<QMessageBox *>(dialog))
                alerts.append({box->windowTitle(), box->text()});
            else
                windows.append(dialog->objectName());
            mAnswer(dialog);
        });
    }
    QList<QPair<QString, QString>> alerts;
    QStringList windows;

private:
    std::function<void(QDialog *)> mAnswer;
};

// Finds the button by its label with the mnemonic mark taken out, so "&OK" matches "OK". If no
// button has that label, the dialog is closed with -1. Otherwise a modal dialog would wait for
// ever and the test would hang instead of failing.
void clickButton(QDialog *dialog, const QString &title)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text().remove(QLatin1Char('&')) == title) {
            button->click();
            return;
        }
    }
    dialog->done(-1);
}

// Install in every window of the install controller, the given button in
// an alert.
std::function<void(QDialog *)> answering(const QString &alertButton, int destination = 0)
{
    // Both values are captured by copy, since the callable is stored in a DialogAnswerer and
    // outlives this call. The destination is used in the game install window alone, where 2 picks
    // the radio button named "gameInstallDestination2". It is checked before done(1), so the
    // choice is in place when the window's caller reads it.
    return [alertButton, destination](QDialog *dialog) {
        if (qobject_cast<QMessageBox *>(dialog)) {
            clickButton(dialog, alertButton);
        } else if (dialog->objectName() == QLatin1String("gameInstallWindow")) {
            dialog->findChild<QRadioButton *>(QStringLiteral("gameInstallDestination%1").arg(destination))->setChecked(true);
            dialog->done(1);
        } else {
            dialog->done(1);
        }
    };
}

// The same four characters that conduitInfo() writes as text, packed with the first one in the
// highest byte: 0x47 is G, 0x6C is l, 0x64 is d and 0x39 is 9.
constexpr uint32_t kConduitType = 0x476C6439; // 'Gld9'

// Lays out a bundle with its manifest in Contents/Info.plist and, if a library is given, a copy of
// it in Contents/Linux under the library's own file name. A manifest that names an executable must
// use that same file name. QFile::copy() does not overwrite, so a second call with the same path
// and library fails.
void writeBundle(const QString &path, const QVariantMap &info, const QString &library = {})
{
    QDir().mkpath(path + QStringLiteral("/Contents/Linux"));
    const Kx::Result<QByteArray> plist = Kx::writePropertyList(QVariant(info), Kx::PropertyListFormat::Xml);
    QVERIFY(plist);
    writeFile(path + QStringLiteral("/Contents/Info.plist"), plist.value());
    if (!library.isEmpty())
        QVERIFY(QFile::copy(library, path + QStringLiteral("/Contents/Linux/") + QFileInfo(library).fileName()));
}

// The package type is what marks the bundle as a conduit here. The executable key is left out
// unless a name is given, so most test bundles consist of a manifest and no code.
QVariantMap conduitInfo(const QString &identifier, const QString &executable = {})
{
    QVariantMap info{{QStringLiteral("CFBundleIdentifier"), identifier},
                     {QStringLiteral("CFBundlePackageType"), QStringLiteral("Gld9")}};
    if (!executable.isEmpty())
        info.insert(QStringLiteral("CFBundleExecutable"), executable);
    return info;
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared, with init() before and
// cleanup() after each one. The controller and the source folder are new for every test, but the
// temporary home is shared. Whatever a test leaves there must be cleared by init() or by the test
// itself, as the conduit tests do with the folders they fill.
class InstallTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void totalsAndBadges();
    void addPanelsOfferTheirKindsAndQueueLater();
    void removingRowsAsksAndGoesHigherFirst();
    void lastCardMissingLeavesFirstItem();
    void fileDetailsNameTheKind();
    void openFileNeedsAWindowAndNamesTheRefusedFile();
    void dropsBetweenTablesAndFromOutside();
    void dragOutCopiesUnderFreeNamesAndTrashDeletes();
    void dragOutOfTheConduitTableToTheTrash();
    void dropTargetKeepsItsCard();

    void archiveOfTwoDatabasesQueuesWithoutWindow();
    void archiveOfThreeApplicationsOpensTheContentsWindow();
    void descriptorPlacesCardFilesAndQueuesTheRest();
    void descriptorSectionsThatDoNotCount();
    void archiveEntriesStayInsideTheTemporaryFolder();
    void truncatedArchiveAlertsAndScansWhatWasRead();
    void folderOfRefusedFilesIsHandled();
    void replacingByCopyKeepsTheOldItemOnFailure();

    void contentsTreeStates();
    void contentsWindowPrunesAndAnswers();
    void gameInstallerTexts();

    void conduitCurrentUserNeverAsksForRights();
    void conduitUnwritableGlobalFolderRunsTheCopier();
    void systemConduitSkipsTheQuestion();
    void droppedConduitIsNeverLoaded();

    void secondLaunchHandsItsFilesToTheRunningOne();

private:
    // Valid only while mController exists. secondLaunchHandsItsFilesToTheRunningOne() drops the
    // controller early and therefore asks the user manager for the install folder instead of
    // calling installFolder().
    KxDovErudModel *model() const { return mController->model(); }
    QString installFolder() const { return model()->filesToInstall()->handheldInstallPath(); }
    // Takes 0 for the handheld and 1 or higher for a card. The list is refreshed on every call
    // because some tests change the install folder behind the model's back, for example by
    // deleting it with QDir. The result is not the caller's to delete.
    KxFilesToInstallForFolder *folder(int card) const
    {
        KxFilesToInstallForFolder *f = model()->filesToInstallFolderAtIndex(card);
        f->updateFilesOnFolderList();
        return f;
    }
    // Sorted, so that comparisons do not depend on the order in which the model lists the files. A
    // test that cares about row order has to read folder(card)->files() itself.
    QStringList queued(int card) const
    {
        QStringList names;
        for (const KxFileToInstall &file : folder(card)->files())
            names.append(file.fileName());
        names.sort();
        return names;
    }
    // Writes each file to the source folder and queues it directly through the model, bypassing
    // the controller's dialogs and delayed handling. The controller does not hear of that, so its
    // popups, totals and badges are refreshed once at the end. Queueing a name a second time
    // replaces the queued file, which totalsAndBadges() relies on.
    void queueFiles(const QStringList &names, int card, const QByteArray &bytes = "data")
    {
        for (const QString &name : names) {
            const QString path = mSource->filePath(name);
            writeFile(path, bytes);
            QVERIFY(model()->addFileToInstall(path, 0, card));
        }
        mController->updateHandheldPopups(kPat);
    }

    // Made in init() and released in cleanup(). A test may reset it earlier, since resetting an
    // empty pointer does nothing.
    std::unique_ptr<KxDovErudController> mController;
    // Holds the files a test offers for installation, kept apart from the install folder so that a
    // test can tell an original from its queued copy. It is deleted with its contents after the
    // test.
    std::unique_ptr<QTemporaryDir> mSource;
    std::unique_ptr<Kx::Timing::ScopedScale> mScale;
};

void InstallTest::init()
{
    // Made before the controller and dropped after it, so that one time scale covers the
    // controller's whole life.
    mScale = std::make_unique<Kx::Timing::ScopedScale>(0.01);
    Kx::UserDefaults::resetStandardUserDefaults();
    // Drops the shared manager so that the next line starts with a new one and nothing held in
    // memory carries over from an earlier test.
    UserManager::releaseManager();
    UserManager *users = UserManager::defaultManager();
    const int32_t added = users->addUser(kPat);
    // Two answers are accepted because the home outlives a single test and the user may exist
    // already. For the same reason the ID is looked up by name below and not taken from this call.
    QVERIFY2(added == 0 || added == -71001, qPrintable(QString::number(added)));
    uint32_t id = 0;
    QCOMPARE(users->getIDFromName(kPat, &id), 0);
    users->setCurrentPalmUserID(id);
    (void)users->deleteKey(id, QStringLiteral("com.kestrix.corvane.palmos"), QStringLiteral("Last Card"));
    // Takes away a list of accepted types left by another test; dropsBetweenTablesAndFromOutside()
    // sets one. Without this, what a card accepts would depend on which tests ran before.
    QCOMPARE(users->setAcceptedTypes(id, std::nullopt), 0);
    users->writePreferences();
    QString install;
    QCOMPARE(users->copyFilesToInstallDirectoryString(0, &install), 0);
    // Empties the queue left by an earlier test, then recreates the two card folders. This has to
    // happen before the controller is built, because the card popup is expected to show exactly
    // these two.
    QDir(install).removeRecursively();
    QDir().mkpath(install + QLatin1Char('/') + kCard1);
    QDir().mkpath(install + QLatin1Char('/') + kCard2);
    // Card files placed by a descriptor go here and not into the install folder, so this folder is
    // emptied separately. descriptorSectionsThatDoNotCount() expects to find no file at all below
    // it.
    QDir(KxPathLocator::sharedPathLocator()->handheldPathForHandheldWithName(QString()) + QStringLiteral("/Install To Cards"))
        .removeRecursively();
    // removingRowsAsksAndGoesHigherFirst() switches the question off, so it is switched on again
    // here.
    Kx::UserDefaults::standardUserDefaults().setObject(true, QStringLiteral("Confirm File Deletion"));
    mSource = std::make_unique<QTemporaryDir>();
    mController = std::make_unique<KxDovErudController>();
    // With an empty handler, a request to quit from the controller has no effect on the test
    // process.
    mController->setQuitHandler([] {});
    QVERIFY(mController->awakeFromNib());
    // openFile() refuses files while neither window is visible, so the main window has to be on
    // screen before a test begins.
    mController->window()->show();
    mController->updateHandheldPopups(kPat);
}

void InstallTest::cleanup()
{
    // The controller goes first, while the source folder and the user manager it may still use are
    // there.
    mController.reset();
    mSource.reset();
    // The conduit tests install runners that capture their own local variables by reference. Those
    // variables are gone once the test has returned, so the runner must not stay in place for the
    // next one.
    Kx::PrivilegedRunner::setRunner({});
    UserManager::releaseManager();
    mScale.reset();
}

// --- queueing

void InstallTest::totalsAndBadges()
{
    // The label is fetched once and read again after each step, so the test also shows that the
    // same widget is updated in place.
    QLabel *total = mController->totalFilesSizeOnHandheldText();
    QCOMPARE(total->text(), QStringLiteral("0 items to install"));
    QCOMPARE(mController->dropTarget(0)->numberOfFiles(), 0);

    queueFiles({QStringLiteral("one.prc")}, 0, QByteArray(512, 'a'));
    QCOMPARE(total->text(), QStringLiteral("1 item to install, 512 bytes"));

    // Two new files of 524288 bytes each, then one.prc again at that size in place of its 512
    // bytes. That makes three files and not four: 3 * 524288 = 1572864 bytes, which is 1.5 MB at
    // 1048576 bytes to the megabyte.
    queueFiles({QStringLiteral("two.prc"), QStringLiteral("three.pdb")}, 0, QByteArray(524288, 'b'));
    queueFiles({QStringLiteral("one.prc")}, 0, QByteArray(524288, 'b'));
    QCOMPARE(total->text(), QStringLiteral("3 items to install, 1.5 MB"));
    QCOMPARE(mController->dropTarget(0)->numberOfFiles(), 3);

    // A file for the second card changes that card's badge and no other. Target 3 exists although
    // the user has two cards, and it stays at 0.
    queueFiles({QStringLiteral("c.mp3")}, 2);
    QCOMPARE(mController->dropTarget(1)->numberOfFiles(), 0);
    QCOMPARE(mController->dropTarget(2)->numberOfFiles(), 1);
    QCOMPARE(mController->dropTarget(3)->numberOfFiles(), 0);
    QVERIFY(mController->dropTarget(2)->parentWidget()->window() == mController->smallWindow());
}

namespace {
// Stands in for the file dialog: it notes what was asked and returns the prepared answer at once.
// An empty optional stands for a cancelled panel, which is not the same as an empty list.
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
} // namespace

void InstallTest::addPanelsOfferTheirKindsAndQueueLater()
{
    AnsweringPanel panel;
    // The panel is a local object, so the previous presenter is put back at the end of the test,
    // before this one is destroyed.
    Kx::OpenPanelPresenter *previous = Kx::OpenPanelPresenter::install(&panel);
    const QString game = mSource->filePath(QStringLiteral("Game.prc"));
    const QString song = mSource->filePath(QStringLiteral("Song.mp3"));
    writeFile(game);
    writeFile(song);
    // The answer has to be set before the call, because the panel is run inside
    // addFileToInstallOnHandHeld().
    panel.answer = QStringList{game};
    mController->addFileToInstallOnHandHeld();
    QCOMPARE(panel.requests.size(), 1);
    QVERIFY(panel.requests.first().allowsMultipleSelection);
    QVERIFY(panel.requests.first().allowedFileTypes.contains(QStringLiteral("prc")));
    QVERIFY(panel.requests.first().allowedFileTypes.contains(QStringLiteral("zip")));
    QVERIFY(!panel.requests.first().allowedFileTypes.contains(QStringLiteral("mp3")));
    // The answer is handled a moment after the panel closed.
    QCOMPARE(queued(0), QStringList());
    // Returns to the event loop until the delayed handling has queued the file, or fails on
    // timeout. The comparison above ran without the event loop and so still saw an empty queue.
    QTRY_COMPARE(queued(0), QStringList{QStringLiteral("Game.prc")});

    panel.answer = QStringList{song};
    mController->addFileToInstallOnCard();
    QVERIFY(panel.requests.last().allowedFileTypes.contains(QStringLiteral("mp3")));
    QTRY_COMPARE(queued(1), QStringList{QStringLiteral("Song.mp3")});
    // A cancelled panel must leave the queue alone. An unchanged list proves nothing while
    // handling could still be pending, so the test waits 50 ms before it compares.
    panel.answer = std::nullopt;
    mController->addFileToInstallOnCard();
    QTest::qWait(50);
    QCOMPARE(queued(1), QStringList{QStringLiteral("Song.mp3")});
    Kx::OpenPanelPresenter::install(previous);
}

void InstallTest::removingRowsAsksAndGoesHigherFirst()
{
    const QStringList names{QStringLiteral("a.prc"), QStringLiteral("b.prc"), QStringLiteral("c.prc"),
                            QStringLiteral("d.prc"), QStringLiteral("e.prc"), QStringLiteral("f.prc")};
    queueFiles(names, 0);
    KxTableView *table = mController->filesToInstallOnHandheldTable();
    // The rows selected below refer to the order in which the model lists the files, which need
    // not be alphabetical. It is recorded here so that the expected rest can be worked out from
    // it.
    const QStringList order = [&] {
        QStringList listed;
        for (const KxFileToInstall &file : folder(0)->files())
            listed.append(file.fileName());
        return listed;
    }();
    table->selectionModel()->select(table->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(table->model()->index(5, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    {
        // The inner scope disconnects this answerer before the next one is made, so the second
        // question gets a single answer. Cancelling must leave all six files queued.
        DialogAnswerer cancel(answering(QStringLiteral("Cancel")));
        mController->removeSelectedFileFromInstallOnHandheld();
        QCOMPARE(cancel.alerts.size(), 1);
        QCOMPARE(cancel.alerts.first().first, QStringLiteral("Remove File To Install on Handheld"));
        QCOMPARE(cancel.alerts.first().second, QStringLiteral("Do you really want to remove the selected files?"));
        QCOMPARE(queued(0).size(), 6);
    }
    DialogAnswerer ok(answering(QStringLiteral("OK")));
    mController->removeSelectedFileFromInstallOnHandheld();
    // Worked out from the higher index down, as the controller has to do it. Taking out row 2
    // first would move the old row 5 to row 4, and removing row 5 would then miss it.
    QStringList expected = order;
    expected.removeAt(5);
    expected.removeAt(2);
    expected.sort();
    QCOMPARE(queued(0), expected);

    // One row names its file; with the question off nothing is asked.
    table->selectRow(0);
    // Rows 2 and 5 are gone, so row 0 is still the first file of the recorded order and its name
    // belongs in the question. Three files remain afterwards.
    mController->removeSelectedFileFromInstallOnHandheld();
    QCOMPARE(ok.alerts.last().second,
             QStringLiteral("Do you really want to remove the file \"%1\"?").arg(folder(0)->fileAtIndex(0) ? order.first() : QString()));
    Kx::UserDefaults::standardUserDefaults().setObject(false, QStringLiteral("Confirm File Deletion"));
    table->selectRow(0);
    // Remembers how many alerts there have been, so that the silent removal shows as no change in
    // the count. The queue has gone from 6 to 4, 3 and now 2 files.
    const qsizetype asked = ok.alerts.size();
    mController->removeSelectedFileFromInstallOnHandheld();
    QCOMPARE(ok.alerts.size(), asked);
    QCOMPARE(queued(0).size(), 2);
}

void InstallTest::lastCardMissingLeavesFirstItem()
{
    QComboBox *popup = mController->memoryCardPopup();
    QCOMPARE(popup->count(), 2);
    UserManager *users = UserManager::defaultManager();
    const QString section = QStringLiteral("com.kestrix.corvane.palmos");
    // Stores a card name that matches neither card. The popup must then fall back to its first
    // item and not end up with no selection.
    QCOMPARE(users->setString(users->getCurrentPalmUserID(), section, QStringLiteral("Last Card"), QStringLiteral("Gone")), 0);
    mController->updateMemoryCardPopup();
    QCOMPARE(popup->currentIndex(), 0);

    // Moving the popup does not store anything by itself; showFilesForSelectedCard() writes the
    // card's name to the user's settings. The name is stored and not the index, so it is compared
    // with kCard2.
    popup->setCurrentIndex(1);
    mController->showFilesForSelectedCard();
    QString stored;
    QCOMPARE(users->getString(users->getCurrentPalmUserID(), section, QStringLiteral("Last Card"), QString(), &stored), 0);
    QCOMPARE(stored, kCard2);
    // Moves the popup away without storing the change. The update has to bring back the stored
    // card, which shows that the setting wins over the current selection.
    popup->setCurrentIndex(0);
    mController->updateMemoryCardPopup();
    QCOMPARE(popup->currentText(), kCard2);
}

void InstallTest::fileDetailsNameTheKind()
{
    // The content is 2048 equal letters, so the size reads "2.0 KB" and there is no version to be
    // found in it, hence "n/a".
    queueFiles({QStringLiteral("Game.prc")}, 0, QByteArray(2048, 'g'));
    queueFiles({QStringLiteral("notes.txt")}, 1, "plain words\n");
    mController->displayDetailsForFile(*folder(0)->fileAtIndex(0));
    QCOMPARE(mController->infoPage(), QStringLiteral("file"));
    QCOMPARE(mController->infoText(QStringLiteral("infoFileName")), QStringLiteral("Game.prc"));
    QCOMPARE(mController->infoText(QStringLiteral("infoFileKind")), QStringLiteral("Palm application"));
    QCOMPARE(mController->infoText(QStringLiteral("infoFileSize")), QStringLiteral("2.0 KB"));
    QCOMPARE(mController->infoText(QStringLiteral("infoFileVersion")), QStringLiteral("n/a"));
    QVERIFY(!mController->infoText(QStringLiteral("infoFileModified")).isEmpty());
    mController->displayDetailsForFile(*folder(1)->fileAtIndex(0));
    // No exact wording is expected for a text file, only that some kind was found for it.
    const QString kind = mController->infoText(QStringLiteral("infoFileKind"));
    QVERIFY2(!kind.isEmpty() && kind != QStringLiteral("unknown"), qPrintable(kind));
}

void InstallTest::openFileNeedsAWindowAndNamesTheRefusedFile()
{
    const QString game = mSource->filePath(QStringLiteral("Game.prc"));
    writeFile(game);
    // With both windows hidden the file must be refused and nothing queued. Showing the main
    // window again is enough for the same call to succeed.
    mController->window()->hide();
    mController->smallWindow()->hide();
    QVERIFY(!mController->openFile(game));
    QVERIFY(queued(0).isEmpty());

    mController->window()->show();
    QVERIFY(mController->openFile(game));
    QCOMPARE(queued(0), QStringList{QStringLiteral("Game.prc")});
    // Opening a file to install also brings the install tab to the front.
    QCOMPARE(mController->tabView()->currentWidget()->objectName(), QStringLiteral("install"));

    // The name is shown as text, never used as a format.
    const QString odd = mSource->filePath(QStringLiteral("100%1 notes.xyz"));
    writeFile(odd);
    // The name contains "%1", which QString::arg() would replace if the finished message went
    // through it again. The expected text therefore shows the name unchanged.
    DialogAnswerer answerer(answering(QStringLiteral("OK")));
    QVERIFY(!mController->openFile(odd));
    QCOMPARE(answerer.alerts.size(), 1);
    QCOMPARE(answerer.alerts.first().first, QStringLiteral("Corvane"));
    QCOMPARE(answerer.alerts.first().second,
             QStringLiteral("The file \"100%1 notes.xyz\" is not recognized as a valid file type that can be installed."));
}

void InstallTest::dropsBetweenTablesAndFromOutside()
{
    // The user's handheld takes databases on its cards too.
    UserManager *users = UserManager::defaultManager();
    // Without this list the card would be judged by its default types, and the move of two
    // databases to it below could be refused.
    QCOMPARE(users->setAcceptedTypes(users->getCurrentPalmUserID(), QStringList{QStringLiteral("prc"), QStringLiteral("pdb")}), 0);
    queueFiles({QStringLiteral("a.prc"), QStringLiteral("b.pdb")}, 0);
    KxTableView *handheld = mController->filesToInstallOnHandheldTable();
    KxTableView *card = mController->filesToInstallOnCardTable();
    // Drag data from one of the controller's own tables carries "installFilepaths" next to the
    // file URLs. The caller owns it, and it has to live until the drop has been accepted.
    std::unique_ptr<QMimeData> drag(mController->dragDataForRows(handheld, {0, 1}));
    QVERIFY(drag);
    QVERIFY(drag->hasFormat(QStringLiteral("installFilepaths")));
    QCOMPARE(drag->urls().size(), 2);
    // A table does not accept its own rows. Over the other table the same drag is a move, since
    // the files change their place in the queue.
    QCOMPARE(mController->validateDrop(handheld, drag.get(), handheld), Qt::IgnoreAction);
    QCOMPARE(mController->validateDrop(card, drag.get(), handheld), Qt::MoveAction);
    QVERIFY(mController->acceptDrop(card, drag.get()));
    // The move is finished later from the event loop, so the card's list is polled. The handheld's
    // list can be compared directly after that, because the file has then left it.
    QTRY_COMPARE(queued(1), (QStringList{QStringLiteral("a.prc"), QStringLiteral("b.pdb")}));
    QCOMPARE(queued(0), QStringList());

    // From another program: a copy.
    const QString outside = mSource->filePath(QStringLiteral("outside.prc"));
    writeFile(outside);
    std::unique_ptr<QMimeData> files(uriList({outside}));
    // The null source says that the drag came from no table of the window. It is then a copy, and
    // the original has to be there afterwards.
    QCOMPARE(mController->validateDrop(handheld, files.get(), nullptr), Qt::CopyAction);
    QVERIFY(mController->acceptDrop(handheld, files.get()));
    QTRY_COMPARE(queued(0), QStringList{QStringLiteral("outside.prc")});
    QVERIFY(QFileInfo::exists(outside));

    // A refused kind, and a conduit, which belongs on the other tab.
    const QString text = mSource->filePath(QStringLiteral("notes.txt"));
    writeFile(text);
    std::unique_ptr<QMimeData> refused(uriList({text}));
    QCOMPARE(mController->validateDrop(handheld, refused.get(), nullptr), Qt::IgnoreAction);
    const QString conduit = mSource->filePath(QStringLiteral("Sample.conduit"));
    writeBundle(conduit, conduitInfo(QStringLiteral("com.example.sample")));
    std::unique_ptr<QMimeData> bundle(uriList({conduit}));
    // Validating has a side effect here: a conduit held over the handheld table is refused, but
    // the conduits tab comes to the front so that it can be dropped there. A refused text file
    // over the conduits table switches back to the install tab, as the last line checks.
    QCOMPARE(mController->validateDrop(handheld, bundle.get(), nullptr), Qt::IgnoreAction);
    QCOMPARE(mController->tabView()->currentWidget()->objectName(), QStringLiteral("conduits"));
    QCOMPARE(mController->validateDrop(mController->conduitsTable(), bundle.get(), nullptr), Qt::CopyAction);
    QCOMPARE(mController->validateDrop(mController->conduitsTable(), refused.get(), nullptr), Qt::IgnoreAction);
    QCOMPARE(mController->tabView()->currentWidget()->objectName(), QStringLiteral("install"));
}

void InstallTest::dragOutCopiesUnderFreeNamesAndTrashDeletes()
{
    queueFiles({QStringLiteral("Game.prc")}, 0);
    KxTableView *handheld = mController->filesToInstallOnHandheldTable();
    // Besides returning the data, this call makes the controller remember the dragged rows.
    // namesOfPromisedFilesDroppedAtDestination() and draggedImageEnded() get no rows and work on
    // the remembered ones, so they must come after it.
    std::unique_ptr<QMimeData> drag(mController->dragDataForRows(handheld, {0}));
    QTemporaryDir finder;
    QStringList names;
    // Dropping the same file three times into one folder must not overwrite anything. The first
    // copy keeps its name, and the next ones get _1 and _2 before the extension.
    for (int i = 0; i < 3; ++i)
        names += mController->namesOfPromisedFilesDroppedAtDestination(finder.path());
    QCOMPARE(names, (QStringList{QStringLiteral("Game.prc"), QStringLiteral("Game_1.prc"), QStringLiteral("Game_2.prc")}));
    QCOMPARE(filesIn(finder.path()).size(), 3);
    // Without an extension the number goes to the end of the name.
    writeFile(finder.filePath(QStringLiteral("README")));
    QCOMPARE(KxDovErudController::generateUniqueFilename(finder.filePath(QStringLiteral("README"))),
             finder.filePath(QStringLiteral("README_1")));

    // The drag's copies lie in a private folder; a move to the trash takes
    // the queued file away.
    const QString offered = drag->urls().first().toLocalFile();
    QVERIFY(QFileInfo::exists(offered));
    QVERIFY((QFileInfo(QFileInfo(offered).absolutePath()).permissions() & (QFile::ReadOther | QFile::ReadGroup)) == 0);
    mController->draggedImageEnded(Qt::MoveAction);
    QVERIFY(!QFileInfo::exists(installFolder() + QStringLiteral("/Game.prc")));
    // The table is refreshed by the periodic task and not by the end of the drag. The install tab
    // is brought forward first, so that the task runs with that table showing.
    mController->selectTabView(QStringLiteral("install"));
    mController->periodicTask();
    QCOMPARE(handheld->rowCount(), 0);
}

void InstallTest::dragOutOfTheConduitTableToTheTrash()
{
    // The test needs a real plug-in from the staging folder and is skipped where that has not been
    // built.
    const QString staged = QStringLiteral(CORVANE_STAGE_DIR "/share/Palm HotSync/Conduits/Handover Conduit.plugin");
    if (!QFileInfo(staged).isDir())
        QSKIP("the install conduit is not staged");
    const QString user = KxPathLocator::sharedPathLocator()->conduitsFolderPathForUser();
    QDir().mkpath(user);
    const QString link = user + QStringLiteral("/Handover Conduit.plugin");
    // The conduit is installed as a symbolic link. Moving it to the trash must take away the link
    // and leave the staged folder it points to.
    QVERIFY(QFile::link(staged, link));
    mController->forceRebuildConduitsList();
    KxTableView *conduits = mController->conduitsTable();
    int row = -1;
    // Table rows and conduits are numbered separately, so each row is converted first; a negative
    // index is a row with no conduit. The path is compared with the link and not with its target.
    for (int r = 0; r < conduits->rowCount(); ++r) {
        const int index = mController->convertRowToConduit(r);
        if (index >= 0 && model()->conduits().at(index)->conduitPath() == link)
            row = r;
    }
    QVERIFY(row >= 0);
    const int rows = conduits->rowCount();
    std::unique_ptr<QMimeData> drag(mController->dragDataForRows(conduits, {row}));
    mController->draggedImageEnded(Qt::MoveAction);
    // Asks about the link itself, because QFileInfo::exists() would follow it to its target. The
    // next line checks that the target has survived.
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(QFileInfo(staged).isDir());
    QTRY_COMPARE(conduits->rowCount(), rows - 1);
}

void InstallTest::dropTargetKeepsItsCard()
{
    const QString archive = mSource->filePath(QStringLiteral("game.zip"));
    // The descriptor sends its file to the handheld although the archive is dropped on the second
    // card's target. That redirects this one drop and must not change which card the target stands
    // for.
    QVERIFY(writeArchive(archive, {{"Game.prc", "app"},
                                   {"setup.ini", "[Installer]\nPalmFiles=1\n[PalmFile1]\nTarget=handheld\nSource=.\\Game.prc\n"}}));
    DialogAnswerer answerer(answering(QStringLiteral("OK"), 0));
    DragDropImageView *second = mController->dropTarget(2);
    QVERIFY(second->performDragOperation({archive}));
    QCOMPARE(queued(0), QStringList{QStringLiteral("Game.prc")});
    const QString next = mSource->filePath(QStringLiteral("Next.mp3"));
    writeFile(next);
    // The same target is used again without a descriptor, and now the file has to arrive on card
    // 2. If the earlier redirection had stuck, it would be queued elsewhere.
    QVERIFY(second->performDragOperation({next}));
    QCOMPARE(queued(2), QStringList{QStringLiteral("Next.mp3")});
    QCOMPARE(mController->dropTarget(0)->numberOfFiles(), 1);
    QCOMPARE(second->numberOfFiles(), 1);
    // Nothing the model accepts: the drop answers NO.
    const QString text = mSource->filePath(QStringLiteral("notes.xyz"));
    writeFile(text);
    QVERIFY(!second->performDragOperation({text}));
}

// --- archives

void InstallTest::archiveOfTwoDatabasesQueuesWithoutWindow()
{
    // Two databases, one of them in a subfolder, and a text file that the handheld does not take.
    // The databases are queued side by side without the contents window, and the text file is left
    // out.
    const QString archive = mSource->filePath(QStringLiteral("games.zip"));
    QVERIFY(writeArchive(archive, {{"Game.prc", "app"}, {"Data/Game.pdb", "data"}, {"notes.txt", "text"}}));
    DialogAnswerer answerer(answering(QStringLiteral("OK")));
    QVERIFY(mController->addFiles({archive}, 0, mController->filesToInstallOnHandheldTable()));
    QVERIFY(answerer.windows.isEmpty());
    QVERIFY(answerer.alerts.isEmpty());
    QCOMPARE(queued(0), (QStringList{QStringLiteral("Game.pdb"), QStringLiteral("Game.prc")}));
    // An empty path means that the folder the archive was unpacked into has been given up once the
    // files were queued. The two new rows are left selected in the table.
    QVERIFY(mController->tempFolderPath().isEmpty());
    QCOMPARE(mController->filesToInstallOnHandheldTable()->selectionModel()->selectedRows().size(), 2);
}

void InstallTest::archiveOfThreeApplicationsOpensTheContentsWindow()
{
    // Three applications are enough to bring up the contents window. Two text files could serve as
    // the read-me, and the one at the top level is expected.
    const QString archive = mSource->filePath(QStringLiteral("three.zip"));
    QVERIFY(writeArchive(archive, {{"A.prc", "a"}, {"B.prc", "b"}, {"Docs/C.prc", "c"}, {"ReadMe.txt", "r"},
                                   {"Docs/Install.txt", "i"}}));
    QString shownRoot;
    std::optional<QString> readme;
    // Runs while the window is open, so what it shows is copied to local variables and compared
    // after addFiles() has returned. The root row must carry the archive's name and not that of
    // the temporary folder.
    DialogAnswerer answerer([&](QDialog *dialog) {
        InstallFileController *windows = mController->installFileController();
        shownRoot = windows->outlineView()->model()->index(0, 0).data().toString();
        readme = windows->readmePath();
        QVERIFY(windows->readmeButton()->isEnabled());
        dialog->done(1);
    });
    QVERIFY(mController->addFiles({archive}, 0, mController->filesToInstallOnHandheldTable()));
    QCOMPARE(answerer.windows, QStringList{QStringLiteral("Install")});
    QCOMPARE(shownRoot, QStringLiteral("three.zip"));
    QVERIFY(readme && readme->endsWith(QStringLiteral("/ReadMe.txt")));
    QCOMPARE(queued(0), (QStringList{QStringLiteral("A.prc"), QStringLiteral("B.prc"), QStringLiteral("C.prc")}));

    // Cancel queues nothing and still answers YES: the archive was handled.
    QDir(installFolder()).removeRecursively();
    QDir().mkpath(installFolder());
    // The first answerer is still connected and closes the window with 1. This one was connected
    // later, so its 0 is the result that stays.
    DialogAnswerer cancel([](QDialog *dialog) { dialog->done(0); });
    QVERIFY(mController->addFiles({archive}, 0, mController->filesToInstallOnHandheldTable()));
    QCOMPARE(queued(0), QStringList());
}

void InstallTest::descriptorPlacesCardFilesAndQueuesTheRest()
{
    // Covers the forms a descriptor may take: CRLF line ends, backslashes in paths, a leading ".\"
    // and a line break in the welcome text written as a backslash and an n. Extra.pdb is in the
    // archive but not listed here, so it must not be queued.
    const QByteArray descriptor = "[SimpleInstaller]\r\nWelcome=My Game\r\nWelcomeText=Line one\\nLine two\r\n"
                                  "PalmFiles=3\r\n[PalmFile1]\r\nTarget=handheld\r\nSource=.\\Game.prc\r\n"
                                  "[PalmFile2]\r\nTarget=card\r\nSource=.\\Data\\Level.dat\r\nFolder=\\Games\\MyGame\r\n"
                                  "[PalmFile3]\r\nTarget=handheld\r\nSource=Manual.txt\r\n";
    const QString archive = mSource->filePath(QStringLiteral("mygame.zip"));
    QVERIFY(writeArchive(archive, {{"Game.prc", "app"}, {"Data/Level.dat", "level"}, {"Extra.pdb", "x"}, {"Manual.txt", "m"},
                                   {"mygame.ini", descriptor}}));
    const QString userFolder = KxPathLocator::sharedPathLocator()->handheldPathForHandheldWithName(QString());
    const QString level =
        userFolder + QStringLiteral("/Install To Cards/Tapwave Internal Storage/Games/MyGame/Level.dat");
    // An older file already lies where Level.dat will be placed, so the test also covers replacing
    // it.
    writeFile(level, "old");
    QString title;
    QString text;
    DialogAnswerer answerer([&](QDialog *dialog) {
        title = mController->installFileController()->gameInstallBox()->title();
        text = mController->installFileController()->gameInstallTextField()->text();
        // The handheld, destination 0, is chosen when the window opens. Manual.txt is then not
        // queued even though its section is valid, because the handheld does not take text files.
        QCOMPARE(mController->installFileController()->gameInstallDestination()->checkedId(), 0);
        dialog->done(1);
    });
    QVERIFY(mController->addFiles({archive}, 0, mController->filesToInstallOnHandheldTable()));
    QCOMPARE(answerer.windows, QStringList{QStringLiteral("gameInstallWindow")});
    QCOMPARE(title, QStringLiteral("My Game"));
    QCOMPARE(text, QStringLiteral("Line one\nLine two"));
    QCOMPARE(queued(0), QStringList{QStringLiteral("Game.prc")});
    QFile placed(level);
    QVERIFY(placed.open(QIODevice::ReadOnly));
    QCOMPARE(placed.readAll(), QByteArray("level"));

    // The second destination selects its card and queues there.
    DialogAnswerer second(answering(QStringLiteral("OK"), 1));
    // The first answerer is still connected and runs before the second, so its comparison with
    // destination 0 holds before destination 1 is picked. With card 1 as the destination,
    // Manual.txt is queued and Level.dat goes to the folder of that card.
    QVERIFY(mController->addFiles({archive}, 0, mController->filesToInstallOnHandheldTable()));
    QCOMPARE(queued(1), QStringList{QStringLiteral("Manual.txt")});
    QCOMPARE(mController->memoryCardPopup()->currentText(), kCard1);
    QVERIFY(QFileInfo::exists(userFolder + QStringLiteral("/Install To Cards/") + kCard1
                              + QStringLiteral("/Games/MyGame/Level.dat")));

    // A descriptor dropped on its own is taken through its folder.
    QTemporaryDir unpacked;
    writeFile(unpacked.filePath(QStringLiteral("Song.mp3")), "song");
    // The target "x" is neither handheld nor card, and the file is queued on the chosen
    // destination all the same.
    writeFile(unpacked.filePath(QStringLiteral("setup.ini")), "[Installer]\nPalmFiles=1\n[PalmFile1]\nTarget=x\nSource=Song.mp3\n");
    DialogAnswerer third(answering(QStringLiteral("OK"), 2));
    QVERIFY(mController->addFiles({unpacked.filePath(QStringLiteral("setup.ini"))}, 0,
                                  mController->filesToInstallOnHandheldTable()));
    QCOMPARE(queued(2), QStringList{QStringLiteral("Song.mp3")});
    // This folder belongs to the user and not to an unpacked archive, so its files have to stay
    // where they are.
    QVERIFY(QFileInfo::exists(unpacked.filePath(QStringLiteral("Song.mp3"))));
}

void InstallTest::descriptorSectionsThatDoNotCount()
{
    QTemporaryDir unpacked;
    writeFile(unpacked.filePath(QStringLiteral("Twice.prc")), "a");
    writeFile(unpacked.filePath(QStringLiteral("Good.prc")), "b");
    writeFile(unpacked.filePath(QStringLiteral("Data/Level.dat")), "c");
    // Section 1 is dropped for giving Target twice, section 2 because its Folder climbs upwards,
    // and section 3 because its Source does. Section 4 names Good.prc by a plain path and is the
    // one that counts, which also shows that a bad section does not stop the later ones.
    writeFile(unpacked.filePath(QStringLiteral("setup.ini")),
              "[Installer]\nPalmFiles=4\n"
              "[PalmFile1]\nTarget=handheld\nTarget=handheld\nSource=Twice.prc\n"
              "[PalmFile2]\nTarget=card\nSource=Data\\Level.dat\nFolder=..\\..\\Documents\n"
              "[PalmFile3]\nTarget=handheld\nSource=..\\Good.prc\n"
              "[PalmFile4]\nTarget=handheld\nSource=.\\Good.prc\n");
    DialogAnswerer answerer(answering(QStringLiteral("OK"), 0));
    QVERIFY(mController->addFiles({unpacked.path()}, 0, mController->filesToInstallOnHandheldTable()));
    QCOMPARE(queued(0), QStringList{QStringLiteral("Good.prc")});
    const QString userFolder = KxPathLocator::sharedPathLocator()->handheldPathForHandheldWithName(QString());
    // Searches all levels for any placed file; init() emptied this folder, so nothing old can be
    // found.
    QDirIterator placed(userFolder + QStringLiteral("/Install To Cards"), QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(!placed.hasNext());
    // Where section 2 would have led: from "Install To Cards/<card>", two steps up reach the
    // user's folder, and Documents below it would receive Level.dat.
    QVERIFY(!QFileInfo::exists(userFolder + QStringLiteral("/Documents/Level.dat")));
}

void InstallTest::archiveEntriesStayInsideTheTemporaryFolder()
{
    QTemporaryDir outside;
    const QByteArray absolute = QFile::encodeName(outside.filePath(QStringLiteral("x.pdb")));
    // A tar with an entry that climbs upwards, one with an absolute path, a link that points
    // outside, a file whose path runs through that link, and an ordinary file. The link has to
    // come before "link/y.prc", since it must already be handled when that path is unpacked.
    const QString archive = mSource->filePath(QStringLiteral("evil.tar"));
    QVERIFY(writeArchive(archive,
                         {{"../x.prc", "up"},
                          {absolute, "abs"},
                          {"link", {}, AE_IFLNK, QFile::encodeName(outside.path())},
                          {"link/y.prc", "through"},
                          {"ok.prc", "fine"}},
                         true));
    DialogAnswerer answerer(answering(QStringLiteral("OK")));
    QVERIFY(mController->addFiles({archive}, 0, mController->filesToInstallOnHandheldTable()));
    QVERIFY(answerer.alerts.isEmpty());
    // Neither the absolute path nor the link may have put a file in the outside folder. y.prc is
    // queued nevertheless, so it was unpacked below the temporary folder and not through the link.
    // The other two entries are passed over without an alert.
    QCOMPARE(filesIn(outside.path()), QStringList());
    QVERIFY(!QFileInfo::exists(mSource->filePath(QStringLiteral("x.prc"))));
    QCOMPARE(queued(0), (QStringList{QStringLiteral("ok.prc"), QStringLiteral("y.prc")}));
}

void InstallTest::truncatedArchiveAlertsAndScansWhatWasRead()
{
    const QString archive = mSource->filePath(QStringLiteral("cut.zip"));
    QByteArray big;
    // Varied digits compress far less than a repeated byte would, so the second member makes up
    // nearly the whole archive and the cut at half its size falls inside it. The largest product,
    // 29999 * 7919 = 237562081, still fits in an int.
    for (int i = 0; i < 30000; ++i)
        big += QByteArray::number(i * 7919 % 104729);
    QVERIFY(writeArchive(archive, {{"First.prc", "first"}, {"Second.pdb", big}}));
    QFile file(archive);
    QVERIFY(file.resize(file.size() / 2));
    DialogAnswerer answerer(answering(QStringLiteral("OK")));
    // A damaged archive still counts as handled: the user gets one alert, and what could be read
    // is queued.
    QVERIFY(mController->addFiles({archive}, 0, mController->filesToInstallOnHandheldTable()));
    QCOMPARE(answerer.alerts.size(), 1);
    QCOMPARE(answerer.alerts.first().first, QStringLiteral("Corvane"));
    QCOMPARE(answerer.alerts.first().second,
             QStringLiteral("Corvane was unable to expand the archive.\n\nUncompress it manually and try to install the "
                            "files again."));
    // Checks for the first file alone, because the test leaves open whether the damaged second one
    // is queued as well.
    QVERIFY(queued(0).contains(QStringLiteral("First.prc")));
}

void InstallTest::folderOfRefusedFilesIsHandled()
{
    QTemporaryDir refused;
    writeFile(refused.filePath(QStringLiteral("notes.txt")));
    // True although nothing was queued. The answer tells whether the drop was dealt with, not
    // whether a file was installed.
    QVERIFY(mController->addFiles({refused.path()}, 0, mController->filesToInstallOnHandheldTable()));
    QCOMPARE(queued(0), QStringList());
    const QStringList types = KxDovErudController::compressedFileTypes();
    QCOMPARE(types.mid(0, 3), (QStringList{QStringLiteral("ini"), QStringLiteral("zip"), QStringLiteral("tap")}));
    // Decided by the extension without regard to case; the path does not have to exist.
    QVERIFY(KxDovErudController::canDecompressArchive(QStringLiteral("/x/Game.TAP")));
    QVERIFY(!KxDovErudController::canDecompressArchive(QStringLiteral("/x/Game.prc")));
}

void InstallTest::replacingByCopyKeepsTheOldItemOnFailure()
{
    QTemporaryDir work;
    const QString target = work.filePath(QStringLiteral("Level.dat"));
    writeFile(target, "old");
    // The source is missing, so the copy fails, and the old file must still be there with its
    // content.
    QVERIFY(!replaceItemByCopy(work.filePath(QStringLiteral("missing.dat")), target));
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("old"));
    // Hidden entries are listed too, so that a temporary copy left beside the target would show
    // up.
    QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Level.dat")});

    // A folder replaces a folder whole.
    writeFile(work.filePath(QStringLiteral("New.conduit/Contents/Info.plist")), "new");
    writeFile(work.filePath(QStringLiteral("Old/Contents/stale")), "stale");
    // The old folder is replaced and not merged, so its stale file disappears. The listing at the
    // end shows that the source folder is still there and that no helper folder remains.
    QVERIFY(replaceItemByCopy(work.filePath(QStringLiteral("New.conduit")), work.filePath(QStringLiteral("Old"))));
    QVERIFY(QFileInfo::exists(work.filePath(QStringLiteral("Old/Contents/Info.plist"))));
    QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("Old/Contents/stale"))));
    QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("Level.dat"), QStringLiteral("New.conduit"), QStringLiteral("Old")}));
}

// --- the contents window

void InstallTest::contentsTreeStates()
{
    QTemporaryDir root;
    writeFile(root.filePath(QStringLiteral("Sub/A.prc")));
    writeFile(root.filePath(QStringLiteral("Sub/B.pdb")));
    writeFile(root.filePath(QStringLiteral("Top.prc")));
    writeFile(root.filePath(QStringLiteral("skip.txt")));
    // A null parent makes this the root of the tree. It has two children, Sub and then Top.prc;
    // skip.txt is not of a kind that can be installed and gets no item.
    FileSystemItem item(root.path(), nullptr);
    QCOMPARE(item.numberOfChildren(), 2);
    // States are 1 for checked, 0 for unchecked and -1 for mixed. Setting a folder passes the
    // state down to what it contains, while a folder's own state follows from its children.
    item.setState(1);
    FileSystemItem *sub = item.childAtIndex(0);
    QCOMPARE(sub->relativePath(), QStringLiteral("Sub"));
    sub->childAtIndex(0)->setState(0);
    sub->childAtIndex(1)->setState(0);
    QCOMPARE(sub->state(), 0);
    // Sub is now unchecked as a whole but Top.prc is still checked, so the root is mixed.
    QCOMPARE(item.state(), -1);
    sub->childAtIndex(1)->setState(1);
    QCOMPARE(sub->state(), -1);
    // Lists the checked files with full paths and in tree order; folders themselves do not appear
    // in it.
    QCOMPARE(item.pathArray(), (QStringList{root.filePath(QStringLiteral("Sub/B.pdb")), root.filePath(QStringLiteral("Top.prc"))}));
    // The reverse case: Top.prc is off and Sub fully on, which leaves the root mixed until Top.prc
    // is checked again.
    item.childAtIndex(1)->setState(0);
    sub->setState(1);
    QCOMPARE(item.state(), -1);
    item.childAtIndex(1)->setState(1);
    QCOMPARE(item.state(), 1);
}

void InstallTest::contentsWindowPrunesAndAnswers()
{
    InstallFileController windows;
    QTemporaryDir root;
    writeFile(root.filePath(QStringLiteral("notes.txt")));
    // Folders with nothing to install anywhere below them are pruned, so the tree is empty
    // although the folder on disk is not.
    QDir().mkpath(root.filePath(QStringLiteral("Empty/Deeper")));
    windows.setArchiveName(root.path());
    QCOMPARE(windows.archiveNameField()->text(), QStringLiteral("Folder name: %1").arg(QFileInfo(root.path()).fileName()));
    bool installEnabled = true;
    int rows = -1;
    {
        DialogAnswerer answerer([&](QDialog *dialog) {
            rows = windows.outlineView()->model()->rowCount(windows.outlineView()->model()->index(0, 0));
            installEnabled = windows.installButton()->isEnabled();
            dialog->done(1);
        });
        // Confirming an empty window gives an empty list. That differs from cancelling, which
        // gives no list at all, as the end of this test shows.
        QCOMPARE(windows.displayWindow(root.path()), QStringList());
    }
    QCOMPARE(rows, 0);
    QVERIFY(!installEnabled);

    // The number is padded to three digits, F000 to F259, so that sorting by name agrees with
    // counting. With A.pdb that makes 261 files.
    for (int i = 0; i < 260; ++i)
        writeFile(root.filePath(QStringLiteral("Many/F%1.prc").arg(i, 3, 10, QLatin1Char('0'))));
    writeFile(root.filePath(QStringLiteral("A.pdb")));
    QStringList answered;
    DialogAnswerer answerer([&](QDialog *dialog) {
        // The tree belongs to the window on display, so the root is fetched while it is open.
        // Child 0 is A.pdb and child 1 is the folder Many, whose child 7 is F007.prc. A single
        // checked file is enough to enable the install button.
        FileSystemItem *rootItem = windows.rootItem();
        windows.setItemChecked(rootItem, false);
        QVERIFY(!windows.installButton()->isEnabled());
        windows.setItemChecked(rootItem->childAtIndex(1)->childAtIndex(7), true);
        QVERIFY(windows.installButton()->isEnabled());
        windows.setItemChecked(rootItem, true);
        dialog->done(1);
    });
    const std::optional<QStringList> all = windows.displayWindow(root.path());
    QVERIFY(all);
    QCOMPARE(all->size(), 261);
    QCOMPARE(all->first(), root.filePath(QStringLiteral("A.pdb")));
    QCOMPARE(all->at(1), root.filePath(QStringLiteral("Many/F000.prc")));
    QCOMPARE(windows.outlineView()->model()->rowCount(windows.outlineView()->model()->index(0, 0)), 2);

    // The answerer above is still connected and closes with 1 first; this one runs after it and
    // leaves 0, which makes the result empty.
    DialogAnswerer cancel([](QDialog *dialog) { dialog->done(0); });
    QVERIFY(!windows.displayWindow(root.path()));
}

void InstallTest::gameInstallerTexts()
{
    InstallFileController windows;
    windows.setWelcomeText(std::nullopt);
    QCOMPARE(windows.gameInstallTextField()->text(),
             QStringLiteral("Use this game installer to install games onto your Zodiac."));
    // Picks the last destination before the window is shown. The second display below must start
    // at 0 again, which shows that an earlier choice is not kept.
    windows.gameInstallDestination()->button(2)->setChecked(true);
    DialogAnswerer cancel([](QDialog *dialog) { dialog->done(0); });
    QCOMPARE(windows.displayGameInstallWindow(), -1);
    // Neither a button's ID nor the -1 that checkedId() gives when nothing is checked, so an
    // answerer that never ran would be noticed.
    int startedWith = -2;
    DialogAnswerer install([&](QDialog *dialog) {
        startedWith = windows.gameInstallDestination()->checkedId();
        windows.gameInstallDestination()->button(2)->setChecked(true);
        dialog->done(1);
    });
    // The cancelling answerer runs first and the installing one has the last word. The result is
    // the ID of the chosen destination, where a cancelled window gave -1.
    QCOMPARE(windows.displayGameInstallWindow(), 2);
    QCOMPARE(startedWith, 0);
}

// --- conduits

void InstallTest::conduitCurrentUserNeverAsksForRights()
{
    int runs = 0;
    // Counts the run and reports success with 0, so no program is started. The count has to stay
    // at zero in this test.
    Kx::PrivilegedRunner::setRunner([&runs](const QString &, const QStringList &) { return ++runs, 0; });
    // Every folder is reported as not writable. The installation for the current user must succeed
    // anyway and without the runner.
    mController->setFolderWritableCheck([](const QString &) { return false; });
    const QString conduit = mSource->filePath(QStringLiteral("Sample.conduit"));
    writeBundle(conduit, conduitInfo(QStringLiteral("com.example.sample")));
    DialogAnswerer answerer(answering(QStringLiteral("Current User")));
    QVERIFY(mController->openFile(conduit));
    QCOMPARE(runs, 0);
    QCOMPARE(answerer.alerts.size(), 1);
    QCOMPARE(answerer.alerts.first().first, QStringLiteral("Handover Conduit"));
    const QString user = KxPathLocator::sharedPathLocator()->conduitsFolderPathForUser();
    QVERIFY(QFileInfo(user + QStringLiteral("/Sample.conduit/Contents/Info.plist")).isFile());
    // Already in place: nothing more.
    QVERIFY(mController->openFile(user + QStringLiteral("/Sample.conduit")));
    QCOMPARE(answerer.alerts.size(), 1);

    // A code-fragment file of type 'Gld9' is a conduit too; other files are not.
    const QString fragment = mSource->filePath(QStringLiteral("Old Conduit"));
    writeFile(fragment);
    // The type is kept in an extended attribute, which some file systems do not support; the rest
    // of the test is skipped there.
    if (!Kx::FinderInfo::write(fragment, {kConduitType, 0, 0}))
        QSKIP("no extended attributes here");
    QVERIFY(KxDovErudController::isCodeFragmentConduit(fragment));
    QVERIFY(mController->acceptConduitDrop({fragment}));
    QVERIFY(QFileInfo(user + QStringLiteral("/Old Conduit")).isFile());
    QVERIFY(!mController->dropIsConduit({mSource->filePath(QStringLiteral("nothing.txt"))}));
    QCOMPARE(runs, 0);
    // init() does not touch the conduits folder, so it is removed here to keep later tests from
    // finding these conduits.
    QDir(user).removeRecursively();
}

void InstallTest::conduitUnwritableGlobalFolderRunsTheCopier()
{
    QList<QStringList> calls;
    Kx::PrivilegedRunner::setRunner([&calls](const QString &program, const QStringList &arguments) {
        // Reduces the program to its file name, since its folder depends on where the tests run.
        // The arguments are kept in full.
        calls.append(QStringList{QFileInfo(program).fileName()} + arguments);
        return 0;
    });
    mController->setFolderWritableCheck([](const QString &) { return false; });
    const QString first = mSource->filePath(QStringLiteral("First.conduit"));
    const QString second = mSource->filePath(QStringLiteral("Second.conduit"));
    writeBundle(first, conduitInfo(QStringLiteral("com.example.first")));
    // This bundle has no package type and no identifier. It is recognized by its signature, so the
    // test covers both ways a manifest can mark a conduit.
    writeBundle(second, {{QStringLiteral("CFBundleSignature"), QStringLiteral("Gld1")}});
    QVERIFY(mController->dropIsConduit({first, second}));
    DialogAnswerer answerer(answering(QStringLiteral("All Users")));
    QVERIFY(mController->acceptConduitDrop({first, second}));
    const QString global = KxPathLocator::sharedPathLocator()->conduitsFolderPath();
    // The copier is run once per conduit, in the order of the drop, with the source first and the
    // global folder second.
    QCOMPARE(calls, (QList<QStringList>{{QStringLiteral("conduitcopier"), first, global},
                                        {QStringLiteral("conduitcopier"), second, global}}));
    // Connected after the "All Users" answerer, so the click on Cancel comes last. The drop is
    // then refused and the copier is not run again.
    DialogAnswerer cancel(answering(QStringLiteral("Cancel")));
    QVERIFY(!mController->acceptConduitDrop({first}));
    QCOMPARE(calls.size(), 2);
}

void InstallTest::systemConduitSkipsTheQuestion()
{
    const QString global = KxPathLocator::sharedPathLocator()->conduitsFolderPath();
    QDir().mkpath(global);
    const QString conduit = mSource->filePath(QStringLiteral("iSync Palm.conduit"));
    // The identifier begins in capitals, and the bundle is still treated as a system conduit.
    writeBundle(conduit, conduitInfo(QStringLiteral("COM.apple.isync.palm")));
    int runs = 0;
    Kx::PrivilegedRunner::setRunner([&runs](const QString &, const QStringList &) { return ++runs, 0; });
    // No question is expected. The answerer is there to record one if it comes, and to close it so
    // that the test cannot hang.
    DialogAnswerer answerer(answering(QStringLiteral("Cancel")));
    mController->setFolderWritableCheck([](const QString &) { return false; });
    // A system conduit has no other place to go than the global folder. If that is not writable,
    // the drop and the open are both refused, and the copier is not called.
    QVERIFY(!mController->acceptConduitDrop({conduit}));
    QVERIFY(!mController->openFile(conduit));
    mController->setFolderWritableCheck([](const QString &) { return true; });
    // Leaves a file in an older bundle of the same name. It must be gone afterwards, since the
    // bundle is replaced as a whole.
    writeFile(global + QStringLiteral("/iSync Palm.conduit/stale"), "old");
    QVERIFY(mController->acceptConduitDrop({conduit}));
    QVERIFY(answerer.alerts.isEmpty());
    QCOMPARE(runs, 0);
    QVERIFY(QFileInfo(global + QStringLiteral("/iSync Palm.conduit/Contents/Info.plist")).isFile());
    QVERIFY(!QFileInfo::exists(global + QStringLiteral("/iSync Palm.conduit/stale")));
    QDir(global + QStringLiteral("/iSync Palm.conduit")).removeRecursively();
}

void InstallTest::droppedConduitIsNeverLoaded()
{
    // As its macro's name has it, this library aborts when loaded, so any check that loaded it
    // would end the whole test program.
    const QString library = QStringLiteral(ABORTING_CONDUIT_LIBRARY);
    const QString conduit = mSource->filePath(QStringLiteral("Trap.conduit"));
    writeBundle(conduit, conduitInfo(QStringLiteral("com.example.trap"), QFileInfo(library).fileName()), library);
    // Any bundle with code would pass a looser test; only the manifest decides.
    const QString app = mSource->filePath(QStringLiteral("Tool.app"));
    // This bundle has the same library but an application's package type, and must not count as a
    // conduit.
    writeBundle(app, {{QStringLiteral("CFBundleExecutable"), QFileInfo(library).fileName()},
                      {QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL")}},
                library);
    QVERIFY(!mController->dropIsConduit({app}));
    QVERIFY(mController->dropIsConduit({conduit}));
    std::unique_ptr<QMimeData> drop(uriList({conduit}));
    QCOMPARE(mController->validateDrop(mController->conduitsTable(), drop.get(), nullptr), Qt::CopyAction);
    DialogAnswerer answerer(answering(QStringLiteral("Current User")));
    QVERIFY(mController->acceptConduitDrop({conduit}));
    // The list is rebuilt later; take the copy away first, since building
    // the list does load conduits.
    const QString user = KxPathLocator::sharedPathLocator()->conduitsFolderPathForUser();
    QVERIFY(QFileInfo(user + QStringLiteral("/Trap.conduit")).isDir());
    // Nothing between the drop and this line returns to the event loop, so the delayed rebuild
    // cannot have run yet. A QTRY check or a wait put in between would let it load the library.
    QDir(user).removeRecursively();
}

// --- the program

void InstallTest::secondLaunchHandsItsFilesToTheRunningOne()
{
    const QString corvane = QStringLiteral(CORVANE_STAGE_DIR "/bin/corvane");
    if (!QFileInfo(corvane).isExecutable())
        QSKIP("the application is not staged");
    // This process gives up its own controller before another program starts to work on the same
    // home and bus.
    mController.reset();
    const QString game = mSource->filePath(QStringLiteral("Handed.prc"));
    writeFile(game);
    // With a link to listen on, the application would start a monitor that
    // outlives this test (the application never quits it).
    {
        Kx::UserDefaults shared{QStringLiteral("com.kestrix.corvane.palmos")};
        // These settings are read by another process, so they are written out with synchronize()
        // before it starts.
        for (const char *key : {"Listen on USB", "Listen on Network", "Listen on Bluetooth"})
            QVERIFY(shared.setObject(false, QLatin1String(key)));
        QVERIFY(shared.synchronize());
    }
    // The system environment passes the temporary home and the private bus on to the programs. The
    // offscreen platform lets them run without a display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess primary;
    primary.setProcessEnvironment(environment);
    primary.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    primary.start(corvane, {});
    QVERIFY(primary.waitForStarted());
    const QString name = Kx::busNameFor(QStringLiteral("com.kestrix.corvane.palmos-%@"));
    // The second launch must wait until the first one answers on the bus, or it would find nobody
    // to hand its file to and stay running itself. Each try waits up to 500 ms, and the whole wait
    // is limited to 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(Kx::nameAnswers(name, std::chrono::milliseconds(500)), 30000);

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(corvane, {game});
    // The second program is expected to end by itself, normally and with code 0, once it has
    // handed over the file.
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QString install;
    QCOMPARE(UserManager::defaultManager()->copyFilesToInstallDirectoryString(0, &install), 0);
    // The first program queues the file in its own time, so the second one's exit does not yet
    // mean that it is there. This process looks for it on disk.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(install + QStringLiteral("/Handed.prc")), 30000);

    QProcess missing;
    missing.setProcessEnvironment(environment);
    // A file that does not exist gives exit code 2, even while the first program is running.
    missing.start(corvane, {mSource->filePath(QStringLiteral("missing.prc"))});
    QVERIFY(missing.waitForFinished(30000));
    QCOMPARE(missing.exitCode(), 2);

    // Asks the first program to end and gives it 10 seconds before killing it. The last wait
    // collects the process, so that it is gone before the environment is taken down.
    primary.terminate();
    if (!primary.waitForFinished(10000)) {
        primary.kill();
        primary.waitForFinished();
    }
}

namespace Kx::Test {
void prepareEnvironment();
}

// The order matters. The environment is prepared before QApplication, because Qt reads it while
// starting. Without a private bus the tests do not run at all, so they cannot reach programs on
// the user's own session bus.
int main(int argc, char *argv[])
{
    Kx::Test::prepareEnvironment();
    if (Kx::Test::privateSessionBus().isEmpty()) {
        std::fprintf(stderr, "no private session bus\n");
        return 1;
    }
    QApplication app(argc, argv);
    // The main bundle is set up before the first test, since the controller and the defaults work
    // under this identifier.
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.palmos"),
                                     QStringLiteral("Corvane for Palm OS"));
    int status = 0;
    {
        // The inner block destroys the test object before the environment is taken down. The
        // result of qExec() is passed on as the exit code, which is not zero if a test failed.
        InstallTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    Kx::Test::finishEnvironment();
    return status;
}

#include "InstallTest.moc"
