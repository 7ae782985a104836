/*
 * Keeps the senders in a plain list and answers look-ups by scanning it for a matching number, so
 * positions follow the order of adding.
 */
#include "SMSSenderList.h"

namespace {
const QString kNumber = QStringLiteral("Number");
}

qsizetype SMSPlainSenderList::indexOf(const QString &number) const
{
    // Adding does not check for duplicates; with two equal numbers the first one is read, changed
    // or removed.
    for (qsizetype i = 0; i < mSenders.size(); ++i)
        if (mSenders.at(i).value(kNumber).toString() == number)
            return i;
    return -1;
}

QStringList SMSPlainSenderList::numbers() const
{
    QStringList list;
    for (const QVariantMap &sender : mSenders)
        list.append(sender.value(kNumber).toString());
    return list;
}

QVariant SMSPlainSenderList::objectForNumber(const QString &number, const QString &key) const
{
    const qsizetype i = indexOf(number);
    return i < 0 ? QVariant() : mSenders.at(i).value(key);
}

void SMSPlainSenderList::setObjectForNumber(const QVariant &value, const QString &number, const QString &key)
{
    const qsizetype i = indexOf(number);
    if (i < 0)
        return;
    // Tests validity, not emptiness: an empty string is a valid value and is stored as an answer.
    if (value.isValid())
        mSenders[i].insert(key, value);
    else
        mSenders[i].remove(key);
}

void SMSPlainSenderList::removeSender(const QString &number)
{
    const qsizetype i = indexOf(number);
    if (i >= 0)
        mSenders.removeAt(i);
}
