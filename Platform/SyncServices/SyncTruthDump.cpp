/*
 * Renders the contents of the manager's schema set and truth store as indented text, one item to a
 * line. The three dump functions each build a byte array through line(), and stored values go
 * through syncValueText. Records and staging rows are sorted here, since the store returns them in
 * orders that depend on when they were written.
 */
#include "SyncTruthDump.h"

#include "ISyncManager.h"
#include "SyncSchema.h"
#include "SyncTruthStore.h"
#include "SyncValues.h"

#include <QStringList>

#include <algorithm>

namespace Kx {

namespace {

// Each indent level is two spaces, so level 2 starts at the fifth column.
void line(QByteArray &out, int indent, const QString &text)
{
    out += QByteArray(indent * 2, ' ') + text.toUtf8() + '\n';
}

void properties(QByteArray &out, const QVariantMap &data)
{
    for (auto it = data.begin(); it != data.end(); ++it)
        line(out, 2, it.key() + QStringLiteral(" = ") + syncValueText(it.value()));
}

} // namespace

QByteArray dumpTruth(ISyncManager &manager)
{
    QByteArray out;
    const SyncSchemaSet &schemas = manager.schemas();
    for (auto it = schemas.schemas().begin(); it != schemas.schemas().end(); ++it) {
        line(out, 0, QStringLiteral("schema ") + it.key());
        for (const SyncEntity &e : schemas.entities()) {
            // An entity extended by several schemas is printed once, under the schema that owns
            // it, with the properties of all of them.
            if (e.schemaName != it.key())
                continue;
            line(out, 1, QStringLiteral("entity ") + e.name);
            for (auto a = e.attributes.begin(); a != e.attributes.end(); ++a)
                line(out, 2, QStringLiteral("attribute %1 (%2)").arg(a.key(), a.value()));
            for (const SyncRelationship &r : e.relationships)
                line(out, 2, QStringLiteral("relationship %1 -> %2 (%3)")
                                 .arg(r.name, r.targets.join(QLatin1Char(',')),
                                      r.toMany ? QStringLiteral("many") : QStringLiteral("one")));
            if (!e.identityProperties.isEmpty())
                line(out, 2, QStringLiteral("identity ") + e.identityProperties.join(QStringLiteral(", ")));
        }
    }
    QStringList entities = schemas.entities().keys();
    // Tombstones are asked for too; they get a heading marked "deleted" and no properties.
    std::vector<TruthRecord> records = manager.store().records(entities, true);
    // The store orders by creation within an entity. Global ids are unique, so entity and id
    // together leave no ties for std::sort to place freely.
    std::sort(records.begin(), records.end(), [](const TruthRecord &a, const TruthRecord &b) {
        return a.entity != b.entity ? a.entity < b.entity : a.gid < b.gid;
    });
    for (const TruthRecord &r : records) {
        line(out, 0, QStringLiteral("record %1 %2%3").arg(r.entity, r.gid, r.deleted ? QStringLiteral(" deleted") : QString()));
        if (!r.deleted)
            properties(out, r.data);
    }
    std::vector<StagingRow> staging = manager.store().staging();
    // Several rows may share entity and local id. The stable sort keeps those in the order they
    // were staged, which the store's query provides.
    std::stable_sort(staging.begin(), staging.end(), [](const StagingRow &a, const StagingRow &b) {
        return a.entity != b.entity ? a.entity < b.entity : a.local < b.local;
    });
    for (const StagingRow &s : staging) {
        line(out, 0, QStringLiteral("staging %1 %2 %3 %4").arg(QString::number(s.session), s.kind, s.entity, s.local));
        properties(out, s.record);
    }
    return out;
}

QByteArray dumpClients(ISyncManager &manager)
{
    QByteArray out;
    for (const QString &id : manager.store().clientIds()) {
        const auto row = manager.store().client(id);
        // Both a missing client row and a description without a Type are shown as "app".
        const QString type = row ? row->description.value(QStringLiteral("Type"), QStringLiteral("app")).toString()
                                 : QStringLiteral("app");
        line(out, 0, QStringLiteral("client %1 (%2)").arg(id, type));
        const auto states = manager.store().entityStates(id);
        // The names come from the description, so a stored state for an entity it does not list is
        // not printed. A listed entity without a stored state prints 7.
        const QStringList entities = row ? row->description.value(QStringLiteral("Entities")).toMap().keys() : QStringList();
        for (const QString &e : entities)
            line(out, 1, QStringLiteral("%1 status %2").arg(e).arg(states.contains(e) ? states.value(e).status : 7));
    }
    return out;
}

QByteArray dumpConflicts(ISyncManager &manager)
{
    QByteArray out;
    // Keeps the journal's own order. An empty property marks a conflict over a deletion, and an
    // empty client name is shown as "truth".
    for (const ConflictRow &c : manager.store().conflicts())
        line(out, 0, QStringLiteral("conflict %1 %2 %3 %4: %5 (%6) over %7 (%8)")
                         .arg(QString::number(c.seq), c.entity, c.gid,
                              c.property.isEmpty() ? QStringLiteral("<delete>") : c.property,
                              syncValueText(c.winner), c.winnerClient.isEmpty() ? QStringLiteral("truth") : c.winnerClient,
                              syncValueText(c.loser), c.loserClient.isEmpty() ? QStringLiteral("truth") : c.loserClient));
    return out;
}

} // namespace Kx
