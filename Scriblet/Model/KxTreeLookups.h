#pragma once

#include <FetchRequest.h>

#include <QList>
#include <optional>

namespace Kx {
class ManagedObject;
}

// Finding objects in a category tree as a tree list shows it: its
// top-level objects sorted by the list's descriptors, each object's
// children (its value for the children key) sorted the same way.
struct KxTreeLookups {
    QList<Kx::SortDescriptor> sortDescriptors;
    QString childrenKeyPath = QStringLiteral("children");
    // Optional: a count key (0 means no children) and a leaf key.
    QString countKeyPath;
    QString leafKeyPath;

    // The path of sorted positions to the object (equal by identity of the
    // object), or none.
    std::optional<QList<int>> indexPathToObject(const QList<Kx::ManagedObject *> &content,
                                                const Kx::ManagedObject *object) const;
    // The paths of the objects found, in list order; missing ones are left out.
    QList<QList<int>> selectionIndexPaths(const QList<Kx::ManagedObject *> &content,
                                          const QList<Kx::ManagedObject *> &objects) const;

private:
    QList<Kx::ManagedObject *> sorted(QList<Kx::ManagedObject *> objects) const;
    std::optional<QList<int>> search(const QList<Kx::ManagedObject *> &level, const QList<int> &parentPath,
                                     const Kx::ManagedObject *object, int depth) const;
};
