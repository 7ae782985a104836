/*
 * Turns plug-ins into conduit objects and remembers, for the whole process, which bundle each
 * conduit class came from. The factory writes that record under a mutex before it creates the
 * object, and the bundle lookups read it under the same mutex. The remaining methods are the
 * defaults a subclass overrides; they answer 0 or an empty value, and the flags are plain storage.
 */
#include "CorvaneConduit.h"

#include <QHash>

#include <mutex>

namespace {

struct ConduitBundles {
    std::mutex mutex;
    std::optional<Kx::Bundle> last;
    // Keyed by the class name from the meta-object, so a second plug-in with an equal class name
    // replaces the first one's bundle.
    QHash<QByteArray, Kx::Bundle> byClass;
};

ConduitBundles &conduitBundles()
{
    static ConduitBundles bundles;
    return bundles;
}

} // namespace

CorvaneConduit::CorvaneConduit() = default;
CorvaneConduit::~CorvaneConduit() = default;

Kx::PlugInObject CorvaneConduit::conduit(const std::shared_ptr<const Kx::PlugIn> &plugIn)
{
    if (!plugIn)
        return Kx::PlugInObject(nullptr, Kx::PlugInObjectDeleter{});
    const Kx::PrincipalClass *principalClass = plugIn->principalClass();
    {
        // The block ends the lock before the object is created: a constructor that asks for its
        // bundle would otherwise deadlock on this non-recursive mutex.
        ConduitBundles &bundles = conduitBundles();
        const std::lock_guard lock(bundles.mutex);
        bundles.last = plugIn->bundle();
        if (principalClass)
            bundles.byClass.insert(principalClass->metaObject().className(), plugIn->bundle());
    }
    return plugIn->createPrincipalObject();
}

std::optional<Kx::Bundle> CorvaneConduit::conduitBundle()
{
    ConduitBundles &bundles = conduitBundles();
    const std::lock_guard lock(bundles.mutex);
    return bundles.last;
}

std::optional<Kx::Bundle> CorvaneConduit::bundleForClassName(const char *className)
{
    ConduitBundles &bundles = conduitBundles();
    const std::lock_guard lock(bundles.mutex);
    const auto found = bundles.byClass.constFind(QByteArray(className));
    if (found == bundles.byClass.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<Kx::Bundle> CorvaneConduit::classBundle() const
{
    // The virtual metaObject() gives the most derived class, but inside a base constructor it
    // still names the base.
    if (auto recorded = bundleForClassName(metaObject()->className()))
        return recorded;
    return Kx::Bundle::forClass(*metaObject());
}

QVariantMap CorvaneConduit::getConduitInformation()
{
    return {};
}

int32_t CorvaneConduit::configureConduit(CSyncPreference *, const QString &, QObject *)
{
    return 0;
}

int32_t CorvaneConduit::openConduit(CorvaneConduitProgressFn, CSyncProperties *)
{
    return 0;
}

int32_t CorvaneConduit::openConduitWithProgress(KxProgress *, CSyncProperties *)
{
    return 0;
}

QString CorvaneConduit::getActionString(CSyncPreference *, const QString &)
{
    return {};
}

QString CorvaneConduit::getConduitName()
{
    return {};
}

uint32_t CorvaneConduit::getFlags()
{
    return mFlags;
}

void CorvaneConduit::setFlags(uint32_t flags)
{
    mFlags = flags;
}
