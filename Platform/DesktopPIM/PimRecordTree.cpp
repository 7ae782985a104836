/*
 * Turns a record tree into one flat map of keyed properties and back; both directions number the
 * children of a relationship from zero in list order, so their keys meet.
 */
#include "PimRecordTree.h"

#include <QHash>

namespace Kx::Pim {

namespace {
const QString kContainers = QStringLiteral("@containers");
}

QVariantMap flattened(const PimRecordTree &tree)
{
    QVariantMap out = tree.record;
    QHash<QString, int> index;
    for (const PimChild &c : tree.children) {
        // The counter runs per relationship: children under a, b, a get the prefixes a/0/, b/0/
        // and a/1/.
        const QString prefix = c.relationship + QLatin1Char('/') + QString::number(index[c.relationship]++) + QLatin1Char('/');
        for (auto it = c.record.cbegin(); it != c.record.cend(); ++it)
            out.insert(prefix + it.key(), it.value());
    }
    if (!tree.containers.isEmpty())
        out.insert(kContainers, tree.containers);
    return out;
}

PimRecordTree unflattened(const QVariantMap &flat, const PimRecordTree &shape)
{
    PimRecordTree out;
    QHash<QString, int> index;
    // The shape alone decides which children come out: one without keys in the map returns with an
    // empty record, and keys of further children are dropped.
    for (const PimChild &c : shape.children) {
        PimChild child{c.relationship, {}};
        const QString prefix = c.relationship + QLatin1Char('/') + QString::number(index[c.relationship]++) + QLatin1Char('/');
        for (auto it = flat.cbegin(); it != flat.cend(); ++it)
            if (it.key().startsWith(prefix))
                child.record.insert(it.key().mid(prefix.size()), it.value());
        out.children << child;
    }
    for (auto it = flat.cbegin(); it != flat.cend(); ++it)
        if (!it.key().contains(QLatin1Char('/')) && it.key() != kContainers)
            out.record.insert(it.key(), it.value());
    out.containers = flat.value(kContainers).toStringList();
    return out;
}

} // namespace Kx::Pim
