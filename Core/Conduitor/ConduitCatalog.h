#pragma once

#include <QList>
#include <QString>

#include <memory>

class HostedConduit;

using ConduitList = QList<std::shared_ptr<HostedConduit>>;

// The installed conduits and the framework's rules about them: what
// Conduitor asks of the conduit framework's shared conduit list.
class ConduitCatalog
{
public:
    virtual ~ConduitCatalog();

    // Every installed conduit of the global and the user's conduit folders,
    // loaded.
    virtual ConduitList installedConduits() = 0;
    // Removes conduits that would synchronise the same handheld data and
    // answers the text telling about them (empty without a conflict).
    virtual QString generateConflictTextAndTrimConduits(ConduitList &conduits) = 0;
    // Releases the shared list; the next use builds a new one.
    virtual void destroySharedConduitUtilities() {}

    // The running order: a higher priority first; stable for equal ones.
    static void sortByPriority(ConduitList &conduits);
};
