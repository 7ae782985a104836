#pragma once

#include "KxDatabaseRecord.h"

#include <memory>

// One change still to be passed on: its type ("add", "modify"), the client
// identifier and entity of the changed record and a processing order, kept
// in the properties so lists of changes can be searched by value.
class KxChangeRecord : public KxDatabaseRecord
{
public:
    // The entity name is left out when empty; the record is New.
    static std::shared_ptr<KxChangeRecord> changeRecordOfTypeForClientRecordIdentifer(
        const QString &type, const QString &clientRecordIdentifer, const QString &entityName = QString(),
        qint64 processOrder = 0);

    QString className() const override { return QStringLiteral("KxChangeRecord"); }

    QString clientRecordIdentifier() const { return value(QStringLiteral("clientRecordIdentifier")).toString(); }
    void setClientRecordIdentifier(const QString &identifier);
    QString type() const { return value(QStringLiteral("type")).toString(); }
    void setType(const QString &type);
    QString entityName() const override { return value(QStringLiteral("entityName")).toString(); }
    void setEntityName(const QString &name) override;
    qint64 processOrder() const { return value(QStringLiteral("processOrder")).toLongLong(); }
    void setProcessOrder(qint64 order);

    QString description() const override;
};

using KxChangeRecordPtr = std::shared_ptr<KxChangeRecord>;
