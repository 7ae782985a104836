/*
 * Holds the link from one entity to others as plain data: the setters check nothing and do not set
 * one another. Targets are kept as names, so a schema is needed to find the entities. The
 * join-table members belong together, and KxDatabaseSchema::joinTableEntityForEntity sets them in
 * one go.
 */
#pragma once

#include "KxValueKind.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// Declared rather than included, because KxEntity.h includes this header; shared pointers can be
// declared to incomplete types.
class KxAttribute;
class KxEntity;

// A reference from one entity to others. Ordinality 0 is to-one, 1 to-many;
// a to-many relationship may keep its targets in a join table of its own.
class KxRelationship
{
public:
    static std::shared_ptr<KxRelationship> relationship();

    const QString &name() const { return mName; }
    void setName(const QString &name) { mName = name; }
    const QString &fieldName() const { return mFieldName; }
    void setFieldName(const QString &fieldName) { mFieldName = fieldName; }
    KxValueKind type() const { return mType; }
    void setType(KxValueKind type) { mType = type; }
    const QString &externalType() const { return mExternalType; }
    void setExternalType(const QString &externalType) { mExternalType = externalType; }
    bool allowsNull() const { return mAllowsNull; }
    void setAllowsNull(bool allowsNull) { mAllowsNull = allowsNull; }

    // A copy: changing it leaves the relationship as it is.
    QStringList targetEntityNames() const { return mTargetEntityNames; }
    // Duplicates are kept and count as further targets: the same name added twice makes
    // joinTableEntityForEntity treat the relationship as having several. Removing a name drops all
    // its copies.
    void addTargetEntityName(const QString &name) { mTargetEntityNames.append(name); }
    void addTargetEntityNames(const QStringList &names) { mTargetEntityNames.append(names); }
    void removeTargetEntityName(const QString &name) { mTargetEntityNames.removeAll(name); }

    std::int32_t ordinality() const { return mOrdinality; }
    // Keeps the low byte only, as the stored field always has.
    void setOrdinality(std::int32_t ordinality) { mOrdinality = ordinality & 0xff; }

    bool requiresJoinTable() const { return mRequiresJoinTable; }
    void setRequiresJoinTable(bool flag) { mRequiresJoinTable = flag; }
    // Null until a join table has been made, so check before use.
    const std::shared_ptr<KxEntity> &joinTableEntity() const { return mJoinTableEntity; }
    void setJoinTableEntity(std::shared_ptr<KxEntity> entity) { mJoinTableEntity = std::move(entity); }
    bool allowsMultipleTargets() const { return mAllowsMultipleTargets; }
    void setAllowsMultipleTargets(bool flag) { mAllowsMultipleTargets = flag; }
    const std::shared_ptr<KxAttribute> &sourceAttribute() const { return mSourceAttribute; }
    void setSourceAttribute(std::shared_ptr<KxAttribute> attribute) { mSourceAttribute = std::move(attribute); }
    const std::shared_ptr<KxAttribute> &targetAttribute() const { return mTargetAttribute; }
    void setTargetAttribute(std::shared_ptr<KxAttribute> attribute) { mTargetAttribute = std::move(attribute); }

    QString description() const;

private:
    QString mName;
    QString mFieldName;
    KxValueKind mType = KxValueKind::None;
    QString mExternalType;
    // Null is allowed unless a reader says otherwise, and the entity-model reader leaves this as
    // it is.
    bool mAllowsNull = true;
    QStringList mTargetEntityNames;
    std::int32_t mOrdinality = 0;
    bool mRequiresJoinTable = false;
    // Shares ownership of the join entity, which therefore outlives its removal from a schema.
    std::shared_ptr<KxEntity> mJoinTableEntity;
    bool mAllowsMultipleTargets = false;
    // These two are the very objects in the join entity's attribute list, not copies, when
    // joinTableEntityForEntity has set them.
    std::shared_ptr<KxAttribute> mSourceAttribute;
    std::shared_ptr<KxAttribute> mTargetAttribute;
};

using KxRelationshipPtr = std::shared_ptr<KxRelationship>;
