/*
 * Keeps value and label together in one entry, so an index names the same pair in both readers,
 * and answers an index out of range with an empty result.
 */
#include "ABMultiValue.h"

QVariant ABMultiValue::valueAtIndex(qsizetype index) const
{
    return index >= 0 && index < mEntries.size() ? mEntries[index].value : QVariant();
}

QString ABMultiValue::labelAtIndex(qsizetype index) const
{
    return index >= 0 && index < mEntries.size() ? mEntries[index].label : QString();
}

void ABMultiValue::addValue(const QVariant &value, const QString &label)
{
    mEntries.append({value, label});
}
