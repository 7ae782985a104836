/*
 * Declares a message as a managed object, together with the interface it uses to ask for facts
 * about its sender. The plain getters read their attribute by key on each call and keep no copy,
 * so they follow the stored value. The string methods combine those getters with the shared sender
 * info.
 */
#pragma once

#include "ManagedObject.h"

#include <QDateTime>
#include <QString>

#include <memory>

namespace Kx {
class ObjectModel;
class UserDefaults;
} // namespace Kx

// What a message asks of the application delegate: the strings of its
// sender, looked up by the sender key.
class SMSSenderInfo
{
public:
    virtual ~SMSSenderInfo() = default;
    virtual QString firstNameStringForNumber(const QString &key) = 0;
    virtual QString lastNameStringForNumber(const QString &key) = 0;
    virtual QString companyForNumber(const QString &key) = 0;
    virtual QString formattedNumberForNumber(const QString &key) = 0;
    virtual Kx::UserDefaults *senderDefaults() const = 0;
};

// One message of entity "Messages"; type 0 received, 1 sent.
class SMSMO : public Kx::ManagedObject
{
public:
    static const QString kEntityName;
    static std::shared_ptr<Kx::ObjectModel> makeModel();
    // Stores the bare pointer for all messages at once; null empties the sender strings again.
    static void setSenderInfo(SMSSenderInfo *info);
    static SMSSenderInfo *senderInfo();

    QDateTime date() const { return valueForKey(QStringLiteral("date")).toDateTime(); }
    // Gives 0 for a missing type too, the same as for a received message; typeString() keeps the
    // two apart.
    int type() const { return valueForKey(QStringLiteral("type")).toInt(); }
    QString sms() const { return valueForKey(QStringLiteral("sms")).toString(); }
    QString note() const { return valueForKey(QStringLiteral("note")).toString(); }
    QString number() const { return valueForKey(QStringLiteral("number")).toString(); }
    // The key for all the sender look-ups; number() is a separate attribute and takes no part in
    // them.
    QString senderNumber() const { return valueForKey(QStringLiteral("senderNumber")).toString(); }
    QString device() const { return valueForKey(QStringLiteral("device")).toString(); }

    QString dateString() const;
    QString timeString() const;
    QString typeString() const;
    QString firstNameString() const;
    QString lastNameString() const;
    QString company() const;
    QString numberString() const;

protected:
    void awakeFromInsert() override;
};
