#pragma once

#include "Bundle.h"
#include "PrincipalClass.h"
#include "Result.h"

#include <QObject>

#include <memory>

namespace Kx {

class PlugIn;

// Deletes a plug-in's object, then lets the plug-in go: the code of the
// object's destructor lies in the .so, which must stay loaded until it ran.
struct PlugInObjectDeleter {
    std::shared_ptr<const PlugIn> plugIn;
    void operator()(QObject *object)
    {
        delete object;
        plugIn.reset();
    }
};

// An object made by a plug-in's code. It must not be given a parent or be
// deleted any other way.
using PlugInObject = std::unique_ptr<QObject, PlugInObjectDeleter>;

// The loaded code of a plug-in bundle (its CFBundleExecutable, a .so). The
// .so stays loaded while this object or any PlugInObject it made lives; a
// host keeps the shared pointer for as long as it uses anything of the
// plug-in (resolved symbols, the principal class, objects it made itself).
// (glibc may keep a .so mapped after its last dlclose, for example one whose
// Qt classes GCC compiled with unique symbols; the contract is the same.)
class PlugIn : public std::enable_shared_from_this<PlugIn>
{
public:
    // Loads the bundle's executable (dlopen, symbols resolved at once, kept
    // local) and looks up its principal class. Fails with BundleNoExecutable
    // when the bundle names no executable file that exists, and with
    // BundleLoadFailed, the loader's message included, when it cannot be
    // loaded. A missing principal class is no failure (principalClass()).
    static Result<std::shared_ptr<PlugIn>> load(const Bundle &bundle);

    ~PlugIn();
    PlugIn(const PlugIn &) = delete;
    PlugIn &operator=(const PlugIn &) = delete;

    const Bundle &bundle() const { return mBundle; }

    // The exported symbol, or null. Valid while this plug-in is loaded.
    void *resolve(const char *symbol) const;

    // The class NSPrincipalClass names, through its exported factory; null
    // when Info.plist names none, the name is no C identifier, or the .so
    // exports no such factory.
    const PrincipalClass *principalClass() const { return mPrincipalClass; }

    // A new instance of the principal class, or null without one.
    PlugInObject createPrincipalObject() const;

private:
    PlugIn(Bundle bundle, void *handle);

    Bundle mBundle;
    void *mHandle;
    const PrincipalClass *mPrincipalClass = nullptr;
};

} // namespace Kx
