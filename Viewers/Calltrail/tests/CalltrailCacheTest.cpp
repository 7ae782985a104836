// The calls' desktop-search cache files.
#include "CalltrailTestSupport.h"

#include "Folders.h"
#include "PropertyList.h"

#include <QProgressBar>

#include <QDir>
#include <QFile>

namespace {

class CalltrailCacheTest : public CalltrailFixture
{
protected:
    // Plain files only, sorted by name, whether or not they belong to a call.
    QStringList files()
    {
        return QDir(controller().metadataCacheFolder()).entryList(QDir::Files, QDir::Name);
    }
    // A missing or unreadable file gives an empty map, so a test fails on its values instead of
    // crashing.
    QVariantMap fileOf(CallMO *call)
    {
        const auto plist = Kx::readPropertyListFile(controller().cacheFilePath(call));
        return plist.isOk() ? plist.value().toMap() : QVariantMap();
    }
};

TEST_F(CalltrailCacheTest, countCheckAndRebuild)
{
    for (int i = 0; i < 10; ++i)
        addCall({{"name", QStringLiteral("Caller %1 (M)").arg(i)}, {"number", QString::number(5550000 + i)},
                 {"deviceType", 0}});
    // Saved before reopen(), because the new controller sees only what the store holds.
    ASSERT_TRUE(context().save().isOk());
    reopen();
    // The result is dropped on purpose: the call opens the store before the rebuild check is
    // asked.
    controller().managedObjectContext();
    EXPECT_TRUE(controller().needsMetadataRebuild()) << "no files yet";
    controller().rebuildMetadataCache();
    EXPECT_EQ(files().size(), 10);
    EXPECT_EQ(controller().metadataCacheFolder(),
              Kx::folderPath(Kx::Folder::Caches) + QStringLiteral("/Metadata/com.kestrix.corvane.calltrail"));

    reopen();
    controller().managedObjectContext();
    EXPECT_FALSE(controller().needsMetadataRebuild());

    // One call file goes and a stray one comes, so the folder still holds ten files. A plain count
    // of all files would find nothing wrong; the check must still ask for a rebuild.
    QFile::remove(controller().metadataCacheFolder() + QLatin1Char('/') + files().first());
    QFile foreign(controller().metadataCacheFolder() + QStringLiteral("/stray.txt"));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.close();
    reopen();
    controller().managedObjectContext();
    ASSERT_TRUE(controller().needsMetadataRebuild());
    controller().rebuildMetadataCache();
    const QStringList rebuilt = files();
    EXPECT_EQ(rebuilt.size(), 10);
    // A rebuild also clears out files that belong to no call.
    EXPECT_FALSE(rebuilt.contains(QStringLiteral("stray.txt")));
    EXPECT_EQ(controller().progressSheet().bar()->maximum(), 10);
}

TEST_F(CalltrailCacheTest, fileContentsAndRemovalAtSave)
{
    CallMO *ann = addCall({{"name", "Ann Lee"}, {"deviceType", 0}, {"type", 3}, {"duration", 75}, {"notes", ""}});
    CallMO *bare = addCall({{"type", 7}});
    // Clears the start date set at insertion, so that the file can show how a missing value is
    // treated.
    bare->setValueForKey(QVariant(), QStringLiteral("startDate"));
    ASSERT_TRUE(context().save().isOk());
    // Records are written at the save after the one that gave them their
    // identifiers.
    ann->setValueForKey(80, QStringLiteral("duration"));
    bare->setValueForKey(1, QStringLiteral("deviceType"));
    ASSERT_TRUE(controller().saveData());

    const QVariantMap a = fileOf(ann);
    EXPECT_EQ(a.value("Name"), QStringLiteral("Ann Lee"));
    // 80 seconds, so the file comes from the second save; the earlier 75 would read "01:15".
    EXPECT_EQ(a.value("Duration"), QStringLiteral("01:20"));
    EXPECT_EQ(a.value("Call Type"), QStringLiteral("Answered"));
    EXPECT_TRUE(a.contains("Notes")) << "an empty note is still a note";
    EXPECT_TRUE(a.value("Start").toDateTime().isValid());
    EXPECT_EQ(a.value("id"), ann->objectID().uriRepresentation().toString());
    EXPECT_TRUE(controller().cacheFilePath(ann).endsWith(QStringLiteral(".kestrixcall")));

    const QVariantMap b = fileOf(bare);
    // Name, start and notes have no value here and their keys are left out, not written blank. The
    // id is still written.
    EXPECT_EQ(QStringList(b.keys()), QStringList{"id"});

    // The path is asked for while the call still exists, since it is derived from the object about
    // to be deleted.
    const QString annFile = controller().cacheFilePath(ann);
    context().deleteObject(ann);
    ASSERT_TRUE(controller().saveData());
    EXPECT_FALSE(QFile::exists(annFile));
}

TEST_F(CalltrailCacheTest, emptyStoreRebuildsNothing)
{
    controller().managedObjectContext();
    controller().rebuildMetadataCache();
    EXPECT_TRUE(files().isEmpty());
    // With no calls the bar's range is 0 to 0, which QProgressBar shows as a busy indicator
    // instead of a percentage.
    EXPECT_EQ(controller().progressSheet().bar()->maximum(), 0);
    EXPECT_EQ(controller().progressSheet().bar()->minimum(), 0);
}

} // namespace
