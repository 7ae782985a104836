/*
 * Turns booleans and numbers into the main bundle's words for yes and no, and matches typed text
 * against the same two words, so both directions share one translation.
 */
#include "BoolFormatter.h"

#include <Bundle.h>
#include <Predicate.h>

namespace {

QString localized(const char *key)
{
    return Kx::Bundle::mainBundle().localizedString(QString::fromUtf8(key));
}

} // namespace

QString BoolFormatter::stringForObjectValue(const QVariant &value)
{
    if (!Kx::isNumericValue(value))
        return {};
    return value.toBool() ? localized("Yes") : localized("No");
}

std::optional<bool> BoolFormatter::objectValueForString(const QString &text, QString *errorDescription)
{
    // The whole text must match: in English "YES" passes, "y" does not.
    if (text.compare(localized("Yes"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(localized("No"), Qt::CaseInsensitive) == 0)
        return false;
    if (errorDescription)
        *errorDescription = localized("Please enter \"yes\" or \"no\".");
    return std::nullopt;
}
