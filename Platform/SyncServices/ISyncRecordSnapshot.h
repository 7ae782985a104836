#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace Kx {
struct IdentifierMap;
}

// Records of the truth as they were when the snapshot was taken. With a
// client, identifiers (keys and relationship values) are translated through
// the client's live map at each look-up; without one they are global ids.
// Every record carries its entity key.
class ISyncRecordSnapshot
{
public:
    ISyncRecordSnapshot();

    // Identifier -> record.
    QVariantMap records() const;
    // The identifiers in the order the records were made.
    QStringList identifiers() const;
    QVariantMap recordsWithIdentifiers(const QStringList &identifiers) const;
    // Records whose values equal every given one (the entity key included).
    QVariantMap recordsWithMatchingAttributes(const QVariantMap &attributes) const;
    QStringList sourceIdentifiersForRelationship(const QString &relationship, const QString &targetIdentifier) const;
    QStringList targetIdentifiersForRelationship(const QString &relationship, const QString &sourceIdentifier) const;

    // Used by the engine.
    struct Data {
        std::vector<std::pair<QString, QVariantMap>> records; // global id, record in global ids
        QHash<QString, qsizetype> index;
        QHash<QString, QSet<QString>> relationships; // entity -> relationship names
        std::shared_ptr<const Kx::IdentifierMap> map;
    };
    explicit ISyncRecordSnapshot(std::shared_ptr<const Data> data);

private:
    QString toLocal(const QString &gid) const;
    QString toGlobal(const QString &identifier) const;
    QVariantMap translated(const QVariantMap &record) const;
    std::shared_ptr<const Data> mData;
};
