#pragma once

#include "ConduitCatalog.h"
#include "HostedConduit.h"

#include <memory>

class KxConduitAccessor;

// An installed conduit as the conduit framework's accessor reaches it: the
// accessor loads it by kind, and its description answers the questions.
class FrameworkHostedConduit final : public HostedConduit
{
public:
    explicit FrameworkHostedConduit(std::shared_ptr<KxConduitAccessor> accessor);

    const std::shared_ptr<KxConduitAccessor> &accessor() const { return mAccessor; }

    uint32_t creatorID() const override;
    QString name() const override;
    QString fileName() const override;
    bool wantsUI() const override;
    // 0 for a conduit without a description.
    int16_t priority() const override;
    std::optional<QStringList> remoteDatabaseNames() const override;
    std::optional<QStringList> localDatabaseNames() const override;
    // A conduit that cannot be loaded answers -1 (0xFFFFFFFF).
    uint32_t openConduit(CarbonStatusCallback carbonStatus, ClassicStatusCallback classicStatus,
                         CSyncProperties *properties) override;
    void unload() override;

private:
    std::shared_ptr<KxConduitAccessor> mAccessor;
};

// The conduits of the global and the user's conduit folders, through the
// conduit framework's shared conduit list.
class FrameworkConduitCatalog final : public ConduitCatalog
{
public:
    ConduitList installedConduits() override;
    // Conduits that did not come from this catalog are left alone.
    QString generateConflictTextAndTrimConduits(ConduitList &conduits) override;
    void destroySharedConduitUtilities() override;
};
