/*
 * Tests the object store through its public classes, from parsing a model to reading saved files
 * back. Tests that need a store open a Stack, fill it with insert() or fillGraph(), save, and then
 * look at the same context, a second one or the file itself. Where a file is reopened, the first
 * Stack goes out of scope beforehand, and dump() turns the contents into text that can be compared
 * across contexts. Helpers that return a value use EXPECT, because gtest's ASSERT macros work in
 * void functions alone.
 */
#include "ObjectContext.h"
#include "StoreCoordinator.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUndoStack>

#include <sqlite3.h>

using namespace Kx;

namespace {

// Reads the file anew on each call, so two stacks never share a model object.
std::shared_ptr<ObjectModel> fixtureModel()
{
    auto model = ObjectModel::fromFile(QStringLiteral(KX_OBJECTSTORE_TEST_DATA "/Fixture.objectmodel"));
    EXPECT_TRUE(model.isOk()) << model.message().toStdString();
    return model.value();
}

// By value: a range-for over the result of a temporary would dangle.
QList<ManagedObject *> fetched(ObjectContext &context, const FetchRequest &request)
{
    auto result = context.executeFetchRequest(request);
    EXPECT_TRUE(result.isOk()) << result.message().toStdString();
    // After a failed fetch the empty list lets the calling test run on and report its own
    // mismatches too.
    return result.isOk() ? result.value() : QList<ManagedObject *>();
}

QString uuidOf(const ManagedObject *object)
{
    // A null object gives an empty string, so callers can pass the result of a lookup without
    // checking it first.
    return object ? object->valueForKey(QStringLiteral("uuid")).toString() : QString();
}

// A store's contents as text, independent of keys and order.
QStringList dump(ObjectContext &context)
{
    QStringList lines;
    // Fetching Item brings folders and notes as well, since a fetch takes in subentities. Tag is
    // fetched separately because it lies outside that tree.
    for (const QString &entity : {QStringLiteral("Item"), QStringLiteral("Tag")}) {
        auto all = context.executeFetchRequest(FetchRequest(entity));
        EXPECT_TRUE(all.isOk());
        for (ManagedObject *object : all.value()) {
            QStringList parts{object->entityName()};
            QStringList keys = object->attributeNames();
            keys.sort();
            // The type name is part of the text, so a value that comes back from a store as a
            // string instead of a number shows as a difference even when both print the same.
            for (const QString &key : keys)
                parts.append(key + QLatin1Char('=') + object->valueForKey(key).toString() + QLatin1Char(':') +
                             QString::fromLatin1(object->valueForKey(key).typeName()));
            for (const auto &r : object->entity().relationships) {
                QStringList targets;
                // A target is named by its uuid and name run together. The fixtures give folders
                // and notes a uuid and tags a name, so the result identifies either: "F1" for the
                // root folder, "red" for the tag.
                if (r.isToMany)
                    for (ManagedObject *t : object->toMany(r.name))
                        targets.append(uuidOf(t) + t->valueForKey(QStringLiteral("name")).toString());
                else if (ManagedObject *t = object->toOne(r.name))
                    targets.append(uuidOf(t));
                // Sorted because the order of targets is not part of what is compared. With no
                // target the part ends at the arrow, as in "parent->".
                targets.sort();
                parts.append(r.name + QLatin1String("->") + targets.join(u','));
            }
            lines.append(parts.join(u' '));
        }
    }
    lines.sort();
    return lines;
}

// Makes a folder or a note; tags are made directly with insertNewObject, as they get a name and no
// uuid. The object stays unsaved until the caller saves the context.
ManagedObject *insert(ObjectContext &context, const QString &entity, const QString &uuid, const QString &title = {},
                      int position = 0)
{
    ManagedObject *object = context.insertNewObject(entity);
    EXPECT_NE(object, nullptr);
    object->setValueForKey(uuid, QStringLiteral("uuid"));
    // A null title, which is also the default, leaves the attribute unset, while an empty but
    // non-null one would be stored as a value.
    if (!title.isNull())
        object->setValueForKey(title, QStringLiteral("title"));
    object->setValueForKey(position, QStringLiteral("position"));
    return object;
}

// One coordinator with one store and one context on it. The store pointer is borrowed from the
// coordinator and ends with it, so a test must not keep it past the Stack.
struct Stack {
    std::shared_ptr<StoreCoordinator> coordinator;
    std::unique_ptr<ObjectContext> context;
    PersistentStore *store = nullptr;
};

Stack openStack(PersistentStore::Type type, const QString &path)
{
    Stack s;
    s.coordinator = std::make_shared<StoreCoordinator>(fixtureModel());
    auto store = s.coordinator->addPersistentStore(type, path);
    EXPECT_TRUE(store.isOk()) << store.message().toStdString();
    // Null when opening failed; the failure is already recorded by then.
    s.store = store.isOk() ? store.value() : nullptr;
    s.context = std::make_unique<ObjectContext>(s.coordinator);
    return s;
}

// Makes five objects: folder F1 with F2 inside it, note N1 in F2, note N2 in F1, and a tag on both
// folders. The tests below count on these numbers, so a new object or link here changes their
// expected values.
void fillGraph(ObjectContext &context)
{
    ManagedObject *root = insert(context, QStringLiteral("Folder"), QStringLiteral("F1"), QStringLiteral("Root"), 10);
    ManagedObject *child = insert(context, QStringLiteral("Folder"), QStringLiteral("F2"), QStringLiteral("Child"), 1000);
    child->setToOne(QStringLiteral("parent"), root);
    ManagedObject *note = insert(context, QStringLiteral("Note"), QStringLiteral("N1"), QStringLiteral("First"));
    // Quotes and a letter outside ASCII show whether a store escapes and encodes text properly.
    note->setValueForKey(QStringLiteral("Body with \"quotes\" and \u00e9"), QStringLiteral("body"));
    note->setValueForKey(QDateTime::fromMSecsSinceEpoch(1234567890123, Qt::UTC), QStringLiteral("created"));
    // The length is given because the data begins with a zero byte; taken as a C string it would
    // be empty.
    note->setValueForKey(QByteArray("\x00\x01\xff", 3), QStringLiteral("data"));
    note->setValueForKey(true, QStringLiteral("flagged"));
    // 1 << 40 is 1099511627776, too large for 32 bits, so a store that narrows integers is caught.
    note->setValueForKey(qint64(1) << 40, QStringLiteral("size"));
    note->setValueForKey(2.5, QStringLiteral("score"));
    note->setToOne(QStringLiteral("folder"), child);
    // The null title gives the stores an unset attribute to carry as well.
    ManagedObject *second = insert(context, QStringLiteral("Note"), QStringLiteral("N2"), QString());
    // Linked from the to-many side, unlike N1 above, so that the inverse upkeep is exercised: N2
    // must end up with F1 as its folder.
    root->addToMany(QStringLiteral("notes"), second);
    ManagedObject *tag = context.insertNewObject(QStringLiteral("Tag"));
    tag->setValueForKey(QStringLiteral("red"), QStringLiteral("name"));
    tag->addToMany(QStringLiteral("folders"), root);
    tag->addToMany(QStringLiteral("folders"), child);
}

} // namespace

TEST(ObjectModelTest, flattensInheritanceAndKnowsSubentities)
{
    auto model = fixtureModel();
    const EntityDescription *note = model->entity(QStringLiteral("Note"));
    ASSERT_NE(note, nullptr);
    // These are the attributes that insert() sets on folders and notes alike; the check covers
    // their order too.
    EXPECT_EQ(note->attributeNames().mid(0, 3), (QStringList{"uuid", "title", "position"}));
    EXPECT_TRUE(model->entity(QStringLiteral("Item"))->isAbstract);
    // The list starts with the entity itself, followed by its subentities.
    EXPECT_EQ(model->entityAndSubentityNames(QStringLiteral("Item")), (QStringList{"Item", "Folder", "Note"}));
    EXPECT_EQ(model->rootEntityName(QStringLiteral("Note")), QStringLiteral("Item"));
    EXPECT_EQ(model->entity(QStringLiteral("Folder"))->userInfo.value(QStringLiteral("SpotlightIndexKeys")),
              QStringLiteral("title"));
    EXPECT_EQ(note->attribute(QStringLiteral("created"))->type, AttributeType::Date);
}

TEST(ObjectModelTest, refusesModelsWithoutMatchingInverses)
{
    // Relationship b of A names an inverse that A does not have.
    const QVariantMap broken{{"entities", QVariantList{QVariantMap{
        {"name", "A"},
        {"relationships", QVariantList{QVariantMap{{"name", "b"}, {"destination", "A"}, {"inverse", "missing"}}}}}}}};
    EXPECT_FALSE(ObjectModel::fromPropertyList(broken).isOk());
    // A and B are each other's parent, so a walk up to the root entity would never end. Such a
    // model has to be refused when it is read.
    const QVariantMap loop{{"entities", QVariantList{QVariantMap{{"name", "A"}, {"parent", "B"}},
                                                     QVariantMap{{"name", "B"}, {"parent", "A"}}}}};
    EXPECT_FALSE(ObjectModel::fromPropertyList(loop).isOk());
}

TEST(ObjectContextTest, abstractEntitiesCannotBeInserted)
{
    Stack s = openStack(PersistentStore::Type::InMemory, {});
    // Item is in the model but abstract, and Nothing is not in it at all. Both give a null object,
    // so callers have to check the result.
    EXPECT_EQ(s.context->insertNewObject(QStringLiteral("Item")), nullptr);
    EXPECT_EQ(s.context->insertNewObject(QStringLiteral("Nothing")), nullptr);
}

// The parameter pairs a store type with the name of the file to make, whose extension also names
// the test instance.
class StoreRoundTripTest : public ::testing::TestWithParam<std::pair<PersistentStore::Type, const char *>>
{
};

TEST_P(StoreRoundTripTest, reopenedStoreComparesEqual)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(GetParam().second));
    QStringList before;
    {
        // The inner scope closes the context and the coordinator before the file is opened again,
        // so what is read later must come from the file.
        Stack s = openStack(GetParam().first, path);
        fillGraph(*s.context);
        ASSERT_TRUE(s.context->save().isOk());
        // A second save changes and deletes, so rows are rewritten and removed.
        auto notes = s.context->executeFetchRequest(FetchRequest(QStringLiteral("Note")));
        ASSERT_EQ(notes->size(), 2);
        // No sort order was asked for, so this may be either note; the comparison holds for both,
        // as it uses what the context contains afterwards.
        notes->first()->setValueForKey(QStringLiteral("changed"), QStringLiteral("body"));
        // N3 is saved before it is deleted, so the store has to remove something it really holds.
        // Deleting it unsaved would not test that.
        ManagedObject *extra = insert(*s.context, QStringLiteral("Note"), QStringLiteral("N3"), QStringLiteral("Gone"));
        ASSERT_TRUE(s.context->save().isOk());
        s.context->deleteObject(extra);
        ASSERT_TRUE(s.context->save().isOk());
        before = dump(*s.context);
    }
    Stack again = openStack(GetParam().first, path);
    EXPECT_EQ(dump(*again.context).join(u'\n').toStdString(), before.join(u'\n').toStdString());
    // Two folders, two notes and one tag. The number guards against two empty dumps comparing
    // equal, and shows that N3 is gone.
    EXPECT_EQ(before.size(), 5);
}

// The name generator drops the six characters of "store.", so "store.scdb" gives an instance named
// scdb. gtest allows no dot in a test name.
INSTANTIATE_TEST_SUITE_P(StoreTypes, StoreRoundTripTest,
                         ::testing::Values(std::pair(PersistentStore::Type::SQLite, "store.scdb"),
                                           std::pair(PersistentStore::Type::Xml, "store.scxml"),
                                           std::pair(PersistentStore::Type::Binary, "store.scbin")),
                         [](const auto &info) { return std::string(info.param.second).substr(6); });

TEST(SqliteStoreTest, layoutHasNamedTablesAndColumns)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("layout.scdb"));
    {
        // Closed before SQLite opens the file directly, so the queries look at a finished file
        // with no other connection on it.
        Stack s = openStack(PersistentStore::Type::SQLite, path);
        fillGraph(*s.context);
        ASSERT_TRUE(s.context->save().isOk());
    }
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Runs a query that yields one number. The result starts at -1, which no count can be, so a
    // statement that fails to compile or gives no row also fails the comparison.
    auto count = [&](const char *sql) {
        sqlite3_stmt *stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sql << sqlite3_errmsg(db);
        int n = -1;
        if (stmt && sqlite3_step(stmt) == SQLITE_ROW)
            n = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        return n;
    };
    // Both notes have a folder, N1 set from its own side and N2 through the folder's notes. They
    // are looked up in Item because entities are stored in the table of their root.
    EXPECT_EQ(count("SELECT count(*) FROM Item WHERE entity = 'Note' AND folder_pk IS NOT NULL"), 2);
    // F2 lies in F1; F1 itself has no parent and so has a null column.
    EXPECT_EQ(count("SELECT count(*) FROM Item WHERE entity = 'Folder' AND parent_pk IS NOT NULL"), 1);
    // Note N1, whose position is the 0 that insert() sets by default.
    EXPECT_EQ(count("SELECT count(*) FROM Item WHERE title = 'First' AND flagged = 1 AND \"position\" = 0"), 1);
    // One row for each folder the tag was put on. The link is kept from the folder side, hence the
    // table's name.
    EXPECT_EQ(count("SELECT count(*) FROM Folder_tags"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM metadata WHERE key IN ('plist', 'uuid')"), 2);
    sqlite3_close(db);
}

TEST(ObjectContextTest, undoStackUndoesInsertAndDelete)
{
    Stack s = openStack(PersistentStore::Type::InMemory, {});
    QUndoStack *undo = s.context->undoStack();
    ASSERT_NE(undo, nullptr);
    ManagedObject *folder = insert(*s.context, QStringLiteral("Folder"), QStringLiteral("F"), QStringLiteral("F"));
    ManagedObject *note = insert(*s.context, QStringLiteral("Note"), QStringLiteral("N"), QStringLiteral("N"));
    note->setToOne(QStringLiteral("folder"), folder);
    // Gathers both insertions and the link into one undo step. The save that follows adds none, so
    // the count stays at 1.
    s.context->processPendingChanges();
    ASSERT_TRUE(s.context->save().isOk());
    EXPECT_EQ(undo->count(), 1);

    s.context->deleteObject(note);
    // Closes the deletion as a step of its own, so that the first undo brings back the note and
    // leaves the insertions alone.
    s.context->processPendingChanges();
    EXPECT_TRUE(folder->toMany(QStringLiteral("notes")).isEmpty());
    s.context->undo();
    // The same ManagedObject comes back to life with its links on both sides, so pointers held
    // across an undo stay usable.
    EXPECT_FALSE(note->isDeleted());
    EXPECT_EQ(folder->toMany(QStringLiteral("notes")), QList<ManagedObject *>{note});
    EXPECT_EQ(note->toOne(QStringLiteral("folder")), folder);

    s.context->undo(); // the insertion of both
    auto all = s.context->executeFetchRequest(FetchRequest(QStringLiteral("Item")));
    ASSERT_TRUE(all.isOk());
    EXPECT_TRUE(all->isEmpty());
    // The insertions were saved before they were undone, so this save has to take both objects out
    // of the store again.
    ASSERT_TRUE(s.context->save().isOk());
    // storedObjects matches entity names exactly, so both concrete entities are listed. Asking for
    // Item would find nothing in any case and prove nothing.
    EXPECT_TRUE(s.coordinator->storedObjects({"Folder", "Note"}, {}).isEmpty());

    // Redo works even though the save in between removed the objects from the store, and the old
    // pointers are valid again.
    s.context->redo();
    all = s.context->executeFetchRequest(FetchRequest(QStringLiteral("Item")));
    EXPECT_EQ(all->size(), 2);
    EXPECT_EQ(note->toOne(QStringLiteral("folder")), folder);
}

TEST(ObjectContextTest, switchedOffRegistrationLeavesNoUndoStep)
{
    Stack s = openStack(PersistentStore::Type::InMemory, {});
    s.context->disableUndoRegistration();
    insert(*s.context, QStringLiteral("Folder"), QStringLiteral("F"));
    // The insertion is processed while registration is still off. Were it left pending until
    // registration is back on, the test would no longer show what the switch does.
    s.context->processPendingChanges();
    s.context->enableUndoRegistration();
    EXPECT_EQ(s.context->undoStack()->count(), 0);
}

// Root folder F1 is deleted, which reaches each kind of link it has: its note N2, its child folder
// F2 and the tag.
TEST(ObjectContextTest, deleteCascadesAndNullifies)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rules.scdb"));
    {
        Stack s = openStack(PersistentStore::Type::SQLite, path);
        fillGraph(*s.context);
        ASSERT_TRUE(s.context->save().isOk());
        // The order of fetched folders is open, so the root is picked out by its uuid.
        auto folders = s.context->executeFetchRequest(FetchRequest(QStringLiteral("Folder")));
        ManagedObject *root = nullptr;
        for (ManagedObject *f : folders.value())
            if (uuidOf(f) == QLatin1String("F1"))
                root = f;
        ASSERT_NE(root, nullptr);
        // value(0) gives null on an empty list where first() would assert, so a missing link ends
        // the test at the check below.
        ManagedObject *child = root->toMany(QStringLiteral("children")).value(0);
        ASSERT_NE(child, nullptr);
        ManagedObject *ownNote = root->toMany(QStringLiteral("notes")).value(0);
        ASSERT_NE(ownNote, nullptr);
        ManagedObject *tag = root->toMany(QStringLiteral("tags")).value(0);
        ASSERT_NE(tag, nullptr);

        // The links were read beforehand because the deletion changes them at once, ahead of the
        // save.
        s.context->deleteObject(root);
        EXPECT_TRUE(ownNote->isDeleted());                            // cascade
        EXPECT_EQ(child->toOne(QStringLiteral("parent")), nullptr); // nullify
        EXPECT_FALSE(child->isDeleted());
        // The tag outlives the folder and merely loses it from its list; F2 stays on it.
        EXPECT_EQ(tag->toMany(QStringLiteral("folders")), QList<ManagedObject *>{child});
        ASSERT_TRUE(s.context->save().isOk());
    }
    Stack again = openStack(PersistentStore::Type::SQLite, path);
    const QStringList left = dump(*again.context);
    // Five objects less F1 and N2 leave F2, N1 and the tag. Sorted by entity name, the folder
    // comes first.
    ASSERT_EQ(left.size(), 3) << left.join(u'\n').toStdString();
    EXPECT_TRUE(left[0].contains(QLatin1String("uuid=F2"))) << left[0].toStdString();
    // The space is the one that joins the next part, so this matches an empty parent and not one
    // followed by a uuid.
    EXPECT_TRUE(left[0].contains(QLatin1String("parent-> "))) << left[0].toStdString();
}

TEST(ObjectContextTest, denyRuleRefusesSaveWhileTargetsRemain)
{
    Stack s = openStack(PersistentStore::Type::InMemory, {});
    ManagedObject *folder = insert(*s.context, QStringLiteral("Folder"), QStringLiteral("F"));
    ManagedObject *tag = s.context->insertNewObject(QStringLiteral("Tag"));
    tag->addToMany(QStringLiteral("folders"), folder);
    ASSERT_TRUE(s.context->save().isOk());
    // The deletion itself is accepted; the rule is checked when the context is saved.
    s.context->deleteObject(tag);
    auto refused = s.context->save();
    EXPECT_FALSE(refused.isOk());
    EXPECT_EQ(refused.code(), ObjectStoreValidationError);
    // A refused save keeps the pending deletion, so the caller can put the cause right and save
    // again.
    EXPECT_TRUE(s.context->hasChanges());
    // With its last folder being deleted in the same save, the tag has no remaining target and the
    // rule no longer stands in the way.
    s.context->deleteObject(folder);
    EXPECT_TRUE(s.context->save().isOk());
}

TEST(FetchRequestTest, likeTemplateMatchesBackslashLiterallyAndKeepsWildcards)
{
    Stack s = openStack(PersistentStore::Type::InMemory, {});
    // In C++ source two backslashes are one character, so this title has a single backslash and a
    // real asterisk. The third title has neither.
    insert(*s.context, QStringLiteral("Folder"), QStringLiteral("1"), QStringLiteral("Back\\slash*"));
    insert(*s.context, QStringLiteral("Folder"), QStringLiteral("2"), QStringLiteral("back\\SLASH and more"));
    insert(*s.context, QStringLiteral("Folder"), QStringLiteral("3"), QStringLiteral("Backslash"));
    // %K takes the attribute name now, while $TITLE stays open, so one parsed predicate serves all
    // the searches below.
    auto templ = Predicate::fromFormat(QStringLiteral("%K like[c] $TITLE"), {QStringLiteral("title")});
    ASSERT_TRUE(templ.isOk()) << templ.message().toStdString();

    auto titles = [&](QString title) {
        // In a like pattern a backslash escapes the next character, so each one is doubled to
        // stand for itself. The asterisk is left alone and stays a wildcard.
        title.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
        FetchRequest request(QStringLiteral("Folder"));
        request.setPredicate(templ->withSubstitutionVariables({{QStringLiteral("TITLE"), title}}));
        // Sorted by uuid so that the expected lists have a fixed order. The folders are unsaved,
        // so the fetch has to take in pending insertions too.
        request.setSortDescriptors({SortDescriptor::byKey(QStringLiteral("uuid"))});
        QStringList found;
        for (ManagedObject *o : fetched(*s.context, request))
            found.append(uuidOf(o));
        return found;
    };
    // The wildcard matches the asterisk in the first title and " and more" in the second. The
    // third is left out because it has no backslash.
    EXPECT_EQ(titles(QStringLiteral("back\\slash*")), (QStringList{"1", "2"}));
    EXPECT_EQ(titles(QStringLiteral("BACK\\SLASH*")), (QStringList{"1", "2"}));
    EXPECT_EQ(titles(QStringLiteral("backslash")), (QStringList{"3"}));
    EXPECT_EQ(titles(QStringLiteral("*")), (QStringList{"1", "2", "3"}));
}

TEST(FetchRequestTest, sortsByPositionThenTitleIgnoringCaseThenUuid)
{
    Stack s = openStack(PersistentStore::Type::InMemory, {});
    // Inserted in neither the expected order nor its reverse, so an unsorted result can't pass by
    // luck.
    insert(*s.context, QStringLiteral("Folder"), QStringLiteral("e"), QStringLiteral("beta"), 1000);
    insert(*s.context, QStringLiteral("Folder"), QStringLiteral("d"), QStringLiteral("Alpha"), 1000);
    insert(*s.context, QStringLiteral("Folder"), QStringLiteral("c"), QStringLiteral("alpha"), 1000);
    insert(*s.context, QStringLiteral("Folder"), QStringLiteral("b"), QStringLiteral("zed"), 10);
    insert(*s.context, QStringLiteral("Note"), QStringLiteral("a"), QStringLiteral("note"), 100);
    ASSERT_TRUE(s.context->save().isOk());
    FetchRequest request(QStringLiteral("Item"));
    request.setSortDescriptors({SortDescriptor::byKey(QStringLiteral("position")),
                                SortDescriptor::byKey(QStringLiteral("title"), true,
                                                      SortDescriptor::Comparison::CaseInsensitiveCompare),
                                SortDescriptor::byKey(QStringLiteral("uuid"))});
    QStringList order;
    for (ManagedObject *o : fetched(*s.context, request))
        order.append(uuidOf(o));
    // Positions 10 and 100 put b and a first. The other three share 1000: "alpha" and "Alpha" are
    // equal without case and fall to the uuid, c before d, and "beta" comes last.
    EXPECT_EQ(order, (QStringList{"b", "a", "c", "d", "e"}));

    request.setFetchLimit(2);
    request.setEntityName(QStringLiteral("Folder"));
    // Four folders match, so the result shows the limit at work. Reusing the request also shows
    // that its entity can be changed after a fetch.
    EXPECT_EQ(s.context->executeFetchRequest(request)->size(), 2);
}

TEST(ObjectIDTest, temporaryUntilSavedThenResolvableUntilDeleted)
{
    QTemporaryDir dir;
    Stack s = openStack(PersistentStore::Type::SQLite, dir.filePath(QStringLiteral("ids.scdb")));
    ManagedObject *note = insert(*s.context, QStringLiteral("Note"), QStringLiteral("N"));
    EXPECT_TRUE(note->objectID().isTemporaryID());
    // A temporary ID has a URI, but the coordinator does not resolve it, so such a URI must not be
    // stored for later use.
    EXPECT_TRUE(s.coordinator->managedObjectIDForURIRepresentation(note->objectID().uriRepresentation()).isNull());
    ASSERT_TRUE(s.context->save().isOk());

    // Read again after the save, as the object's ID has changed from temporary to permanent.
    const QUrl uri = note->objectID().uriRepresentation();
    EXPECT_FALSE(note->objectID().isTemporaryID());
    EXPECT_EQ(uri.scheme(), QStringLiteral("x-coredata"));
    // QUrl lowers the case of the host, so the identifier is compared in upper case here.
    EXPECT_EQ(uri.host().toUpper(), s.store->identifier());
    EXPECT_EQ(uri.path(), QStringLiteral("/Note/p%1").arg(note->objectID().key()));
    const ObjectID resolved = s.coordinator->managedObjectIDForURIRepresentation(uri);
    // Within one context an ID leads to the object already there, not to a second copy of it.
    EXPECT_EQ(s.context->objectWithID(resolved), note);

    // A second context makes its own object for the same ID, reading its values from the
    // coordinator.
    ObjectContext fresh(s.coordinator);
    ManagedObject *copy = fresh.objectWithID(resolved);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(uuidOf(copy), QStringLiteral("N"));

    s.context->deleteObject(note);
    ASSERT_TRUE(s.context->save().isOk());
    ObjectContext after(s.coordinator);
    // The URI still gives an ID, because the coordinator checks the store and the entity but not
    // the object. It is the context that finds nothing under it.
    EXPECT_EQ(after.objectWithID(s.coordinator->managedObjectIDForURIRepresentation(uri)), nullptr);

    QUrl otherStore = uri;
    otherStore.setHost(QStringLiteral("00000000-0000-0000-0000-000000000000"));
    EXPECT_TRUE(s.coordinator->managedObjectIDForURIRepresentation(otherStore).isNull());
}

TEST(StoreCoordinatorTest, metadataReadsWithoutOpeningTheStore)
{
    QTemporaryDir dir;
    for (auto type : {PersistentStore::Type::SQLite, PersistentStore::Type::Xml, PersistentStore::Type::Binary}) {
        const QString path = dir.filePath(QStringLiteral("meta-%1").arg(int(type)));
        // The file does not exist yet, and asking for its metadata must fail instead of making it
        // or giving an empty map.
        EXPECT_FALSE(StoreCoordinator::metadataForPersistentStoreOfType(type, path).isOk());
        {
            Stack s = openStack(type, path);
            // setMetadata replaces the whole map, so the new entry is added to what is there
            // already.
            QVariantMap metadata = s.coordinator->metadataForPersistentStore(s.store);
            metadata.insert(QStringLiteral("Database Version"), 1);
            s.coordinator->setMetadata(metadata, s.store);
            insert(*s.context, QStringLiteral("Folder"), QStringLiteral("F"));
            // Metadata reaches the file with a save; without this one the entry would be lost with
            // the stack.
            ASSERT_TRUE(s.context->save().isOk());
        }
        // The stack is gone by now, so this reads the file with no coordinator on it.
        auto metadata = StoreCoordinator::metadataForPersistentStoreOfType(type, path);
        ASSERT_TRUE(metadata.isOk()) << metadata.message().toStdString();
        EXPECT_EQ(metadata->value(QStringLiteral("Database Version")).toInt(), 1);
        EXPECT_EQ(metadata->value(QStringLiteral("NSStoreType")).toString(), PersistentStore::typeName(type));
    }
}

TEST(StoreCoordinatorTest, unreadableFileIsAnErrorNotAnEmptyStore)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("junk.scxml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not a store");
    // Closing flushes the text to disk before the stores try to read it.
    file.close();
    StoreCoordinator coordinator(fixtureModel());
    EXPECT_FALSE(coordinator.addPersistentStore(PersistentStore::Type::Xml, path).isOk());
    // The same path can be tried again, since a failed open does not register the store. This
    // failure therefore comes from reading the file and not from the check for stores already
    // open.
    EXPECT_FALSE(coordinator.addPersistentStore(PersistentStore::Type::SQLite, path).isOk());
}

TEST(ObjectContextTest, secondContextOnAnotherThreadSeesSavedChanges)
{
    QTemporaryDir dir;
    Stack s = openStack(PersistentStore::Type::SQLite, dir.filePath(QStringLiteral("threads.scdb")));
    ManagedObject *folder = insert(*s.context, QStringLiteral("Folder"), QStringLiteral("F"), QStringLiteral("one"));
    ASSERT_TRUE(s.context->save().isOk());

    // One context that lives on the worker thread for both reads, so the
    // second read must notice what changed in the stores since the first.
    QThread worker;
    worker.start();
    // Has no job but to live on the worker thread, so that calls queued to it run there.
    QObject anchor;
    anchor.moveToThread(&worker);
    std::unique_ptr<ObjectContext> context;
    QStringList seen;
    auto readTitles = [&] {
        // The blocking connection waits until the lambda has finished on the worker, which makes
        // it valid to capture locals by reference and to read `seen` afterwards without a lock.
        // Called from the worker itself it would deadlock.
        QMetaObject::invokeMethod(
            &anchor,
            [&] {
                // Made on first use, inside the worker, because a QObject belongs to the thread
                // that creates it.
                if (!context)
                    context = std::make_unique<ObjectContext>(s.coordinator);
                QStringList titles;
                for (ManagedObject *o : fetched(*context, FetchRequest(QStringLiteral("Folder"))))
                    titles.append(o->valueForKey(QStringLiteral("title")).toString());
                titles.sort();
                seen = titles;
            },
            Qt::BlockingQueuedConnection);
    };
    readTitles();
    EXPECT_EQ(seen, QStringList{"one"});

    // One changed title and one new folder, so the second read has to refresh an object it already
    // holds as well as find another.
    folder->setValueForKey(QStringLiteral("renamed"), QStringLiteral("title"));
    insert(*s.context, QStringLiteral("Folder"), QStringLiteral("G"), QStringLiteral("two"));
    ASSERT_TRUE(s.context->save().isOk());
    readTitles();
    EXPECT_EQ(seen, (QStringList{"renamed", "two"}));
    // The context is destroyed on the thread it belongs to, while the event loop there still runs.
    QMetaObject::invokeMethod(&anchor, [&] { context.reset(); }, Qt::BlockingQueuedConnection);
    anchor.moveToThread(nullptr);
    worker.quit();
    // A QThread must not be destroyed while it runs, so the test waits for the worker to end
    // before the local goes out of scope.
    worker.wait();
}

TEST(ObjectContextTest, signalsReportInsertedUpdatedDeleted)
{
    Stack s = openStack(PersistentStore::Type::InMemory, {});
    ManagedObject *a = insert(*s.context, QStringLiteral("Folder"), QStringLiteral("A"));
    ManagedObject *b = insert(*s.context, QStringLiteral("Folder"), QStringLiteral("B"));
    // Saved before the signals are connected, so the insertions of A and B are not among the
    // changes recorded below.
    ASSERT_TRUE(s.context->save().isOk());
    QList<ChangeSet> changes;
    QList<ChangeSet> saves;
    QObject::connect(s.context.get(), &ObjectContext::objectsDidChange, [&](const ChangeSet &c) { changes.append(c); });
    QObject::connect(s.context.get(), &ObjectContext::didSave, [&](const ChangeSet &c) { saves.append(c); });
    a->setValueForKey(QStringLiteral("new"), QStringLiteral("title"));
    s.context->deleteObject(b);
    ManagedObject *c = insert(*s.context, QStringLiteral("Note"), QStringLiteral("C"));
    ASSERT_TRUE(s.context->save().isOk());
    // The edit, the deletion and the insertion arrive together in one change set, sent by the time
    // the save returns, though nothing was processed by hand.
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].inserted, QList<ManagedObject *>{c});
    EXPECT_EQ(changes[0].updated, QList<ManagedObject *>{a});
    EXPECT_EQ(changes[0].deleted, QList<ManagedObject *>{b});
    ASSERT_EQ(saves.size(), 1);
    EXPECT_EQ(saves[0].deleted, QList<ManagedObject *>{b});
    // After the save the pointer may still be asked, and answers that its object is gone.
    EXPECT_FALSE(b->isValid());
}

TEST(ObjectContextTest, rollbackAndResetForgetUnsavedWork)
{
    Stack s = openStack(PersistentStore::Type::InMemory, {});
    ManagedObject *a = insert(*s.context, QStringLiteral("Folder"), QStringLiteral("A"), QStringLiteral("saved"));
    ASSERT_TRUE(s.context->save().isOk());
    a->setValueForKey(QStringLiteral("unsaved"), QStringLiteral("title"));
    ManagedObject *b = insert(*s.context, QStringLiteral("Folder"), QStringLiteral("B"));
    s.context->rollback();
    // The saved object stays valid and takes back its stored title, while the one that was never
    // saved becomes invalid.
    EXPECT_EQ(a->valueForKey(QStringLiteral("title")), QStringLiteral("saved"));
    EXPECT_FALSE(b->isValid());
    EXPECT_FALSE(s.context->hasChanges());

    s.context->reset();
    // Unlike rollback, reset also invalidates saved objects, so pointers from before it can't be
    // used any further.
    EXPECT_FALSE(a->isValid());
    auto again = s.context->executeFetchRequest(FetchRequest(QStringLiteral("Folder")));
    // Folder A is still in the store; B never reached it.
    ASSERT_EQ(again->size(), 1);
    // The fetch makes a new object for A instead of reviving the one that reset let go.
    EXPECT_NE(again->first(), a);
}
