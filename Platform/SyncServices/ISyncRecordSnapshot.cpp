/*
 * Answers look-ups over a fixed copy of truth records kept in global ids. Record identifiers a
 * caller passes in go through toGlobal before they are looked up, and those in results go through
 * toLocal and translated, so the stored records themselves stay as they are. The data is const and
 * shared, which makes copying a snapshot cheap, and without a map both directions hand identifiers
 * through unchanged.
 */
#include "ISyncRecordSnapshot.h"

#include "ISyncConstants.h"
#include "SyncTruthStore.h"
#include "SyncValues.h"

ISyncRecordSnapshot::ISyncRecordSnapshot() : mData(std::make_shared<Data>()) {}

ISyncRecordSnapshot::ISyncRecordSnapshot(std::shared_ptr<const Data> data) : mData(std::move(data)) {}

QString ISyncRecordSnapshot::toLocal(const QString &gid) const
{
    return mData->map ? mData->map->local(gid) : gid;
}

QString ISyncRecordSnapshot::toGlobal(const QString &identifier) const
{
    if (mData->map) {
        const QString gid = mData->map->global(identifier);
        if (!gid.isEmpty())
            return gid;
        // A global id the client has renamed is no longer its identifier.
        if (mData->map->globalToLocal.contains(identifier))
            return {};
    }
    // Not a name the map knows, so it may be a global id already; one that belongs to no record
    // simply misses in the index.
    return identifier;
}

QVariantMap ISyncRecordSnapshot::translated(const QVariantMap &record) const
{
    if (!mData->map)
        return record;
    QVariantMap out = record;
    // The record's own entity key selects which properties hold identifiers; the other values are
    // copied over as they are.
    const QSet<QString> rels = mData->relationships.value(record.value(ISyncRecordEntityNameKey).toString());
    for (const QString &rel : rels) {
        auto it = out.find(rel);
        if (it == out.end())
            continue;
        QStringList ids;
        for (const QString &gid : it->toStringList())
            ids << toLocal(gid);
        *it = ids;
    }
    return out;
}

QVariantMap ISyncRecordSnapshot::records() const
{
    QVariantMap out;
    for (const auto &[gid, record] : mData->records)
        out.insert(toLocal(gid), translated(record));
    return out;
}

QStringList ISyncRecordSnapshot::identifiers() const
{
    QStringList out;
    for (const auto &entry : mData->records)
        out << toLocal(entry.first);
    return out;
}

// Results are keyed by the identifier as it was asked for, even when that was a global id. Unknown
// identifiers are left out, so the result can be smaller than the list.
QVariantMap ISyncRecordSnapshot::recordsWithIdentifiers(const QStringList &identifiers) const
{
    QVariantMap out;
    for (const QString &id : identifiers) {
        auto it = mData->index.find(toGlobal(id));
        if (it != mData->index.end())
            out.insert(id, translated(mData->records[size_t(*it)].second));
    }
    return out;
}

// Relationship values are translated before the comparison, so they must be given in the client's
// identifiers. An empty attribute map matches every record.
QVariantMap ISyncRecordSnapshot::recordsWithMatchingAttributes(const QVariantMap &attributes) const
{
    QVariantMap out;
    for (const auto &[gid, record] : mData->records) {
        const QVariantMap local = translated(record);
        bool all = true;
        for (auto it = attributes.begin(); it != attributes.end() && all; ++it)
            all = Kx::syncValuesEqual(local.value(it.key()), it.value(), false);
        if (all)
            out.insert(toLocal(gid), local);
    }
    return out;
}

QStringList ISyncRecordSnapshot::sourceIdentifiersForRelationship(const QString &relationship,
                                                                  const QString &targetIdentifier) const
{
    const QString target = toGlobal(targetIdentifier);
    QStringList out;
    for (const auto &[gid, record] : mData->records)
        if (record.value(relationship).toStringList().contains(target))
            out << toLocal(gid);
    return out;
}

QStringList ISyncRecordSnapshot::targetIdentifiersForRelationship(const QString &relationship,
                                                                  const QString &sourceIdentifier) const
{
    auto it = mData->index.find(toGlobal(sourceIdentifier));
    if (it == mData->index.end())
        return {};
    QStringList out;
    for (const QString &gid : mData->records[size_t(*it)].second.value(relationship).toStringList())
        out << toLocal(gid);
    return out;
}
