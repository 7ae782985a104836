/*
 * Starts the whole app on a freshly wiped home and checks the metadata files it writes per note,
 * then the text content kept in store metadata and the list of open stores. SetUp asks the running
 * delegate for its cache folder, and the tests hand that folder back to the delegate's update,
 * delete and rebuild calls. Results are read from disk through read, files and writable, not from
 * the delegate's memory. File names come from metadataFileNameForUUID, so that mapping has a test
 * of its own. A rebuild may still be running when its call returns, so tests wait for its guard to
 * clear before they look at the folder.
 */
#include "SyncTestSupport.h"

#include "Category.h"
#include "ManualCategory.h"
#include "Memo.h"

#include <PropertyList.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>

#include <sys/stat.h>

using namespace ScribletSyncTest;

namespace {

class SpotlightTest : public Fixture
{
protected:
    void SetUp() override
    {
        // The base set-up comes first: it wipes the cache folder and puts the bundle and sync
        // manager in place that the app finds when it starts.
        Fixture::SetUp();
        appRun = std::make_unique<App>();
        ASSERT_TRUE(appRun->start());
        auto found = app()->metadataCacheFolder();
        ASSERT_TRUE(found.has_value());
        folder = *found;
    }
    QString pathFor(const QString &uuid) const
    {
        return folder.path() + QLatin1Char('/') + nightwick_AppDelegate::metadataFileNameForUUID(uuid);
    }
    // A file that can't be opened and one that doesn't parse both give an empty map. Comparisons
    // of values then fail as they should, but a check that a key is absent would pass, so pair it
    // with a check that some key is present.
    QVariantMap read(const QString &uuid) const
    {
        QFile file(pathFor(uuid));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        auto plist = Kx::readPropertyList(file.readAll());
        return plist ? plist->toMap() : QVariantMap();
    }
    // Plain file names in QDir's default order, by name. Hidden files are not listed, so a name
    // with a leading dot would go unnoticed here.
    QStringList files() const
    {
        return QDir(folder.path()).entryList(QDir::Files);
    }
    // Looks for a write bit of owner, group or others: mode 0644 leaves 0200 and counts as
    // writable, 0444 leaves 0 and does not. Reading the bits gives the same answer for root, who
    // could write regardless. A missing file is reported as not writable too, so check that the
    // file exists or reads well first.
    static bool writable(const QString &path)
    {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & 0222) != 0;
    }
    void TearDown() override
    {
        // The app goes before the base class releases the shared sync manager it works with.
        appRun.reset();
        Fixture::TearDown();
    }
    std::unique_ptr<App> appRun;
    App &app() { return *appRun; }
    // Holds a null path until SetUp puts in the folder the app names.
    KxFileInfo folder{QString()};
};

} // namespace

TEST_F(SpotlightTest, aNotesFileHoldsItsKeysAndIsLockedAndReplacedWhenLocked)
{
    EXPECT_EQ(folder.path(), QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                                 QStringLiteral("/Metadata/com.kestrix.scriblet"));
    ManualCategory *work = app()->createCategoryWithTitle(QStringLiteral("Work"));
    Memo *text = app()->createNewMemoWithKind(Memo::TextKind, QStringLiteral("Plan"), work);
    text->setString(QStringLiteral("Line one\nline two"));
    Memo *picture = app()->createNewMemoWithKind(Memo::ImageKind, app()->unfiledCategory());
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    picture->setImage(image);

    // The files are written by direct calls, so the checks below need no save and no waiting.
    app()->updateMetadataForMemo(text, folder);
    app()->updateMetadataForMemo(picture, folder);
    const QVariantMap plain = read(text->uuidString());
    EXPECT_EQ(plain.value("com_kestrix_scriblet_uuid"), text->uuidString());
    EXPECT_EQ(plain.value("com_kestrix_scriblet_title"), QStringLiteral("Plan"));
    EXPECT_EQ(plain.value("com_kestrix_scriblet_content"), QStringLiteral("Line one\nline two"));
    EXPECT_EQ(plain.value("com_kestrix_scriblet_kind"), QStringLiteral("plain text"));
    EXPECT_EQ(plain.value("com_kestrix_scriblet_category"), QStringLiteral("Work"));
    EXPECT_TRUE(plain.value("com_kestrix_scriblet_creation_date").toDateTime().isValid());
    EXPECT_TRUE(plain.value("com_kestrix_scriblet_modification_date").toDateTime().isValid());
    const QVariantMap image_ = read(picture->uuidString());
    // Finding the kind proves that the file was read; without it the missing content key below
    // could just mean an empty map from a failed read.
    EXPECT_EQ(image_.value("com_kestrix_scriblet_kind"), QStringLiteral("image"));
    EXPECT_FALSE(image_.contains("com_kestrix_scriblet_content"));
    EXPECT_FALSE(writable(pathFor(text->uuidString()))) << "the file is locked";

    text->setString(QStringLiteral("changed"));
    // The target has no write bit at this point, so simply opening it for writing would fail for
    // an ordinary user. The new content shows that the update gets past its own lock, and the next
    // check that the lock is set again.
    app()->updateMetadataForMemo(text, folder);
    EXPECT_EQ(read(text->uuidString()).value("com_kestrix_scriblet_content"), QStringLiteral("changed"));
    EXPECT_FALSE(writable(pathFor(text->uuidString())));

    // Deletions name categories too: those never name a file.
    app()->deleteMetadataForUUID(QStringLiteral("category://Unfiled"), folder);
    app()->deleteMetadataForUUID(text->uuidString(), folder);
    // One exact list checks both sides: the locked text file is gone and the picture's file is
    // still there.
    EXPECT_EQ(files(), QStringList{nightwick_AppDelegate::metadataFileNameForUUID(picture->uuidString())});
}

TEST_F(SpotlightTest, uuidsFromPeersNeverNameAFileOutsideTheFolder)
{
    // Each pair is tested in both directions, from uuid to file name and back.
    struct Case {
        QString uuid;
        QString name;
    };
    // Ordinary uuids pass unchanged. A dot becomes %2E and a slash %2F, so "../evil" turns into
    // the single name "%2E%2E%2Fevil" with no path step left in it. Other characters go by their
    // UTF-8 bytes, as é gives %C3%A9, and the percent sign itself becomes %25, without which the
    // way back would be ambiguous.
    const std::vector<Case> cases{
        {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.kestrixscribletitem"},
        {"../evil", "%2E%2E%2Fevil.kestrixscribletitem"},
        {"a/b", "a%2Fb.kestrixscribletitem"},
        {".hidden", "%2Ehidden.kestrixscribletitem"},
        {"caf\u00e9 100%", "caf%C3%A9%20100%25.kestrixscribletitem"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uuid.toStdString());
        EXPECT_EQ(nightwick_AppDelegate::metadataFileNameForUUID(c.uuid), c.name);
        // completeBaseName cuts at the last dot. Dots of the uuid are escaped, so the one before
        // the suffix is the one that is found.
        EXPECT_EQ(nightwick_AppDelegate::uuidFromMetadataFileName(QFileInfo(c.name).completeBaseName()), c.uuid);
    }

    Memo *memo = app()->createNewMemoWithKind(Memo::TextKind, app()->unfiledCategory());
    memo->setUUID(QStringLiteral("../evil"));
    app()->updateMetadataForMemo(memo, folder);
    EXPECT_TRUE(QFile::exists(folder.path() + QStringLiteral("/%2E%2E%2Fevil.kestrixscribletitem")));
    // This is where the raw uuid would have led: the folder's path plus "/../evil" is a file
    // beside the folder, in its parent.
    EXPECT_FALSE(QFile::exists(QFileInfo(folder.path()).path() + QStringLiteral("/evil.kestrixscribletitem")));
    // The deletion is given the raw uuid and has to arrive at the same escaped name as the update
    // did.
    app()->deleteMetadataForUUID(QStringLiteral("../evil"), folder);
    EXPECT_TRUE(files().isEmpty());

    // Opening the file selects the note it names.
    Memo *selected = nullptr;
    QObject::connect(app().delegate.get(), &nightwick_AppDelegate::memoSelected, [&](Memo *m) { selected = m; });
    app()->applicationOpenFile(folder.path() + QStringLiteral("/%2E%2E%2Fevil.kestrixscribletitem"));
    EXPECT_EQ(selected, memo);
}

TEST_F(SpotlightTest, theCheckRebuildsAFolderThatDiffersAndLeavesAMatchingOneAlone)
{
    // A save's own sync would write the notes' files again behind the check.
    const nightwick_AppDelegate::SyncHold hold(*app());
    // The app's first save happens before the two notes exist; they are stored by the second one.
    ASSERT_TRUE(app()->save());
    Memo *a = app()->createNewMemoWithKind(Memo::TextKind, QStringLiteral("a"), app()->unfiledCategory());
    Memo *b = app()->createNewMemoWithKind(Memo::TextKind, QStringLiteral("b"), app()->unfiledCategory());
    ASSERT_TRUE(app()->save());
    // The welcome note is there and gets no file: two files match.
    app()->updateMetadataForMemo(a, folder);
    app()->updateMetadataForMemo(b, folder);
    app()->validateSpotlightCache();
    EXPECT_FALSE(app()->isRebuildingSpotlightCache()) << "a matching folder is left alone";

    // An empty third file where two are expected. Its suffix differs in letter case from the ones
    // the app writes, and it must be noticed and removed all the same.
    QFile extra(folder.path() + QStringLiteral("/stale.KestrixScribletItem"));
    ASSERT_TRUE(extra.open(QIODevice::WriteOnly));
    extra.close();
    app()->validateSpotlightCache();
    // waitFor keeps the event loop turning, so a rebuild that depends on it can finish.
    ASSERT_TRUE(waitFor([&] { return !app()->isRebuildingSpotlightCache(); }));
    QStringList expected{nightwick_AppDelegate::metadataFileNameForUUID(a->uuidString()),
                         nightwick_AppDelegate::metadataFileNameForUUID(b->uuidString())};
    // The order in which notes were made says nothing about the order of their uuids, while
    // files() lists by name.
    expected.sort();
    EXPECT_EQ(files(), expected);
    // Matching names alone would also pass with empty files, so one rebuilt file is opened.
    EXPECT_EQ(read(b->uuidString()).value("com_kestrix_scriblet_title"), QStringLiteral("b"));

    // A rebuild with no notes empties the folder and frees the guard.
    app()->rebuildSpotlightCacheFolder(folder, {});
    ASSERT_TRUE(waitFor([&] { return !app()->isRebuildingSpotlightCache(); }));
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(SpotlightTest, theStoresTextContentHoldsTheIndexedValues)
{
    app()->createNewMemoWithKind(Memo::TextKind, QStringLiteral("Groceries"), app()->unfiledCategory());
    app()->createCategoryWithTitle(QStringLiteral("Errands"));
    ASSERT_TRUE(app()->save());
    // The text is taken from the metadata of the primary store after the save, not from the notes.
    const QString text = app()->persistentStoreCoordinator()
                             ->metadataForPersistentStore(app()->primaryStore())
                             .value(QStringLiteral("kMDItemTextContent"))
                             .toString();
    // The trailing space belongs to the expectation: it checks that the value is set apart from
    // whatever follows it.
    EXPECT_TRUE(text.contains(QStringLiteral("Groceries "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Errands "))) << text.toStdString();

    const QString backup = QFileInfo(app()->defaultStorePath()).path() + QStringLiteral("/Backup.scbu");
    ASSERT_TRUE(app()->backupDatabaseToFile(KxFileInfo(backup)));
    // Reads the metadata straight from the backup file, with no store added to a coordinator. The
    // backup is an XML store, so this also shows that the text is carried over into another store
    // type.
    auto metadata = Kx::StoreCoordinator::metadataForPersistentStoreOfType(Kx::PersistentStore::Type::Xml, backup);
    ASSERT_TRUE(metadata.isOk()) << metadata.message().toStdString();
    EXPECT_TRUE(metadata->value(QStringLiteral("kMDItemTextContent")).toString().contains(QStringLiteral("Groceries ")));
}

TEST_F(SpotlightTest, theStoreListDropsStoresWhoseFilesAreGoneAndAddsExistingFiles)
{
    ASSERT_TRUE(app()->save());
    const QString copy = QFileInfo(app()->defaultStorePath()).path() + QStringLiteral("/Other.scdb");
    {
        // A store file of its own (a copy would share the store's identifier).
        auto coordinator = std::make_shared<Kx::StoreCoordinator>(app()->managedObjectModel());
        auto made = coordinator->addPersistentStore(Kx::PersistentStore::Type::SQLite, copy);
        ASSERT_TRUE(made.isOk()) << made.message().toStdString();
        // Context and coordinator end with this block, so the app is the one user of the file when
        // it is added below.
        Kx::ObjectContext context(coordinator);
        // One inserted object gives the save something to write.
        context.insertNewObject(QStringLiteral("ManualCategory"));
        ASSERT_TRUE(context.save().isOk());
    }
    ASSERT_TRUE(QFile::exists(copy));
    const qsizetype before = app()->persistentStoreCoordinator()->persistentStores().size();
    // Two paths go in and one of them has no file, so the count may rise by one and no more.
    app()->addStoresForPaths({copy, copy + QStringLiteral(".missing")});
    ASSERT_EQ(app()->persistentStoreCoordinator()->persistentStores().size(), before + 1);
    Kx::PersistentStore *added = nullptr;
    for (Kx::PersistentStore *store : app()->persistentStoreCoordinator()->persistentStores())
        if (store->path() == copy)
            added = store;
    ASSERT_NE(added, nullptr);
    // Every open store is offered for removal, yet none may go: removeStores drops a store when
    // its file is gone, not because it is in the list.
    app()->removeStores(app()->persistentStoreCoordinator()->persistentStores());
    EXPECT_EQ(app()->persistentStoreCoordinator()->persistentStores().size(), before + 1) << "every file is there";
    ASSERT_TRUE(QFile::remove(copy));
    // The pointer is still good because the earlier call dropped nothing. The same call now takes
    // the store out, as its file was removed just before.
    app()->removeStores({added});
    EXPECT_EQ(app()->persistentStoreCoordinator()->persistentStores().size(), before);
}
