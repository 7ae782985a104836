#pragma once

#include <QString>
#include <QVariantMap>

// A filter is data: a kind from the engine's fixed registry and its
// parameters, compared by value. Kind "membership" passes a member record
// when its `memberRelationship` names one of `allowedIdentifiers` (the
// client's identifiers or global ids), holds back members whose
// `excludeIfTrue` attributes are true, and passes a `containerEntity` record
// when its own identifier is allowed. Records of other entities pass.
struct ISyncFilter {
    QString kind;
    QVariantMap parameters;

    static ISyncFilter membership(const QString &memberEntity, const QString &memberRelationship,
                                  const QString &containerEntity, const QStringList &allowedIdentifiers,
                                  const QStringList &excludeIfTrue = {});

    QVariantMap toPropertyList() const;
    static ISyncFilter fromPropertyList(const QVariantMap &plist);
    bool operator==(const ISyncFilter &other) const
    {
        return kind == other.kind && parameters == other.parameters;
    }
};

inline constexpr QLatin1String ISyncMembershipFilterKind("membership");
