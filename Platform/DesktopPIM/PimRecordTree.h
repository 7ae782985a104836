#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace Kx::Pim {

// One item of a PIM source as sync-truth records: the main record (its
// attributes and entity key, no relationships) and its child records in
// order, each under the relationship that holds it.
struct PimChild {
    QString relationship;
    QVariantMap record;

    friend bool operator==(const PimChild &, const PimChild &) = default;
};

struct PimRecordTree {
    QVariantMap record;
    QList<PimChild> children;
    // Contacts: the names of the groups the contact belongs to. Events and
    // tasks: the title of their calendar, when the item names one.
    QStringList containers;

    friend bool operator==(const PimRecordTree &, const PimRecordTree &) = default;

    QList<QVariantMap> childrenOf(const QString &relationship) const
    {
        QList<QVariantMap> out;
        for (const PimChild &c : children)
            if (c.relationship == relationship)
                out << c.record;
        return out;
    }
};

// The tree as one flat map, "property" for the main record and
// "relationship/index/property" for the children, for comparing two
// readings property by property.
QVariantMap flattened(const PimRecordTree &tree);
// The tree of a flat map, entity keys as `tree` gives them.
PimRecordTree unflattened(const QVariantMap &flat, const PimRecordTree &shape);

} // namespace Kx::Pim
