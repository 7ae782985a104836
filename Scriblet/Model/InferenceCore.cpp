/*
 * Answers key paths from a table of plain values and a table of conditional rules, and registers
 * the rules that describe a predicate editor's entity, attribute, operators and stores. A lookup
 * tries the rules for the first path component, falls back to the plain value, and computes the
 * result if it is an InferenceObject. Conditions and computed values read further keys through the
 * same core, so one lookup can set off a chain: operatorNames needs attributeType, which needs
 * selectedAttribute, which needs entity and the model. Those dependencies must stay free of
 * cycles, because nothing here stops a recursion.
 */
#include "InferenceCore.h"

#include <ObjectContext.h>
#include <StoreCoordinator.h>

#include <QUrl>

// Attribute type codes in the conditions: 700 string, 100 16-bit integer, 900 date.

class InferenceCore::Accessor : public Kx::KeyValueSource
{
public:
    // Lets predicates read the core as a key-value source. It keeps a bare pointer to its core, so
    // each core needs an accessor of its own.
    explicit Accessor(InferenceCore *core) : mCore(core) {}
    QVariant valueForKey(const QString &key) const override { return mCore->inferredValueForKeyPath(key); }

private:
    InferenceCore *mCore;
};

namespace {

InferenceCore *gDefaultCore = nullptr;

// Plain key access on the values the core holds.
QVariant plainValueForKey(const QVariant &current, const QString &key)
{
    // Contexts and coordinators are handled by hand, each exposing just the one key that leads on
    // towards the model; other keys on them give an invalid value.
    if (auto *context = qobject_cast<Kx::ObjectContext *>(current.value<QObject *>())) {
        if (key == QLatin1String("persistentStoreCoordinator"))
            return QVariant::fromValue(context->persistentStoreCoordinator());
        return {};
    }
    // The exact meta type is compared, so a null coordinator pointer also ends here with an
    // invalid value instead of reaching the generic expression.
    if (current.metaType() == QMetaType::fromType<Kx::StoreCoordinator *>()) {
        auto *coordinator = current.value<Kx::StoreCoordinator *>();
        if (coordinator && key == QLatin1String("managedObjectModel"))
            return QVariant::fromValue(&coordinator->model());
        return {};
    }
    return Kx::Expression::keyPath(key).evaluate(current, {});
}

} // namespace

InferenceCore::InferenceCore() : mAccessor(std::make_unique<Accessor>(this))
{
    // The accessor is also stored as a value, so a key path can start from "inferredValues".
    mBackingStore.insert(QStringLiteral("inferredValues"), QVariant::fromValue(inferredValues()));
}

InferenceCore::InferenceCore(const InferenceCore &other)
    : mBackingStore(other.mBackingStore), mInferenceStore(other.mInferenceStore),
      mAccessor(std::make_unique<Accessor>(this))
{
    // The copied table still holds the other core's accessor under this key, so it is replaced by
    // this core's own. The rule lists are shared pointers: a rule appended later to an existing
    // key shows up in both cores.
    mBackingStore.insert(QStringLiteral("inferredValues"), QVariant::fromValue(inferredValues()));
}

InferenceCore &InferenceCore::operator=(const InferenceCore &other)
{
    mBackingStore = other.mBackingStore;
    mInferenceStore = other.mInferenceStore;
    // The assignment above brought in the other core's accessor pointer, which would dangle once
    // that core is gone; mAccessor itself is not assigned and keeps pointing to this core.
    mBackingStore.insert(QStringLiteral("inferredValues"), QVariant::fromValue(inferredValues()));
    return *this;
}

// Defined here, where Accessor is a complete type that can be deleted.
InferenceCore::~InferenceCore() = default;

InferenceCore &InferenceCore::defaultCore()
{
    // Created on first use with no rules in it; InferenceRules::setup has to be run on it
    // separately.
    if (!gDefaultCore)
        gDefaultCore = new InferenceCore;
    return *gDefaultCore;
}

void InferenceCore::resetDefaultCore()
{
    // References obtained earlier from defaultCore() are invalid after this. The next call to it
    // builds a new, empty core.
    delete gDefaultCore;
    gDefaultCore = nullptr;
}

const Kx::KeyValueSource *InferenceCore::inferredValues() const
{
    return mAccessor.get();
}

void InferenceCore::setValue(const QVariant &value, const QString &key)
{
    // An invalid value removes the key, so the table holds no invalid entries put in through this
    // method.
    if (value.isValid())
        mBackingStore.insert(key, value);
    else
        mBackingStore.remove(key);
}

void InferenceCore::setValue(const QVariant &value, const QString &key, const Kx::Predicate &condition)
{
    // Indexing creates a null pointer for a new key, which is then given its list. Rules are
    // appended, and since lookup takes the first match, earlier rules have priority.
    auto &rules = mInferenceStore[key];
    if (!rules)
        rules = std::make_shared<QList<InferencePair>>();
    rules->append({condition, value});
}

QVariant InferenceCore::valueForKey(const QString &key) const
{
    // Reads the plain table without rules or computation, which lets a computed value look up its
    // own key without calling itself.
    return mBackingStore.value(key);
}

QVariant InferenceCore::inferredValueForKeyPath(const QString &path)
{
    const QStringList components = path.split(u'.');
    QVariant current;
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QString &component = components[i];
        // Rules apply to the first component only; later ones are read from the value found so
        // far. In "entity.name", "entity" comes from a rule and "name" from the map it returns.
        if (i == 0) {
            bool found = false;
            if (auto rules = mInferenceStore.value(component)) {
                const QVariant self = QVariant::fromValue(inferredValues());
                for (const InferencePair &rule : *rules) {
                    if (rule.condition.evaluate(self)) {
                        current = rule.value;
                        found = true;
                        break;
                    }
                }
            }
            // The flag is needed because a matching rule may hold an invalid value, and that still
            // counts as the answer instead of falling back to the plain table.
            if (!found)
                current = valueForKey(component);
        } else {
            current = plainValueForKey(current, component);
        }
        // Computed before the next component is read, so the path continues into the result and
        // not into the InferenceObject.
        if (current.metaType() == QMetaType::fromType<InferenceObject>())
            current = current.value<InferenceObject>().evaluateWithInferenceCore(*this);
    }
    return current;
}

namespace {

QVariantMap entityValue(const Kx::EntityDescription &entity)
{
    // A plain map lets a key path such as "entity.name" go on into the description.
    return {{QStringLiteral("name"), entity.name}, {QStringLiteral("attributeNames"), entity.attributeNames()}};
}

const Kx::ObjectModel *modelOf(InferenceCore &core)
{
    // Gives null when a link in the chain is absent, for example when no context has been set.
    return core.inferredValueForKeyPath(QStringLiteral("managedObjectContext.persistentStoreCoordinator.managedObjectModel"))
        .value<const Kx::ObjectModel *>();
}

Kx::StoreCoordinator *coordinatorOf(InferenceCore &core)
{
    return core.inferredValueForKeyPath(QStringLiteral("managedObjectContext.persistentStoreCoordinator"))
        .value<Kx::StoreCoordinator *>();
}

QVariant entity(InferenceCore &core)
{
    const Kx::ObjectModel *model = modelOf(core);
    const QString name = core.inferredValueForKeyPath(QStringLiteral("entityName")).toString();
    const Kx::EntityDescription *description = model ? model->entity(name) : nullptr;
    return description ? QVariant(entityValue(*description)) : QVariant();
}

QVariant attributeNames(InferenceCore &core)
{
    const QVariantMap described = core.inferredValueForKeyPath(QStringLiteral("entity")).toMap();
    return described.value(QStringLiteral("attributeNames"), QStringList());
}

QVariant selectedAttribute(InferenceCore &core)
{
    const QString path = core.inferredValueForKeyPath(QStringLiteral("attributeName")).toString();
    const QVariantMap described = core.inferredValueForKeyPath(QStringLiteral("entity")).toMap();
    const Kx::ObjectModel *model = modelOf(core);
    if (path.isEmpty() || described.isEmpty() || !model)
        return {};
    const Kx::EntityDescription *current = model->entity(described.value(QStringLiteral("name")).toString());
    const QStringList components = path.split(u'.');
    // Follows relationships for all components but the last, which names the attribute. For
    // "a.b.title" it takes relationship a, then b, and looks up title on the entity reached; for
    // "title" the loop doesn't run. An unknown relationship makes current null and ends the walk.
    for (qsizetype i = 0; current && i + 1 < components.size(); ++i) {
        const Kx::RelationshipDescription *r = current->relationship(components[i]);
        current = r ? model->entity(r->destinationEntityName) : nullptr;
    }
    const Kx::AttributeDescription *attribute = current ? current->attribute(components.last()) : nullptr;
    if (!attribute)
        return {};
    // The entity name is that of the attribute's owner at the end of the path, which can differ
    // from the entity the path started from.
    return QVariantMap{{QStringLiteral("name"), attribute->name},
                       {QStringLiteral("attributeType"), int(attribute->type)},
                       {QStringLiteral("entityName"), current->name}};
}

QVariant attributeType(InferenceCore &core)
{
    const QVariantMap attribute = core.inferredValueForKeyPath(QStringLiteral("selectedAttribute")).toMap();
    // With no attribute selected the type is 0, which matches none of the typed operator rules and
    // so yields an empty operator list.
    return attribute.value(QStringLiteral("attributeType"), 0).toInt();
}

QVariant primaryStore(InferenceCore &core)
{
    Kx::StoreCoordinator *coordinator = coordinatorOf(core);
    const QVariant url = core.inferredValueForKeyPath(QStringLiteral("defaultStoreURL"));
    if (!coordinator || !url.isValid())
        return {};
    // The location may be held as a QUrl or as a path string; a file URL is reduced to its local
    // path before the lookup.
    const QString path = url.typeId() == QMetaType::QUrl ? url.toUrl().toLocalFile() : url.toString();
    Kx::PersistentStore *store = coordinator->persistentStoreForPath(path);
    return store ? QVariant::fromValue(store) : QVariant();
}

QVariant inMemoryStore(InferenceCore &core)
{
    // This must use valueForKey: an inferred lookup of the same key would match its rule and call
    // this function again without end.
    const QVariant held = core.valueForKey(QStringLiteral("inMemoryStore"));
    if (held.isValid())
        return held;
    Kx::StoreCoordinator *coordinator = coordinatorOf(core);
    if (!coordinator)
        return {};
    auto store = coordinator->addPersistentStore(Kx::PersistentStore::Type::InMemory, {});
    if (!store)
        return {};
    const QVariant value = QVariant::fromValue(store.value());
    // Remembered in the plain table, so later calls return this store instead of adding another to
    // the coordinator.
    core.setValue(value, QStringLiteral("inMemoryStore"));
    return value;
}

Kx::Predicate condition(const char *format)
{
    // The result is unwrapped without a check, so a format passed here has to parse.
    return Kx::Predicate::fromFormat(QString::fromLatin1(format)).value();
}

} // namespace

void InferenceRules::setup(InferenceCore &core)
{
    const Kx::Predicate always = Kx::Predicate::truePredicate();
    auto computed = [&](const char *key, InferenceObject::Operation operation) {
        const QString name = QString::fromLatin1(key);
        // The always-true condition makes this the last rule that can match for its key. Rules
        // added later, or a plain value set under the same name, are not reached by an inferred
        // lookup.
        core.setValue(QVariant::fromValue(InferenceObject(name, std::move(operation))), name, always);
    };
    computed("entity", entity);
    computed("attributeNames", attributeNames);
    computed("attributeType", attributeType);
    computed("selectedAttribute", selectedAttribute);
    computed("primaryStore", primaryStore);
    computed("inMemoryStore", inMemoryStore);

    // The three operatorNames conditions exclude each other and together cover every type code, so
    // their order doesn't matter.
    core.setValue(QStringList{QStringLiteral("beginsWith"), QStringLiteral("endsWith"), QStringLiteral("like"),
                              QStringLiteral("matches")},
                  QStringLiteral("operatorNames"), condition("attributeType == 700"));
    core.setValue(QStringList{QStringLiteral("<"), QStringLiteral("<="), QStringLiteral("=="), QStringLiteral(">"),
                              QStringLiteral(">="), QStringLiteral("!=")},
                  QStringLiteral("operatorNames"), condition("attributeType == 100 OR attributeType == 900"));
    core.setValue(QStringList(), QStringLiteral("operatorNames"),
                  condition("NOT (attributeType IN {700, 100, 900})"));
    core.setValue(QStringLiteral("any "), QStringLiteral("prependedAnyString"),
                  condition("selectedAttribute.entityName != 'Memo' AND attributeType == 700"));
    // The exact opposite of the condition above: a string attribute owned by Memo, or a type other
    // than string, gets no prefix.
    core.setValue(QString(QLatin1String("")), QStringLiteral("prependedAnyString"),
                  condition("selectedAttribute.entityName == 'Memo' OR attributeType != 700"));
}
