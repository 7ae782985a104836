#include "KxPluginBundle.h"

#include "ProcessShutdown.h"

bool KxPluginBundle::keep(const Kx::Bundle &bundle, const QString &className)
{
    if (mBundle)
        return false;
    mBundle = new Kx::Bundle(bundle);
    // Released with the managers, before the engine lets the plug-in's code go.
    Kx::addShutdownStep(Kx::ShutdownStage::Managers, QStringLiteral("plug-in bundle of ") + className, [this] {
        delete mBundle;
        mBundle = nullptr;
    });
    return true;
}

Kx::Bundle KxPluginBundle::bundle() const
{
    return mBundle ? *mBundle : Kx::Bundle();
}
