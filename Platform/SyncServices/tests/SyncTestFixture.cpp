/*
 * Sets up the state each sync test starts from and wraps the session calls that tests repeat.
 * SetUp opens a manager on an emptied store, registers the fixture schema and then clients A and
 * B. The sync helper begins a session, pushes and deletes, hands over to pullAll to accept what is
 * offered, then commits and finishes. Record builders supply the maps to push, and two lookup
 * functions pick single records and properties out of the changes that come back.
 */
#include "SyncTestFixture.h"

#include "ISyncConstants.h"
#include "Folders.h"
#include "PropertyList.h"
#include "SyncTruthDump.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>

namespace SyncTest {

namespace {

// Files already at the target are kept, so repeated calls add what is missing but do not refresh a
// schema that has changed.
void copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    const QDir source(from);
    for (const QString &name : source.entryList(QDir::Files))
        if (!QFile::exists(to + QLatin1Char('/') + name))
            QFile::copy(source.filePath(name), to + QLatin1Char('/') + name);
    // Leaving out "." and ".." is what ends the recursion; with them the function would call
    // itself on the same folder for good.
    for (const QString &name : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        copyTree(source.filePath(name), to + QLatin1Char('/') + name);
}

QVariantMap attribute(const QString &name, const QString &type)
{
    return {{QStringLiteral("Name"), name}, {QStringLiteral("Type"), type}};
}

// The target is written as a list even though there is one. The delete rule and the required flag
// appear only when asked for, so other relationships keep the engine's defaults.
QVariantMap relationship(const QString &name, const QString &target, const QString &ordinality, const QString &inverse,
                         bool cascade = false, bool required = false)
{
    QVariantMap r{{QStringLiteral("Name"), name},
                  {QStringLiteral("Target"), QStringList{target}},
                  {QStringLiteral("Ordinality"), ordinality},
                  {QStringLiteral("Inverse"), inverse}};
    if (cascade)
        r.insert(QStringLiteral("DeleteRule"), QStringLiteral("cascade"));
    if (required)
        r.insert(QStringLiteral("Required"), true);
    return r;
}

QVariantMap fixtureSchema()
{
    // Parents are identified by "name", so records pushed by two clients under different
    // identifiers can be matched when their names agree. The attributes cover string, number,
    // boolean and date.
    const QVariantMap parentEntity{
        {QStringLiteral("Name"), kParent},
        {QStringLiteral("Attributes"),
         QVariantList{attribute("name", "string"), attribute("note", "string"), attribute("count", "number"),
                      attribute("flag", "boolean"), attribute("when", "date")}},
        {QStringLiteral("Relationships"),
         QVariantList{relationship("children", kChild, "many", "parent", true),
                      relationship("groups", kGroup, "many", "members")}},
        {QStringLiteral("IdentityProperties"), QStringList{QStringLiteral("name")}},
    };
    // Identity takes in the parent as well as the label, so children labelled "home" under two
    // parents stay two records.
    const QVariantMap childEntity{
        {QStringLiteral("Name"), kChild},
        {QStringLiteral("Attributes"), QVariantList{attribute("label", "string"), attribute("value", "string")}},
        {QStringLiteral("Relationships"), QVariantList{relationship("parent", kParent, "one", "children", false, true)}},
        {QStringLiteral("IdentityProperties"), QStringList{QStringLiteral("parent"), QStringLiteral("label")}},
    };
    const QVariantMap groupEntity{
        {QStringLiteral("Name"), kGroup},
        {QStringLiteral("Attributes"), QVariantList{attribute("title", "string")}},
        {QStringLiteral("Relationships"), QVariantList{relationship("members", kParent, "many", "groups")}},
        {QStringLiteral("IdentityProperties"), QStringList{QStringLiteral("title")}},
    };
    return {{QStringLiteral("Name"), QStringLiteral("com.kestrix.test")},
            {QStringLiteral("Entities"), QVariantList{parentEntity, childEntity, groupEntity}}};
}

// Leaving "note" out of the parent's property list is the whole difference in what the two clients
// exchange. Children and groups are described in full either way.
QVariantMap description(bool withNote, const QString &type = QStringLiteral("app"))
{
    QStringList parentProps{"name", "count", "flag", "when", "children", "groups"};
    if (withNote)
        parentProps << QStringLiteral("note");
    return {{QStringLiteral("Type"), type},
            {QStringLiteral("DisplayName"), QStringLiteral("Test")},
            {QStringLiteral("Entities"),
             QVariantMap{{kParent, parentProps},
                         {kChild, QStringList{"label", "value", "parent"}},
                         {kGroup, QStringList{"title", "members"}}}}};
}

} // namespace

// Has to run before the shared manager is opened, since the schemas are picked up at that moment.
void installBuiltInSchemas()
{
    copyTree(QStringLiteral(CORVANE_SOURCE_DIR "/Platform/SyncServices/Schemas"),
             Kx::folderPath(Kx::Folder::ApplicationSupport, Kx::FolderDomain::Local) + QStringLiteral("/SyncServices/Schemas"));
}

// The file is written once per home folder and reused afterwards, so a change to fixtureSchema()
// does not reach a home that already has the bundle.
QString Fixture::fixtureSchemaBundle()
{
    const QString bundle = Kx::Test::homeDir() + QStringLiteral("/Test.syncschema");
    const QString file = bundle + QStringLiteral("/Contents/Resources/Schema.plist");
    if (!QFile::exists(file)) {
        QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
        (void)Kx::writePropertyListFile(file, fixtureSchema(), Kx::PropertyListFormat::Xml);
    }
    return bundle;
}

// Equal to what SetUp registers B with, so a test can register that client again without altering
// its description.
QVariantMap Fixture::descriptionOfB()
{
    return description(false, QStringLiteral("device"));
}

void Fixture::SetUp()
{
    Kx::Test::privateSessionBus();
    // The old manager goes first, so that none is open on the store while its folder is removed.
    ISyncManager::releaseSharedManager();
    QDir(Kx::folderPath(Kx::Folder::ApplicationSupport) + QStringLiteral("/SyncServices")).removeRecursively();
    installBuiltInSchemas();
    mManager = ISyncManager::sharedManager();
    // A fatal check leaves SetUp at once, which keeps the registrations below from using a null
    // manager.
    ASSERT_NE(mManager, nullptr);
    // The clients' descriptions name the entities of this schema, so it must be registered before
    // them; a client naming an undeclared entity is refused.
    mManager->registerSchema(fixtureSchemaBundle());
    mA = mManager->registerClient(QStringLiteral("com.kestrix.test.A"), description(true));
    mB = mManager->registerClient(QStringLiteral("com.kestrix.test.B"), description(false, QStringLiteral("device")));
    ASSERT_NE(mA, nullptr);
    ASSERT_NE(mB, nullptr);
}

void Fixture::TearDown()
{
    // The manager and client pointers are not reset here, so nothing may use them after this call.
    ISyncManager::releaseSharedManager();
}

// The five-second deadline keeps a test from waiting endlessly for a session that cannot start.
// Callers should be ready for null, as sync() is.
std::unique_ptr<ISyncSession> Fixture::begin(ISyncClient &client, const QStringList &entities)
{
    return ISyncSession::begin(client, entities, deadlineAfter(std::chrono::seconds(5)));
}

// Entities are taken one at a time in the order given, and each change is accepted before the next
// is fetched. Names given to parents are thus in place when children are enumerated. The returned
// copies keep the identifier under which each change was offered, not the one from `rename`.
std::vector<ISyncChange> Fixture::pullAll(ISyncSession &session, const QStringList &entities,
                                          const std::function<QString(const ISyncChange &)> &rename)
{
    std::vector<ISyncChange> out;
    EXPECT_TRUE(session.prepareToPullChanges(entities, distantFuture()));
    for (const QString &entity : entities) {
        ISyncChangeEnumerator changes = session.changeEnumerator({entity});
        while (auto change = changes.next()) {
            session.clientAcceptedChanges(change->recordIdentifier, std::nullopt,
                                          rename ? rename(*change) : QString());
            out.push_back(*change);
        }
    }
    return out;
}

// The map is walked in key order, not in the order the caller wrote it: a child "c1" is pushed
// before its parent "p1". Deletes follow all pushes.
std::vector<ISyncChange> Fixture::sync(ISyncClient &client, const QMap<QString, QVariantMap> &records,
                                       const QStringList &deletes)
{
    auto session = begin(client);
    EXPECT_NE(session, nullptr);
    // The empty result looks the same as a sync that was offered nothing; the failed expectation
    // above is what tells them apart.
    if (!session)
        return {};
    for (auto it = records.begin(); it != records.end(); ++it)
        session->pushChangesFromRecord(it.value(), it.key());
    for (const QString &id : deletes)
        session->deleteRecord(id);
    auto changes = pullAll(*session);
    session->clientCommittedAcceptedChanges();
    session->finishSyncing();
    return changes;
}

QByteArray Fixture::dump()
{
    return Kx::dumpTruth(*mManager);
}

// `more` is copied first, so the entity name and `name` win over entries with the same keys.
QVariantMap Fixture::parent(const QString &name, const QVariantMap &more)
{
    QVariantMap r = more;
    r.insert(ISyncRecordEntityNameKey, kParent);
    r.insert(QStringLiteral("name"), name);
    return r;
}

// The parent is passed as a list of one identifier although the relationship is to-one. An empty
// `value` is left out, so this helper cannot push an empty string.
QVariantMap Fixture::child(const QString &parentId, const QString &label, const QString &value)
{
    QVariantMap r{{ISyncRecordEntityNameKey, kChild},
                  {QStringLiteral("parent"), QStringList{parentId}},
                  {QStringLiteral("label"), label}};
    if (!value.isEmpty())
        r.insert(QStringLiteral("value"), value);
    return r;
}

// With no members the property is absent, which is not the same as pushing an empty list.
QVariantMap Fixture::group(const QString &title, const QStringList &members)
{
    QVariantMap r{{ISyncRecordEntityNameKey, kGroup}, {QStringLiteral("title"), title}};
    if (!members.isEmpty())
        r.insert(QStringLiteral("members"), members);
    return r;
}

// The result points into the caller's vector, so it must not outlive it or be kept across changes
// to it. Null means no change has that identifier.
const ISyncChange *find(const std::vector<ISyncChange> &changes, const QString &id)
{
    for (const ISyncChange &c : changes)
        if (c.recordIdentifier == id)
            return &c;
    return nullptr;
}

// An unlisted property gives an invalid QVariant, and a cleared one may carry no value either.
// Pass `cleared` to tell the two apart.
QVariant changedValue(const ISyncChange &change, const QString &property, bool *cleared)
{
    // Reset before the search, so a flag left over from an earlier call cannot pass for a clear.
    if (cleared)
        *cleared = false;
    for (const QVariant &v : change.changes) {
        const QVariantMap m = v.toMap();
        if (m.value(ISyncChangePropertyNameKey).toString() != property)
            continue;
        if (m.value(ISyncChangePropertyActionKey).toString() == ISyncChangePropertyClear && cleared)
            *cleared = true;
        // The first entry for the property decides; later ones are not looked at.
        return m.value(ISyncChangePropertyValueKey);
    }
    return {};
}

} // namespace SyncTest
