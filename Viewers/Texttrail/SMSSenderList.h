#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// The shown senders as the look-ups see them: one dictionary per sender,
// found by its "Number" (the sender key), holding the cached answers.
class SMSSenderList
{
public:
    virtual ~SMSSenderList() = default;
    virtual bool containsNumber(const QString &number) const = 0;
    virtual QStringList numbers() const = 0;
    // Invalid when the sender or the key is missing.
    virtual QVariant objectForNumber(const QString &number, const QString &key) const = 0;
    // An invalid value removes the key; nothing for an unknown sender.
    virtual void setObjectForNumber(const QVariant &value, const QString &number, const QString &key) = 0;
};

// The list as plain dictionaries, in order.
class SMSPlainSenderList : public SMSSenderList
{
public:
    void addSender(const QVariantMap &sender) { mSenders.append(sender); }
    const QList<QVariantMap> &senders() const { return mSenders; }
    void setSenders(const QList<QVariantMap> &senders) { mSenders = senders; }
    void removeSender(const QString &number);
    void clear() { mSenders.clear(); }
    qsizetype size() const { return mSenders.size(); }
    // An empty map for an index outside the list.
    QVariantMap senderDictionaryAtIndex(qsizetype index) const { return mSenders.value(index); }

    bool containsNumber(const QString &number) const override { return indexOf(number) >= 0; }
    QStringList numbers() const override;
    QVariant objectForNumber(const QString &number, const QString &key) const override;
    void setObjectForNumber(const QVariant &value, const QString &number, const QString &key) override;

private:
    qsizetype indexOf(const QString &number) const;
    QList<QVariantMap> mSenders;
};
