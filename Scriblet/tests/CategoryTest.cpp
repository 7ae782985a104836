/*
 * Exercises categories, notes, copying between contexts and the context lock on a real object
 * context. Each test builds its own ModelFixture, so no objects pass from one test to the next.
 * Objects come from the fixture's helpers, are changed through their setters or through the
 * context, and are then read back. Where a result depends on stored state the test calls save()
 * first, and where it depends on change tracking it calls processPendingChanges() before it looks.
 */
#include "ModelFixture.h"

#include "ManualCategory.h"
#include "Memo.h"
#include "ObjContextLocker.h"
#include "SmartCategory.h"

#include <KxFileInfo.h>
#include <SyncCategory.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

// One row of the table below: a position and all that should follow from it. The name ends up as
// the last part of the test's name.
struct PositionCase {
    const char *name;
    int position;
    const char *fixedUUID; // null: the category keeps its own
    const char *imageName;
    bool canDelete;
};

class CategoryPositionTest : public ::testing::TestWithParam<PositionCase>
{
};

} // namespace

TEST_P(CategoryPositionTest, positionDecidesIdentityIconAndRights)
{
    ModelFixture f;
    const PositionCase &c = GetParam();
    Category *category = f.manualCategory(QStringLiteral("Notes"), c.position);
    // A generated UUID differs from run to run, so only its length can be checked: 32 hex digits
    // and 4 hyphens make 36.
    if (c.fixedUUID)
        EXPECT_EQ(category->uuidString(), QString::fromLatin1(c.fixedUUID));
    else
        EXPECT_EQ(category->uuidString().size(), 36);
    EXPECT_EQ(category->imageName(), QString::fromLatin1(c.imageName));
    EXPECT_EQ(category->canDelete(), c.canDelete);
    // Both rights go together in all five rows, so one column of the table serves for both.
    EXPECT_EQ(category->canEditTitle(), c.canDelete);
}

// All rows use the same title, so any difference comes from the position. Position 7 matches none
// of the other rows and shows the fallback: a generated UUID, the plain folder icon and full
// rights, just as for 1000. GoogleTest needs the row names to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Positions, CategoryPositionTest,
                         ::testing::Values(PositionCase{"library", 1, "category://All Notes", "library_icon", false},
                                           PositionCase{"unfiled", 10, "category://Unfiled", "unfiled_icon", false},
                                           PositionCase{"smart", 100, nullptr, "smart_folder_icon", true},
                                           PositionCase{"manual", 1000, nullptr, "folder_icon", true},
                                           PositionCase{"other", 7, nullptr, "folder_icon", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CategoryTest, unfiledShowsSharedNameAndSyncsAsUnfiled)
{
    ModelFixture f;
    Category *unfiled = f.manualCategory(QStringLiteral("Notes"), Category::kUnfiledPosition);
    EXPECT_EQ(unfiled->title(), SyncCategory::unfiledCategoryName());
    EXPECT_EQ(unfiled->titleForSync(), QStringLiteral("Unfiled"));
    // The title given at creation is still stored; title() and titleForSync() answer with other
    // names because of the position. Only reading the key shows the raw attribute.
    EXPECT_EQ(unfiled->getForKey(QStringLiteral("title")).toString(), QStringLiteral("Notes"));
    EXPECT_EQ(f.manualCategory(QStringLiteral("Work"))->position(), Category::kManualPosition);
}

TEST(CategoryTest, ordersFixedCategoriesFirstThenTitlesThenUuids)
{
    ModelFixture f;
    Category *library = f.smartCategory(QStringLiteral("All Notes"));
    library->setPosition(Category::kLibraryPosition);
    Category *unfiled = f.manualCategory(QStringLiteral("Unfiled"), Category::kUnfiledPosition);
    Category *smart = f.smartCategory(QStringLiteral("zz smart"));
    Category *lower = f.manualCategory(QStringLiteral("alpha"));
    Category *upper = f.manualCategory(QStringLiteral("Beta"));
    Category *twinA = f.manualCategory(QStringLiteral("Same"));
    Category *twinB = f.manualCategory(QStringLiteral("same"));
    // The UUIDs run against the order of creation and the order in the list, and the titles differ
    // only in case. So twinB can come first only through the UUID comparison.
    twinA->setUUID(QStringLiteral("B"));
    twinB->setUUID(QStringLiteral("A"));
    QList<Category *> all{twinA, upper, smart, twinB, lower, unfiled, library};
    // std::sort needs a strict ordering, so compare() has to give opposite signs when its two
    // objects are swapped.
    std::sort(all.begin(), all.end(), [](Category *a, Category *b) { return a->compare(b) < 0; });
    // "zz smart" stands before "alpha", so the kind of category outweighs the title. "alpha"
    // stands before "Beta", although a capital B has the lower character code, so case is ignored.
    EXPECT_EQ(all, (QList<Category *>{library, unfiled, smart, lower, upper, twinB, twinA}));
    EXPECT_EQ(lower->compare(nullptr), -1);
    EXPECT_NE(twinA->compare(twinB), 0);
}

TEST(CategoryTest, memosForSyncLeavesOutUnsavedNotes)
{
    ModelFixture f;
    ManualCategory *work = f.manualCategory(QStringLiteral("Work"));
    Memo *saved = f.memo(QStringLiteral("saved"), work);
    Memo *changed = f.memo(QStringLiteral("changed"), work);
    // Both notes are saved before one is edited, so the pending change is the only thing that sets
    // them apart.
    ASSERT_TRUE(f.context->save().isOk());
    changed->setString(QStringLiteral("changed again"));
    EXPECT_EQ(work->memosForSync(), QStringList{saved->uuidString()});
    SmartCategory *smart = f.smartCategory(QStringLiteral("Everything"));
    // The category does hold notes, which shows that the empty sync list on the next line is not
    // just the result of an empty category.
    EXPECT_FALSE(smart->memos().isEmpty());
    EXPECT_TRUE(smart->memosForSync().isEmpty());
    EXPECT_TRUE(smart->smartCategoryDescription().isEmpty());
}

TEST(CategoryTest, manualCategoryCountsNotesAsTheyComeAndGo)
{
    ModelFixture f;
    ManualCategory *a = f.manualCategory(QStringLiteral("A"));
    ManualCategory *b = f.manualCategory(QStringLiteral("B"));
    Memo *one = f.memo(QStringLiteral("one"), a);
    f.memo(QStringLiteral("two"), a);
    EXPECT_EQ(a->numMemos(), 2);
    // One call has to update both sides: A drops from 2 to 1 and B rises from 0 to 1, with no save
    // in between.
    one->setCategory(b);
    EXPECT_EQ(a->numMemos(), 1);
    EXPECT_EQ(b->numMemos(), 1);
    EXPECT_EQ(one->category(), b);
    EXPECT_EQ(b->memos(), QList<Memo *>{one});
}

TEST(CategoryTest, smartCategoryRefetchesAfterNoteChanges)
{
    ModelFixture f;
    SmartCategory *smart = f.smartCategory(QStringLiteral("Meetings"));
    // The [c] makes the match ignore case, so "Meeting at ten" is found as well as "another
    // meeting".
    smart->setPredicate(Kx::Predicate::fromFormat(QStringLiteral("string contains[c] 'meeting'")).value());
    Memo *first = f.memo(QStringLiteral("Meeting at ten"));
    f.context->processPendingChanges();
    EXPECT_EQ(smart->memos(), QList<Memo *>{first});

    Memo *second = f.memo(QStringLiteral("another meeting"));
    f.context->processPendingChanges();
    EXPECT_EQ(smart->memos().size(), 2);
    // An edit can also take a note out: "lunch" no longer matches, which leaves only the second
    // note.
    first->setString(QStringLiteral("lunch"));
    f.context->processPendingChanges();
    EXPECT_EQ(smart->memos(), QList<Memo *>{second});
    f.context->deleteObject(second);
    f.context->processPendingChanges();
    EXPECT_TRUE(smart->memos().isEmpty());

    // The predicate survives the store as its keyed archive.
    auto copy = Kx::Predicate::fromArchivedData(smart->getForKey(QStringLiteral("predicateData")).toByteArray());
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(*copy, smart->predicate());
}

TEST(CategoryTest, deletingManualCategoryDeletesItsNotes)
{
    ModelFixture f;
    ManualCategory *work = f.manualCategory(QStringLiteral("Work"));
    Memo *note = f.memo(QStringLiteral("note"), work);
    ASSERT_TRUE(f.context->save().isOk());
    // Deleting through the context takes the notes along, and the note counts as deleted before
    // any further save.
    f.context->deleteObject(work);
    EXPECT_TRUE(note->isDeleted());
}

TEST(CategoryTest, exportMakesAFreeFolderName)
{
    ModelFixture f;
    QTemporaryDir dir;
    // The name is taken in advance, so the export has to move on to "Trip-1" instead of writing
    // into the existing folder.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Trip")));
    ManualCategory *trip = f.manualCategory(QStringLiteral("Trip"));
    f.memo(QStringLiteral("Packing list"), trip);
    auto folder = trip->exportToFolder(KxFileInfo(dir.path()));
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->name(), QStringLiteral("Trip-1"));
    EXPECT_TRUE(QFileInfo::exists(folder->path() + QStringLiteral("/Packing list.txt")));
}

TEST(ManagedObjectBaseTest, insertionGivesFreshUpperCaseUuids)
{
    ModelFixture f;
    Memo *a = f.memo(QStringLiteral("a"));
    Memo *b = f.memo(QStringLiteral("b"));
    EXPECT_EQ(a->uuidString().size(), 36);
    EXPECT_EQ(a->uuidString(), a->uuidString().toUpper());
    EXPECT_NE(a->uuidString(), b->uuidString());
}

TEST(ManagedObjectBaseTest, copyKeepsIdentityAndReusesSimilarParent)
{
    ModelFixture source;
    ModelFixture target;
    ManualCategory *parent = source.manualCategory(QStringLiteral("Parent"));
    ManualCategory *child = source.manualCategory(QStringLiteral("Child"));
    child->setToOne(QStringLiteral("parent"), parent);
    // The parent is copied and saved on its own first. Copying the child must then find that
    // parent in the target context and link to it; the pointer comparison below would fail if a
    // second parent were made.
    auto *parentCopy = dynamic_cast<Category *>(parent->copyToContext(target.context.get(), target.store));
    ASSERT_TRUE(target.context->save().isOk());
    auto *childCopy = dynamic_cast<Category *>(child->copyToContext(target.context.get(), target.store));
    ASSERT_NE(childCopy, nullptr);
    EXPECT_EQ(childCopy->uuidString(), child->uuidString());
    EXPECT_EQ(childCopy->parent(), parentCopy);
    EXPECT_EQ(childCopy->title(), QStringLiteral("Child"));
}

TEST(ObjContextLockerTest, releasesOnceOnEveryPath)
{
    ModelFixture f;
    {
        ObjContextLocker guard(f.context.get(), QStringLiteral("test"));
        // The block ends right after this, so the destructor runs on a guard that has already let
        // go and must not unlock again.
        guard.unlock();
        EXPECT_FALSE(guard.isLocked());
    }
    try {
        // Here the stack unwinding destroys the guard, so the lock has to be released without any
        // call to unlock().
        ObjContextLocker guard(f.context.get(), QStringLiteral("throws"));
        throw std::runtime_error("out");
    } catch (const std::runtime_error &) {
    }
    std::atomic<bool> free = false;
    // A second thread has to ask, because a recursive lock would let the thread that holds it in
    // again and hide a missing release.
    std::thread other([&] {
        free = f.context->tryLock();
        if (free)
            f.context->unlock();
    });
    // After join() the result can be read and the captured locals are no longer in use by the
    // other thread.
    other.join();
    EXPECT_TRUE(free);
}
