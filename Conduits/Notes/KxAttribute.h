/*
 * Holds what a store needs to know about a column. The kind and the primary key flag together
 * decide the default value that KxDataStore puts in a new record, and the name, not the field
 * name, is the key in that record's properties. The setters check nothing and notify nobody.
 */
#pragma once

#include "KxObject.h"
#include "KxValueKind.h"

#include <memory>

// One column of an entity's table.
class KxAttribute : public KxObject
{
public:
    static std::shared_ptr<KxAttribute> attribute();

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
    bool isPrimaryKey() const { return mIsPrimaryKey; }
    void setIsPrimaryKey(bool isPrimaryKey) { mIsPrimaryKey = isPrimaryKey; }

    // Whether the attribute came from a Sync Services schema.
    bool isSyncServicesAttribute() const;
    // Kept in the base object's keyed values as 1 or 0, not in a member below.
    void setIsSyncServicesAttribute(bool flag);

    QString className() const override { return QStringLiteral("KxAttribute"); }
    QString description() const override;

private:
    QString mName;
    QString mFieldName;
    // While the kind is None, a new record gets no default entry for this column.
    KxValueKind mType = KxValueKind::None;
    QString mExternalType;
    bool mAllowsNull = false;
    bool mIsPrimaryKey = false;
};

using KxAttributePtr = std::shared_ptr<KxAttribute>;
