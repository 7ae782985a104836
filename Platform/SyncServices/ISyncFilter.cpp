/*
 * Builds membership filters and turns a filter into a property-list map and back, the form in
 * which a client's row keeps it.
 */
#include "ISyncFilter.h"

#include <QStringList>

ISyncFilter ISyncFilter::membership(const QString &memberEntity, const QString &memberRelationship,
                                    const QString &containerEntity, const QStringList &allowedIdentifiers,
                                    const QStringList &excludeIfTrue)
{
    ISyncFilter f;
    f.kind = ISyncMembershipFilterKind;
    // These key names are stored with the filter, so renaming one would orphan the parameters of
    // filters already saved.
    f.parameters = {
        {QStringLiteral("memberEntity"), memberEntity},
        {QStringLiteral("memberRelationship"), memberRelationship},
        {QStringLiteral("containerEntity"), containerEntity},
        {QStringLiteral("allowedIdentifiers"), allowedIdentifiers},
        {QStringLiteral("excludeIfTrue"), excludeIfTrue},
    };
    return f;
}

QVariantMap ISyncFilter::toPropertyList() const
{
    return {{QStringLiteral("kind"), kind}, {QStringLiteral("parameters"), parameters}};
}

ISyncFilter ISyncFilter::fromPropertyList(const QVariantMap &plist)
{
    // Nothing is checked here: a missing kind becomes an empty string, missing parameters an empty
    // map.
    ISyncFilter f;
    f.kind = plist.value(QStringLiteral("kind")).toString();
    f.parameters = plist.value(QStringLiteral("parameters")).toMap();
    return f;
}
