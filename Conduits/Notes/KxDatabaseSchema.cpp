/*
 * Builds a schema's entities from SQL create-table statements or an entity-model folder, and
 * derives join-table entities for relationships. The static makers start from an empty schema and
 * run one reader on it at once, so a caller who wants other settings first must make the schema,
 * set them and then call the reader. The SQL and entity-model readers fill an entity before
 * addEntity appends it, so a reader that gives up midway adds no half-built entity.
 * joinTableEntityForEntity works from the finished entities: it looks up a single target by name
 * to learn its table name.
 */
#include "KxDatabaseSchema.h"

#include "Format.h"
#include "PropertyList.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace {

const QString kRecordClass = QStringLiteral("KxDatabaseRecord");

// Record classes a model may name; any other leaves the entity's class absent.
QString knownRecordClass(const QString &name)
{
    if (name == QLatin1String("KxDatabaseRecord") || name == QLatin1String("KxChangeRecord"))
        return name;
    return {};
}

KxValueKind kindForClassName(const QString &name)
{
    // The names come from kxValueKindClassName, so their spelling is kept in one place. None is
    // not in the list; it is the answer for a name that matches nothing.
    static const KxValueKind kinds[] = {KxValueKind::Array, KxValueKind::Number, KxValueKind::CalendarDate,
                                        KxValueKind::Date,  KxValueKind::Color,  KxValueKind::Data,
                                        KxValueKind::Dictionary, KxValueKind::String, KxValueKind::Url};
    for (KxValueKind kind : kinds)
        if (kxValueKindClassName(kind) == name)
            return kind;
    return KxValueKind::None;
}

// Works on its own copy of the text and strips one character from both ends, leaving inner ones:
// with a space, "  a b " becomes "a b". Empty text ends both loops at once.
QString trimmedOf(QString text, QLatin1Char c)
{
    while (text.startsWith(c))
        text.remove(0, 1);
    while (text.endsWith(c))
        text.chop(1);
    return text;
}

// The text between the first "(" and the last ")", or from the "(" to the
// end when no ")" follows; nothing when there is no "(".
std::optional<QString> parenthesised(const QString &text)
{
    const qsizetype open = text.indexOf(QLatin1Char('('));
    if (open < 0)
        return std::nullopt;
    // Taking the last ")" keeps nested parentheses whole: "t (a varchar(10), b integer)" gives "a
    // varchar(10), b integer". With "()" the answer is an empty text, which callers must tell
    // apart from no value.
    const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
    if (close > open)
        return text.mid(open + 1, close - open - 1);
    return text.mid(open + 1);
}

} // namespace

// mWhat is built from the members, since the parameters have already been moved from. This relies
// on mName and mReason being declared before mWhat. The bytes are kept in the object because
// what() returns a pointer into them.
KxSchemaException::KxSchemaException(QString name, QString reason)
    : mName(std::move(name)), mReason(std::move(reason)), mWhat((mName + QLatin1Char(' ') + mReason).toUtf8())
{
}

std::shared_ptr<KxDatabaseSchema> KxDatabaseSchema::databaseSchema()
{
    return std::make_shared<KxDatabaseSchema>();
}

std::shared_ptr<KxDatabaseSchema> KxDatabaseSchema::databaseSchemaWithSQL(const QStringList &statements)
{
    auto schema = databaseSchema();
    schema->parseSQLCreateStatements(statements);
    return schema;
}

std::shared_ptr<KxDatabaseSchema> KxDatabaseSchema::databaseSchemaWithEOModel(const QString &path)
{
    auto schema = databaseSchema();
    schema->readEOModel(path);
    return schema;
}

std::shared_ptr<KxDatabaseSchema> KxDatabaseSchema::databaseSchemaWithSyncServicesSchema(const QString &path)
{
    auto schema = databaseSchema();
    schema->readSyncServicesSchema(path);
    return schema;
}

KxEntityPtr KxDatabaseSchema::entityWithName(const QString &name) const
{
    // The first match in insertion order wins, as addEntity does not check for duplicate names.
    // The answer is null when none matches.
    for (const KxEntityPtr &e : mEntities)
        if (e->name() == name)
            return e;
    return {};
}

QStringList KxDatabaseSchema::entityNames() const
{
    QStringList names;
    for (const KxEntityPtr &e : mEntities)
        names.append(e->name());
    return names;
}

// Names are compared exactly and in lower case, so callers lower the case first, as the SQL reader
// does. "varchar(255)" is a String through its prefix; a name not listed gives None.
KxValueKind KxDatabaseSchema::classForDataType(const QString &t) const
{
    if (t == QLatin1String("array"))
        return KxValueKind::Array;
    if (t == QLatin1String("boolean"))
        return KxValueKind::Number;
    if (t == QLatin1String("calendar date"))
        return KxValueKind::CalendarDate;
    if (t == QLatin1String("color"))
        return KxValueKind::Color;
    if (t == QLatin1String("data") || t == QLatin1String("blob"))
        return KxValueKind::Data;
    // The flag counts at the time of the call. Attributes typed earlier keep their kind when it is
    // changed later.
    if (t == QLatin1String("date"))
        return mAlwaysUseCalendarDates ? KxValueKind::CalendarDate : KxValueKind::Date;
    if (t == QLatin1String("dictionary"))
        return KxValueKind::Dictionary;
    if (t == QLatin1String("number"))
        return KxValueKind::Number;
    if (t == QLatin1String("string"))
        return KxValueKind::String;
    if (t == QLatin1String("url"))
        return KxValueKind::Url;
    if (t == QLatin1String("enum"))
        return KxValueKind::String;
    if (t == QLatin1String("integer") || t == QLatin1String("double") || t == QLatin1String("float"))
        return KxValueKind::Number;
    if (t == QLatin1String("text") || t.startsWith(QLatin1String("varchar")))
        return KxValueKind::String;
    return KxValueKind::None;
}

void KxDatabaseSchema::parseSQLCreateStatements(const QStringList &statements)
{
    for (const QString &statement : statements) {
        // Other statements are passed over, while a create statement that cannot be read ends the
        // whole loop below.
        if (!statement.toUpper().startsWith(QLatin1String("CREATE TABLE")))
            continue;
        // The table name is the third word when splitting at single spaces. In "CREATE TABLE notes
        // (id integer)" that is "notes", which needs one space between the words and one before
        // the parenthesis.
        const QStringList words = statement.split(QLatin1Char(' '));
        const std::optional<QString> columns = parenthesised(statement);
        if (words.size() < 3 || !columns)
            return;
        auto entity = KxEntity::entity();
        entity->setName(words.at(2));
        entity->setTableName(words.at(2));
        entity->setType(kRecordClass);
        entity->setComment(QString());

        // Key names from a table constraint are gathered here and applied after the loop, so the
        // constraint may stand before the columns it names.
        QStringList keyNames;
        for (const QString &rawPiece : columns->split(QLatin1Char(','))) {
            // trimmed also takes off line breaks, so the columns may stand on lines of their own.
            const QString piece = trimmedOf(rawPiece.trimmed(), QLatin1Char(' '));
            if (piece.startsWith(QLatin1String("PRIMARY KEY"))) {
                const std::optional<QString> keys = parenthesised(piece);
                if (!keys)
                    return;
                for (const QString &key : keys->split(QLatin1Char(',')))
                    keyNames.append(trimmedOf(key, QLatin1Char(' ')));
                continue;
            }
            // Skipping empty parts lets several spaces stand between name and type. "title
            // varchar(40) not null" gives the name "title" and the type "varchar(40)"; later words
            // matter only to the key check below.
            const QStringList parts = piece.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (parts.size() < 2)
                return;
            auto attribute = KxAttribute::attribute();
            attribute->setName(parts.at(0));
            attribute->setFieldName(parts.at(0));
            attribute->setType(classForDataType(parts.at(1).toLower()));
            // This catches a key declared on the column itself, such as "id integer primary key".
            attribute->setIsPrimaryKey(piece.contains(QLatin1String("PRIMARY KEY"), Qt::CaseInsensitive));
            entity->addAttribute(attribute);
        }
        // A key name that matches no column is ignored.
        for (const QString &key : keyNames)
            if (const KxAttributePtr attribute = entity->attributeWithFieldName(key))
                attribute->setIsPrimaryKey(true);
        addEntity(entity);
    }
}

void KxDatabaseSchema::readEOModel(const QString &path)
{
    const QDir folder(path);
    // Only the last suffix is dropped: "Notes.v2.eomodeld" gives "Notes.v2". A path ending in a
    // slash gives an empty name. The name is set before any file is read, so it stays when the
    // index is missing.
    mName = QFileInfo(path).completeBaseName();
    // Failures end the reading quietly: the entities read so far stay.
    const auto readPlist = [&](const QString &file) -> std::optional<QVariantMap> {
        const Kx::Result<QVariant> plist = Kx::readPropertyListFile(folder.filePath(file));
        // The type is checked because toMap would turn another kind of value into an empty map,
        // which would pass as a readable file.
        if (!plist || plist->typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        return plist->toMap();
    };
    const std::optional<QVariantMap> index = readPlist(QStringLiteral("index.eomodeld"));
    if (!index)
        return;
    // The index supplies just the entity names; the details of an entity come from a property list
    // of that name in the same folder. An index without "entities" gives an empty list and so no
    // entities.
    for (const QVariant &item : index->value(QStringLiteral("entities")).toList()) {
        const QString entityName = item.toMap().value(QStringLiteral("name")).toString();
        const std::optional<QVariantMap> model = readPlist(Kx::format(QStringLiteral("%@.plist"), entityName));
        if (!model)
            return;
        auto entity = KxEntity::entity();
        entity->setName(model->value(QStringLiteral("name")).toString());
        entity->setTableName(model->value(QStringLiteral("externalName")).toString());
        entity->setType(knownRecordClass(model->value(QStringLiteral("className")).toString()));
        entity->setComment(QString());
        const QVariantList keys = model->value(QStringLiteral("primaryKeyAttributes")).toList();
        // The first listed key is the one that can mark an attribute below.
        const QString keyName = keys.isEmpty() ? QString() : keys.first().toString();
        for (const QVariant &a : model->value(QStringLiteral("attributes")).toList()) {
            const QVariantMap fields = a.toMap();
            auto attribute = KxAttribute::attribute();
            attribute->setName(fields.value(QStringLiteral("name")).toString());
            attribute->setFieldName(attribute->name());
            attribute->setType(kindForClassName(fields.value(QStringLiteral("valueClassName")).toString()));
            attribute->setExternalType(fields.value(QStringLiteral("externalType")).toString());
            attribute->setAllowsNull(fields.value(QStringLiteral("allowsNull")).toString() == QLatin1String("YES"));
            // The check for an empty name keeps an attribute without a name from becoming a key
            // when the model lists no keys.
            attribute->setIsPrimaryKey(!keyName.isEmpty() && attribute->name() == keyName);
            entity->addAttribute(attribute);
        }
        for (const QVariant &r : model->value(QStringLiteral("relationships")).toList()) {
            const QVariantMap fields = r.toMap();
            auto relationship = KxRelationship::relationship();
            relationship->setName(fields.value(QStringLiteral("name")).toString());
            // A relationship's field name has its spaces replaced, "due date" becoming "due_date",
            // whereas attributes above keep their name as it is.
            relationship->setFieldName(formattedFieldName(relationship->name()));
            relationship->addTargetEntityName(fields.value(QStringLiteral("destination")).toString());
            const bool toMany = fields.value(QStringLiteral("isToMany")).toString() == QLatin1String("Y");
            // Kind and ordinality are set together: Array goes with 1 and Number with 0. KxEntity
            // reads the kind in one look-up and the ordinality in another, so they must agree.
            relationship->setType(toMany ? KxValueKind::Array : KxValueKind::Number);
            relationship->setOrdinality(toMany ? 1 : 0);
            entity->addRelationship(relationship);
        }
        addEntity(entity);
    }
}

// With prefix "_", table "_Note" and one target table "_Tag", the join is "_Note_Tag" with columns
// "id", "NoteID" and "TagID". With several targets and a relationship named "owners" it is
// "_Note_owners", with "NoteID", "ownersID" and "entity_name".
KxEntityPtr KxDatabaseSchema::joinTableEntityForEntity(const KxEntityPtr &entity,
                                                       const KxRelationshipPtr &relationship) const
{
    const QStringList targets = relationship->targetEntityNames();
    relationship->setAllowsMultipleTargets(targets.size() > 1);
    QString targetPart;
    if (targets.size() > 1) {
        targetPart = mTableNamePrefix + relationship->name();
    } else if (!targets.isEmpty()) {
        // The target must already be in the schema. Without a target, or with one not found,
        // targetPart stays empty and the join takes the source table's name alone.
        if (const KxEntityPtr target = entityWithName(targets.first()))
            targetPart = target->tableName();
    }
    // The prefix is cut off by length, without comparing, so both table names must begin with it
    // for the column names to come out whole.
    const qsizetype prefixLength = mTableNamePrefix.size();
    auto join = KxEntity::entity();
    join->setName(entity->tableName() + targetPart);
    join->setTableName(join->name());
    join->setType(kRecordClass);

    const auto makeAttribute = [](const QString &name, KxValueKind kind) {
        auto attribute = KxAttribute::attribute();
        attribute->setName(name);
        attribute->setFieldName(name);
        attribute->setType(kind);
        return attribute;
    };
    auto id = makeAttribute(QStringLiteral("id"), KxValueKind::Number);
    id->setIsPrimaryKey(true);
    join->addAttribute(id);
    auto source = makeAttribute(Kx::format(QStringLiteral("%@ID"), entity->tableName().mid(prefixLength)),
                                KxValueKind::String);
    auto target = makeAttribute(Kx::format(QStringLiteral("%@ID"), targetPart.mid(prefixLength)), KxValueKind::String);
    join->addAttribute(source);
    join->addAttribute(target);
    // With several targets an ID alone does not tell which entity it belongs to, so the row also
    // has room for an entity name.
    if (targets.size() > 1)
        join->addAttribute(makeAttribute(QStringLiteral("entity_name"), KxValueKind::String));

    // The relationship is changed even though this method is const. It keeps the same attribute
    // objects that the join holds, so a later rename shows in both. A second call makes a new join
    // and replaces these links.
    relationship->setRequiresJoinTable(true);
    relationship->setJoinTableEntity(join);
    relationship->setSourceAttribute(source);
    relationship->setTargetAttribute(target);
    return join;
}

QString KxDatabaseSchema::shortName() const
{
    // "a.b.Notes" gives "Notes"; a name without a dot is returned whole.
    return mName.section(QLatin1Char('.'), -1);
}

QString KxDatabaseSchema::formattedFieldName(const QString &name)
{
    QString formatted = name;
    formatted.replace(QLatin1Char(' '), QLatin1Char('_'));
    return formatted;
}

QString KxDatabaseSchema::description() const
{
    QString text = QStringLiteral("\nDatabase:\n") + mName + QStringLiteral("\n\n") + QStringLiteral("Entities:\n\n");
    for (const KxEntityPtr &e : mEntities)
        text += e->description() + QStringLiteral("\n");
    return text;
}
