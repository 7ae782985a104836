#include "FetchRequest.h"

#include "ManagedObject.h"

namespace Kx {

int SortDescriptor::compareObjects(const ManagedObject *a, const ManagedObject *b,
                                   const QList<SortDescriptor> &descriptors)
{
    const QVariant objectA = QVariant::fromValue(const_cast<ManagedObject *>(a));
    const QVariant objectB = QVariant::fromValue(const_cast<ManagedObject *>(b));
    for (const SortDescriptor &d : descriptors) {
        const Expression path = d.key.isEmpty() || d.key == QLatin1String("self") ? Expression::self()
                                                                                  : Expression::keyPath(d.key);
        const QVariant x = path.evaluate(objectA, {});
        const QVariant y = path.evaluate(objectB, {});
        int c;
        if (d.comparator)
            c = d.comparator(x, y);
        else
            c = compareValues(x, y,
                              d.comparison == Comparison::CaseInsensitiveCompare ? Predicate::CaseInsensitive
                                                                                 : Predicate::NoOptions);
        if (c != 0)
            return d.ascending ? c : -c;
    }
    return 0;
}

} // namespace Kx
