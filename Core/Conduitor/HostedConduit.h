#pragma once

#include "CarbonShims.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct CSyncProperties;

// One installed conduit as Conduitor runs it: its description and its
// open entry point, whatever kind of conduit it is. The conduit
// framework's accessor stands behind it in the program; tests give
// fixture conduits.
class HostedConduit
{
public:
    virtual ~HostedConduit();

    virtual uint32_t creatorID() const = 0;
    virtual QString name() const = 0;
    // The last component of the conduit's path: the name user settings and
    // profiles use.
    virtual QString fileName() const = 0;
    // Whether it shows a settings window of its own.
    virtual bool wantsUI() const = 0;
    // A higher value runs earlier.
    virtual int16_t priority() const = 0;
    virtual std::optional<QStringList> remoteDatabaseNames() const = 0;
    virtual std::optional<QStringList> localDatabaseNames() const = 0;

    // Loads the conduit when needed and calls its open entry point; answers
    // the conduit's result. May throw what the conduit throws.
    virtual uint32_t openConduit(CarbonStatusCallback carbonStatus, ClassicStatusCallback classicStatus,
                                 CSyncProperties *properties) = 0;
    virtual void unload() = 0;
};
