/*
 * Drives the application delegate through whole runs without a window and checks the alerts,
 * stores and defaults that result. An AlertAnswerer has to exist before a run starts, because it
 * clicks a button from within the presenter's signal. AppRun builds the delegate, start() launches
 * it, and the destructor tears it down without the quit sequence, which is how the tests play a
 * kill. Runs in one test share the database folder and the defaults name, so a later run finds
 * what the earlier one left and their order matters.
 */
#include "nightwick_AppDelegate.h"

#include "InferenceCore.h"
#include "ManualCategory.h"
#include "Memo.h"
#include "MemoUtilities.h"
#include "SmartCategory.h"

#include <KxAlertPresenter.h>
#include <PropertyList.h>
#include <StoreCoordinator.h>
#include <UserDefaults.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Answers every alert with the button of the given text (the first button
// when none matches) and keeps the texts shown.
class AlertAnswerer
{
public:
    // An empty answer matches no labelled button, so alerts then get the fallback click below.
    explicit AlertAnswerer(QString answer = {}) : mAnswer(std::move(answer))
    {
        // The lambda holds this and has no receiver object that could end the connection, so the
        // handle is kept and the destructor disconnects it.
        mConnection = QObject::connect(&KxAlertPresenter::shared(), &KxAlertPresenter::presented, [this](QDialog *d) {
            auto *box = qobject_cast<QMessageBox *>(d);
            // A failed assertion returns from this lambda only; the test body carries on.
            ASSERT_NE(box, nullptr);
            seen.append(box->text());
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == mAnswer) {
                    button->click();
                    return;
                }
            }
            // With no matching text the last button in the box's list is clicked, so an alert the
            // test did not plan for still ends instead of waiting for a user.
            box->buttons().constLast()->click();
        });
    }
    ~AlertAnswerer() { QObject::disconnect(mConnection); }
    // The text is read when an alert appears, so a new answer holds for later alerts without a new
    // connection.
    void setAnswer(const QString &answer) { mAnswer = answer; }
    QStringList seen;

private:
    QString mAnswer;
    QMetaObject::Connection mConnection;
};

// The folder is worked out again on each call, from the same standard location, so tests can look
// at the files after a run has ended.
QString databaseFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Kestrix Scriblet");
}

// One run of the application: construction, launch, and (when asked) quit.
struct AppRun {
    // The defaults get a fixed name, so that two runs in a row read and write the same settings.
    explicit AppRun(int buildNumber = 1) : defaults(QStringLiteral("com.kestrix.scriblet"))
    {
        nightwick_AppDelegate::Environment environment;
        environment.resourcesPath = QStringLiteral(SCRIBLET_RESOURCES);
        environment.syncSchemaBundlePath = QStringLiteral(SCRIBLET_SYNC_SCHEMA);
        environment.defaults = &defaults;
        environment.buildNumber = buildNumber;
        environment.showsWindow = false;
        delegate = std::make_unique<nightwick_AppDelegate>(environment);
    }
    // The quit sequence is not called here. A test that wants an orderly end has to call
    // applicationShouldTerminate() itself before the run goes out of scope.
    ~AppRun()
    {
        // The delegate lets go of its stores before the default core is reset, so the next run
        // starts with a fresh core.
        delegate->tearDown();
        InferenceCore::resetDefaultCore();
    }
    // The launch step runs only after init() succeeded. A test that expects init() to refuse calls
    // it directly, to tell the two failures apart.
    bool start()
    {
        if (!delegate->init())
            return false;
        if (!delegate->applicationDidFinishLaunching())
            return false;
        return true;
    }
    // Declared before the delegate, which is given its address: members are destroyed in reverse
    // order, so the defaults outlive their user.
    Kx::UserDefaults defaults;
    std::unique_ptr<nightwick_AppDelegate> delegate;
};

// Sorted, so that comparisons don't depend on the order of a fetch.
QStringList titles(const QList<Category *> &categories)
{
    QStringList list;
    for (Category *c : categories)
        list.append(c->title());
    list.sort();
    return list;
}

} // namespace

// The first run ends with the quit sequence and the second has to find its database, its settings
// and its single welcome note.
TEST(AppLaunchTest, firstLaunchMakesDatabaseWelcomeNoteAndAsksForRefresh)
{
    AlertAnswerer alerts(QStringLiteral("No Thanks"));
    {
        AppRun run;
        ASSERT_TRUE(run.start());
        EXPECT_TRUE(run.delegate->needsRefreshSync());
        EXPECT_EQ(run.delegate->preferredSyncMode(), nightwick_AppDelegate::RefreshSync);
        // The guide question is the one alert of a first launch; the exact count would also catch
        // an unexpected error alert.
        ASSERT_EQ(alerts.seen.size(), 1);
        EXPECT_TRUE(alerts.seen[0].startsWith(QStringLiteral("Would you like to open the \"Kestrix Scriblet User Guide\"?")));
        auto *welcome = dynamic_cast<Memo *>(run.delegate->objectFromUUIDString(QStringLiteral("note://defaultTextNote")));
        ASSERT_NE(welcome, nullptr);
        EXPECT_EQ(welcome->title(), QStringLiteral("Welcome to Kestrix Scriblet"));
        EXPECT_EQ(welcome->category(), run.delegate->unfiledCategory());
        EXPECT_TRUE(welcome->string().startsWith(QStringLiteral("Welcome to Kestrix Scriblet!")));
        // This orderly quit clears the "Application Exited Abnormally" mark. Without it the second
        // run could not expect a fast sync.
        EXPECT_TRUE(run.delegate->applicationShouldTerminate());
        EXPECT_FALSE(run.defaults.boolForKey(QStringLiteral("Application Exited Abnormally")));
        EXPECT_EQ(run.defaults.integerForKey(QStringLiteral("Show User Guide")), 1);
    }
    const QString path = databaseFolder() + QStringLiteral("/Scriblet.scdb");
    ASSERT_TRUE(QFile::exists(path));
    // Read from the file itself after the first run's scope has closed it, so the version is known
    // to be on disk and not just in memory.
    auto metadata = Kx::StoreCoordinator::metadataForPersistentStoreOfType(Kx::PersistentStore::Type::SQLite, path);
    ASSERT_TRUE(metadata.isOk()) << metadata.message().toStdString();
    EXPECT_EQ(metadata->value(QStringLiteral("Database Version")).toInt(), 1);

    AppRun second;
    ASSERT_TRUE(second.start());
    EXPECT_EQ(second.delegate->preferredSyncMode(), nightwick_AppDelegate::FastSync);
    // The list covers both runs, so a count still at one means that the second launch asked
    // nothing.
    EXPECT_EQ(alerts.seen.size(), 1);
    int welcomes = 0;
    // Each match adds one, so a welcome note made again at the second launch would give 2.
    for (Memo *memo : second.delegate->allMemos())
        welcomes += memo->uuidString() == QLatin1String("note://defaultTextNote");
    EXPECT_EQ(welcomes, 1);
    // Killed: no quit sequence, so the next launch refreshes.
}

// Three runs in a row: one that quits properly, one that ends without quitting, and one that has
// to notice it.
TEST(AppLaunchTest, launchAfterAKillAsksForRefresh)
{
    AlertAnswerer alerts(QStringLiteral("No Thanks"));
    {
        AppRun first;
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(first.delegate->applicationShouldTerminate());
    }
    {
        // This run still prefers a fast sync, because the run before it quit in order. Leaving the
        // block without applicationShouldTerminate() is the kill.
        AppRun killed;
        ASSERT_TRUE(killed.start());
        EXPECT_EQ(killed.delegate->preferredSyncMode(), nightwick_AppDelegate::FastSync);
    }
    AppRun after;
    ASSERT_TRUE(after.start());
    EXPECT_TRUE(after.delegate->appCrashedLastTime());
    EXPECT_EQ(after.delegate->preferredSyncMode(), nightwick_AppDelegate::RefreshSync);
}

// A version above the 1 that the application writes has to stop the launch before anything in the
// file changes.
TEST(AppLaunchTest, tooNewDatabaseQuitLeavesItUntouched)
{
    AlertAnswerer alerts(QStringLiteral("No Thanks"));
    {
        AppRun first;
        ASSERT_TRUE(first.start());
        auto *store = first.delegate->primaryStore();
        QVariantMap metadata = first.delegate->persistentStoreCoordinator()->metadataForPersistentStore(store);
        // The metadata is a copy: the changed map has to be handed back through setMetadata() to
        // count.
        metadata.insert(QStringLiteral("Database Version"), 2);
        first.delegate->persistentStoreCoordinator()->setMetadata(metadata, store);
        // The test makes no save() of its own, so it relies on the quit sequence to bring version
        // 2 to the file.
        ASSERT_TRUE(first.delegate->applicationShouldTerminate());
    }
    const QString path = databaseFolder() + QStringLiteral("/Scriblet.scdb");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bytes are taken after the first run has closed the store, so a late write of that run
    // can't be mistaken for one of the second.
    const QByteArray before = file.readAll();
    file.close();

    // Changed only now, since the first launch needed its guide question declined.
    alerts.setAnswer(QStringLiteral("Quit"));
    AppRun second;
    EXPECT_FALSE(second.delegate->init());
    ASSERT_FALSE(alerts.seen.isEmpty());
    EXPECT_TRUE(alerts.seen.last().startsWith(QStringLiteral("Your database file was created with a newer version")));
    EXPECT_TRUE(alerts.seen.last().contains(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Comparing all bytes also catches a change to nothing but the metadata.
    EXPECT_EQ(file.readAll(), before);
}

// Starts from an XML store with no version entry and lets the user's answer replace it.
TEST(AppStoreTest, deleteDatabaseOfVersionZeroGivesAnEmptyStoreOfTheSameType)
{
    AlertAnswerer alerts(QStringLiteral("Delete Database"));
    // No run has made the folder yet, and the store below needs it.
    QDir().mkpath(databaseFolder());
    const QString path = databaseFolder() + QStringLiteral("/Scriblet.scxml");
    {
        // A store without "Database Version", as a pre-release wrote it.
        auto model = Kx::ObjectModel::fromFile(QStringLiteral(SCRIBLET_RESOURCES "/Scriblet.objectmodel"));
        // The coordinator lives in this block only, so the file is closed before the application
        // opens it.
        Kx::StoreCoordinator coordinator(model.value());
        ASSERT_TRUE(coordinator.addPersistentStore(Kx::PersistentStore::Type::Xml, path).isOk());
    }
    // The identifier has to be read before the launch, which replaces the store.
    const QString oldUuid = Kx::StoreCoordinator::metadataForPersistentStoreOfType(Kx::PersistentStore::Type::Xml, path)
                                ->value(QStringLiteral("NSStoreUUID"))
                                .toString();
    AppRun run;
    ASSERT_TRUE(run.start());
    // Later alerts of the launch may lack a "Delete Database" button and get the fallback click,
    // so the test asks for at least one alert and looks at the first.
    ASSERT_GE(alerts.seen.size(), 1);
    EXPECT_TRUE(alerts.seen[0].startsWith(QStringLiteral("Your database file was created with a pre-release")));
    EXPECT_EQ(run.delegate->fileStoreType(), 0);
    EXPECT_EQ(run.delegate->primaryStore()->type(), Kx::PersistentStore::Type::Xml);
    // The same type with another identifier shows that a new store was made, not the old one
    // emptied.
    EXPECT_NE(run.delegate->primaryStore()->identifier(), oldUuid);
    EXPECT_TRUE(run.delegate->needsRefreshSync());
}

// Covers where the library category is stored, how titles are matched, and which of several
// Unfiled categories is taken.
TEST(AppStoreTest, libraryLivesOnlyInMemoryAndFetchesKeepTheirRules)
{
    AlertAnswerer alerts(QStringLiteral("No Thanks"));
    AppRun run;
    ASSERT_TRUE(run.start());
    nightwick_AppDelegate &app = *run.delegate;
    SmartCategory *library = app.libraryCategory();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->uuidString(), QStringLiteral("category://All Notes"));
    // The titles hold a wildcard and a backslash on purpose: both could be taken for pattern signs
    // in the checks below.
    ManualCategory *star = app.createCategoryWithTitle(QStringLiteral("Star*"));
    app.createCategoryWithTitle(QStringLiteral("Back\\slash"));
    ASSERT_TRUE(app.save());
    // Looked at after save(), to show that saving doesn't move the library into the database file.
    EXPECT_EQ(library->persistentStore(), app.inMemoryStore());
    EXPECT_NE(library->persistentStore(), app.primaryStore());
    EXPECT_TRUE(app.allCategories().contains(library));
    EXPECT_FALSE(app.fetchCategoriesWithPosition(1).contains(library));

    // The fetch keeps its wildcards; the uniqueness test matches literally.
    EXPECT_EQ(app.fetchCategoriesWithTitle(QStringLiteral("*")).size(), app.allCategories().size());
    // The C++ literal holds one backslash. The fetch has to ignore case and take that backslash as
    // itself, not as an escape for the "s".
    EXPECT_EQ(titles(app.fetchCategoriesWithTitle(QStringLiteral("back\\slash"))), QStringList{"Back\\slash"});
    // Here the star is a wildcard: "sta*" finds "Star*" because of its first three letters.
    EXPECT_EQ(app.fetchCategoriesWithTitle(QStringLiteral("sta*")), QList<Category *>{star});
    EXPECT_FALSE(app.categoryExistsWithTitle(QStringLiteral("*")));
    // As a pattern "*" would match each title and force a suffix; compared literally it is still
    // free.
    EXPECT_EQ(app.newCategoryNameWithName(QStringLiteral("*")), QStringLiteral("*"));
    // "STAR*" differs from the existing "Star*" in case only, so it counts as taken and gets "-1".
    EXPECT_EQ(app.newCategoryNameWithName(QStringLiteral("STAR*")), QStringLiteral("STAR*-1"));

    // Several Unfiled categories after a sync: the last fetched is used.
    ManualCategory *second = app.createCategoryWithTitle(QStringLiteral("Unfiled"));
    // The position is what makes it a second Unfiled category for the fetch by position; the equal
    // title alone would not.
    second->setPosition(Category::kUnfiledPosition);
    const QList<Category *> unfiled = app.fetchCategoriesWithPosition(Category::kUnfiledPosition);
    ASSERT_EQ(unfiled.size(), 2);
    app.setupUnfiledCategory();
    // Compared with the end of the fetched list and not with second, because the test doesn't fix
    // the order of the fetch.
    EXPECT_EQ(app.unfiledCategory(), unfiled.last());
}

// Makes a backup, looks into it, changes the live database, reverts, and expects the state at the
// time of the backup.
TEST(AppBackupTest, backupHoldsTheCategoriesAndRevertReplacesEverything)
{
    AlertAnswerer alerts(QStringLiteral("No Thanks"));
    AppRun run;
    ASSERT_TRUE(run.start());
    nightwick_AppDelegate &app = *run.delegate;
    ManualCategory *work = app.createCategoryWithTitle(QStringLiteral("Work"));
    ManualCategory *home = app.createCategoryWithTitle(QStringLiteral("Home"));
    app.createNewMemoWithKind(Memo::TextKind, QStringLiteral("plan"), work);
    app.createNewMemoWithKind(Memo::TextKind, QStringLiteral("shopping"), home);
    ASSERT_TRUE(app.save());
    // Counted and not written as 2, because the launch adds a welcome note to the two made here.
    const int notesBefore = int(app.allMemos().size());

    QTemporaryDir dir;
    const KxFileInfo backup(dir.filePath(QStringLiteral("Backup.scbu")));
    ASSERT_TRUE(app.backupDatabaseToFile(backup));
    {
        // The opened copy is closed at the end of this block, before the same file is read again
        // and used for the revert.
        auto opened = nightwick_AppDelegate::openDatabaseFile(backup, app.managedObjectModel());
        ASSERT_TRUE(opened.isOk()) << opened.message().toStdString();
        const QList<Category *> copied = nightwick_AppDelegate::allCategoriesInContext(opened->context.get());
        // "All Notes" is missing from the copy because the library stays out of backups, while
        // Unfiled is copied.
        EXPECT_EQ(titles(copied), (QStringList{"Home", "Unfiled", "Work"}));
        for (Category *c : copied) {
            if (c->isUnfiled()) {
                // Unfiled keeps its fixed identifier in the copy; the check after the revert
                // depends on the same one.
                EXPECT_EQ(c->uuidString(), QStringLiteral("category://Unfiled"));
            }
        }
    }
    EXPECT_EQ(nightwick_AppDelegate::dbVersionInFile(backup), 1);

    // Changes after the backup go away with the revert, old notes with them.
    app.createNewMemoWithKind(Memo::TextKind, QStringLiteral("later"), work);
    app.createCategoryWithTitle(QStringLiteral("Later"));
    ASSERT_TRUE(app.save());
    QList<int> modes;
    // Connected after the saves and just before the revert, so requests from earlier steps are not
    // in the list.
    QObject::connect(&app, &nightwick_AppDelegate::syncRequested, [&](int mode) { modes.append(mode); });
    ASSERT_TRUE(app.revertToBackupFile(backup));
    // The list must hold exactly one request: a revert asks for a slow sync, once.
    EXPECT_EQ(modes, QList<int>{nightwick_AppDelegate::SlowSync});
    // "Later" is gone, and "All Notes" is there again although the backup didn't hold it.
    EXPECT_EQ(titles(app.allCategories()), (QStringList{"All Notes", "Home", "Unfiled", "Work"}));
    QStringList uuids;
    for (Memo *memo : app.allMemos())
        uuids.append(memo->uuidString());
    EXPECT_EQ(uuids.size(), notesBefore);
    // An equal count alone could hide one lost note and one doubled one; the set shows that no
    // identifier repeats.
    EXPECT_EQ(QSet<QString>(uuids.begin(), uuids.end()).size(), uuids.size()) << "a note is there twice";
    EXPECT_EQ(app.unfiledCategory()->uuidString(), QStringLiteral("category://Unfiled"));
}

// A failed backup has to report itself and leave the folder as it was; a good one then replaces
// the file.
TEST(AppBackupTest, failedBackupKeepsTheOldOneAndSaysSo)
{
    AlertAnswerer alerts(QStringLiteral("OK"));
    alerts.setAnswer(QStringLiteral("No Thanks"));
    AppRun run;
    ASSERT_TRUE(run.start());
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("Backup.scbu"));
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Plain text, not a database, so it is easy to tell whether the old file is still there or was
    // replaced.
    old.write("the previous backup");
    old.close();
    // Drops the alert from the launch, so that the count below is about the backup alone.
    alerts.seen.clear();
    // A target folder that cannot be written.
    EXPECT_FALSE(run.delegate->backupDatabaseToFile(KxFileInfo(dir.filePath(QStringLiteral("missing/B.scbu")))));
    ASSERT_EQ(alerts.seen.size(), 1);
    EXPECT_TRUE(alerts.seen[0].startsWith(QStringLiteral("The backup could not be saved.")));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("the previous backup"));
    // Hidden files are listed too, so a temporary file left behind would fail the test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Backup.scbu"});
    // And one that works replaces the old backup.
    EXPECT_TRUE(run.delegate->backupDatabaseToFile(KxFileInfo(target)));
    // A version can be read only from a real store, so the plain text has been replaced.
    EXPECT_EQ(nightwick_AppDelegate::dbVersionInFile(KxFileInfo(target)), 1);
}

// The backup is a store made directly by a coordinator, which writes no "Database Version";
// reverting to it has to fail without touching the live data.
TEST(AppBackupTest, versionZeroBackupIsRefused)
{
    AlertAnswerer alerts(QStringLiteral("No Thanks"));
    AppRun run;
    ASSERT_TRUE(run.start());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Old.scbu"));
    {
        // The block closes the store before the revert opens the file.
        Kx::StoreCoordinator coordinator(run.delegate->managedObjectModel());
        ASSERT_TRUE(coordinator.addPersistentStore(Kx::PersistentStore::Type::Xml, path).isOk());
    }
    const int before = int(run.delegate->allCategories().size());
    alerts.seen.clear();
    EXPECT_FALSE(run.delegate->revertToBackupFile(KxFileInfo(path)));
    ASSERT_EQ(alerts.seen.size(), 1);
    EXPECT_TRUE(alerts.seen[0].startsWith(QStringLiteral(
        "Cannot revert to the backup file because it contains an unsupported version of the database.")));
    // The count is unchanged, so the refusal came before the live categories were removed.
    EXPECT_EQ(run.delegate->allCategories().size(), before);
}

// Copies a source with a library category and three ordinary ones, and records the percentages
// reported.
TEST(AppBackupTest, copyProgressCountsTheLibraryButShowsNothingForIt)
{
    AlertAnswerer alerts(QStringLiteral("No Thanks"));
    AppRun run;
    ASSERT_TRUE(run.start());
    auto source = nightwick_AppDelegate::openDatabaseFile(KxFileInfo(QDir::temp().filePath(QStringLiteral("x.scxml"))),
                                                          run.delegate->managedObjectModel());
    ASSERT_TRUE(source.isOk());
    Kx::ObjectContext &context = *source->context;
    auto *library = context.insertNewObject<SmartCategory>(QStringLiteral("SmartCategory"));
    library->setPosition(Category::kLibraryPosition);
    for (const char *title : {"A", "B", "C"})
        context.insertNewObject<ManualCategory>(QStringLiteral("ManualCategory"))->setTitle(QString::fromLatin1(title));
    ASSERT_TRUE(context.save().isOk());
    QList<double> percents;
    QObject::connect(run.delegate.get(), &nightwick_AppDelegate::progressUpdated,
                     [&](const QString &text, double percent, bool) {
                         // The signal also carries other texts; only the category steps are
                         // compared.
                         if (text.startsWith(QStringLiteral("Category:")))
                             percents.append(percent);
                     });
    auto target = nightwick_AppDelegate::openDatabaseFile(KxFileInfo(QDir::temp().filePath(QStringLiteral("y.scbu"))),
                                                          run.delegate->managedObjectModel());
    ASSERT_TRUE(run.delegate->copyObjectsFromContext(&context, target->context.get(), target->store,
                                                     target->coordinator.get(), false));
    // Four categories are counted, so the three reported steps are 1/4, 2/4 and 3/4. Leaving the
    // library out of the total would give thirds instead.
    EXPECT_EQ(percents, (QList<double>{25, 50, 75}));
    // These files lie in the shared temporary folder and not in a QTemporaryDir, so nothing else
    // removes them. Categories left in the source would change the percentages of the next run.
    QFile::remove(QDir::temp().filePath(QStringLiteral("x.scxml")));
    QFile::remove(QDir::temp().filePath(QStringLiteral("y.scbu")));
}

// Drops the same folder twice and expects two separate categories with the folder's contents.
TEST(AppImportTest, folderDropMakesANewCategoryEveryTime)
{
    AlertAnswerer alerts(QStringLiteral("No Thanks"));
    AppRun run;
    ASSERT_TRUE(run.start());
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Trip/inner"));
    // The lambda returns nothing because ASSERT_TRUE needs that, and a failure inside ends just
    // the lambda.
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(QStringLiteral("Trip/one.txt"), "first");
    write(QStringLiteral("Trip/inner/two.txt"), "second");
    write(QStringLiteral("Trip/.hidden"), "hidden");
    // Of the four files two are to be skipped: the hidden one above and this one, which has the
    // name of a database.
    write(QStringLiteral("Trip/Scriblet.scdb"), "store");
    const QList<KxFileInfo> drop{KxFileInfo(dir.filePath(QStringLiteral("Trip")))};
    auto firstDrop = run.delegate->importMemosFromFiles(drop, nullptr);
    auto secondDrop = run.delegate->importMemosFromFiles(drop, nullptr);
    // Two notes a time: the file in "inner" is taken as well and gets no category of its own.
    ASSERT_EQ(firstDrop.size(), 2);
    ASSERT_EQ(secondDrop.size(), 2);
    EXPECT_EQ(firstDrop[0]->category()->title(), QStringLiteral("Trip"));
    // "Trip" is taken after the first drop, so the second gets the next free name.
    EXPECT_EQ(secondDrop[0]->category()->title(), QStringLiteral("Trip-1"));
    QStringList imported;
    for (Memo *memo : firstDrop)
        imported.append(memo->title() + QLatin1Char('=') + memo->string());
    // Sorted because the order in which the folder is read is not part of the test.
    imported.sort();
    EXPECT_EQ(imported, (QStringList{"one.txt=first", "two.txt=second"}));
}

// Follows one link twice, first with its note present and then after the note was deleted.
TEST(AppLinkTest, linksResolveToSavedNotesOnly)
{
    AlertAnswerer alerts(QStringLiteral("No Thanks"));
    AppRun run;
    ASSERT_TRUE(run.start());
    Memo *memo = run.delegate->createNewMemoWithKind(Memo::TextKind, QStringLiteral("linked"), nullptr);
    QList<Memo *> shown;
    // Connected after the note was made, so a selection caused by making it is not recorded.
    QObject::connect(run.delegate.get(), &nightwick_AppDelegate::memoSelected, [&](Memo *m) { shown.append(m); });
    ASSERT_TRUE(run.delegate->save());
    // The link is kept as a value, so it can be followed again once the note is gone.
    const QUrl link = MemoUtilities::applicationURLForMemo(memo);
    EXPECT_EQ(link.scheme(), QStringLiteral("scriblet"));
    run.delegate->handleOpenLocation(link.toString());
    EXPECT_EQ(shown, QList<Memo *>{memo});

    alerts.seen.clear();
    run.delegate->managedObjectContext()->deleteObject(memo);
    // The deletion is saved before the link is tried again, so the lookup can't find the note in
    // the store either.
    ASSERT_TRUE(run.delegate->save());
    run.delegate->handleOpenLocation(link.toString());
    ASSERT_EQ(alerts.seen.size(), 1);
    EXPECT_TRUE(alerts.seen[0].startsWith(QStringLiteral("Unable to find note")));
    // An ordinary text file is not something applicationOpenFile() accepts, so it reports false.
    EXPECT_FALSE(run.delegate->applicationOpenFile(QStringLiteral("/tmp/notes.txt")));
}

// The flag of deleteCategories() decides about the notes: false moves them to Unfiled, true
// deletes them with their category.
TEST(AppCommandsTest, deletingACategoryOnlyKeepsItsNotesInUnfiled)
{
    AlertAnswerer alerts(QStringLiteral("No Thanks"));
    AppRun run;
    ASSERT_TRUE(run.start());
    nightwick_AppDelegate &app = *run.delegate;
    // A sync started by the first save would put the second save off.
    const nightwick_AppDelegate::SyncHold hold(app);
    ManualCategory *keep = app.createCategoryWithTitle(QStringLiteral("Keep notes"));
    ManualCategory *drop = app.createCategoryWithTitle(QStringLiteral("Drop notes"));
    QList<Memo *> kept;
    for (int i = 0; i < 3; ++i)
        kept.append(app.createNewMemoWithKind(Memo::TextKind, QStringLiteral("kept %1").arg(i), keep));
    Memo *dropped = app.createNewMemoWithKind(Memo::TextKind, QStringLiteral("dropped"), drop);
    ASSERT_TRUE(app.save());
    app.deleteCategories({keep}, false);
    // Unfiled and the library are passed along on purpose: they have to survive even a call that
    // names them.
    app.deleteCategories({drop, app.unfiledCategory(), app.libraryCategory()}, true);
    ASSERT_TRUE(app.save());
    for (Memo *memo : kept) {
        EXPECT_FALSE(memo->isDeleted());
        // Checked after the save, so the move to Unfiled has outlived the deletion of the old
        // category.
        EXPECT_EQ(memo->category(), app.unfiledCategory());
    }
    EXPECT_FALSE(dropped->isValid());
    EXPECT_TRUE(app.unfiledCategory()->isValid());
    EXPECT_TRUE(app.libraryCategory()->isValid());
}

// Imports once without a stickies file and once with one; both calls have to use the same
// category.
TEST(AppImportTest, stickiesBecomeNotesInTheirOwnCategory)
{
    AlertAnswerer alerts(QStringLiteral("No Thanks"));
    AppRun run;
    ASSERT_TRUE(run.start());
    nightwick_AppDelegate &app = *run.delegate;
    // Without the file: no notes, but the category is found or made.
    EXPECT_TRUE(app.importStickiesFileIntoCategory(app.libraryCategory()).isEmpty());
    ASSERT_EQ(app.fetchCategoriesWithTitle(QStringLiteral("Imported from Stickies")).size(), 1);

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/kestrix");
    QDir().mkpath(folder);
    // Three keys make two notes: the "-data" entries hold the texts, and "0-position" must not
    // become a note.
    ASSERT_TRUE(Kx::writePropertyListFile(folder + QStringLiteral("/widget-com.apple.widget.stickies.plist"),
                                          QVariantMap{{"0-data", "First sticky"},
                                                      {"0-position", "12,40"},
                                                      {"1-data", "Second sticky"}},
                                          Kx::PropertyListFormat::Binary)
                    .isOk());
    const QList<Memo *> made = app.importStickiesFileIntoCategory(nullptr);
    ASSERT_EQ(made.size(), 2);
    EXPECT_EQ(made[0]->string(), QStringLiteral("First sticky"));
    // The note was given no title here, so it takes its text as one.
    EXPECT_EQ(made[1]->title(), QStringLiteral("Second sticky"));
    EXPECT_EQ(made[0]->category()->title(), QStringLiteral("Imported from Stickies"));
    // Still one category after two imports, so the second call found the first one's instead of
    // adding "-1".
    EXPECT_EQ(app.fetchCategoriesWithTitle(QStringLiteral("Imported from Stickies")).size(), 1);
}
