#include "ViewerPredicates.h"

#include "UserDefaults.h"

namespace ViewerPredicates {

QString literalLikePattern(const QString &text)
{
    QString pattern;
    pattern.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'*' || c == u'?' || c == u'\\')
            pattern += u'\\';
        pattern += c;
    }
    return pattern;
}

Kx::Predicate deviceIs(const QString &device)
{
    return Kx::Predicate::comparison(Kx::Expression::keyPath(QStringLiteral("device")), Kx::Predicate::Operator::Like,
                                     Kx::Expression::constant(literalLikePattern(device)));
}

Kx::Predicate fromFormat(const QString &format, const QVariantList &arguments)
{
    const auto parsed = Kx::Predicate::fromFormat(format, arguments);
    // Our own formats always parse; a failure would show nothing, not all.
    return parsed.isOk() ? parsed.value() : Kx::Predicate::falsePredicate();
}

Kx::Predicate both(const Kx::Predicate &first, const Kx::Predicate &second)
{
    return Kx::Predicate::andPredicate({first, second});
}

QVariantList sortDescriptorsAsPropertyList(const QList<Kx::SortDescriptor> &descriptors)
{
    QVariantList list;
    for (const Kx::SortDescriptor &d : descriptors)
        list.append(QVariantMap{{QStringLiteral("key"), d.key},
                                {QStringLiteral("ascending"), d.ascending},
                                {QStringLiteral("selector"),
                                 d.comparison == Kx::SortDescriptor::Comparison::CaseInsensitiveCompare
                                     ? QStringLiteral("caseInsensitiveCompare:")
                                     : QStringLiteral("compare:")}});
    return list;
}

QList<Kx::SortDescriptor> sortDescriptorsFromPropertyList(const QVariantList &list)
{
    QList<Kx::SortDescriptor> descriptors;
    for (const QVariant &entry : list) {
        const QVariantMap map = entry.toMap();
        const QString key = map.value(QStringLiteral("key")).toString();
        if (key.isEmpty())
            continue;
        const QString selector = map.value(QStringLiteral("selector")).toString();
        descriptors.append(Kx::SortDescriptor::byKey(
            key, map.value(QStringLiteral("ascending"), true).toBool(),
            selector.compare(QLatin1String("caseInsensitiveCompare:"), Qt::CaseInsensitive) == 0
                    || selector.compare(QLatin1String("localizedCaseInsensitiveCompare:"), Qt::CaseInsensitive) == 0
                ? Kx::SortDescriptor::Comparison::CaseInsensitiveCompare
                : Kx::SortDescriptor::Comparison::Compare));
    }
    return descriptors;
}

std::optional<QList<Kx::SortDescriptor>> sortDescriptorsForUserDefaults(Kx::UserDefaults &defaults, const QString &key)
{
    const QVariant stored = defaults.objectForKey(key);
    if (!stored.isValid() || stored.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return sortDescriptorsFromPropertyList(stored.toList());
}

void setDefaultForDescriptor(Kx::UserDefaults &defaults, const QString &key,
                             const QList<Kx::SortDescriptor> &descriptors)
{
    defaults.setObject(sortDescriptorsAsPropertyList(descriptors), key);
}

} // namespace ViewerPredicates
