/*
 * Puts the conduit framework's accessors behind the HostedConduit interface, so a sync can list,
 * question, open and unload conduits without touching the framework's types. The catalog wraps
 * each accessor of the shared list; for conflict trimming it unwraps them again and drops the
 * wrappers whose accessor did not survive. Status text from an open conduit travels through two
 * file-wide callback pointers, set for the length of one open call and read by plain forwarding
 * functions. Because that pair is shared, two open calls must not overlap on different threads.
 */
#include "FrameworkConduitCatalog.h"

#include "ConduitUtilities.h"
#include "CvReferenceBridges.h"
#include "KxConduitAccessor.h"

#include <QFileInfo>

namespace {

// The framework's status callbacks are plain C function pointers without a
// context, so the host's callbacks of the running conduit wait here. One
// conduit runs at a time, on the conduit thread.
CarbonStatusCallback gCarbonStatus = nullptr;
ClassicStatusCallback gClassicStatus = nullptr;

void forwardCarbonStatus(CvStringRef text)
{
    // The pointer is null outside an open call, and a caller may also pass none; the text is then
    // dropped.
    if (gCarbonStatus && text)
        gCarbonStatus(CvStringToQString(text));
}

void forwardClassicStatus(const char *text)
{
    if (gClassicStatus && text)
        gClassicStatus(text);
}

// Puts the previous callbacks back also when the conduit throws, so a late
// status call of a finished conduit never reaches a stale host.
class ScopedStatusCallbacks
{
public:
    ScopedStatusCallbacks(CarbonStatusCallback carbon, ClassicStatusCallback classic)
        : mCarbon(gCarbonStatus), mClassic(gClassicStatus)
    {
        // The initializers above have already saved the old pair, so an open call made inside
        // another one hands back the outer call's callbacks when it ends.
        gCarbonStatus = carbon;
        gClassicStatus = classic;
    }
    ~ScopedStatusCallbacks()
    {
        gCarbonStatus = mCarbon;
        gClassicStatus = mClassic;
    }
    // A copy would restore the saved pair a second time, possibly while another conduit's
    // callbacks are in place.
    ScopedStatusCallbacks(const ScopedStatusCallbacks &) = delete;
    ScopedStatusCallbacks &operator=(const ScopedStatusCallbacks &) = delete;

private:
    CarbonStatusCallback mCarbon;
    ClassicStatusCallback mClassic;
};

} // namespace

FrameworkHostedConduit::FrameworkHostedConduit(std::shared_ptr<KxConduitAccessor> accessor)
    : mAccessor(std::move(accessor))
{
}

uint32_t FrameworkHostedConduit::creatorID() const
{
    return mAccessor->creatorID();
}

QString FrameworkHostedConduit::name() const
{
    return mAccessor->name();
}

QString FrameworkHostedConduit::fileName() const
{
    return QFileInfo(mAccessor->conduitPath()).fileName();
}

bool FrameworkHostedConduit::wantsUI() const
{
    return mAccessor->wantsUI();
}

int16_t FrameworkHostedConduit::priority() const
{
    const std::optional<ConduitInformation> info = mAccessor->info();
    return info ? info->priority() : int16_t(0);
}

std::optional<QStringList> FrameworkHostedConduit::remoteDatabaseNames() const
{
    const std::optional<ConduitInformation> info = mAccessor->info();
    // Nothing stands for two cases the caller cannot tell apart: no description at all, or a
    // description that gives no list itself.
    return info ? info->remoteDatabaseNames() : std::nullopt;
}

std::optional<QStringList> FrameworkHostedConduit::localDatabaseNames() const
{
    const std::optional<ConduitInformation> info = mAccessor->info();
    return info ? info->localDatabaseNames() : std::nullopt;
}

uint32_t FrameworkHostedConduit::openConduit(CarbonStatusCallback carbonStatus, ClassicStatusCallback classicStatus,
                                             CSyncProperties *properties)
{
    // This must stay a named variable: an unnamed temporary would be destroyed at the end of its
    // own statement, before the conduit runs.
    const ScopedStatusCallbacks callbacks(carbonStatus, classicStatus);
    return uint32_t(mAccessor->openConduit(forwardCarbonStatus, forwardClassicStatus, properties));
}

void FrameworkHostedConduit::unload()
{
    mAccessor->unload();
}

ConduitList FrameworkConduitCatalog::installedConduits()
{
    KxConduitList accessors;
    ConduitUtilities::sharedConduitUtilities()->populateConduitsList(accessors, KxConduitAccessor::LoadMode::LoadNow);
    ConduitList conduits;
    conduits.reserve(accessors.size());
    for (auto &accessor : accessors)
        conduits << std::make_shared<FrameworkHostedConduit>(std::move(accessor));
    return conduits;
}

QString FrameworkConduitCatalog::generateConflictTextAndTrimConduits(ConduitList &conduits)
{
    KxConduitList accessors;
    for (const auto &conduit : std::as_const(conduits))
        if (const auto *framework = dynamic_cast<const FrameworkHostedConduit *>(conduit.get()))
            accessors << framework->accessor();
    // The utilities trim `accessors` itself, so afterwards it holds the survivors only.
    const QString text = ConduitUtilities::sharedConduitUtilities()->generateConflictTextAndTrimConduits(accessors);
    // Matches by shared pointer, so both lists must refer to the same accessor objects. With
    // conduits A, B and a foreign X, and only A left in `accessors`, B is removed while X stays
    // because its cast gives null.
    conduits.removeIf([&accessors](const std::shared_ptr<HostedConduit> &conduit) {
        const auto *framework = dynamic_cast<const FrameworkHostedConduit *>(conduit.get());
        return framework && !accessors.contains(framework->accessor());
    });
    return text;
}

void FrameworkConduitCatalog::destroySharedConduitUtilities()
{
    ConduitUtilities::destroySharedConduitUtilities();
}
