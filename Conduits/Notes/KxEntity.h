#pragma once

#include "KxAttribute.h"
#include "KxObject.h"
#include "KxRelationship.h"

#include <QList>
#include <QStringList>

#include <memory>

// One table: its columns (attributes, in column order) and relationships.
// List accessors answer copies; look-ups answer the objects held.
class KxEntity : public KxObject
{
public:
    static std::shared_ptr<KxEntity> entity();

    const QString &name() const { return mName; }
    void setName(const QString &name) { mName = name; }
    const QString &tableName() const { return mTableName; }
    void setTableName(const QString &tableName) { mTableName = tableName; }
    // The record class of its rows ("KxDatabaseRecord" or a subclass);
    // empty when the model named a class we do not have.
    const QString &type() const { return mType; }
    void setType(const QString &type) { mType = type; }
    const QString &comment() const { return mComment; }
    void setComment(const QString &comment) { mComment = comment; }
    bool isSystemEntity() const { return mIsSystemEntity; }
    void setIsSystemEntity(bool flag) { mIsSystemEntity = flag; }

    QList<KxAttributePtr> attributes() const { return mAttributes; }
    QList<KxRelationshipPtr> relationships() const { return mRelationships; }
    void addAttribute(const KxAttributePtr &attribute) { mAttributes.append(attribute); }
    void removeAttribute(const KxAttributePtr &attribute) { mAttributes.removeAll(attribute); }
    void addRelationship(const KxRelationshipPtr &relationship) { mRelationships.append(relationship); }
    void removeRelationship(const KxRelationshipPtr &relationship) { mRelationships.removeAll(relationship); }

    KxAttributePtr attributeWithName(const QString &name) const;
    KxAttributePtr attributeWithFieldName(const QString &fieldName) const;
    KxRelationshipPtr relationshipWithName(const QString &name) const;
    KxRelationshipPtr relationshipWithFieldName(const QString &fieldName) const;
    QStringList attributeNames() const;
    QList<KxAttributePtr> primaryKeys() const;
    QList<KxRelationshipPtr> relationshipsRequiringJoinTables() const;
    // Kind of an attribute, or String for a to-one or to-many relationship.
    KxValueKind dataTypeForAttributeName(const QString &name) const;
    // Kind of an attribute, else of a relationship, looked up by name.
    KxValueKind dataTypeForFieldName(const QString &name) const;
    // The last "."-separated part of the name.
    QString shortName() const;

    // Sync Services extensions.
    bool isSyncServicesEntity() const;
    void setIsSyncServicesEntity(bool flag);
    QStringList identityAttributes() const;
    void setIdentityAttributes(const QStringList &names);

    QString className() const override { return QStringLiteral("KxEntity"); }
    QString description() const override;

private:
    QString mName;
    QString mTableName;
    QString mType;
    QString mComment;
    QList<KxAttributePtr> mAttributes;
    QList<KxRelationshipPtr> mRelationships;
    bool mIsSystemEntity = false;
};

using KxEntityPtr = std::shared_ptr<KxEntity>;
