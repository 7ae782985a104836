/*
 * Exercises the schema model from its three sources: SQL create statements, entities built by hand
 * and an entity model folder on disk. Both readers keep what they read before a broken entry and
 * give up on the rest. The other tests cover type names, join table layout and the copying and
 * storing rules of entities, attributes and relationships.
 */
#include "KxDatabaseSchema.h"
#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(KxDatabaseSchema, readsCreateTableStatements)
{
    // Both settings run over the same statements; only the type of the DATE column may differ
    // between them.
    for (bool calendarDates : {false, true}) {
        auto schema = KxDatabaseSchema::databaseSchema();
        schema->setAlwaysUseCalendarDates(calendarDates);
        // The insert statement is passed over without ending the reading, and the keyword is
        // accepted in either case. TEXT comes out as a string here although classForDataType knows
        // only "text", so the type name cannot reach it unchanged.
        schema->parseSQLCreateStatements(
            {QStringLiteral("create table _a (id INTEGER PRIMARY KEY UNIQUE, title TEXT, created DATE)"),
             QStringLiteral("insert into _a values (1)"),
             QStringLiteral("CREATE TABLE _b (name VARCHAR(64), n integer, PRIMARY KEY (name))")});
        ASSERT_EQ(schema->entityNames(), (QStringList{QStringLiteral("_a"), QStringLiteral("_b")}));
        const KxEntityPtr a = schema->entityWithName(QStringLiteral("_a"));
        EXPECT_EQ(a->tableName(), QStringLiteral("_a"));
        EXPECT_EQ(a->type(), QStringLiteral("KxDatabaseRecord"));
        const QList<KxAttributePtr> attributes = a->attributes();
        ASSERT_EQ(attributes.size(), 3);
        EXPECT_EQ(attributes[0]->name(), QStringLiteral("id"));
        EXPECT_EQ(attributes[0]->type(), KxValueKind::Number);
        EXPECT_TRUE(attributes[0]->isPrimaryKey());
        EXPECT_EQ(attributes[1]->type(), KxValueKind::String);
        EXPECT_FALSE(attributes[1]->isPrimaryKey());
        EXPECT_EQ(attributes[2]->type(), calendarDates ? KxValueKind::CalendarDate : KxValueKind::Date);

        const KxEntityPtr b = schema->entityWithName(QStringLiteral("_b"));
        EXPECT_EQ(b->attributeWithName(QStringLiteral("name"))->type(), KxValueKind::String);
        // The key of _b is declared in a separate clause after the columns, and must mark the
        // column just as the inline form does in _a.
        EXPECT_TRUE(b->attributeWithName(QStringLiteral("name"))->isPrimaryKey());
        EXPECT_EQ(b->primaryKeys().size(), 1);
    }
}

// The column "lonely" has no type. That drops the whole of _b, including its valid first column,
// and _c is not reached although it is well formed.
TEST(KxDatabaseSchema, malformedStatementEndsReadingButKeepsEarlierTables)
{
    auto schema = KxDatabaseSchema::databaseSchemaWithSQL(
        {QStringLiteral("create table _a (id INTEGER)"), QStringLiteral("create table _b (id INTEGER, lonely)"),
         QStringLiteral("create table _c (id INTEGER)")});
    EXPECT_EQ(schema->entityNames(), QStringList{QStringLiteral("_a")});
    // No statements still give a usable, empty schema rather than null.
    EXPECT_TRUE(KxDatabaseSchema::databaseSchemaWithSQL({})->entities().isEmpty());
}

// Unknown names, the empty one included, give None instead of failing. A length in parentheses is
// tolerated, as in "varchar(10)", while "Integer" fails on its capital alone.
TEST(KxDatabaseSchema, typeNamesAreCaseSensitive)
{
    auto schema = KxDatabaseSchema::databaseSchema();
    const struct {
        const char *name;
        KxValueKind kind;
    } cases[] = {
        {"array", KxValueKind::Array},        {"boolean", KxValueKind::Number},  {"calendar date", KxValueKind::CalendarDate},
        {"color", KxValueKind::Color},        {"blob", KxValueKind::Data},       {"date", KxValueKind::Date},
        {"dictionary", KxValueKind::Dictionary}, {"url", KxValueKind::Url},      {"enum", KxValueKind::String},
        {"float", KxValueKind::Number},       {"varchar(10)", KxValueKind::String}, {"Integer", KxValueKind::None},
        {"TEXT", KxValueKind::None},          {"", KxValueKind::None},
    };
    for (const auto &c : cases)
        EXPECT_EQ(schema->classForDataType(QString::fromLatin1(c.name)), c.kind) << c.name;
}

// The shape depends on the number of targets. Several targets share one table named after the
// relationship, with an extra entity_name column; a single target gives a table named after both
// tables, without that column.
TEST(KxDatabaseSchema, joinTablesForOneAndSeveralTargets)
{
    auto schema = KxDatabaseSchema::databaseSchema();
    auto a = KxEntity::entity();
    a->setName(QStringLiteral("x.A"));
    a->setTableName(QStringLiteral("_a"));
    auto b = KxEntity::entity();
    b->setName(QStringLiteral("x.B"));
    b->setTableName(QStringLiteral("_b"));
    schema->addEntity(a);
    schema->addEntity(b);

    auto groups = KxRelationship::relationship();
    groups->setName(QStringLiteral("groups"));
    // x.C is never added to the schema, yet the join table can be built, since with several
    // targets its names come from the source table and the relationship.
    groups->addTargetEntityNames({QStringLiteral("x.B"), QStringLiteral("x.C")});
    const KxEntityPtr many = schema->joinTableEntityForEntity(a, groups);
    // "_a" plus "groups" gives "_a_groups", and the source column "aID" is the table name without
    // its underscore plus "ID".
    EXPECT_EQ(many->tableName(), QStringLiteral("_a_groups"));
    EXPECT_EQ(many->attributeNames(), (QStringList{QStringLiteral("id"), QStringLiteral("aID"),
                                                   QStringLiteral("groupsID"), QStringLiteral("entity_name")}));
    // Building the table also updates the relationship passed in: it now points to the join entity
    // and its source column.
    EXPECT_TRUE(groups->allowsMultipleTargets());
    EXPECT_TRUE(groups->requiresJoinTable());
    EXPECT_EQ(groups->joinTableEntity(), many);
    EXPECT_EQ(groups->sourceAttribute()->name(), QStringLiteral("aID"));

    auto single = KxRelationship::relationship();
    single->setName(QStringLiteral("bees"));
    single->addTargetEntityName(QStringLiteral("x.B"));
    const KxEntityPtr one = schema->joinTableEntityForEntity(a, single);
    // The relationship's own name, "bees", appears nowhere: table and column are formed from the
    // target's table "_b".
    EXPECT_EQ(one->name(), QStringLiteral("_a_b"));
    EXPECT_EQ(one->attributeNames(), (QStringList{QStringLiteral("id"), QStringLiteral("aID"), QStringLiteral("bID")}));
    EXPECT_EQ(single->targetAttribute()->name(), QStringLiteral("bID"));
    EXPECT_FALSE(single->allowsMultipleTargets());
}

TEST(KxDatabaseSchema, valueSemanticsOfTheModel)
{
    auto relationship = KxRelationship::relationship();
    // The ordinality keeps only its low eight bits: 257 - 256 = 1.
    relationship->setOrdinality(257);
    EXPECT_EQ(relationship->ordinality(), 1);
    EXPECT_TRUE(relationship->allowsNull());

    auto entity = KxEntity::entity();
    auto attribute = KxAttribute::attribute();
    attribute->setName(QStringLiteral("title"));
    entity->addAttribute(attribute);
    // The list is a copy, so clearing it leaves the entity intact, but the attributes in it are
    // shared pointers to the same objects.
    QList<KxAttributePtr> copy = entity->attributes();
    copy.clear();
    EXPECT_EQ(entity->attributes().size(), 1);
    EXPECT_EQ(entity->attributeWithName(QStringLiteral("title")), attribute);

    // An invalid value is stored rather than removing the key, so presence has to be asked of
    // extendedProperties; objectForKey cannot tell the two cases apart.
    attribute->setObject(QVariant(), QStringLiteral("flag"));
    EXPECT_FALSE(attribute->objectForKey(QStringLiteral("flag")).isValid());
    EXPECT_TRUE(attribute->extendedProperties().contains(QStringLiteral("flag")));

    // Spaces become underscores, while the hyphen is left as it is.
    EXPECT_EQ(KxDatabaseSchema::formattedFieldName(QStringLiteral("due date-time")), QStringLiteral("due_date-time"));
}

// Builds a model folder with an index naming three entities in order. The second one's file is cut
// off, so only the first may be loaded; the third has a valid file, which shows that reading stops
// instead of skipping.
TEST(KxDatabaseSchema, entityModelFolderKeepsEntitiesBeforeABrokenFile)
{
    QTemporaryDir dir;
    const QString model = QDir(dir.path()).filePath(QStringLiteral("Notes.eomodeld"));
    ASSERT_TRUE(QDir().mkpath(model));
    // An ASSERT inside the lambda leaves only the lambda: a failed write is reported, but the test
    // body runs on.
    const auto write = [&](const QString &name, const QVariant &value) {
        ASSERT_TRUE(Kx::writePropertyListFile(QDir(model).filePath(name), value, Kx::PropertyListFormat::Xml).isOk());
    };
    write(QStringLiteral("index.eomodeld"),
          QVariantMap{{QStringLiteral("entities"),
                       QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("Note")}},
                                    QVariantMap{{QStringLiteral("name"), QStringLiteral("Broken")}},
                                    QVariantMap{{QStringLiteral("name"), QStringLiteral("Late")}}}}});
    // The flags are strings, "YES" and "Y", so this also covers reading booleans from text. The
    // destination "Kind" is not in the index, and the relationship must load all the same.
    write(QStringLiteral("Note.plist"),
          QVariantMap{
              {QStringLiteral("name"), QStringLiteral("Note")},
              {QStringLiteral("externalName"), QStringLiteral("NOTES")},
              {QStringLiteral("className"), QStringLiteral("KxDatabaseRecord")},
              {QStringLiteral("primaryKeyAttributes"), QVariantList{QStringLiteral("key")}},
              {QStringLiteral("attributes"),
               QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("key")},
                                        {QStringLiteral("valueClassName"), QStringLiteral("NSNumber")},
                                        {QStringLiteral("allowsNull"), QStringLiteral("YES")}},
                            QVariantMap{{QStringLiteral("name"), QStringLiteral("body")},
                                        {QStringLiteral("valueClassName"), QStringLiteral("NSString")},
                                        {QStringLiteral("externalType"), QStringLiteral("TEXT")}}}},
              {QStringLiteral("relationships"),
               QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("note kind")},
                                        {QStringLiteral("destination"), QStringLiteral("Kind")},
                                        {QStringLiteral("isToMany"), QStringLiteral("Y")}}}}});
    QFile broken(QDir(model).filePath(QStringLiteral("Broken.plist")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Written raw because the property list writer would produce a complete document.
    broken.write("<plist><dict><key>name</key>");
    broken.close();
    write(QStringLiteral("Late.plist"), QVariantMap{{QStringLiteral("name"), QStringLiteral("Late")}});

    const KxDatabaseSchemaPtr schema = KxDatabaseSchema::databaseSchemaWithEOModel(model);
    // The schema takes its name from the folder, "Notes.eomodeld" without the suffix.
    EXPECT_EQ(schema->name(), QStringLiteral("Notes"));
    ASSERT_EQ(schema->entityNames(), QStringList{QStringLiteral("Note")});
    const KxEntityPtr note = schema->entityWithName(QStringLiteral("Note"));
    EXPECT_EQ(note->tableName(), QStringLiteral("NOTES"));
    EXPECT_TRUE(note->attributeWithName(QStringLiteral("key"))->isPrimaryKey());
    // Being a primary key does not override the file's allowsNull.
    EXPECT_TRUE(note->attributeWithName(QStringLiteral("key"))->allowsNull());
    EXPECT_EQ(note->attributeWithName(QStringLiteral("body"))->externalType(), QStringLiteral("TEXT"));
    const KxRelationshipPtr kind = note->relationshipWithName(QStringLiteral("note kind"));
    // The relationship is looked up by its original name with the space; only the field name is
    // altered.
    EXPECT_EQ(kind->fieldName(), QStringLiteral("note_kind"));
    // The to-many flag shows in two places: ordinality 1 and the Array type.
    EXPECT_EQ(kind->ordinality(), 1);
    EXPECT_EQ(kind->type(), KxValueKind::Array);
}
