/*
 * Loads a sync conduit from a path and calls it by one of three routes in this process, a Cocoa
 * object, a Carbon bundle's functions or a single library file, or through a proxy to Archbridge.
 * load() picks the route, and the calls then branch on mLoadedFromCompatibilityApp first and on
 * the filled parts of mLoaded after it. Name, information and helper icon are cached in the
 * accessor and outlive unload(). Calls such as openConduit() load the conduit for themselves and
 * unload it after, unless it was loaded before. Resource files are closed by the call that opened
 * them.
 */
#include "KxConduitAccessor.h"

#include "Bundle.h"
#include "CorvaneConduit.h"
#include "CvReferenceBridges.h"
#include "KxAppleScriptExecutor.h"
#include "KxFrameworkLog.h"
#include "KxHelperAppIcon.h"
#include "KxConduitUserStore.h"
#include "KxExecutableArchitecture.h"
#include "KitRecordFunctions.h"
#include "KitRecordLayout.h"
#include "LogManager.h"
#include "KxFrameworkStrings.h"
#include "KxPathLocator.h"
#include "KxProgress.h"
#include "KxSystemVersion.h"
#include "KxWorkspace.h"
#include "PlugIn.h"
#include "PropertyList.h"
#include "StringEncoding.h"
#include "UmErrorCodes.h"

#include <QFileInfo>
#include <QHash>
#include <QMetaObject>

#include <cstring>
#include <dlfcn.h>

// Set by name() when it fetches a name that is not empty; a name answered from the cache leaves it
// alone.
QString gLastConduitName;

namespace {

constexpr uint32_t kConduitInformationType = kxFourCharCode("CInf");
// The length told to conduits. The buffers hold one zeroed byte more, 256 in all, so text of the
// full 255 bytes still ends in a NUL.
constexpr int kTextBufferLength = 255;
constexpr char kMainApplicationIdentifier[] = "com.kestrix.corvane.palmos";

// Loaded plug-in code stays in the process for good: a conduit's objects,
// strings or callbacks may still be referenced after the accessor lets go.
std::shared_ptr<Kx::PlugIn> loadPlugIn(const Kx::Bundle &bundle)
{
    // Keyed by bundle path, so a second accessor for the same bundle gets the same plug-in.
    // Failures are not entered, so a later call tries the load again.
    static QHash<QString, std::shared_ptr<Kx::PlugIn>> loaded;
    const auto found = loaded.constFind(bundle.path());
    if (found != loaded.constEnd())
        return *found;
    auto plugIn = Kx::PlugIn::load(bundle);
    if (!plugIn) {
        kxFrameworkLog(QStringLiteral("conduit %1 not loaded: %2").arg(bundle.path(), plugIn.message()));
        return nullptr;
    }
    loaded.insert(bundle.path(), plugIn.value());
    return plugIn.value();
}

// Lets loadFrag() return early without a close of its own: the library closes when the
// LibraryHandle goes out of scope.
struct LibraryCloser {
    void operator()(void *handle) const
    {
        if (handle)
            ::dlclose(handle);
    }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

// Text a conduit wrote into a buffer of ours: up to the first NUL, in the
// classic system encoding.
QString decodeConduitText(const char *buffer, int capacity)
{
    // strnlen stops at the capacity, so text that fills the buffer without a NUL is not read past
    // its end.
    const auto length = qsizetype(::strnlen(buffer, size_t(capacity)));
    auto decoded = Kx::decodeString(QByteArrayView(buffer, length), Kx::NSMacOSRomanStringEncoding,
                                    Kx::LossyConversion::Substitute);
    return decoded ? decoded.value() : QString();
}

// For the strings that the Copy functions hand over with a reference: the text is taken out before
// the release, after which the string may be gone.
QString takeString(CvStringRef string)
{
    const QString text = CvStringToQString(string);
    CvRelease(string);
    return text;
}

// A hexadecimal version such as "1050" for 10.5.0; nothing when absent or
// unreadable.
std::optional<uint32_t> hexVersion(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    // Base 16 keeps the digits as they are written: "1050" becomes 0x1050, 4176 in decimal. Text
    // that is not hexadecimal, such as "10.5", gives nothing, which loadOnCurrentOS() treats as no
    // limit.
    const uint32_t version = value.toString().trimmed().toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return version;
}

bool isFolder(const QString &path)
{
    return QFileInfo(path).isDir();
}

// The file holding the conduit's code: a bundle's executable, or the
// single file itself.
QString conduitExecutable(const QString &path)
{
    if (!isFolder(path))
        return path;
    const auto bundle = Kx::Bundle::open(path);
    // Empty when the bundle cannot be opened or has no executable path; load() then skips the
    // PowerPC check.
    return bundle ? bundle->executablePath() : QString();
}

} // namespace

// What load() holds for the conduit, in one group for each kind. The function pointers lead into
// the library that bundle or fragment holds, so they are cleared together with it in unload().
struct KxConduitAccessor::Loaded {
    // Cocoa conduit
    Kx::PlugInObject cocoaConduit{nullptr, Kx::PlugInObjectDeleter{}};
    // Carbon bundle
    std::shared_ptr<Kx::PlugIn> bundle;
    CopyConduitNameAsCFStringRefFn bundleCopyConduitName = nullptr;
    CopyActionStringAsCFStringRefFn bundleCopyActionString = nullptr;
    ConfigureConduitFn bundleConfigureConduit = nullptr;
    OpenConduitCarbonFn bundleOpenConduitCarbon = nullptr;
    // Code fragment
    LibraryHandle fragment;
    GetConduitNameFn fragmentGetConduitName = nullptr;
    GetActionStringFn fragmentGetActionString = nullptr;
    ConfigureConduitFn fragmentConfigureConduit = nullptr;
    OpenConduitFn fragmentOpenConduit = nullptr;
    // The open resource files, most recently opened first (searched in that
    // order, as the classic resource chain was).
    std::optional<std::vector<KxResourceFile>> resources;

    // The optional functions do not count: a bundle without OpenConduitCarbon is not loaded, even
    // while its plug-in is held.
    bool isLoaded() const { return cocoaConduit || bundleOpenConduitCarbon || fragmentOpenConduit; }
};

KxConduitAccessor::KxConduitAccessor(QString conduitPath, QString resolvedPath)
    : mConduitPath(std::move(conduitPath)), mResolvedPath(std::move(resolvedPath)), mLoaded(std::make_unique<Loaded>())
{
}

// Releases only what is loaded in this process; a conduit held by Archbridge stays there, as
// unload() does nothing for it.
KxConduitAccessor::~KxConduitAccessor()
{
    unload();
}

// Returns null only when LoadNow is asked for, the system suits the conduit and load() still
// fails. A conduit outside its system range gives an accessor too, left unloaded.
std::unique_ptr<KxConduitAccessor> KxConduitAccessor::create(const QString &conduitPath, const QString &resolvedPath,
                                                             LoadMode mode)
{
    std::unique_ptr<KxConduitAccessor> accessor(new KxConduitAccessor(conduitPath, resolvedPath));
    if (mode == LoadMode::LoadNow && accessor->loadOnCurrentOS() && !accessor->load())
        return nullptr;
    return accessor;
}

// The conduit's own path stands in when no resolved one was given, so the result is empty only if
// both are.
QString KxConduitAccessor::resolvedPath() const
{
    return mResolvedPath.isEmpty() ? mConduitPath : mResolvedPath;
}

// Null for the two other kinds and after unload(), which is how the callers' else-if chains find
// out whether to take the Cocoa branch.
CorvaneConduit *KxConduitAccessor::cocoaConduit() const
{
    return qobject_cast<CorvaneConduit *>(mLoaded->cocoaConduit.get());
}

// A single file passes untested, as it has no bundle information to read limits from. A bundle has
// to open, have an executable and lie within its limits, both ends included: with MinimumOSVersion
// "1050" a system value of 0x1040 fails and 0x1050 passes. create() asks this before loading;
// load() itself does not.
bool KxConduitAccessor::loadOnCurrentOS() const
{
    if (!isFolder(resolvedPath()))
        return true;
    const auto bundle = Kx::Bundle::open(resolvedPath());
    if (!bundle) {
        kxFrameworkLog(QStringLiteral("conduit %1 skipped: %2").arg(resolvedPath(), bundle.message()));
        return false;
    }
    if (bundle->executablePath().isEmpty())
        return false;
    const uint32_t system = KxSystemVersion();
    if (const auto minimum = hexVersion(bundle->infoValue(QStringLiteral("MinimumOSVersion")));
        minimum && system < *minimum)
        return false;
    if (const auto maximum = hexVersion(bundle->infoValue(QStringLiteral("MaximumOSVersion"))))
        return system <= *maximum;
    return true;
}

bool KxConduitAccessor::isLoadedHere() const
{
    return mLoaded->isLoaded();
}

// Asks the process that holds the conduit: this one through mLoaded, or Archbridge through the
// proxy. For a conduit handed off, the answer can therefore change between two calls.
bool KxConduitAccessor::isLoaded() const
{
    if (!mLoadedFromCompatibilityApp)
        return isLoadedHere();
    if (resolvedPath().isEmpty())
        return false;
    // An Archbridge error counts as not loaded, which makes load() launch Archbridge again instead
    // of passing the error on.
    try {
        const auto proxy = proxyForCompatibilityApp();
        return proxy && proxy->isLoaded(resolvedPath());
    } catch (const KxArchbridgeError &error) {
        kxFrameworkLog(QString::fromStdString(error.what()));
        return false;
    }
}

// Tries the bundle as a Cocoa conduit. mConduitType and mLoaded change only at the end, so after
// false load() can go on to loadBundle() or put back the object it had.
bool KxConduitAccessor::recogniseCocoaConduit()
{
    const auto bundle = Kx::Bundle::open(resolvedPath());
    if (!bundle)
        return false;
    // Checked before loadPlugIn() brings in the bundle's code, so a bundle that names no principal
    // class is turned away without running any of it here.
    if (bundle->infoValue(QStringLiteral("NSPrincipalClass")).toString().isEmpty())
        return false;
    const auto plugIn = loadPlugIn(*bundle);
    if (!plugIn || !plugIn->principalClass())
        return false;
    // Only classes of the conduit base answer getConduitName; any other
    // principal class leaves the bundle to the Carbon entry points.
    if (!plugIn->principalClass()->metaObject().inherits(&CorvaneConduit::staticMetaObject))
        return false;
    Kx::PlugInObject object = CorvaneConduit::conduit(plugIn);
    if (!object)
        return false;
    mConduitType = CocoaConduit;
    mLoaded->cocoaConduit = std::move(object);
    return true;
}

// Fills the Carbon group of mLoaded. An optional function that the bundle does not export stays
// null and the calls pass over it; OpenConduitCarbon alone decides whether isLoadedHere() is true
// afterwards.
void KxConduitAccessor::loadBundle()
{
    if (mLoaded->bundle)
        return;
    const auto bundle = Kx::Bundle::open(resolvedPath());
    if (!bundle)
        return;
    mLoaded->bundle = loadPlugIn(*bundle);
    if (!mLoaded->bundle)
        return;
    const Kx::PlugIn &code = *mLoaded->bundle;
    mLoaded->bundleCopyConduitName =
        reinterpret_cast<CopyConduitNameAsCFStringRefFn>(code.resolve("CopyConduitNameAsCFStringRef"));
    mLoaded->bundleCopyActionString =
        reinterpret_cast<CopyActionStringAsCFStringRefFn>(code.resolve("CopyActionStringAsCFStringRef"));
    mLoaded->bundleConfigureConduit = reinterpret_cast<ConfigureConduitFn>(code.resolve("ConfigureConduit"));
    mLoaded->bundleOpenConduitCarbon = reinterpret_cast<OpenConduitCarbonFn>(code.resolve("OpenConduitCarbon"));
    if (!mLoaded->bundleOpenConduitCarbon)
        kxFrameworkLog(QStringLiteral("conduit %1 exports no OpenConduitCarbon").arg(resolvedPath()));
}

// Loads a single-file conduit. Nothing is stored in mLoaded until both required functions are
// found, so a failure leaves isLoadedHere() false and the library closes on return.
void KxConduitAccessor::loadFrag()
{
    kxFrameworkLog(QStringLiteral("loadFrag"));
    // Local symbols: two fragments may export the same entry-point names.
    LibraryHandle handle(::dlopen(QFile::encodeName(resolvedPath()).constData(), RTLD_NOW | RTLD_LOCAL));
    // RTLD_NOW binds the functions at once, so a library with an unresolved one fails here and not
    // in the middle of a sync.
    if (!handle) {
        // dlerror() clears its message when it returns it, so it is called once and the result
        // kept.
        const char *error = ::dlerror();
        kxFrameworkLog(QStringLiteral("conduit %1 not loaded: %2")
                     .arg(resolvedPath(), QString::fromLocal8Bit(error ? error : "unknown error")));
        return;
    }
    auto getName = reinterpret_cast<GetConduitNameFn>(::dlsym(handle.get(), "GetConduitName"));
    auto open = reinterpret_cast<OpenConduitFn>(::dlsym(handle.get(), "OpenConduit"));
    if (!getName || !open) {
        kxFrameworkLog(QStringLiteral("conduit %1 lacks GetConduitName or OpenConduit").arg(resolvedPath()));
        return;
    }
    mLoaded->fragmentGetConduitName = getName;
    mLoaded->fragmentOpenConduit = open;
    // These two may be null. Without GetActionString there is no description text; without
    // ConfigureConduit, load() may hand the conduit to Archbridge.
    mLoaded->fragmentGetActionString = reinterpret_cast<GetActionStringFn>(::dlsym(handle.get(), "GetActionString"));
    mLoaded->fragmentConfigureConduit = reinterpret_cast<ConfigureConduitFn>(::dlsym(handle.get(), "ConfigureConduit"));
    mLoaded->fragment = std::move(handle);
    kxFrameworkLog(QStringLiteral("end loadFrag"));
}

// Makes the conduit callable, here or in Archbridge, and returns whether it is. A folder is tried
// as Cocoa before Carbon, and a single file goes to loadFrag(). What does not load here is offered
// to Archbridge, except PowerPC code. A further call on a loaded Cocoa conduit swaps in a new
// object, so a pointer from cocoaConduit() must not be kept across load().
bool KxConduitAccessor::load()
{
    // The flag stays set once a hand-off has worked, so such a conduit is reloaded in Archbridge
    // and not tried in this process again.
    if (mLoadedFromCompatibilityApp)
        return isLoaded() || launchAndLoadProcessorNonNativeConduit();
    if (!isLoadedHere()) {
        // No host of this system can run PowerPC code, Archbridge neither:
        // refused here, with no hand-off.
        const QString executable = conduitExecutable(resolvedPath());
        if (!executable.isEmpty() && KxIsPowerPCCode(executable)) {
            LogManager::logMessage(KxPowerPCRefusal(resolvedPath()));
            kxFrameworkLog(KxPowerPCRefusal(resolvedPath()));
            return false;
        }
        // mConduitType has to be right before getConduitInformation() below, which chooses by it
        // between the Cocoa object and the resource files.
        if (!isFolder(resolvedPath())) {
            mConduitType = CodeFragment;
            loadFrag();
        } else if (!recogniseCocoaConduit()) {
            mConduitType = CarbonBundle;
            loadBundle();
        }
        if (isLoadedHere()) {
            // The information comes first, since the test below reads mInfo. name() finds the
            // conduit loaded, so it neither calls load() again nor unloads, and both results stay
            // cached after a hand-off.
            getConduitInformation();
            name();
            // Its settings window needs Archbridge's legacy window; inside
            // Archbridge (where nothing is handed off) it loads as it is.
            if (mConduitType == CodeFragment && !mLoaded->fragmentConfigureConduit && mInfo && mInfo->wantsUI()
                && canLaunchCompatiblityApp()) {
                // Has to come before the hand-off: once mLoadedFromCompatibilityApp is set,
                // unload() returns at once and the library would stay open here.
                unload();
                return launchAndLoadProcessorNonNativeConduit();
            }
        }
    } else if (mLoaded->cocoaConduit) {
        // A fresh conduit object replaces the one held.
        Kx::PlugInObject previous = std::move(mLoaded->cocoaConduit);
        // The old object was moved out because recogniseCocoaConduit() writes to the same member.
        // It is put back if no new one can be made, and otherwise freed at the end of this block.
        if (!recogniseCocoaConduit())
            mLoaded->cocoaConduit = std::move(previous);
    }
    if (isLoadedHere()) {
        mProcessorNative = true;
        return true;
    }
    return launchAndLoadProcessorNonNativeConduit();
}

// Frees what load() put into mLoaded, but not the cached mInfo, mName and mHelperAppIcon. It does
// nothing for a conduit that is handed off or not loaded, so calling it twice does no harm.
void KxConduitAccessor::unload()
{
    if (mLoadedFromCompatibilityApp || !mLoaded || !isLoadedHere())
        return;
    if (mLoaded->resources)
        closeResources();
    // The object goes before the plug-in that holds its code, and the fragment's pointers are
    // cleared before its library closes, so none is left pointing into code that may be unmapped.
    mLoaded->cocoaConduit.reset();
    mLoaded->bundle.reset();
    mLoaded->bundleCopyConduitName = nullptr;
    mLoaded->bundleCopyActionString = nullptr;
    mLoaded->bundleConfigureConduit = nullptr;
    mLoaded->bundleOpenConduitCarbon = nullptr;
    mLoaded->fragmentGetConduitName = nullptr;
    mLoaded->fragmentGetActionString = nullptr;
    mLoaded->fragmentConfigureConduit = nullptr;
    mLoaded->fragmentOpenConduit = nullptr;
    mLoaded->fragment.reset();
}

// True once loadResources() has run, even if it found no file, because an empty list is still a
// value. The files are then not looked for again until closeResources().
bool KxConduitAccessor::resourcesOpen() const
{
    return mLoaded->resources.has_value();
}

void KxConduitAccessor::loadResources()
{
    if (resourcesOpen())
        return;
    std::vector<KxResourceFile> files;
    if (mConduitType == CodeFragment) {
        if (auto fork = KxResourceFile::read(KxResourceFile::resourceForkPath(resolvedPath())))
            files.push_back(std::move(*fork));
        else
            kxFrameworkLog(QStringLiteral("conduit %1 has no readable resource file").arg(resolvedPath()));
    } else {
        const auto bundle = Kx::Bundle::open(resolvedPath());
        if (bundle) {
            const QString executable = bundle->executablePath();
            // Localized.rsrc is preferred. Without it the file named after the executable is used,
            // so Notes.rsrc for an executable called Notes.
            QString resourceFile = bundle->pathForResource(QStringLiteral("Localized"), QStringLiteral("rsrc"));
            if (resourceFile.isEmpty() && !executable.isEmpty())
                resourceFile = bundle->pathForResource(QFileInfo(executable).fileName(), QStringLiteral("rsrc"));
            if (!resourceFile.isEmpty()) {
                if (auto file = KxResourceFile::openForkOrDataFork(resourceFile))
                    files.push_back(std::move(*file));
                // The executable's own resources go in front, so they win when both files hold the
                // same type and ID. They are read only if a resource file was found.
                if (!executable.isEmpty()) {
                    if (auto file = KxResourceFile::openForkOrDataFork(executable))
                        files.insert(files.begin(), std::move(*file));
                }
            }
        }
    }
    mLoaded->resources = std::move(files);
}

void KxConduitAccessor::closeResources()
{
    mLoaded->resources.reset();
}

// Gives the first match in list order, or null. The pointer leads into the open files, so it has
// to be used before closeResources() or unload().
const KxResourceFile::Resource *KxConduitAccessor::conduitResource(uint32_t type, int16_t id) const
{
    if (!mLoaded->resources)
        return nullptr;
    for (const KxResourceFile &file : *mLoaded->resources) {
        if (const auto *resource = file.find(type, id))
            return resource;
    }
    return nullptr;
}

// Fills mInfo once, from Archbridge, from the Cocoa object or from the conduit's resource. For a
// conduit in this process it expects load() to have set mConduitType.
void KxConduitAccessor::getConduitInformation()
{
    if (mInfo)
        return;
    if (mLoadedFromCompatibilityApp) {
        // Without a proxy mInfo stays empty, and the next info() asks again.
        if (const auto proxy = proxyForCompatibilityApp())
            mInfo = proxy->getConduitInformationForPath(resolvedPath());
        return;
    }
    // Default values go in first, so a conduit with missing or malformed information still leaves
    // mInfo filled and is not asked a second time.
    mInfo.emplace();
    if (mConduitType == CocoaConduit) {
        if (CorvaneConduit *conduit = cocoaConduit())
            *mInfo = ConduitInformation::fromDictionary(conduit->getConduitInformation());
        return;
    }
    // Notes whether the resources were closed before: if a caller opened them, they have to stay
    // open for it.
    const bool opened = !resourcesOpen();
    loadResources();
    if (const auto *resource = conduitResource(kConduitInformationType, 0)) {
        if (auto decoded = ConduitInformation::fromConduitInformationResource(resource->data))
            *mInfo = std::move(*decoded);
        else
            kxFrameworkLog(QStringLiteral("conduit %1: malformed conduit information").arg(resolvedPath()));
    }
    if (opened)
        closeResources();
    // Has to follow the resource, whose decoded record replaces the whole of mInfo and would wipe
    // out these keys.
    if (mConduitType == CarbonBundle) {
        if (const auto bundle = Kx::Bundle::open(resolvedPath()))
            mInfo->applyHelperAppKeys(bundle->infoDictionary());
    }
}

// Loads the conduit if mInfo is not there yet, because load() fills it on the way, and unloads it
// again if it was not loaded before. The result can be empty, for instance when the load fails, so
// callers have to test it.
std::optional<ConduitInformation> KxConduitAccessor::info()
{
    if (!mInfo) {
        const bool wasLoaded = isLoaded();
        if (load() && !wasLoaded)
            unload();
        // For a conduit handed off, load() does not fetch the information, so it is asked for
        // here.
        if (!mInfo && mLoadedFromCompatibilityApp)
            getConduitInformation();
    }
    return mInfo;
}

// 0 when there is no information, which callers cannot tell from a creator ID of 0.
uint32_t KxConduitAccessor::creatorID()
{
    const auto information = info();
    return information ? information->creatorID() : 0;
}

bool KxConduitAccessor::wantsUI()
{
    const auto information = info();
    return information && information->wantsUI() != 0;
}

int16_t KxConduitAccessor::nativeConduit()
{
    const auto information = info();
    return information ? information->nativeConduit() : 0;
}

// Answers from mName or asks the conduit, loading it for the purpose if needed. An empty answer is
// not cached: the caller gets a null string and the next call asks again.
QString KxConduitAccessor::name()
{
    if (!mName.isNull())
        return mName;
    const bool wasLoaded = isLoaded();
    if (!wasLoaded && !load())
        return {};
    QString text;
    if (mLoadedFromCompatibilityApp) {
        if (const auto proxy = proxyForCompatibilityApp())
            text = proxy->getConduitName(resolvedPath());
    } else if (CorvaneConduit *conduit = cocoaConduit()) {
        text = conduit->getConduitName();
    } else if (mLoaded->bundleCopyConduitName) {
        const bool opened = !resourcesOpen();
        loadResources();
        CvStringRef string = nullptr;
        mLoaded->bundleCopyConduitName(&string);
        text = takeString(string);
        if (opened)
            closeResources();
    } else if (mLoaded->fragmentGetConduitName) {
        const bool opened = !resourcesOpen();
        loadResources();
        char buffer[kTextBufferLength + 1] = {};
        mLoaded->fragmentGetConduitName(buffer, int16_t(kTextBufferLength));
        text = decodeConduitText(buffer, kTextBufferLength);
        if (opened)
            closeResources();
    }
    if (!text.isEmpty()) {
        mName = text;
        gLastConduitName = text;
    }
    if (!wasLoaded)
        unload();
    return mName;
}

// Unloads and loads again, so that a Cocoa conduit gets a fresh object and a single file is opened
// anew; a Carbon bundle comes back from the cache in loadPlugIn(). For a conduit handed off,
// unload() does nothing and load() checks with Archbridge. wasLoaded gets the state from before,
// by which callers such as openConduit() decide whether to unload afterwards.
bool KxConduitAccessor::reloadForCall(bool *wasLoaded)
{
    *wasLoaded = isLoaded();
    if (*wasLoaded) {
        kxFrameworkLog(QStringLiteral("unloading resources"));
        unload();
    }
    return load();
}

// Runs the sync and returns the conduit's own result, or -1 if it could not be loaded. Two
// progress functions come in because the kinds differ: single-file conduits get the one for C
// strings, Carbon bundles and Cocoa conduits without a progress object get carbonProgress.
int32_t KxConduitAccessor::openConduit(CorvaneStatusStringFn carbonProgress, CorvaneStatusCStringFn progress,
                                       CSyncProperties *syncProperties)
{
    mCarbonProgressFunction = carbonProgress;
    mProgressFunction = progress;
    // A copy for the accessor. The conduit itself is given the caller's pointer, so what it
    // changes reaches the caller and not this copy.
    if (syncProperties)
        mConduitSyncProperties = *syncProperties;
    bool wasLoaded = false;
    if (!reloadForCall(&wasLoaded)) {
        kxFrameworkLog(QStringLiteral("unable to load conduit"));
        return -1;
    }
    int32_t result = 0;
    if (mLoadedFromCompatibilityApp) {
        result = openConduitInCompatibilityApp(syncProperties);
    } else if (CorvaneConduit *conduit = cocoaConduit()) {
        if (conduit->getFlags() & CorvaneConduit::kWantsProgressObject) {
            // Lives on the stack, so the conduit must be done with it when the call returns.
            // carbonProgress is not passed on in this branch.
            KxProgress progressObject;
            result = conduit->openConduitWithProgress(&progressObject, syncProperties);
        } else {
            result = conduit->openConduit(carbonProgress, syncProperties);
        }
    } else if (mLoaded->bundleOpenConduitCarbon) {
        // Linux code takes ordinary function pointers whatever the
        // information's native flag says: no glue to wrap them in.
        result = mLoaded->bundleOpenConduitCarbon(carbonProgress, syncProperties);
    } else if (mLoaded->fragmentOpenConduit) {
        const bool opened = !resourcesOpen();
        if (opened) {
            kxFrameworkLog(QStringLiteral("we're loading resources"));
            loadResources();
        }
        kxFrameworkLog(QStringLiteral("calling OpenConduit - non bundled"));
        result = mLoaded->fragmentOpenConduit(progress, syncProperties);
        if (opened)
            closeResources();
    }
    if (!wasLoaded)
        unload();
    return result;
}

// syncType is both input and output. It keeps its value when the folder has no file spec, the
// conduit does not load or it wants no UI.
void KxConduitAccessor::showConduitSettingsUIForSyncPref(uint8_t syncPref, uint8_t *syncType,
                                                         const QString &userDirPath, QObject *parentWindow)
{
    if (!syncType)
        return;
    CSyncPreference preference{};
    if (!PathToFSSpec(userDirPath, PathKind::Folder, preference.m_UserDirFSSpec))
        return;
    bool wasLoaded = false;
    if (!reloadForCall(&wasLoaded))
        return;
    // wantsUI() cannot unload the conduit just loaded, since info() unloads only what was not
    // loaded when it was called.
    if (wantsUI()) {
        preference.m_SyncPref = syncPref;
        preference.m_Registry[0] = '\0';
        preference.m_hKey = 0;
        preference.m_dwReserved = 0;
        preference.m_SyncType = *syncType;
        if (mLoadedFromCompatibilityApp) {
            // Without a proxy m_SyncType still holds the value that came in, so a 2 goes out again
            // as a 2.
            if (const auto proxy = proxyForCompatibilityApp(0))
                preference.m_SyncType =
                    proxy->showConduitSettingsUIForSyncPref(resolvedPath(), syncPref, *syncType, userDirPath);
        } else if (CorvaneConduit *conduit = cocoaConduit()) {
            conduit->configureConduit(&preference, userDirPath, parentWindow);
        } else {
            ConfigureConduitFn configure =
                mLoaded->bundleConfigureConduit ? mLoaded->bundleConfigureConduit : mLoaded->fragmentConfigureConduit;
            if (configure) {
                const bool opened = !resourcesOpen();
                loadResources();
                configure(&preference);
                if (opened)
                    closeResources();
            }
        }
        *syncType = preference.m_SyncType;
    }
    if (!wasLoaded)
        unload();
}

// Only Cocoa conduits and those in Archbridge are asked. A Carbon bundle or single file loaded
// here gives an invalid QVariant, as does a failed load.
QVariant KxConduitAccessor::showConduitSettingsUIWithSettings(const QVariant &settings, QObject *parentWindow)
{
    bool wasLoaded = false;
    if (!reloadForCall(&wasLoaded))
        return {};
    QVariant answer;
    if (wantsUI() && mLoadedFromCompatibilityApp) {
        if (const auto proxy = proxyForCompatibilityApp(0))
            answer = proxy->showConduitSettingsUIWithSettings(resolvedPath(), settings);
    } else if (wantsUI()) {
        if (QObject *conduit = mLoaded->cocoaConduit.get()) {
            // Optional: only conduits that offer a settings sheet answer it.
            if (conduit->metaObject()->indexOfMethod("configureConduitAndReturnSettings(QObject*,QVariant)") >= 0)
                QMetaObject::invokeMethod(conduit, "configureConduitAndReturnSettings", Qt::DirectConnection,
                                          Q_RETURN_ARG(QVariant, answer), Q_ARG(QObject *, parentWindow),
                                          Q_ARG(QVariant, settings));
        }
    }
    if (!wasLoaded)
        unload();
    return answer;
}

// Gives the text for what the next sync will do. A conduit without UI is described from the action
// in the user store, the others are asked themselves. The result is a null string when the folder
// has no file spec, the load fails or no text comes back.
QString KxConduitAccessor::updateNextSyncDescriptionForSyncPref(uint8_t syncPref, uint8_t syncType,
                                                                 const QString &userDirPath)
{
    const bool wasLoaded = isLoaded();
    CSyncPreference preference{};
    if (!PathToFSSpec(userDirPath, PathKind::Folder, preference.m_UserDirFSSpec))
        return {};
    if (!load())
        return {};
    QString text;
    bool leaveLoaded = false;
    if (!wantsUI()) {
        if (KxConduitUserStore *store = KxConduitUserStore::current()) {
            uint16_t action = 0;
            // A failed read sets the action to 0, which falls to the default below, as does a code
            // other than 1, 2 or 3: the text is then "Synchronize".
            if (store->getUserTempSyncPreferences(0, creatorID(), &action) != kUmErrNone)
                action = 0;
            switch (action) {
            case 1:
                text = kxFrameworkString("Macintosh overwrites handheld");
                break;
            case 2:
                text = kxFrameworkString("Handheld overwrites Macintosh");
                break;
            case 3:
                text = kxFrameworkString("Do nothing");
                break;
            default:
                text = kxFrameworkString("Synchronize");
                break;
            }
        }
    } else {
        preference.m_Registry[0] = '\0';
        preference.m_hKey = 0;
        preference.m_SyncPref = syncPref;
        preference.m_SyncType = syncType;
        preference.m_dwReserved = 0;
        if (mLoadedFromCompatibilityApp) {
            if (const auto proxy = proxyForCompatibilityApp())
                text = proxy->getNextSyncDescription(resolvedPath(), syncPref, syncType, userDirPath);
            leaveLoaded = true;
        } else if (CorvaneConduit *conduit = cocoaConduit()) {
            text = conduit->getActionString(&preference, userDirPath);
            // Left loaded even if this call loaded it, whereas the Carbon and single-file branches
            // go back to the state from before.
            leaveLoaded = true;
        } else if (mLoaded->bundleCopyActionString) {
            const bool opened = !resourcesOpen();
            loadResources();
            CvStringRef string = nullptr;
            mLoaded->bundleCopyActionString(&preference, &string);
            text = takeString(string);
            if (opened)
                closeResources();
        } else if (mLoaded->fragmentGetActionString) {
            const bool opened = !resourcesOpen();
            loadResources();
            char buffer[kTextBufferLength + 1] = {};
            // The text counts only with a result of 0; otherwise the buffer is ignored and the
            // description stays empty.
            if (mLoaded->fragmentGetActionString(&preference, buffer, int16_t(kTextBufferLength)) == 0)
                text = decodeConduitText(buffer, kTextBufferLength);
            if (opened)
                closeResources();
        }
    }
    if (!wasLoaded && !leaveLoaded)
        unload();
    // Turns an empty text into a null string, so that callers see one form for no description.
    return text.isEmpty() ? QString() : text;
}

void KxConduitAccessor::configureConduitCancel(QObject *sender)
{
    // Only the conduit already loaded can have a sheet running. Reloading
    // for this call, as the other calls do, would free the object whose
    // sheet is open and ask a fresh one that has nothing to cancel.
    if (!isLoaded())
        return;
    if (mLoadedFromCompatibilityApp) {
        // The sender stays in this process; Archbridge's conduit gets none.
        if (const auto proxy = proxyForCompatibilityApp())
            proxy->configureConduitCancel(resolvedPath());
        return;
    }
    // indexOfMethod() needs the normalised signature, without spaces, and gives -1 for a class
    // that lacks the method; the call is then left out.
    if (QObject *conduit = mLoaded->cocoaConduit.get();
        conduit && conduit->metaObject()->indexOfMethod("configureConduitCancel(QObject*)") >= 0)
        QMetaObject::invokeMethod(conduit, "configureConduitCancel", Qt::DirectConnection, Q_ARG(QObject *, sender));
}

QVariant KxConduitAccessor::readSettingsForConduit()
{
    bool wasLoaded = false;
    if (!reloadForCall(&wasLoaded))
        return {};
    if (mLoadedFromCompatibilityApp) {
        const auto proxy = proxyForCompatibilityApp();
        return proxy ? proxy->readSettingsForConduit(resolvedPath()) : QVariant();
    }
    QVariant answer;
    // The direct connection makes this a plain call, so answer is filled when invokeMethod()
    // returns. It stays an invalid QVariant for a conduit without the method and for the Carbon
    // and single-file kinds.
    if (QObject *conduit = mLoaded->cocoaConduit.get();
        conduit && conduit->metaObject()->indexOfMethod("readSettingsForConduit()") >= 0)
        QMetaObject::invokeMethod(conduit, "readSettingsForConduit", Qt::DirectConnection,
                                  Q_RETURN_ARG(QVariant, answer));
    return answer;
}

// The settings reach the conduit only if it loads and offers the method; no result tells the
// caller which case it was.
void KxConduitAccessor::storeSettingsForConduit(const QVariant &settings)
{
    bool wasLoaded = false;
    if (!reloadForCall(&wasLoaded))
        return;
    if (mLoadedFromCompatibilityApp) {
        if (const auto proxy = proxyForCompatibilityApp())
            proxy->storeSettingsForConduit(resolvedPath(), settings);
        return;
    }
    if (QObject *conduit = mLoaded->cocoaConduit.get();
        conduit && conduit->metaObject()->indexOfMethod("storeSettingsForConduit(QVariant)") >= 0)
        QMetaObject::invokeMethod(conduit, "storeSettingsForConduit", Qt::DirectConnection,
                                  Q_ARG(QVariant, settings));
}

// Looks for the helper in two places by the same rule: the conduit's own information, then the
// entry for its creator ID in HelperApps.plist. An empty answer means none. Read kind only with an
// answer that is not empty, since an icon lookup that finds no application can leave HelperScript
// in it.
QString KxConduitAccessor::helperAppPath(HelperKind *kind, HelperPurpose purpose, bool *ourApp)
{
    if (kind)
        *kind = HelperApplicationPath;
    if (ourApp)
        *ourApp = false;
    const auto information = info();
    const QString script = information ? information->helperAppScript() : QString();
    const QString identifier = information ? information->helperAppIdentifier() : QString();
    const QString appName = information ? information->helperAppName() : QString();
    const QString url = information ? information->helperAppURL() : QString();

    // One rule for the conduit's own fields and for the host's table.
    auto tryHelper = [&](const QString &helperScript, const QStringList &identifiers, const QString &helperName,
                         const QString &helperURL, QString *answer) {
        // A script comes before everything else except when an icon is wanted, where the search
        // goes on. With a script and an installed application both given, Launch answers with the
        // script and Icon with the application's path.
        if (!helperScript.isEmpty() && kind) {
            *kind = HelperScript;
            if (purpose != HelperPurpose::Icon) {
                *answer = helperScript;
                return true;
            }
        }
        // Tried in order, so the secondary identifier counts only when the first is empty or not
        // installed.
        for (const QString &id : identifiers) {
            if (id.isEmpty())
                continue;
            const QString path = KxWorkspace::pathForApplicationWithIdentifier(id);
            if (!path.isEmpty()) {
                if (kind)
                    *kind = HelperApplicationPath;
                if (ourApp && id.compare(QLatin1String(kMainApplicationIdentifier), Qt::CaseInsensitive) == 0)
                    *ourApp = true;
                *answer = path;
                return true;
            }
        }
        if (!helperName.isEmpty()) {
            const QString path = KxWorkspace::pathForApplicationWithName(helperName);
            if (!path.isEmpty()) {
                if (kind)
                    *kind = HelperApplicationPath;
                *answer = path;
                return true;
            }
        }
        // Scripts and URLs are answered only if the caller passed kind, since without it they
        // could not be told from a path.
        if (!helperURL.isEmpty() && kind) {
            *kind = HelperURL;
            *answer = helperURL;
            return true;
        }
        return false;
    };

    QString answer;
    // The table is read only when the conduit's own fields lead to nothing, so a usable field of
    // the conduit overrides it.
    if (tryHelper(script, {identifier}, appName, url, &answer))
        return answer;
    const QString table = Kx::Bundle::mainBundle().pathForResource(QStringLiteral("HelperApps"), QStringLiteral("plist"));
    if (table.isEmpty() || !information)
        return {};
    const auto helpers = Kx::readPropertyListFile(table);
    if (!helpers) {
        kxFrameworkLog(QStringLiteral("HelperApps.plist unreadable: %1").arg(helpers.message()));
        return {};
    }
    const QVariantMap entry = helpers->toMap().value(information->creatorIDString()).toMap();
    if (entry.isEmpty())
        return {};
    auto text = [&entry](const char *key) { return entry.value(QLatin1String(key)).toString(); };
    if (tryHelper(text("script"), {text("identifier"), text("secondary identifier")}, text("appname"), text("url"),
                  &answer))
        return answer;
    return {};
}

// Passes kind though it does not read it, because a URL helper is passed over without it. With the
// Icon purpose a script alone does not count as a helper.
bool KxConduitAccessor::hasHelperApp()
{
    HelperKind kind = HelperApplicationPath;
    return !helperAppPath(&kind, HelperPurpose::Icon, nullptr).isEmpty();
}

QIcon KxConduitAccessor::helperAppIcon()
{
    // Having no helper is cached too, as a null QIcon, so the lookup runs once for this accessor
    // and a helper installed later is not picked up.
    if (!mHelperAppIcon) {
        HelperKind kind = HelperApplicationPath;
        const QString helper = helperAppPath(&kind, HelperPurpose::Icon, nullptr);
        if (helper.isEmpty())
            mHelperAppIcon = QIcon();
        else if (kind == HelperURL)
            mHelperAppIcon = KxHelperAppIcon::iconForURL(helper);
        else
            mHelperAppIcon = KxHelperAppIcon::iconForBundle(helper);
    }
    return *mHelperAppIcon;
}

// Returns what the workspace reports for an application or URL. If the helper is the main
// application itself, nothing is launched and the answer is false.
bool KxConduitAccessor::launchHelperApp()
{
    HelperKind kind = HelperApplicationPath;
    bool ourApp = false;
    const QString helper = helperAppPath(&kind, HelperPurpose::Launch, &ourApp);
    if (helper.isEmpty() || ourApp)
        return false;
    switch (kind) {
    case HelperURL:
        return KxWorkspace::openURL(helper);
    case HelperScript: {
        // A script is run for its effect; the helper counts as not launched.
        KxAppleScriptExecutor executor = KxAppleScriptExecutor::initWithString(helper);
        if (const auto error = executor.execute(false, nullptr))
            kxFrameworkLog(QStringLiteral("helper script of %1 failed: %2")
                               .arg(resolvedPath(),
                                    error->value(QLatin1String(KxAppleScriptExecutor::kErrorMessageKey)).toString()));
        return false;
    }
    case HelperApplicationPath:
        return KxWorkspace::launchApplication(helper);
    }
    return false;
}

bool KxConduitAccessor::canLaunchCompatiblityApp()
{
    return KxArchbridge::isHostIdentifier(Kx::Bundle::mainBundle().identifier());
}

std::optional<KxArchbridgeProxy> KxConduitAccessor::proxyForCompatibilityApp(float seconds)
{
    // Seconds become whole milliseconds: 5.0F gives 5000, and the 0 passed by the sync and
    // settings calls gives 0.
    return KxArchbridgeProxy::connect(std::chrono::milliseconds(qint64(double(seconds) * 1000.0)));
}

std::optional<KxArchbridgeProxy> KxConduitAccessor::proxyForCompatibilityApp()
{
    return proxyForCompatibilityApp(5.0F);
}

// Starts Archbridge, with 10 seconds to come up, and has it load the conduit. The flag is set only
// after Archbridge reports success, because from then on the calls go through the proxy and
// unload() does nothing.
bool KxConduitAccessor::launchAndLoadProcessorNonNativeConduit()
{
    if (!canLaunchCompatiblityApp() || resolvedPath().isEmpty())
        return false;
    if (!KxArchbridge::launchAndWait(std::chrono::seconds(10)))
        return false;
    try {
        const auto proxy = proxyForCompatibilityApp();
        if (!proxy || !proxy->loadConduitAtPath(resolvedPath()))
            return false;
    } catch (const KxArchbridgeError &error) {
        kxFrameworkLog(QString::fromStdString(error.what()));
        return false;
    }
    mLoadedFromCompatibilityApp = true;
    return true;
}

// Sends the record, the databases and the names as bytes, since Archbridge is another process and
// cannot follow pointers of this one, then copies the answer back into the caller's record.
int32_t KxConduitAccessor::openConduitInCompatibilityApp(CSyncProperties *syncProperties)
{
    kxFrameworkLog(QStringLiteral("conduit called from compatibility app"));
    const auto proxy = proxyForCompatibilityApp(0);
    if (!proxy) {
        // A conduit that never ran must not count as done: the caller would
        // log it as OK and clear its one-time action.
        kxFrameworkLog(QStringLiteral("Unable to get proxy for compatibility app"));
        return -1;
    }
    // Without a record from the caller an empty one is sent, and what comes back in it is dropped.
    CSyncProperties empty{};
    CSyncProperties &properties = syncProperties ? *syncProperties : empty;
    // Big-endian records, as every kit record travels; null pointers are
    // skipped.
    QByteArray databases;
    if (properties.m_RemoteDbList) {
        for (int32_t i = 0; i < properties.m_nRemoteCount; ++i) {
            if (const CDbList *database = properties.m_RemoteDbList[i])
                databases += KitLayout::toWire(*database);
        }
    }
    // The hosts end the name list with a null pointer.
    std::optional<QList<QByteArray>> names;
    // No list and an empty list are kept apart: names stays unset for a null m_RemoteName, and is
    // an empty list when the first entry is already null.
    if (properties.m_RemoteName) {
        names.emplace();
        // The closing NUL travels with the name, so "Memo" takes 5 bytes.
        for (char **name = properties.m_RemoteName; *name; ++name)
            names->append(QByteArray(*name, qsizetype(std::strlen(*name)) + 1));
    }
    // Saved because clearing or decoding below overwrites the record, and addresses from another
    // process would mean nothing here.
    char **remoteNames = properties.m_RemoteName;
    CDbList **remoteDatabases = properties.m_RemoteDbList;
    const QByteArray image = KxEncodeCSyncProperties(properties, KxSyncPropertiesForm::FourByteEnums);
    Kx::OptionalData answer;
    const int32_t result = proxy->openConduit(resolvedPath(), image, databases, names, &answer);
    if (answer) {
        // An answer longer than kCSyncPropertiesSize1076 is not decoded: the record is cleared,
        // and only the two list pointers are put back below.
        if (answer->size() > kCSyncPropertiesSize1076) {
            std::memset(static_cast<void *>(&properties), 0, sizeof properties);
        } else {
            // A short answer replaces only the bytes it holds.
            const QByteArray full = *answer + image.mid(answer->size());
            (void)KxDecodeCSyncProperties(full, KxSyncPropertiesForm::FourByteEnums, properties);
        }
    }
    properties.m_RemoteName = remoteNames;
    properties.m_RemoteDbList = remoteDatabases;
    return result;
}

// More than a plain getter: info() and name() may load the conduit, or ask Archbridge, to find
// their answers.
QString KxConduitAccessor::description()
{
    const auto information = info();
    return QStringLiteral("Name: ") + name() + QStringLiteral(" path: ") + resolvedPath() + QStringLiteral(" info: ")
        + (information ? information->description() : QStringLiteral("(null)"));
}
