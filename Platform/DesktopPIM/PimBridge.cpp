/*
 * Runs one two-way sync between the desktop's address book, calendar and task list and the sync
 * truth. syncOnce opens and lists the three sources first, then runs a DomainSync for contacts and
 * one for calendars. That loads the map saved at the last sync, pushes what differs from it, lets
 * the truth mingle, writes the truth's changes to the desktop, and saves the new map once the
 * session is finished. If something fails on the way, the session is cancelled, the desktop writes
 * are reverted in reverse order and the stored map stays as it was.
 */
#include "PimBridge.h"

#include "CalendarMapping.h"
#include "ContactMapping.h"
#include "ISyncConstants.h"
#include "ISyncException.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "PimStore.h"
#include "SyncSchema.h"
#include "SyncValues.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include <QUuid>

#include <functional>
#include <stdexcept>
#include <vector>

Q_LOGGING_CATEGORY(lcPimBridge, "kx.pimbridge")

namespace Kx::Pim {

namespace {

using namespace std::chrono_literals;

constexpr auto kSessionWait = 30s;
const QString kMapKeyFormat = QStringLiteral("Map %1");
const QString kContact = QStringLiteral("com.apple.contacts.Contact");
const QString kGroup = QStringLiteral("com.apple.contacts.Group");
const QString kEvent = QStringLiteral("com.apple.calendars.Event");
const QString kTask = QStringLiteral("com.apple.calendars.Task");
const QString kCalendar = QStringLiteral("com.apple.calendars.Calendar");

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Domain { Contacts, Calendars };

QString domainName(Domain d)
{
    return d == Domain::Contacts ? QStringLiteral("contacts") : QStringLiteral("calendars");
}

// The entities one session covers, taken from the registered schemas; empty when there is no
// manager. CalendarOrder is held back, so it is neither synced nor registered for the client.
QStringList domainEntities(Domain d)
{
    QStringList out;
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager)
        return out;
    const QLatin1String schema(d == Domain::Contacts ? "com.apple.contacts" : "com.apple.calendars");
    for (const Kx::SyncEntity &e : manager->schemas().entities())
        if (e.schemaName == schema && e.name != QLatin1String("com.apple.calendars.CalendarOrder"))
            out << e.name;
    return out;
}

QStringList childRelationships(Domain d)
{
    return d == Domain::Contacts ? contactChildRelationships() : calendarChildRelationships();
}

QString parentLink(Domain d)
{
    return d == Domain::Contacts ? QStringLiteral("contact") : QStringLiteral("owner");
}

QString masterLink(const QString &entity)
{
    return entity == kTask ? QStringLiteral("main task") : QStringLiteral("main event");
}

bool isMainEntity(const QString &entity)
{
    return entity == kContact || entity == kEvent || entity == kTask;
}

// What the bridge keeps of one item between syncs.
struct Entry {
    // For an item the desktop had first this is its key. A new item from the truth gets its
    // desktop key here as well, and pull() hands that to the truth as the new identifier.
    QString id;      // the record identifier in the truth
    QString source;  // the UID of the item's source
    QString uid;
    QString rid;
    // `then` is what the desktop shows and `base` what the truth holds. They differ where a card
    // is coarser: a birthday at noon is written as a day and reads back as midnight.
    QVariantMap then;     // the item's flattened picture at the last sync
    QVariantMap base;     // what the truth was given or gave for it
    // The position is the link: the first identifier belongs to the first child of that
    // relationship in the desktop's text.
    QVariantMap children; // relationship -> child record identifiers, in order

    QVariantMap toMap() const
    {
        return {{QStringLiteral("id"), id},     {QStringLiteral("source"), source}, {QStringLiteral("uid"), uid},
                {QStringLiteral("rid"), rid},   {QStringLiteral("then"), then},     {QStringLiteral("base"), base},
                {QStringLiteral("children"), children}};
    }
    // The values are listed in the order the fields are declared, so a new field has to go to the
    // same place in both, and into toMap().
    static Entry fromMap(const QVariantMap &m)
    {
        return {m.value(QStringLiteral("id")).toString(),      m.value(QStringLiteral("source")).toString(),
                m.value(QStringLiteral("uid")).toString(),     m.value(QStringLiteral("rid")).toString(),
                m.value(QStringLiteral("then")).toMap(),       m.value(QStringLiteral("base")).toMap(),
                m.value(QStringLiteral("children")).toMap()};
    }
};

// The instance 20240105T090000 of an event "abc" gets the key "abc/20240105T090000", while the
// series keeps plain "abc"; pushItem relies on this to find an instance's series by UID.
QString keyOf(const QString &uid, const QString &rid)
{
    return rid.isEmpty() ? uid : uid + QLatin1Char('/') + rid;
}

bool sameFlat(const QVariantMap &a, const QVariantMap &b)
{
    if (a.size() != b.size())
        return false;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.cend() || !Kx::syncValuesEqual(it.value(), other.value(), false))
            return false;
    }
    return true;
}

std::optional<PimRecordTree> readItem(Domain d, const QByteArray &text)
{
    return d == Domain::Contacts ? contactFromVCard(text) : calendarItemFromComponent(text);
}

struct Store {
    std::unique_ptr<PimStore> store;
    QHash<QString, PimItem> items; // by key
};

// One sync of one domain, made for a single run(): the map, the group cache and the undo list fill
// up as it goes. It keeps plain pointers and references to the stores, the client and the report,
// which have to outlive it.
class DomainSync
{
public:
    DomainSync(Domain domain, ISyncClient &client, std::vector<Store *> stores, PimBridge::Report &report)
        : mDomain(domain), mClient(client), mStores(std::move(stores)), mReport(report)
    {
    }

    // The order matters. The push comes first so that the truth can mingle the desktop's edits
    // before its changes are pulled. The map is saved after the session is finished: if something
    // throws before that, the stored map still describes the last good sync.
    void run()
    {
        loadMap();
        mEntities = domainEntities(mDomain);
        mSession = ISyncSession::begin(mClient, mEntities, deadlineAfter(kSessionWait));
        if (!mSession)
            throw Failure("the sync truth is off or busy with another sync");
        try {
            // Without a usable map the items are unknown and push() sends them all anew, so the
            // entities are reported as reset before that.
            if (mSlow)
                mSession->clientDidResetEntityNames(mEntities);
            push();
            if (!mSession->prepareToPullChanges(mEntities, deadlineAfter(kSessionWait)))
                throw Failure("the sync truth could not mingle the changes");
            pull();
            mSession->clientCommittedAcceptedChanges();
            mSession->finishSyncing();
        } catch (const std::exception &e) {
            // Both steps are needed: cancelling concerns the truth, while writeItem and removeItem
            // change the desktop at once and not at the commit, so their work has to be reverted
            // separately.
            mSession->cancelSyncing();
            undo();
            throw Failure(QStringLiteral("%1: %2").arg(domainName(mDomain), QString::fromUtf8(e.what())).toStdString());
        }
        saveMap();
    }

private:
    // ---- the map ----
    void loadMap()
    {
        const QVariantMap stored = mClient.objectForKey(kMapKeyFormat.arg(domainName(mDomain))).toMap();
        QStringList sources;
        for (Store *s : mStores)
            sources << s->store->source().uid;
        // A map of other sources says nothing about these: start over.
        mSlow = stored.isEmpty() || stored.value(QStringLiteral("sources")).toStringList() != sources;
        // mEntries stays empty in a slow sync. The comparison above includes the order of the
        // sources, so the stores must be passed in a fixed order, as syncOnce does.
        if (mSlow)
            return;
        const QVariantMap entries = stored.value(QStringLiteral("entries")).toMap();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            mEntries.insert(it.key(), Entry::fromMap(it.value().toMap()));
    }

    void saveMap()
    {
        QVariantMap entries;
        for (auto it = mEntries.cbegin(); it != mEntries.cend(); ++it)
            entries.insert(it.key(), it.value().toMap());
        QStringList sources;
        for (Store *s : mStores)
            sources << s->store->source().uid;
        mClient.setObject(QVariantMap{{QStringLiteral("version"), 1},
                                      {QStringLiteral("sources"), sources},
                                      {QStringLiteral("entries"), entries}},
                          kMapKeyFormat.arg(domainName(mDomain)));
    }

    // Chooses the store of a new item. Both sides of the comparison are booleans: tasks match a
    // TaskList, other entities a source that is not one. Null means that no store fits, and
    // writeItem then skips the item.
    Store *storeFor(const QString &entity) const
    {
        if (mDomain == Domain::Contacts)
            return mStores.front();
        for (Store *s : mStores)
            if ((entity == kTask) == (s->store->source().kind == PimSourceKind::TaskList))
                return s;
        return nullptr;
    }

    Store *storeWithUid(const QString &uid) const
    {
        for (Store *s : mStores)
            if (s->store->source().uid == uid)
                return s;
        return nullptr;
    }

    // ---- desktop to truth ----
    QString groupId(const QString &name, const QVariantMap &records)
    {
        // The cache is needed because `records` was taken before the push: a group created for one
        // contact is not in it, and a second contact of that group would push it again.
        if (const auto it = mGroups.constFind(name); it != mGroups.cend())
            return it.value();
        for (auto it = records.cbegin(); it != records.cend(); ++it) {
            const QVariantMap r = it.value().toMap();
            if (r.value(ISyncRecordEntityNameKey) == kGroup && r.value(QStringLiteral("name")) == name) {
                mGroups.insert(name, it.key());
                return it.key();
            }
        }
        const QString id = QStringLiteral("group:") + name;
        mSession->pushChangesFromRecord({{ISyncRecordEntityNameKey, kGroup}, {QStringLiteral("name"), name}}, id);
        mGroups.insert(name, id);
        return id;
    }

    // The truth's calendar a desktop item goes to: the one titled like one of
    // its containers or its source, else a writable calendar that already
    // holds records of its kind (a new event goes among the events, not into
    // the tasks' calendar), else one that holds none of the other kind, else
    // any writable one.
    QString calendarId(const QStringList &containers, const PimSource &source, const QVariantMap &records,
                       const QString &entity) const
    {
        for (const QString &title : containers + QStringList{source.displayName}) {
            for (auto it = records.cbegin(); it != records.cend(); ++it) {
                const QVariantMap r = it.value().toMap();
                if (r.value(ISyncRecordEntityNameKey) == kCalendar && r.value(QStringLiteral("title")) == title)
                    return it.key();
            }
        }
        // The choice below goes by the lists on the calendar records. For an event, a calendar
        // with events is returned at once; one with neither events nor tasks is remembered as
        // second choice; one with tasks alone is the last resort.
        const QString own = entity == kTask ? QStringLiteral("tasks") : QStringLiteral("events");
        const QString other = entity == kTask ? QStringLiteral("events") : QStringLiteral("tasks");
        QString withoutOthers;
        QString anyWritable;
        for (auto it = records.cbegin(); it != records.cend(); ++it) {
            const QVariantMap r = it.value().toMap();
            if (r.value(ISyncRecordEntityNameKey) != kCalendar || r.value(QStringLiteral("read only")).toBool())
                continue;
            if (!r.value(own).toStringList().isEmpty())
                return it.key();
            if (withoutOthers.isEmpty() && r.value(other).toStringList().isEmpty())
                withoutOthers = it.key();
            if (anyWritable.isEmpty())
                anyWritable = it.key();
        }
        // Empty when there is no writable calendar; pushItem then leaves the link out.
        return withoutOthers.isEmpty() ? anyWritable : withoutOthers;
    }

    void push()
    {
        const QVariantMap records = mSession->snapshotOfRecordsInTruth().records();
        for (Store *s : mStores) {
            const QString sourceUid = s->store->source().uid;
            // Series first, so an instance finds its series' record.
            QList<QString> keys = s->items.keys();
            std::stable_sort(keys.begin(), keys.end(), [&](const QString &a, const QString &b) {
                return s->items.value(a).rid.isEmpty() > s->items.value(b).rid.isEmpty();
            });
            for (const QString &key : keys) {
                const PimItem &item = s->items.value(key);
                const auto tree = readItem(mDomain, item.text);
                if (!tree) {
                    qCWarning(lcPimBridge).noquote() << "skipped an item the mapping cannot read, UID" << item.uid;
                    // An unreadable item stays in `items`, so the deletion check below does not
                    // take it for gone.
                    ++mReport.skipped;
                    continue;
                }
                pushItem(key, item, *tree, sourceUid, records);
            }
            // Deletions: only items the map knows, and never because a
            // listing came back empty.
            QStringList gone;
            // Collected first, because the loop that deletes changes the map. The source is
            // compared since the map may hold entries of the domain's other store too.
            for (auto it = mEntries.cbegin(); it != mEntries.cend(); ++it)
                if (it.value().source == sourceUid && !s->items.contains(it.key()))
                    gone << it.key();
            // The entries stay in the map, so a source that is empty for a moment matches them
            // again at the next sync. The price is that deleting the last item of a source is not
            // passed on.
            if (!gone.isEmpty() && s->items.isEmpty()) {
                qCWarning(lcPimBridge).noquote() << "the" << kindName(s->store->source().kind) << sourceUid
                                                 << "lists nothing; no deletion is passed on";
                continue;
            }
            for (const QString &key : gone) {
                mSession->deleteRecord(mEntries.value(key).id);
                mEntries.remove(key);
                ++mReport.deleted;
            }
        }
    }

    // Sends one desktop item if it changed: children first, then the main record that lists their
    // identifiers. The map entry is updated last and describes what was sent.
    void pushItem(const QString &key, const PimItem &item, const PimRecordTree &tree, const QString &sourceUid,
                  const QVariantMap &records)
    {
        const QVariantMap now = flattened(tree);
        const auto known = mEntries.constFind(key);
        const bool isKnown = known != mEntries.cend();
        // Compares with the picture of the last sync and not with the truth, so a change made in
        // the truth alone is not overwritten.
        if (isKnown && sameFlat(known->then, now))
            return;
        Entry entry = isKnown ? *known : Entry{key, sourceUid, item.uid, item.rid, {}, {}, {}};
        // What the user left alone goes back as the truth had it, so a
        // value the card cannot hold exactly is not taken for a change.
        QVariantMap pushed = now;
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            // Suppose the truth has a birthday at noon. The card keeps the day and reads back as
            // midnight, which is what `then` holds. If the user changes just a phone number, the
            // birthday still equals `then`, and noon from `base` is sent instead of midnight.
            const auto before = entry.then.constFind(it.key());
            if (before != entry.then.cend() && Kx::syncValuesEqual(before.value(), it.value(), false) &&
                entry.base.contains(it.key()))
                pushed.insert(it.key(), entry.base.value(it.key()));
        }
        const PimRecordTree out = unflattened(pushed, tree);

        QHash<QString, QStringList> ids;
        QHash<QString, int> index;
        for (const PimChild &child : out.children) {
            const QStringList old = entry.children.value(child.relationship).toStringList();
            // Children are paired by position. With stored identifiers a and b and three phones on
            // the card, the first two go to a and b and the third gets a new identifier. If one of
            // two phones is removed, the one left takes a, whichever it was, and b is deleted
            // below.
            const int i = index[child.relationship]++;
            const QString childId = i < old.size() ? old.at(i)
                                                   : entry.id + QLatin1Char('/') + child.relationship + QLatin1Char('/') +
                                                         QUuid::createUuid().toString(QUuid::WithoutBraces);
            ids[child.relationship] << childId;
            QVariantMap r = child.record;
            r.insert(parentLink(mDomain), QStringList{entry.id});
            mSession->pushChangesFromRecord(r, childId);
        }
        QVariantMap main = out.record;
        QVariantMap children;
        // Goes through the known relationships, not the ones the item has, so a relationship that
        // lost its last child is sent as an empty list and its old records are deleted.
        for (const QString &rel : childRelationships(mDomain)) {
            main.insert(rel, ids.value(rel));
            children.insert(rel, ids.value(rel));
            for (const QString &old : entry.children.value(rel).toStringList())
                if (!ids.value(rel).contains(old))
                    mSession->deleteRecord(old);
        }
        const QString entity = main.value(ISyncRecordEntityNameKey).toString();
        if (mDomain == Domain::Contacts) {
            QStringList groups;
            for (const QString &name : out.containers)
                groups << groupId(name, records);
            main.insert(QStringLiteral("parent groups"), groups);
        } else {
            const Store *s = storeWithUid(sourceUid);
            if (const QString calendar = calendarId(out.containers, s->store->source(), records, entity);
                !calendar.isEmpty())
                main.insert(QStringLiteral("calendar"), QStringList{calendar});
            // A series is stored under its bare UID, so the instance's UID serves as the key. If
            // the map has no such entry, the instance goes without the link.
            if (!item.rid.isEmpty())
                if (const auto master = mEntries.constFind(item.uid); master != mEntries.cend())
                    main.insert(masterLink(entity), QStringList{master->id});
        }
        mSession->pushChangesFromRecord(main, entry.id);
        // `then` gets the desktop's own values and `base` what was really sent; swapping them
        // would make the next sync compare the wrong pictures.
        entry.then = now;
        entry.base = pushed;
        entry.children = children;
        mEntries.insert(key, entry);
        ++mReport.pushed;
    }

    // ---- truth to desktop ----
    struct Pulled {
        QString entity;
        ISyncChange change;
    };

    // Links to other records. treeOf reads children and containers through them and then drops
    // them, so that identifiers do not get into the pictures that are compared.
    QStringList strippedProperties() const
    {
        QStringList out = childRelationships(mDomain);
        if (mDomain == Domain::Contacts)
            out << QStringLiteral("parent groups");
        else
            out << QStringLiteral("calendar") << QStringLiteral("detached events") << QStringLiteral("main event")
                << QStringLiteral("detached tasks") << QStringLiteral("main task");
        return out;
    }

    // The item as the truth now holds it, with its children's identifiers.
    PimRecordTree treeOf(const QString &id, const QVariantMap &records, QStringList *childIds) const
    {
        // `childIds` is filled in step with tree.children, one identifier per child, and writeItem
        // relies on the equal positions. An identifier whose record is not in the snapshot is left
        // out of both.
        PimRecordTree tree;
        tree.record = records.value(id).toMap();
        for (const QString &rel : childRelationships(mDomain)) {
            for (const QString &childId : tree.record.value(rel).toStringList()) {
                QVariantMap child = records.value(childId).toMap();
                if (child.isEmpty())
                    continue;
                // The children read from a desktop text carry no such link, and whole child
                // records are compared with them later.
                child.remove(parentLink(mDomain));
                tree.children << PimChild{rel, child};
                *childIds << childId;
            }
        }
        if (mDomain == Domain::Contacts) {
            for (const QString &g : tree.record.value(QStringLiteral("parent groups")).toStringList())
                if (const QString name = records.value(g).toMap().value(QStringLiteral("name")).toString(); !name.isEmpty())
                    tree.containers << name;
        } else {
            for (const QString &c : tree.record.value(QStringLiteral("calendar")).toStringList())
                if (const QString title = records.value(c).toMap().value(QStringLiteral("title")).toString(); !title.isEmpty())
                    tree.containers << title;
        }
        for (const QString &p : strippedProperties())
            tree.record.remove(p);
        return tree;
    }

    // Gathers the changes, works out which items they touch, writes or removes each item once, and
    // then answers the changes. A new phone and a new name of one contact thus lead to a single
    // write.
    void pull()
    {
        std::vector<Pulled> changes;
        for (const QString &entity : mEntities) {
            ISyncChangeEnumerator enumerator = mSession->changeEnumerator({entity});
            while (auto change = enumerator.next())
                changes.push_back({entity, *change});
        }
        const QVariantMap records = mSession->snapshotOfRecordsInTruth().records();

        // Built from the map as the push left it. parentOfChild is needed for deleted children:
        // such a change has no record, so the link to the item cannot be read from it.
        QHash<QString, QString> keyOfId, parentOfChild;
        for (auto it = mEntries.cbegin(); it != mEntries.cend(); ++it) {
            keyOfId.insert(it.value().id, it.key());
            for (const QVariant &list : it.value().children)
                for (const QString &child : list.toStringList())
                    parentOfChild.insert(child, it.value().id);
        }
        QSet<QString> affected;
        QSet<QString> deletedMain;
        QHash<QString, QString> itemOfChange; // change -> the item it belongs to
        for (const Pulled &p : changes) {
            const QString &id = p.change.recordIdentifier;
            QString item;
            if (isMainEntity(p.entity)) {
                item = id;
                if (p.change.type == ISyncChangeTypeDelete)
                    deletedMain.insert(id);
            } else if (p.entity == kGroup && p.change.record) {
                // The contacts carry the group names in their own text, so a change of the group
                // rewrites its members.
                for (const QString &member : records.value(id).toMap().value(QStringLiteral("members")).toStringList())
                    affected.insert(member);
            } else if (p.change.record) {
                item = p.change.record->value(parentLink(mDomain)).toStringList().value(0);
            } else {
                item = parentOfChild.value(id);
            }
            if (!item.isEmpty()) {
                affected.insert(item);
                itemOfChange.insert(id, item);
            }
        }
        // Series before their instances.
        QList<QString> order(affected.cbegin(), affected.cend());
        // The set has no order of its own. Sorting by identifier first makes the sequence
        // repeatable, and the stable sort keeps it within the series and within the instances.
        std::sort(order.begin(), order.end());
        std::stable_sort(order.begin(), order.end(), [&](const QString &a, const QString &b) {
            const auto isInstance = [&](const QString &id) {
                const QVariantMap r = records.value(id).toMap();
                return !r.value(masterLink(r.value(ISyncRecordEntityNameKey).toString())).toStringList().isEmpty();
            };
            return !isInstance(a) && isInstance(b);
        });

        QHash<QString, QString> newIds;
        for (const QString &id : order) {
            const QString key = keyOfId.value(id);
            // An item deleted on both sides has no key any more, since push() removed its entry,
            // and nothing is left to do.
            if (deletedMain.contains(id) || !records.contains(id)) {
                if (!key.isEmpty())
                    removeItem(key);
                continue;
            }
            if (const QString newKey = writeItem(id, key, records, keyOfId); !newKey.isEmpty() && key.isEmpty()) {
                newIds.insert(id, newKey);
                keyOfId.insert(newKey, newKey);
            }
        }
        // Answered after the writes: an error in one of them throws past this loop, and no change
        // has been accepted then. A change that belongs to no item, such as a group's, counts as
        // accepted.
        for (const Pulled &p : changes) {
            const QString &id = p.change.recordIdentifier;
            // What never reached the desktop is offered again once it changes.
            if (mSkipped.contains(itemOfChange.value(id)))
                mSession->clientRefusedChanges(id);
            else
                mSession->clientAcceptedChanges(id, std::nullopt, newIds.value(id));
        }
    }

    void removeItem(const QString &key)
    {
        const Entry entry = mEntries.value(key);
        Store *s = storeWithUid(entry.source);
        if (!s)
            return;
        QString error;
        const PimItem old = s->items.value(key);
        if (!s->store->remove(entry.uid, entry.rid, &error))
            throw Failure(QStringLiteral("cannot remove %1 from the desktop: %2").arg(entry.uid, error).toStdString());
        // Without a listed text there is nothing to create again, so no undo step is noted.
        if (!old.text.isEmpty())
            mUndo.push_back([s, old] { s->store->create(old.text, nullptr); });
        mEntries.remove(key);
        ++mReport.deleted;
    }

    // Writes the record's item; the key of a new one.
    QString writeItem(const QString &id, const QString &key, const QVariantMap &records,
                      const QHash<QString, QString> &keyOfId)
    {
        QStringList childIds;
        const PimRecordTree tree = treeOf(id, records, &childIds);
        const QString entity = tree.record.value(ISyncRecordEntityNameKey).toString();
        Store *s = key.isEmpty() ? storeFor(entity) : storeWithUid(mEntries.value(key).source);
        if (!s) {
            mSkipped.insert(id);
            return {};
        }
        QString error;
        Entry entry = key.isEmpty() ? Entry{} : mEntries.value(key);
        const PimItem existing = key.isEmpty() ? PimItem{} : s->items.value(key);
        QByteArray text;
        if (mDomain == Domain::Contacts) {
            text = vcardFromContact(tree, existing.text);
        } else {
            QString uid = existing.uid;
            // An item on the desktop keeps its UID. An instance takes that of its series, as
            // iCalendar ties the two by a common UID, and other new items get a fresh one.
            // Contacts do not pass here; their UID is what create() returns.
            if (uid.isEmpty()) {
                const QStringList master = records.value(id).toMap().value(masterLink(entity)).toStringList();
                if (!master.isEmpty()) {
                    const QString masterKey = keyOfId.value(master.first());
                    if (masterKey.isEmpty()) {
                        qCWarning(lcPimBridge).noquote() << "skipped an instance whose series is not on the desktop:" << id;
                        ++mReport.skipped;
                        mSkipped.insert(id);
                        return {};
                    }
                    uid = mEntries.value(masterKey).uid;
                } else {
                    uid = QStringLiteral("corvane-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
                }
            }
            text = componentFromCalendarItem(tree, existing.text, uid);
        }
        QString newKey = key;
        if (!key.isEmpty() && !existing.text.isEmpty()) {
            if (!s->store->modify(text, &error))
                throw Failure(QStringLiteral("cannot change %1 on the desktop: %2").arg(existing.uid, error).toStdString());
            // Noted right after the write succeeded, so undo() does not touch an item that was not
            // changed. The lambda holds its own copy of the old text.
            mUndo.push_back([s, existing] { s->store->modify(existing.text, nullptr); });
        } else {
            const auto uid = s->store->create(text, &error);
            if (!uid)
                throw Failure(QStringLiteral("cannot add %1 to the desktop: %2").arg(id, error).toStdString());
            const QString rid = mDomain == Domain::Calendars ? recurrenceIdOfComponent(text) : QString();
            mUndo.push_back([s, u = *uid, rid] { s->store->remove(u, rid, nullptr); });
            newKey = keyOf(*uid, rid);
            entry = Entry{newKey, s->store->source().uid, *uid, rid, {}, {}, {}};
        }
        // The picture as the desktop will read it back, with the truth's
        // values in the same order beside it.
        const auto readBack = readItem(mDomain, text);
        PimRecordTree ordered = tree;
        QVariantMap children;
        if (readBack) {
            ordered.children.clear();
            QList<bool> used(tree.children.size(), false);
            // Lines the truth's children up with the ones read back. If the truth has phones A and
            // B and the card returns B and A, `ordered` becomes B, A and the identifiers become b,
            // a, so pushItem can pair by position. Children the card could not hold are left out
            // of both.
            for (const PimChild &c : readBack->children) {
                qsizetype match = -1;
                for (qsizetype i = 0; i < tree.children.size() && match < 0; ++i)
                    if (!used[i] && tree.children[i] == c)
                        match = i;
                // Second pass, for a child the text changed a little, such as a date that lost its
                // time: the first unused one of the same relationship is taken.
                for (qsizetype i = 0; i < tree.children.size() && match < 0; ++i)
                    if (!used[i] && tree.children[i].relationship == c.relationship)
                        match = i;
                if (match < 0)
                    continue;
                used[match] = true;
                ordered.children << tree.children[match];
                QStringList list = children.value(c.relationship).toStringList();
                list << childIds.at(match);
                children.insert(c.relationship, list);
            }
        }
        entry.then = readBack ? flattened(*readBack) : QVariantMap();
        entry.base = flattened(ordered);
        entry.children = children;
        mEntries.insert(newKey, entry);
        s->items.insert(newKey, PimItem{entry.uid, entry.rid, text});
        ++mReport.written;
        return newKey;
    }

    // Newest first, so that a step finds the desktop as its write left it. The steps pass no place
    // for an error, so a failure among them goes unreported.
    void undo()
    {
        for (auto it = mUndo.rbegin(); it != mUndo.rend(); ++it)
            (*it)();
        mUndo.clear();
    }

    Domain mDomain;
    ISyncClient &mClient;
    std::vector<Store *> mStores;
    PimBridge::Report &mReport;
    QStringList mEntities;
    std::unique_ptr<ISyncSession> mSession;
    bool mSlow = false;
    QMap<QString, Entry> mEntries;
    QHash<QString, QString> mGroups;
    QSet<QString> mSkipped; // truth items not written to the desktop
    // Steps that reverse this run's desktop writes, in the order of the writes. They hold Store
    // pointers, so they must run while syncOnce's stores exist.
    std::vector<std::function<void()>> mUndo;
};

// Registers one client for the entities of both domains with their full property lists, so it
// serves the two sessions. Null when there is no manager.
ISyncClient *bridgeClient()
{
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager)
        return nullptr;
    QVariantMap entities;
    for (Domain d : {Domain::Contacts, Domain::Calendars})
        for (const QString &e : domainEntities(d))
            entities.insert(e, manager->schemas().entity(e)->propertyNames());
    return manager->registerClient(QLatin1String(PimBridge::kClientIdentifier),
                                   QVariantMap{{QStringLiteral("Type"), QStringLiteral("app")},
                                               {QStringLiteral("DisplayName"), QStringLiteral("Desktop Address Book and Calendars")},
                                               {QStringLiteral("Entities"), entities}});
}

} // namespace

PimBridge::PimBridge(const PimSourceRegistry &registry, PimBridgeSources sources)
    : mRegistry(registry), mSources(std::move(sources))
{
}

// An invalid value reads back as an empty map, which loadMap() takes for a slow sync. The next
// sync then starts over in both domains.
void PimBridge::forgetMap()
{
    if (ISyncManager *manager = ISyncManager::sharedManager())
        if (ISyncClient *client = manager->clientWithIdentifier(QLatin1String(kClientIdentifier)))
            for (Domain d : {Domain::Contacts, Domain::Calendars})
                client->setObject(QVariant(), kMapKeyFormat.arg(domainName(d)));
}

// Returns false with mError set at the first problem. The contacts are finished before the
// calendars start, so an error in the calendars leaves the contacts' sync in place.
bool PimBridge::syncOnce()
{
    mReport = {};
    mError.clear();
    // Every source is reached and listed before the truth is touched.
    const struct {
        PimSourceKind kind;
        QString uid;
    } wanted[] = {{PimSourceKind::AddressBook, mSources.addressBook},
                  {PimSourceKind::Calendar, mSources.calendar},
                  {PimSourceKind::TaskList, mSources.taskList}};
    // Same order as `wanted`; the sessions below pick the stores by index. The size stays fixed,
    // so the pointers handed out remain valid.
    std::vector<Store> stores(3);
    for (size_t i = 0; i < 3; ++i) {
        const auto source = wanted[i].uid.isEmpty() ? mRegistry.defaultSource(wanted[i].kind)
                                                    : mRegistry.source(wanted[i].uid, wanted[i].kind);
        if (!source) {
            mError = QStringLiteral("no %1 %2").arg(kindName(wanted[i].kind), wanted[i].uid.isEmpty() ? QStringLiteral("is the default") : QStringLiteral("has the UID ") + wanted[i].uid);
            return false;
        }
        QString error;
        stores[i].store = PimStore::connect(mRegistry, *source, &error);
        if (!stores[i].store) {
            mError = QStringLiteral("cannot open the %1 \"%2\": %3").arg(kindName(source->kind), source->displayName, error);
            return false;
        }
        const auto items = stores[i].store->items(&error);
        // Stops here so that a failed listing is not mistaken for a source without items.
        if (!items) {
            mError = QStringLiteral("cannot list the %1 \"%2\": %3").arg(kindName(source->kind), source->displayName, error);
            return false;
        }
        for (const PimItem &item : *items)
            stores[i].items.insert(keyOf(item.uid, item.rid), item);
    }
    ISyncClient *client = bridgeClient();
    if (!client) {
        mError = QStringLiteral("the sync truth cannot be opened");
        return false;
    }
    try {
        DomainSync(Domain::Contacts, *client, {&stores[0]}, mReport).run();
        DomainSync(Domain::Calendars, *client, {&stores[1], &stores[2]}, mReport).run();
    } catch (const ISyncException &e) {
        mError = e.name() + QStringLiteral(": ") + e.reason();
        return false;
    } catch (const std::exception &e) {
        mError = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

} // namespace Kx::Pim
