/*
 * Stores a person's properties in one map from name to variant, in which a missing key is the only
 * form of "unset". Reads of a missing key give an invalid variant or an empty list.
 */
#include "ABPerson.h"

#include "ABSearchElement.h"

#include <QUuid>

ABPerson ABPerson::newPerson()
{
    return ABPerson(QStringLiteral("com.apple.syncservices:") +
                    QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

QVariant ABPerson::valueForProperty(const QString &property) const
{
    return mValues.value(property);
}

// An unset property, or one holding another type, gives an empty list, so callers can loop over
// the count without a test first.
ABMultiValue ABPerson::multiValueForProperty(const QString &property) const
{
    return mValues.value(property).value<ABMultiValue>();
}

void ABPerson::setValue(const QVariant &value, const QString &property)
{
    // An unset value is removed rather than stored, so that a search for a missing property finds
    // the person.
    if (!value.isValid() || value.isNull())
        mValues.remove(property);
    else
        mValues.insert(property, value);
}

ABSearchElement ABPerson::searchElementForProperty(const QString &property, const QString &label, const QString &key,
                                                   const QVariant &value, ABSearchComparison comparison)
{
    return ABSearchElement::forProperty(property, label, key, value, comparison);
}
