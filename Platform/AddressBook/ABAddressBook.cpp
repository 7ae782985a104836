/*
 * Presents the contacts in the sync truth as an address book. Lookups go through read(), which
 * builds persons from a snapshot and reuses the last reading while the truth's state is unchanged.
 * Additions go the other way, as records pushed through a sync session by the book's own client.
 * The book also keeps a digest of each person it last saw; when another client commits contacts,
 * it compares these with a new reading and signals which persons were inserted, updated or
 * deleted. Its own commits are not signalled, so addRecord() refreshes the digests itself.
 */
#include "ABAddressBook.h"

#include "DistributedNotificationCenter.h"
#include "ISyncConstants.h"
#include "ISyncException.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "SyncSchema.h"
#include "SyncTruthStore.h"
#include "SyncValues.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

Q_LOGGING_CATEGORY(lcAddressBook, "kx.addressbook")

namespace {

constexpr auto kAddTimeout = std::chrono::seconds(5);
const QString kMeKey = QStringLiteral("MeUniqueID");

const QString kContact = QStringLiteral("com.apple.contacts.Contact");
const QString kPhone = QStringLiteral("com.apple.contacts.Phone Number");
const QString kEmail = QStringLiteral("com.apple.contacts.Email Address");
const QString kIM = QStringLiteral("com.apple.contacts.IM");

// Takes the names from the loaded schemas, so child entities such as phone numbers are included
// along with the contact itself. Without a manager the list is empty.
QStringList contactEntities()
{
    QStringList out;
    if (ISyncManager *m = ISyncManager::sharedManager())
        for (const Kx::SyncEntity &e : m->schemas().entities())
            if (e.schemaName == QLatin1String("com.apple.contacts"))
                out << e.name;
    return out;
}

struct Field {
    QLatin1String property;
    const char *attribute;
};
// Used in both directions: readTruth() copies attribute to property and addRecord() property to
// attribute, so a new row takes effect in both.
const Field kFields[] = {
    {kABFirstNameProperty, "first name"},   {kABLastNameProperty, "last name"}, {kABMiddleNameProperty, "middle name"},
    {kABNicknameProperty, "nickname"},      {kABOrganizationProperty, "company name"},
    {kABJobTitleProperty, "job title"},     {kABNoteProperty, "notes"},       {kABBirthdayProperty, "birthday"},
};

// Both parts come from the same snapshot; digests are keyed by the person's record id.
struct Reading {
    QList<ABPerson> people;
    QHash<QString, QString> digests;
};

// Finds children by id in the same snapshot as their person, so the entities passed in must
// include the child entities. No manager or no snapshot gives an empty reading, which looks the
// same as an empty book.
Reading readTruth(ISyncManager *manager, const QStringList &entities)
{
    Reading out;
    if (!manager)
        return out;
    const auto snapshot = manager->snapshotOfRecordsInTruth(entities, nullptr);
    if (!snapshot)
        return out;
    const QVariantMap records = snapshot->records();
    for (const QString &id : snapshot->identifiers()) {
        const QVariantMap r = records.value(id).toMap();
        if (r.value(ISyncRecordEntityNameKey).toString() != kContact)
            continue;
        ABPerson person(id);
        // Starts from the whole record, so a change to an attribute that ABPerson is not given
        // here still counts as an update.
        QString digest = Kx::syncValueText(r);
        for (const Field &f : kFields)
            person.setValue(r.value(QLatin1String(f.attribute)), f.property);
        person.setImageData(r.value(QStringLiteral("image")).toByteArray());
        ABMultiValue phones, emails, aims;
        const struct {
            const char *relationship;
            ABMultiValue *into;
        } lists[] = {{"phone numbers", &phones}, {"email addresses", &emails}, {"IMs", &aims}};
        for (const auto &l : lists) {
            for (const QString &childId : r.value(QLatin1String(l.relationship)).toStringList()) {
                const QVariantMap child = records.value(childId).toMap();
                // IMs keep their name under "user", the other lists under "value". An IM of
                // another service is left out of the person, but the digest below still covers it.
                if (l.into == &aims) {
                    if (child.value(QStringLiteral("service")).toString().compare(QLatin1String("AIM"), Qt::CaseInsensitive) == 0)
                        aims.addValue(child.value(QStringLiteral("user")), child.value(QStringLiteral("type")).toString());
                } else {
                    l.into->addValue(child.value(QStringLiteral("value")), child.value(QStringLiteral("type")).toString());
                }
            }
        }
        // A changed child changes its person.
        for (const char *rel : {"phone numbers", "email addresses", "street addresses", "URLs", "IMs", "dates", "custom fields"})
            for (const QString &childId : r.value(QLatin1String(rel)).toStringList())
                digest += Kx::syncValueText(records.value(childId));
        // Lists without entries are not set, so such a person has no value for the property
        // instead of an empty list.
        if (phones.count())
            person.setValue(QVariant::fromValue(phones), kABPhoneProperty);
        if (emails.count())
            person.setValue(QVariant::fromValue(emails), kABEmailProperty);
        if (aims.count())
            person.setValue(QVariant::fromValue(aims), kABAIMInstantProperty);
        out.people << person;
        out.digests.insert(id, digest);
    }
    return out;
}

// What a reading was taken of. It stands for the contacts while nothing was
// committed to the same truth since (its sequence and creation count stay) and
// no session of this process has mingled pushes into them; the contacts
// conduit then reads the book once a sync, not once for the book and again
// for its people.
struct ReadingKey {
    const ISyncManager *manager = nullptr;
    QString folder;
    QStringList entities;
    qint64 sequence = 0;
    qint64 created = 0;
    // The defaulted comparison covers each member, so a field added to the key takes part without
    // further code.
    bool operator==(const ReadingKey &) const = default;
};

// No key means the reading must be neither taken from the cache nor stored in it. That is the case
// without a manager, while a session has mingled pushes, or when the store throws.
std::optional<ReadingKey> keyOf(ISyncManager *manager, const QStringList &entities)
{
    if (!manager)
        return std::nullopt;
    for (const QString &e : entities)
        if (ISyncSession *session = manager->sessionHolding(e); session && session->hasMingled())
            return std::nullopt;
    // A store that cannot be queried costs just the caching; read() still tries the snapshot.
    try {
        return ReadingKey{manager, manager->truthFolder(), entities, manager->store().sequence(),
                          manager->store().meta(QStringLiteral("created")).toLongLong()};
    } catch (const ISyncException &) {
        return std::nullopt;
    }
}

std::mutex &lastReadingLock()
{
    static auto *lock = new std::mutex; // never destroyed: nothing runs at exit
    return *lock;
}

// Hold lastReadingLock() for any access, including the test for a value.
std::optional<std::pair<ReadingKey, Reading>> &lastReading()
{
    static auto *last = new std::optional<std::pair<ReadingKey, Reading>>;
    return *last;
}

// The lock is not held while the truth is read, so two threads may both read it, and the later one
// to finish replaces the stored result. If the sequence goes from 41 to 42 during a read, the
// result is returned but not stored.
Reading read()
{
    ISyncManager *manager = ISyncManager::sharedManager();
    const QStringList entities = contactEntities();
    const std::optional<ReadingKey> key = keyOf(manager, entities);
    if (key) {
        const std::lock_guard guard(lastReadingLock());
        // The returned copy is made before the guard releases the lock, so another thread can
        // replace the stored reading afterwards.
        if (lastReading() && lastReading()->first == *key)
            return lastReading()->second;
    }
    Reading out = readTruth(manager, entities);
    // Taken again after the read: a commit while reading leaves it uncached.
    if (key && keyOf(manager, entities) == key) {
        const std::lock_guard guard(lastReadingLock());
        lastReading().emplace(*key, out);
    }
    return out;
}

} // namespace

ABAddressBook *ABAddressBook::sharedAddressBook()
{
    static ABAddressBook *book = [] {
        auto *b = new ABAddressBook;
        // The first caller may be on another thread, so the book is moved to the application's.
        // Without an application object it stays on the thread that created it.
        if (QCoreApplication *app = QCoreApplication::instance())
            b->moveToThread(app->thread());
        return b;
    }();
    return book;
}

ABAddressBook::ABAddressBook(QObject *parent) : QObject(parent)
{
    // The starting state for truthChanged(). Without it the first outside commit would report the
    // whole book as inserted.
    mDigests = read().digests;
    Kx::DistributedNotificationCenter::defaultCenter()->addObserver(
        this, ISyncTruthChangedNotification, QString(), [this](const Kx::DistributedNotification &n) {
            truthChanged(n.object, n.userInfo.value(QStringLiteral("entityNames")).toStringList());
        });
}

ABAddressBook::~ABAddressBook() = default;

// Registers the client on first use and finds it by its identifier afterwards. It is null without
// a manager, which callers must check.
ISyncClient *ABAddressBook::client() const
{
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager)
        return nullptr;
    if (ISyncClient *existing = manager->clientWithIdentifier(kABSyncClientIdentifier))
        return existing;
    QVariantMap entities;
    // Registers for all the properties of each contact entity, not just those in kFields.
    for (const QString &e : contactEntities())
        entities.insert(e, manager->schemas().entity(e)->propertyNames());
    return manager->registerClient(kABSyncClientIdentifier,
                                   QVariantMap{{QStringLiteral("Type"), QStringLiteral("app")},
                                               {QStringLiteral("DisplayName"), QStringLiteral("Address Book")},
                                               {QStringLiteral("Entities"), entities}});
}

QList<ABPerson> ABAddressBook::people() const
{
    return read().people;
}

std::optional<ABPerson> ABAddressBook::recordForUniqueId(const QString &uniqueId) const
{
    // Scans the whole reading for one id; look up many ids from a single people() call instead.
    for (const ABPerson &p : read().people)
        if (p.uniqueId() == uniqueId)
            return p;
    return std::nullopt;
}

QList<ABPerson> ABAddressBook::recordsMatchingSearchElement(const ABSearchElement &element) const
{
    QList<ABPerson> out;
    for (const ABPerson &p : read().people)
        if (element.matchesRecord(p))
            out << p;
    return out;
}

// The id is stored with the sync client, not in a contact record. It may name a person who has
// since been deleted, and the result is then empty, as when no id was set.
std::optional<ABPerson> ABAddressBook::me() const
{
    ISyncClient *c = client();
    const QString id = c ? c->objectForKey(kMeKey).toString() : QString();
    if (id.isEmpty())
        return std::nullopt;
    return recordForUniqueId(id);
}

void ABAddressBook::setMe(const ABPerson &person)
{
    // An empty id is passed as an invalid variant, not as an empty string.
    if (ISyncClient *c = client())
        c->setObject(person.uniqueId().isEmpty() ? QVariant() : QVariant(person.uniqueId()), kMeKey);
}

// The person must already have a unique id, as it becomes the record id and the stem of the child
// ids. False means no client, no id, no session before the deadline, or a sync exception.
bool ABAddressBook::addRecord(const ABPerson &person)
{
    ISyncClient *c = client();
    if (!c || person.uniqueId().isEmpty())
        return false;
    const QStringList entities = contactEntities();
    auto session = ISyncSession::begin(*c, entities, deadlineAfter(Kx::Timing::scaled(kAddTimeout)));
    if (!session) {
        qCWarning(lcAddressBook) << "the contacts are not available for adding" << person.uniqueId();
        return false;
    }
    try {
        // The book holds nothing between additions, so nothing can be
        // inferred from what it leaves out, and a person of the same names
        // stays a person of its own.
        session->clientDidResetEntityNames(entities);
        session->disableIdentityMatching();
        const QString id = person.uniqueId();
        QVariantMap contact{{ISyncRecordEntityNameKey, kContact}};
        for (const Field &f : kFields) {
            const QVariant v = person.valueForProperty(f.property);
            // Unset values and empty strings are left out of the record. The type is checked first
            // so that the emptiness test applies to strings alone and leaves a date, for instance,
            // untouched.
            if (v.isValid() && !(v.userType() == QMetaType::QString && v.toString().isEmpty()))
                contact.insert(QLatin1String(f.attribute), v);
        }
        if (!person.imageData().isEmpty())
            contact.insert(QStringLiteral("image"), person.imageData());
        session->pushChangesFromRecord(contact, id);
        const struct {
            QLatin1String property;
            const QString &entity;
            const char *tag;
        } lists[] = {{kABPhoneProperty, kPhone, "phone"}, {kABEmailProperty, kEmail, "email"}, {kABAIMInstantProperty, kIM, "im"}};
        for (const auto &l : lists) {
            const ABMultiValue values = person.multiValueForProperty(l.property);
            for (qsizetype i = 0; i < values.count(); ++i) {
                // The link is given from the child's side, through "contact"; the contact record
                // pushed above does not list its children.
                QVariantMap child{{ISyncRecordEntityNameKey, l.entity},
                                  {QStringLiteral("contact"), QStringList{id}},
                                  {QStringLiteral("type"), values.labelAtIndex(i)}};
                // Writes the same "service" and "user" fields that readTruth() looks for, so an
                // added AIM name is read back.
                if (l.entity == kIM) {
                    child.insert(QStringLiteral("service"), QStringLiteral("AIM"));
                    child.insert(QStringLiteral("user"), values.valueAtIndex(i).toString());
                } else {
                    child.insert(QStringLiteral("value"), values.valueAtIndex(i).toString());
                }
                // List tag and index keep the ids distinct within a person: the second phone of
                // person X gets "X/phone/1".
                session->pushChangesFromRecord(child, QStringLiteral("%1/%2/%3").arg(id, QLatin1String(l.tag)).arg(i));
            }
        }
        // Comes after the contact and all its children are pushed, and before the session is
        // finished.
        session->clientCommittedAcceptedChanges();
        session->finishSyncing();
    } catch (const ISyncException &e) {
        qCWarning(lcAddressBook) << "cannot add" << person.uniqueId() << ":" << e.what();
        // The session is ended on this path too, by cancelling it in place of finishing.
        session->cancelSyncing();
        return false;
    }
    // truthChanged() ignores the book's own commits, so without this the next outside commit would
    // report the new person as inserted.
    mDigests = read().digests;
    return true;
}

// Compares the old digests with a new reading. If A and B were known, and now A is the same, B's
// digest differs and C is new, it signals C as inserted and B as updated; an id missing from the
// new reading is deleted.
void ABAddressBook::truthChanged(const QString &committer, const QStringList &entities)
{
    if (committer == kABSyncClientIdentifier)
        return;
    const QStringList ours = contactEntities();
    // Commits that touch no contact entity are dropped before the cost of a reading.
    if (std::none_of(entities.begin(), entities.end(), [&](const QString &e) { return ours.contains(e); }))
        return;
    const QHash<QString, QString> now = read().digests;
    QStringList inserted, updated, deleted;
    for (auto it = now.begin(); it != now.end(); ++it) {
        auto before = mDigests.find(it.key());
        if (before == mDigests.end())
            inserted << it.key();
        else if (*before != it.value())
            updated << it.key();
    }
    for (auto it = mDigests.begin(); it != mDigests.end(); ++it)
        if (!now.contains(it.key()))
            deleted << it.key();
    // Replaced before the signal, so a slot that calls back into the book finds the new state.
    mDigests = now;
    // A commit can touch contact entities without changing a person's digest, and then there is
    // nothing to signal.
    if (inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty())
        return;
    // QHash has no defined order; sorting makes the signalled lists repeatable.
    inserted.sort();
    updated.sort();
    deleted.sort();
    Q_EMIT databaseChangedExternally(
        {{kABInsertedRecords, inserted}, {kABUpdatedRecords, updated}, {kABDeletedRecords, deleted}});
}
