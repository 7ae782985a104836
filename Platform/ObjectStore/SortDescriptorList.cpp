/*
 * Converts sort descriptors to plain dictionaries and back, naming the comparison by its selector
 * string. List order is kept both ways, since it decides which descriptor sorts first.
 */
#include "SortDescriptorList.h"

#include <QVariantMap>

namespace Kx {

QVariantList sortDescriptorsAsPropertyList(const QList<SortDescriptor> &descriptors)
{
    QVariantList list;
    for (const SortDescriptor &d : descriptors)
        list.append(QVariantMap{{QStringLiteral("key"), d.key},
                                {QStringLiteral("ascending"), d.ascending},
                                {QStringLiteral("selector"),
                                 d.comparison == SortDescriptor::Comparison::CaseInsensitiveCompare
                                     ? QStringLiteral("caseInsensitiveCompare:")
                                     : QStringLiteral("compare:")}});
    return list;
}

QList<SortDescriptor> sortDescriptorsFromPropertyList(const QVariantList &list)
{
    QList<SortDescriptor> descriptors;
    for (const QVariant &entry : list) {
        // An entry that is not a dictionary converts to an empty map, so it has no key and is
        // skipped as well.
        const QVariantMap map = entry.toMap();
        const QString key = map.value(QStringLiteral("key")).toString();
        if (key.isEmpty())
            continue;
        const QString selector = map.value(QStringLiteral("selector")).toString();
        // A missing "ascending" counts as true. Both case-insensitive selectors map to one
        // comparison, so "localizedCaseInsensitiveCompare:" comes back as
        // "caseInsensitiveCompare:" when the list is written again.
        descriptors.append(SortDescriptor::byKey(
            key, map.value(QStringLiteral("ascending"), true).toBool(),
            selector.compare(QLatin1String("caseInsensitiveCompare:"), Qt::CaseInsensitive) == 0
                    || selector.compare(QLatin1String("localizedCaseInsensitiveCompare:"), Qt::CaseInsensitive) == 0
                ? SortDescriptor::Comparison::CaseInsensitiveCompare
                : SortDescriptor::Comparison::Compare));
    }
    return descriptors;
}

} // namespace Kx
