#pragma once

#include "Bundle.h"

#include <QString>

// The bundle a setup-assistant class was loaded from, kept for the life of
// the process. The first keep() wins; every later one is refused and leaves
// the first bundle in place. Holds only a pointer, so a static instance
// does no work when statics are destroyed; the bundle itself is released
// with the process's managers. Main thread only.
class KxPluginBundle
{
public:
    constexpr KxPluginBundle() = default;
    KxPluginBundle(const KxPluginBundle &) = delete;
    KxPluginBundle &operator=(const KxPluginBundle &) = delete;

    // True the first time, when `bundle` is kept; false afterwards.
    bool keep(const Kx::Bundle &bundle, const QString &className);
    // The kept bundle, or an empty one before keep().
    Kx::Bundle bundle() const;
    bool isKept() const { return mBundle != nullptr; }

private:
    Kx::Bundle *mBundle = nullptr;
};
