/*
 * Loads the stored dates on construction, answers look-ups from memory and writes the list back in
 * the destructor. Additions therefore reach the defaults only when the object ends, and the
 * defaults object must outlive it.
 */
#include "KxCalltrailTexttrailFiltering.h"

#include "UserDefaults.h"

#include <algorithm>

namespace {
const QString kKey = QStringLiteral("LogFilteringArray");

bool sameSecond(const QDateTime &a, const QDateTime &b)
{
    // Compares instants, so time zones do not matter, and ignores fractions: 5.1 s and 5.9 s
    // match, 5.9 s and 6.0 s do not.
    return a.toSecsSinceEpoch() == b.toSecsSinceEpoch();
}
} // namespace

KxCalltrailTexttrailFiltering::KxCalltrailTexttrailFiltering(Kx::UserDefaults *defaults)
    : mDefaults(defaults ? *defaults : Kx::UserDefaults::standardUserDefaults())
{
    for (const QVariant &value : mDefaults.arrayForKey(kKey))
        if (value.typeId() == QMetaType::QDateTime && value.toDateTime().isValid())
            mLogFilteringArray.append(value.toDateTime());
}

KxCalltrailTexttrailFiltering::~KxCalltrailTexttrailFiltering()
{
    std::sort(mLogFilteringArray.begin(), mLogFilteringArray.end());
    QVariantList stored;
    for (const QDateTime &date : mLogFilteringArray)
        stored.append(date);
    // An empty list is written only over an existing entry, so defaults without the key do not
    // gain one.
    if (!stored.isEmpty() || mDefaults.objectForKey(kKey).isValid())
        mDefaults.setObject(stored, kKey);
}

void KxCalltrailTexttrailFiltering::addObjectToArray(const QDateTime &date)
{
    if (date.isValid() && !isObjectInArray(date))
        mLogFilteringArray.append(date);
}

bool KxCalltrailTexttrailFiltering::isObjectInArray(const QDateTime &date) const
{
    if (!date.isValid())
        return false;
    return std::any_of(mLogFilteringArray.begin(), mLogFilteringArray.end(),
                       [&](const QDateTime &d) { return sameSecond(d, date); });
}
