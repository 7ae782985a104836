/*
 * Sorts a conduit list in place by falling priority: 1, 3, 3 becomes 3, 3, 1, the two 3s keeping
 * their earlier order.
 */
#include "ConduitCatalog.h"

#include "HostedConduit.h"

#include <algorithm>

HostedConduit::~HostedConduit() = default;
ConduitCatalog::~ConduitCatalog() = default;

void ConduitCatalog::sortByPriority(ConduitList &conduits)
{
    std::stable_sort(conduits.begin(), conduits.end(),
                     [](const std::shared_ptr<HostedConduit> &a, const std::shared_ptr<HostedConduit> &b) {
                         return a && b && a->priority() > b->priority();
                     });
}
