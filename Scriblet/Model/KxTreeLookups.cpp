/*
 * Turns objects into index paths by a depth-first walk that sorts each level just as the list
 * shows it, then counts positions. The second child of the first top-level object gives {0, 1}.
 * The walk stops at the first match, so an object reachable by two routes gets the path met first.
 */
#include "KxTreeLookups.h"

#include <ManagedObject.h>

#include <algorithm>

namespace {
// Deeper than any category tree a user makes; stops a cycle in the data.
constexpr int kMaxDepth = 256;
}

QList<Kx::ManagedObject *> KxTreeLookups::sorted(QList<Kx::ManagedObject *> objects) const
{
    // The sort is stable, so ties keep their incoming order; with no descriptors that order stands
    // as it is.
    if (!sortDescriptors.isEmpty())
        std::stable_sort(objects.begin(), objects.end(), [this](Kx::ManagedObject *a, Kx::ManagedObject *b) {
            return Kx::SortDescriptor::compareObjects(a, b, sortDescriptors) < 0;
        });
    return objects;
}

std::optional<QList<int>> KxTreeLookups::search(const QList<Kx::ManagedObject *> &level, const QList<int> &parentPath,
                                                const Kx::ManagedObject *object, int depth) const
{
    if (depth > kMaxDepth)
        return std::nullopt;
    const QList<Kx::ManagedObject *> ordered = sorted(level);
    for (int i = 0; i < ordered.size(); ++i) {
        Kx::ManagedObject *candidate = ordered[i];
        QList<int> path = parentPath;
        path.append(i);
        // The match is tested before the leaf and count checks below, which only stop the descent;
        // otherwise leaves could never be found.
        if (candidate == object)
            return path;
        if (!leafKeyPath.isEmpty() && candidate->valueForKey(leafKeyPath).toBool())
            continue;
        if (!countKeyPath.isEmpty() && candidate->valueForKey(countKeyPath).toInt() == 0)
            continue;
        QList<Kx::ManagedObject *> children;
        for (const QVariant &child : candidate->valueForKey(childrenKeyPath).toList())
            if (auto *childObject = child.value<Kx::ManagedObject *>())
                children.append(childObject);
        if (auto found = search(children, path, object, depth + 1))
            return found;
    }
    return std::nullopt;
}

std::optional<QList<int>> KxTreeLookups::indexPathToObject(const QList<Kx::ManagedObject *> &content,
                                                           const Kx::ManagedObject *object) const
{
    return search(content, {}, object, 0);
}

QList<QList<int>> KxTreeLookups::selectionIndexPaths(const QList<Kx::ManagedObject *> &content,
                                                     const QList<Kx::ManagedObject *> &objects) const
{
    QList<QList<int>> paths;
    // Each object gets its own walk, so the paths follow the order of objects, not of the tree.
    for (const Kx::ManagedObject *object : objects)
        if (auto path = indexPathToObject(content, object))
            paths.append(*path);
    return paths;
}
