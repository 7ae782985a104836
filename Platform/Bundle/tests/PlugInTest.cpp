/*
 * Checks that a plug-in's shared object stays in memory exactly as long as something made from it
 * lives, that bundles without loadable code are refused with the right error code, and that a
 * principal class is handed out only for a valid, exported name. The tests use the prebuilt bundle
 * at KX_TEST_PLUGIN_BUNDLE, or bundles that makeBundle puts together in a temporary directory.
 * Either kind goes through Bundle::open and then PlugIn::load.
 */
#include "PlugIn.h"
#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace Kx;

namespace {

const QString kPlugInBundle = QStringLiteral(KX_TEST_PLUGIN_BUNDLE);
const QString kPlugInExecutable = kPlugInBundle + QStringLiteral("/Contents/Linux/Test PlugIn.so");

// Returns null after recording a failure. ASSERT macros cannot be used in a function that returns
// a value, so callers must check the pointer themselves before using it.
std::shared_ptr<PlugIn> loadOrFail(const QString &path)
{
    const Result<Bundle> bundle = Bundle::open(path);
    EXPECT_TRUE(bundle) << bundle.message().toStdString();
    if (!bundle)
        return nullptr;
    Result<std::shared_ptr<PlugIn>> plugIn = PlugIn::load(*bundle);
    EXPECT_TRUE(plugIn) << plugIn.message().toStdString();
    return plugIn ? *plugIn : nullptr;
}

bool isLoaded(const QString &executable)
{
    // RTLD_NOLOAD gives a handle only if the library is already in memory, so asking does not load
    // it. A handle still counts as a reference and must be closed, or the probe itself would keep
    // the library loaded.
    void *handle = dlopen(QFile::encodeName(executable).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// A bundle in `dir` with the given Info.plist keys and, unless
// `executable` is empty, a copy of the test plug-in's .so under that name.
QString makeBundle(const QTemporaryDir &dir, const QString &name, const QVariantMap &info, const QString &executable)
{
    const QString root = dir.filePath(name + QStringLiteral(".plugin"));
    // The directories come first because QFile::copy does not create missing ones.
    QDir().mkpath(root + QStringLiteral("/Contents/Linux"));
    if (!executable.isEmpty())
        QFile::copy(kPlugInExecutable, root + QStringLiteral("/Contents/Linux/") + executable);
    EXPECT_TRUE(writePropertyListFile(root + QStringLiteral("/Contents/Info.plist"), info, PropertyListFormat::Xml));
    return root;
}

} // namespace

TEST(PlugIn, loadsThePrincipalClassAndStaysLoadedWhileItsObjectsLive)
{
    std::shared_ptr<PlugIn> plugIn = loadOrFail(kPlugInBundle);
    ASSERT_TRUE(plugIn);
    ASSERT_TRUE(plugIn->principalClass());
    EXPECT_STREQ(plugIn->principalClass()->metaObject().className(), "KxTestPrincipal");
    EXPECT_TRUE(plugIn->principalClass()->metaObject().inherits(&QObject::staticMetaObject));

    // This pointer leads into the plug-in's own code, so it must not be called once the last
    // object is gone and the library is unloaded.
    auto living = reinterpret_cast<int (*)()>(plugIn->resolve("kx_test_living_objects"));
    ASSERT_TRUE(living);
    PlugInObject object = plugIn->createPrincipalObject();
    ASSERT_TRUE(object);
    EXPECT_EQ(living(), 1);
    EXPECT_EQ(object->property("greeting").toString(), QStringLiteral("hello from the plug-in"));

    // The plug-in's code finds its own bundle from an address inside it.
    const std::optional<Bundle> own = Bundle::forAddress(plugIn->resolve("kx_test_living_objects"));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->identifier(), QStringLiteral("com.kestrix.test.plugin"));
    EXPECT_EQ(Bundle::forClass(object->metaObject()[0])->path(), kPlugInBundle);

    // The weak pointer watches the plug-in without keeping it alive. The test's own reference goes
    // first, which leaves the object as the only thing holding the code in memory; only releasing
    // the object may then unload it.
    const std::weak_ptr<PlugIn> watch = plugIn;
    plugIn.reset();
    EXPECT_FALSE(watch.expired());
    ASSERT_TRUE(isLoaded(kPlugInExecutable));
    EXPECT_EQ(object->property("greeting").toString(), QStringLiteral("hello from the plug-in"));
    object.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(isLoaded(kPlugInExecutable));
}

TEST(PlugIn, aBundleWithoutUsableCodeIsRefused)
{
    QTemporaryDir dir;
    const struct {
        const char *name;
        QVariantMap info;
        const char *executable;
        int code;
    } cases[] = {
        {"NoExecutableKey", {{"CFBundleIdentifier", "t.a"}}, "", BundleNoExecutable},
        {"MissingFile", {{"CFBundleExecutable", "Gone.so"}}, "", BundleNoExecutable},
        {"EscapingName", {{"CFBundleExecutable", "../../Test PlugIn.so"}}, "", BundleNoExecutable},
        {"NotCode", {{"CFBundleExecutable", "Info.so"}}, "", BundleLoadFailed},
    };
    for (const auto &c : cases) {
        const QString root = makeBundle(dir, QString::fromLatin1(c.name), c.info, QString::fromLatin1(c.executable));
        // Puts the XML of the Info.plist where the executable should be. The file then exists, so
        // loading gets as far as the code itself and ends in BundleLoadFailed, not
        // BundleNoExecutable.
        if (QLatin1String(c.name) == QLatin1String("NotCode"))
            QFile::copy(root + QStringLiteral("/Contents/Info.plist"), root + QStringLiteral("/Contents/Linux/Info.so"));
        const Result<Bundle> bundle = Bundle::open(root);
        ASSERT_TRUE(bundle) << c.name;
        const Result<std::shared_ptr<PlugIn>> plugIn = PlugIn::load(*bundle);
        ASSERT_FALSE(plugIn) << c.name;
        EXPECT_EQ(plugIn.code(), c.code) << c.name << ": " << plugIn.message().toStdString();
    }
}

TEST(PlugIn, principalClassOnlyThroughAnExportedFactoryOfAnIdentifier)
{
    QTemporaryDir dir;
    // All cases share the same working code and differ only in NSPrincipalClass. The last two
    // contain the name of the class that is exported, so they must be turned down for their form.
    const struct {
        const char *name;
        const char *principalClass;
    } cases[] = {
        {"NoPrincipal", ""},
        {"NotExported", "KxOtherClass"},
        {"NotAnIdentifier", "KxTestPrincipal; rm"},
        {"LeadingDigit", "1KxTestPrincipal"},
    };
    for (const auto &c : cases) {
        const QString root = makeBundle(dir, QString::fromLatin1(c.name),
                                        {{"CFBundleExecutable", "Code.so"}, {"NSPrincipalClass", c.principalClass}},
                                        QStringLiteral("Code.so"));
        std::shared_ptr<PlugIn> plugIn = loadOrFail(root);
        ASSERT_TRUE(plugIn) << c.name;
        EXPECT_EQ(plugIn->principalClass(), nullptr) << c.name;
        EXPECT_FALSE(plugIn->createPrincipalObject()) << c.name;
        // An ordinary symbol still resolves, so a refused principal class does not make the
        // plug-in as a whole unusable.
        EXPECT_TRUE(plugIn->resolve("kx_test_living_objects")) << c.name;
    }
}
