/*
 * Loads a plug-in bundle's shared object, finds its principal class and makes instances of it.
 * load() opens the executable with dlopen, hands the handle to a new PlugIn and calls the exported
 * factory that NSPrincipalClass names. The destructor calls dlclose, so the last shared_ptr to go
 * unloads the code; objects from createPrincipalObject() hold such a pointer in their deleter.
 */
#include "PlugIn.h"

#include <QFile>

#include <dlfcn.h>

namespace Kx {

namespace {

constexpr char kFactoryPrefix[] = "kx_principal_class_";

// ASCII letters, digits and underscores pass, with no digit first: D2 passes, 2D and A::B fail.
bool isCIdentifier(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('_');
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

} // namespace

Result<std::shared_ptr<PlugIn>> PlugIn::load(const Bundle &bundle)
{
    using Loaded = Result<std::shared_ptr<PlugIn>>;
    const QString executable = bundle.executablePath();
    if (executable.isEmpty())
        return Loaded::failure(BundleNoExecutable,
                               QStringLiteral("the bundle %1 has no executable").arg(bundle.path()));

    // Clears an error left by an earlier call, so the message read below belongs to this dlopen.
    dlerror();
    void *handle = dlopen(QFile::encodeName(executable).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        return Loaded::failure(BundleLoadFailed, QStringLiteral("cannot load %1: %2")
                                                     .arg(executable, QString::fromLocal8Bit(why ? why : "unknown error")));
    }
    // From here plugIn owns the handle, so the returns below need no dlclose of their own.
    std::shared_ptr<PlugIn> plugIn(new PlugIn(bundle, handle));

    const QString className = bundle.infoValue(QStringLiteral("NSPrincipalClass")).toString();
    if (className.isEmpty())
        return plugIn;
    // The name comes from Info.plist; only an identifier may pick a symbol.
    if (!isCIdentifier(className)) {
        qWarning("%s: NSPrincipalClass \"%s\" is no class name", qUtf8Printable(bundle.path()),
                 qUtf8Printable(className));
        return plugIn;
    }
    using Factory = const PrincipalClass *(*)();
    // KxTestPrincipal gives kx_principal_class_KxTestPrincipal; toLatin1 loses nothing, as the
    // check let only ASCII through.
    const QByteArray symbol = QByteArray(kFactoryPrefix) + className.toLatin1();
    if (auto factory = reinterpret_cast<Factory>(plugIn->resolve(symbol.constData())))
        plugIn->mPrincipalClass = factory();
    else
        qWarning("%s exports no %s", qUtf8Printable(executable), symbol.constData());
    return plugIn;
}

PlugIn::PlugIn(Bundle bundle, void *handle) : mBundle(std::move(bundle)), mHandle(handle) {}

PlugIn::~PlugIn()
{
    if (dlclose(mHandle) != 0) {
        const char *why = dlerror();
        qWarning("cannot unload %s: %s", qUtf8Printable(mBundle.executablePath()), why ? why : "unknown error");
    }
}

void *PlugIn::resolve(const char *symbol) const
{
    return dlsym(mHandle, symbol);
}

PlugInObject PlugIn::createPrincipalObject() const
{
    if (!mPrincipalClass)
        return PlugInObject(nullptr, PlugInObjectDeleter{});
    // The deleter shares ownership, so the destructor's code stays loaded even after the host
    // drops its own pointer.
    return PlugInObject(mPrincipalClass->create(), PlugInObjectDeleter{shared_from_this()});
}

} // namespace Kx
