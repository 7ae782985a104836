/*
 * Splits a raw name at its blanks and last parenthesis; the last name comes first, because the
 * first name is cut in front of it.
 */
#include "ViewerNames.h"

namespace ViewerNames {

QString lastNameFromRawName(const QString &r)
{
    if (r.isEmpty())
        return {};
    const qsizetype p = r.lastIndexOf(QLatin1Char('('));
    if (p >= 2) {
        // For "Ann Lee (mobile)" p is 8, `before` is "Ann Lee" and b is 3, giving "Lee";
        // firstNameFromRawName then finds it at 4 and returns "Ann".
        const QString before = r.left(p - 1);
        const qsizetype b = before.lastIndexOf(QLatin1Char(' '));
        return b >= 0 ? r.mid(b + 1, (p - 1) - (b + 1)) : before;
    }
    if (p >= 0)
        return r;
    const qsizetype b = r.lastIndexOf(QLatin1Char(' '));
    return b >= 0 ? r.mid(b + 1) : r;
}

QString firstNameFromRawName(const QString &r, const QString &lastName)
{
    if (r.isEmpty() || lastName.isEmpty())
        return {};
    const qsizetype p = r.lastIndexOf(lastName);
    return p >= 2 ? r.left(p - 1) : QString();
}

QString joinedName(const QString &first, const QString &last)
{
    if (!first.isEmpty() && !last.isEmpty())
        return first + QLatin1Char(' ') + last;
    return first.isEmpty() ? last : first;
}

} // namespace ViewerNames
