/*
 * Drives a SQLite-backed record store through both directions of a sync bridge: a schema property
 * list becomes tables, incoming changes or whole record dictionaries become rows, and rows turn
 * back into the dictionaries that are sent out. A test loads a schema, may narrow it with a client
 * description, and hands it to the fixture's helper, which opens a store in a temporary folder.
 * The records that come back are then edited, looked up and exported through that same store, so
 * later assertions in a test depend on the writes before them.
 */
#include "ISyncChange.h"
#include "ISyncConstants.h"
#include "KxSQLiteDataStore.h"
#include "PropertyList.h"
#include "SyncValues.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kCategory = QStringLiteral("com.kestrix.scriblet.Category");
const QString kNote = QStringLiteral("com.kestrix.scriblet.Note");

QString resource(const QString &name)
{
    return QDir(QStringLiteral(KX_NOTES_RESOURCES_DIR)).filePath(name);
}

QString schemaPath()
{
    return resource(QStringLiteral("Scriblet.syncschema/Contents/Resources/Schema.plist"));
}

// A clear carries just the name and the action, and `value` is then ignored: clearing "title"
// gives two keys. A set gives three, even when the value is an empty string, so "set to empty" and
// "clear" stay different requests.
QVariantMap property(const QString &name, const QVariant &value, bool clear = false)
{
    QVariantMap change{{ISyncChangePropertyNameKey, name},
                       {ISyncChangePropertyActionKey, clear ? QString(ISyncChangePropertyClear) : QString(ISyncChangePropertySet)}};
    if (!clear)
        change.insert(ISyncChangePropertyValueKey, value);
    return change;
}

// The record part names just the entity. Property values travel in the change list, so a change
// built with an empty list, as for a delete, supplies an identifier and nothing to write.
ISyncChange change(ISyncChangeType type, const QString &identifier, const QString &entity, const QVariantList &changes)
{
    ISyncChange c;
    c.type = type;
    c.recordIdentifier = identifier;
    c.record = QVariantMap{{ISyncRecordEntityNameKey, entity}};
    c.changes = changes;
    return c;
}

// The test framework builds a new fixture object for each test, so every test gets its own folder
// and the fixed store name below cannot pick up rows from another test.
class SchemaBridge : public ::testing::Test
{
protected:
    QTemporaryDir dir;

    // Flags, location and schema are all in place before the database is created, because the
    // tables are made from them. A failure is recorded with EXPECT_TRUE: the ASSERT macros return
    // without a value and do not compile in a function that has a result. The store is returned
    // even then.
    std::unique_ptr<KxSQLiteDataStore> openStore(const KxDatabaseSchemaPtr &schema, bool manyToMany = false)
    {
        auto store = std::make_unique<KxSQLiteDataStore>();
        store->setReturnsAutoObservingRecords(true);
        store->setUseGeneratedPKField(true);
        store->setAllowNullValues(true);
        store->setMaintainManyToManyRelationships(manyToMany);
        // The location is the same on each call, so a second store opened within one test would
        // point at the first one's database.
        store->setDataStoreLocation({{QStringLiteral("Path"), dir.path()}, {QStringLiteral("Name"), QStringLiteral("Notes_x")}});
        store->setDatabaseSchema(schema);
        EXPECT_TRUE(store->createDatabase()) << store->getLastError().message().toStdString();
        return store;
    }

    // The filter alters the schema object it is called on. The full schema is therefore loaded
    // anew here, and a test that needs it unfiltered has to load its own.
    static KxDatabaseSchemaPtr filteredSchema()
    {
        auto schema = KxDatabaseSchema::databaseSchemaWithSyncServicesSchema(schemaPath());
        schema->filterWithSyncServicesClientDescription(resource(QStringLiteral("Notes.plist")));
        return schema;
    }
};

} // namespace

TEST_F(SchemaBridge, schemaFilteredByTheClientDescription)
{
    const KxDatabaseSchemaPtr schema = filteredSchema();
    EXPECT_EQ(schema->name(), QStringLiteral("com.kestrix.scriblet"));
    // This has to stop the test on failure, since the entities are looked up by name and
    // dereferenced below.
    ASSERT_EQ(schema->entityNames(), (QStringList{kCategory, kNote}));
    // These columns are expected at the front of every entity, in this order and ahead of the
    // schema's own attributes. The comparison takes the first six names, so the order of this list
    // matters as much as its content.
    const QStringList bookkeeping{QStringLiteral("id"), QStringLiteral("client_record_id"),
                                  QStringLiteral("device_record_id"), QStringLiteral("send_to_device"),
                                  QStringLiteral("sync_services_record_id"), QStringLiteral("send_to_sync_services")};
    for (const KxEntityPtr &entity : schema->entities()) {
        EXPECT_TRUE(entity->isSyncServicesEntity());
        EXPECT_EQ(entity->attributeNames().mid(0, 6), bookkeeping);
        // The entity belongs to the sync schema but its first column, "id", does not. The export
        // test relies on the same split when it checks that "id" is not sent.
        EXPECT_FALSE(entity->attributes().first()->isSyncServicesAttribute());
    }
    const KxEntityPtr category = schema->entityWithName(kCategory);
    EXPECT_EQ(category->tableName(), QStringLiteral("_Category"));
    // The attribute does exist in the schema file, as the unfiltered load at the end of this test
    // shows, so its absence here is the work of the filter.
    EXPECT_FALSE(category->attributeWithName(QStringLiteral("smart category description")));
    EXPECT_TRUE(category->relationships().isEmpty());
    const KxEntityPtr note = schema->entityWithName(kNote);
    EXPECT_EQ(note->tableName(), QStringLiteral("_Note"));
    EXPECT_EQ(note->identityAttributes(), QStringList{QStringLiteral("uuid")});
    EXPECT_EQ(note->attributeWithName(QStringLiteral("dateCreated"))->type(), KxValueKind::CalendarDate);
    // A to-one relationship is held as one identifier string, not as a list. The conversion to and
    // from a list happens when changes come in and records go out.
    EXPECT_EQ(note->relationshipWithName(QStringLiteral("category"))->type(), KxValueKind::String);

    // An entity the description leaves out goes with all its columns.
    const QString onlyNotes = QDir(dir.path()).filePath(QStringLiteral("OnlyNotes.plist"));
    // The description names the note entity with an empty property list. The entity itself
    // therefore stays, but none of its own attributes do, which leaves exactly the bookkeeping
    // columns.
    ASSERT_TRUE(Kx::writePropertyListFile(onlyNotes,
                                          QVariantMap{{QStringLiteral("Entities"), QVariantMap{{kNote, QVariantList()}}}},
                                          Kx::PropertyListFormat::Xml)
                    .isOk());
    auto narrow = KxDatabaseSchema::databaseSchemaWithSyncServicesSchema(schemaPath());
    narrow->filterWithSyncServicesClientDescription(onlyNotes);
    ASSERT_EQ(narrow->entityNames(), QStringList{kNote});
    EXPECT_EQ(narrow->entityWithName(kNote)->attributeNames(), bookkeeping);

    // A description that cannot be read leaves the schema whole.
    auto whole = KxDatabaseSchema::databaseSchemaWithSyncServicesSchema(schemaPath());
    // An unreadable description is tolerated without an exception, unlike a missing schema file,
    // which raises one in the next test.
    whole->filterWithSyncServicesClientDescription(QDir(dir.path()).filePath(QStringLiteral("missing.plist")));
    EXPECT_TRUE(whole->entityWithName(kCategory)->attributeWithName(QStringLiteral("smart category description")));
    // Its spaced name reaches SQL as a plain column name.
    openStore(whole);
}

TEST_F(SchemaBridge, missingSchemaFileRaises)
{
    const QString path = QDir(dir.path()).filePath(QStringLiteral("None.syncschema/Contents/Resources/Schema.plist"));
    try {
        KxDatabaseSchema::databaseSchemaWithSyncServicesSchema(path);
        // Reached only when the call returns normally; without it a load that silently succeeded
        // would pass the test.
        FAIL() << "no exception";
    } catch (const KxSchemaException &e) {
        EXPECT_EQ(e.name(), QStringLiteral("SchemaReader error."));
        EXPECT_EQ(e.reason(), QStringLiteral("Schema file \"%1\" does not exist.").arg(path));
    }
}

TEST_F(SchemaBridge, changesInAndRecordsOut)
{
    auto store = openStore(filteredSchema());
    const KxDatabaseRecordPtr category = store->insertRecordFromSyncServicesChange(
        change(ISyncChangeTypeAdd, QStringLiteral("plain-id"), kCategory,
               {property(QStringLiteral("title"), QStringLiteral("Work"))}));
    ASSERT_TRUE(category) << store->getLastError().message().toStdString();
    // An identifier without a prefix is stored as it came. The note below arrives as
    // "com.apple.syncservices:ABC" and is stored as "ABC".
    EXPECT_EQ(category->value(QStringLiteral("sync_services_record_id")), QVariant(QStringLiteral("plain-id")));

    // The content holds a zero byte, so its length of 4 is given explicitly; taken as a plain C
    // string it would end after two bytes.
    const KxDatabaseRecordPtr note = store->insertRecordFromSyncServicesChange(
        change(ISyncChangeTypeAdd, QStringLiteral("com.apple.syncservices:ABC"), kNote,
               {property(QStringLiteral("title"), QStringLiteral("Groceries")),
                property(QStringLiteral("category"), QVariantList{QStringLiteral("Category_1")}),
                property(QStringLiteral("content"), QByteArray("\xfe\xff\x00h", 4))}));
    ASSERT_TRUE(note) << store->getLastError().message().toStdString();
    EXPECT_EQ(note->value(QStringLiteral("sync_services_record_id")), QVariant(QStringLiteral("ABC")));
    // The to-one arrived as a list of one, ["Category_1"], and is kept as the bare string. The
    // export below wraps it in a list again.
    EXPECT_EQ(note->value(QStringLiteral("category")), QVariant(QStringLiteral("Category_1")));
    EXPECT_EQ(note->value(QStringLiteral("send_to_sync_services")), QVariant(true));
    // The client identifier is what the export returns as "id", and the later modify and delete
    // changes find the note by it. It has to be written to the store before they run.
    note->setValue(QStringLiteral("client_record_id"), QStringLiteral("Note_00000001"));
    ASSERT_TRUE(store->writeRecord(note));

    QVariantMap exported = store->syncServicesRecordAndClientIdentifierFromRecord(note);
    EXPECT_EQ(exported.value(QStringLiteral("id")), QVariant(QStringLiteral("Note_00000001")));
    QVariantMap record = exported.value(QStringLiteral("record")).toMap();
    EXPECT_EQ(record.value(ISyncRecordEntityNameKey), QVariant(kNote));
    EXPECT_EQ(record.value(QStringLiteral("category")), QVariant(QVariantList{QStringLiteral("Category_1")}));
    EXPECT_FALSE(record.contains(QStringLiteral("id")));
    EXPECT_FALSE(record.contains(QStringLiteral("client_record_id")));

    // One change covers three cases: clearing an attribute, clearing a relationship, and setting a
    // text to empty.
    const KxDatabaseRecordPtr modified = store->updateRecordFromSyncServicesChange(
        change(ISyncChangeTypeModify, QStringLiteral("Note_00000001"), kNote,
               {property(QStringLiteral("title"), QVariant(), true), property(QStringLiteral("category"), QVariant(), true),
                property(QStringLiteral("uuid"), QString())}));
    ASSERT_TRUE(modified) << store->getLastError().message().toStdString();
    EXPECT_TRUE(Kx::isSyncNull(modified->value(QStringLiteral("title"))));
    EXPECT_TRUE(Kx::isSyncNull(modified->value(QStringLiteral("category"))));
    // The clear goes out as a null; the to-one without a target not at all.
    const QVariantMap clearedRecord =
        store->syncServicesRecordAndClientIdentifierFromRecord(modified).value(QStringLiteral("record")).toMap();
    EXPECT_TRUE(clearedRecord.contains(QStringLiteral("title")));
    EXPECT_TRUE(Kx::isSyncNull(clearedRecord.value(QStringLiteral("title"))));
    EXPECT_FALSE(clearedRecord.contains(QStringLiteral("category")));
    // Searching with the null marker matches rows whose column is NULL, which shows that the clear
    // reached the table and not just the record in memory.
    const auto stored = store->recordsWithAttributeNames({QStringLiteral("title")}, {Kx::syncNull()}, kNote);
    ASSERT_TRUE(stored && stored->size() == 1);

    // Empty texts, empty lists and a missing to-one are not sent.
    record = store->syncServicesRecordAndClientIdentifierFromRecord(stored->first()).value(QStringLiteral("record")).toMap();
    // The same note exported straight after the change carried its title as a null. Read back from
    // the table it carries no title at all, so a clear is sent only from the record the change was
    // applied to.
    EXPECT_FALSE(record.contains(QStringLiteral("title")));
    EXPECT_FALSE(record.contains(QStringLiteral("uuid")));
    EXPECT_FALSE(record.contains(QStringLiteral("category")));
    EXPECT_TRUE(record.contains(QStringLiteral("content")));

    // A modify for an identifier the store does not know yields no record; it is not turned into
    // an insert.
    EXPECT_FALSE(store->updateRecordFromSyncServicesChange(
        change(ISyncChangeTypeModify, QStringLiteral("unknown"), kNote, {})));
    EXPECT_TRUE(store->deleteRecordFromSyncServicesChange(
        change(ISyncChangeTypeDelete, QStringLiteral("Note_00000001"), kNote, {}), kNote));
    EXPECT_TRUE(store->recordsForEntityName(kNote)->isEmpty());
}

// The filtered schema gives the category no relationships, so this case needs the unfiltered
// schema together with the many-to-many switch.
TEST_F(SchemaBridge, clearingAKeptToManyStoresAnEmptyList)
{
    // Relationships kept as columns, with the description left unread.
    auto store = openStore(KxDatabaseSchema::databaseSchemaWithSyncServicesSchema(schemaPath()), true);
    const KxDatabaseRecordPtr category = store->insertRecordFromSyncServicesChange(
        change(ISyncChangeTypeAdd, QStringLiteral("C1"), kCategory,
               {property(QStringLiteral("notes"), QVariantList{QStringLiteral("N1"), QStringLiteral("N2")})}));
    ASSERT_TRUE(category) << store->getLastError().message().toStdString();
    category->setValue(QStringLiteral("client_record_id"), QStringLiteral("Category_1"));
    ASSERT_TRUE(store->writeRecord(category));
    // Reading the rows afresh proves that the list survives being stored in a column, with both
    // identifiers in their order.
    const auto read = store->recordsForEntityName(kCategory);
    ASSERT_TRUE(read && read->size() == 1) << store->getLastError().message().toStdString();
    EXPECT_EQ(read->first()->value(QStringLiteral("notes")),
              QVariant(QVariantList{QStringLiteral("N1"), QStringLiteral("N2")}));

    const KxDatabaseRecordPtr cleared = store->updateRecordFromSyncServicesChange(
        change(ISyncChangeTypeModify, QStringLiteral("Category_1"), kCategory,
               {property(QStringLiteral("notes"), QVariant(), true)}));
    ASSERT_TRUE(cleared);
    // A cleared to-many becomes an empty list, where a cleared attribute or to-one becomes the
    // null marker.
    EXPECT_EQ(cleared->value(QStringLiteral("notes")), QVariant(QVariantList()));
}

TEST_F(SchemaBridge, recordDictionariesInWithNullsForMissingKeys)
{
    auto store = openStore(filteredSchema());
    const KxDatabaseRecordPtr note = store->newRecordFromSyncServicesRecord(
        {{ISyncRecordEntityNameKey, kNote},
         {QStringLiteral("title"), QStringLiteral("First")},
         {QStringLiteral("uuid"), QStringLiteral("u-1")},
         {QStringLiteral("category"), QVariantList{QStringLiteral("Category_9")}}},
        QStringLiteral("SS-1"));
    ASSERT_TRUE(note) << store->getLastError().message().toStdString();
    EXPECT_EQ(note->value(QStringLiteral("category")), QVariant(QStringLiteral("Category_9")));
    EXPECT_EQ(note->value(QStringLiteral("sync_services_record_id")), QVariant(QStringLiteral("SS-1")));

    // A whole record replaces the old one, unlike a change list, which touches just the properties
    // it names. Here "uuid" and "category" are absent from the dictionary and so lose their
    // values, and the record passed in is updated in place.
    ASSERT_TRUE(store->updateRecordFromSyncServicesRecord(
        note, {{ISyncRecordEntityNameKey, kNote}, {QStringLiteral("title"), QStringLiteral("Second")}}));
    // The missing keys were written as NULL and then taken off the record.
    EXPECT_FALSE(note->contains(QStringLiteral("uuid")));
    EXPECT_FALSE(note->contains(QStringLiteral("category")));
    const auto back = store->recordsWithAttributeName(QStringLiteral("title"), QStringLiteral("Second"), kNote);
    ASSERT_TRUE(back && back->size() == 1);
    // A NULL column leaves its key out of a record read from the table, so absence and the null
    // marker are two distinct states.
    EXPECT_FALSE(back->first()->contains(QStringLiteral("uuid")));

    // The two calls undo each other: "content" goes from absent to null and back to absent, while
    // "title" has a value and is left alone by both.
    store->setNullKeysInRecord(back->first());
    EXPECT_TRUE(Kx::isSyncNull(back->first()->value(QStringLiteral("content"))));
    store->clearNullKeysInRecord(back->first());
    EXPECT_FALSE(back->first()->contains(QStringLiteral("content")));
    EXPECT_TRUE(back->first()->contains(QStringLiteral("title")));
}

TEST_F(SchemaBridge, exportLeavesOutEmptyTextsAndLists)
{
    const QString path = QDir(dir.path()).filePath(QStringLiteral("Schema.plist"));
    // A small schema with one list and one text attribute, so that the export of an empty list can
    // be checked beside an empty text.
    const QVariantMap tag{{QStringLiteral("Name"), QStringLiteral("x.Tagged")},
                          {QStringLiteral("Attributes"),
                           QVariantList{QVariantMap{{QStringLiteral("Name"), QStringLiteral("labels")},
                                                    {QStringLiteral("Type"), QStringLiteral("array")}},
                                        QVariantMap{{QStringLiteral("Name"), QStringLiteral("note")},
                                                    {QStringLiteral("Type"), QStringLiteral("string")}}}}};
    ASSERT_TRUE(Kx::writePropertyListFile(path,
                                          QVariantMap{{QStringLiteral("Name"), QStringLiteral("x")},
                                                      {QStringLiteral("Entities"), QVariantList{tag}}},
                                          Kx::PropertyListFormat::Xml)
                    .isOk());
    auto store = openStore(KxDatabaseSchema::databaseSchemaWithSyncServicesSchema(path));
    const KxDatabaseRecordPtr record = store->newRecordFromSyncServicesRecord(
        {{ISyncRecordEntityNameKey, QStringLiteral("x.Tagged")},
         {QStringLiteral("labels"), QVariantList()},
         {QStringLiteral("note"), QString()}},
        QStringLiteral("T1"));
    ASSERT_TRUE(record) << store->getLastError().message().toStdString();
    QVariantMap exported =
        store->syncServicesRecordAndClientIdentifierFromRecord(record).value(QStringLiteral("record")).toMap();
    // Comparing the whole key list also shows that no bookkeeping column slipped into the export.
    EXPECT_EQ(exported.keys(), QStringList{ISyncRecordEntityNameKey});

    // The new value is not written to the store, so its appearance below shows that the export
    // works from the record in memory.
    record->setValue(QStringLiteral("labels"), QVariantList{QStringLiteral("red")});
    exported = store->syncServicesRecordAndClientIdentifierFromRecord(record).value(QStringLiteral("record")).toMap();
    EXPECT_EQ(exported.value(QStringLiteral("labels")), QVariant(QVariantList{QStringLiteral("red")}));
}
