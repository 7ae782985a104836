/*
 * Builds the viewers' filter predicates and moves sort descriptors to and from the user defaults.
 */
#include "ViewerPredicates.h"

#include "UserDefaults.h"

namespace ViewerPredicates {

QString literalLikePattern(const QString &text)
{
    QString pattern;
    pattern.reserve(text.size());
    for (const QChar c : text) {
        // The text a*b becomes a\*b, so the star matches only itself. The backslash is escaped
        // too, or it would act on the character after it.
        if (c == u'*' || c == u'?' || c == u'\\')
            pattern += u'\\';
        pattern += c;
    }
    return pattern;
}

Kx::Predicate deviceIs(const QString &device)
{
    // The name travels as a constant operand, so quotes or operators in it are never parsed.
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

std::optional<QList<Kx::SortDescriptor>> sortDescriptorsForUserDefaults(Kx::UserDefaults &defaults, const QString &key)
{
    const QVariant stored = defaults.objectForKey(key);
    // A stored value of any type but a list counts as unset.
    if (!stored.isValid() || stored.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return sortDescriptorsFromPropertyList(stored.toList());
}

void setDefaultForDescriptor(Kx::UserDefaults &defaults, const QString &key,
                             const QList<Kx::SortDescriptor> &descriptors)
{
    // Must stay the list form that sortDescriptorsForUserDefaults reads back.
    defaults.setObject(sortDescriptorsAsPropertyList(descriptors), key);
}

} // namespace ViewerPredicates
