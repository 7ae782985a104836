#pragma once

#include "ABGlobals.h"
#include "ABMultiValue.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class ABSearchElement;

// A person of the address book: a value. Its unique ID is the global id of
// its contact record in the sync truth.
class ABPerson
{
public:
    // A new person with a unique ID of its own, not yet in the book.
    static ABPerson newPerson();

    const QString &uniqueId() const { return mUniqueId; }

    // Strings and dates, or ABMultiValue for the multi-value properties;
    // invalid when unset.
    QVariant valueForProperty(const QString &property) const;
    ABMultiValue multiValueForProperty(const QString &property) const;
    void setValue(const QVariant &value, const QString &property);

    QByteArray imageData() const { return mImage; }
    void setImageData(const QByteArray &image) { mImage = image; }

    static ABSearchElement searchElementForProperty(const QString &property, const QString &label, const QString &key,
                                                    const QVariant &value, ABSearchComparison comparison);

    bool operator==(const ABPerson &other) const = default;

    // Book side.
    explicit ABPerson(QString uniqueId = {}) : mUniqueId(std::move(uniqueId)) {}

private:
    QString mUniqueId;
    QVariantMap mValues;
    QByteArray mImage;
};
