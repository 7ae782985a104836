/*
 * Tests bundles against two staged ones, a plug-in and a probe program nested inside it, and
 * against small ones written to temporary folders. Lookups depend on two process-wide settings,
 * the preferred languages and the main bundle, so tests set these through scoped objects that put
 * the old value back. The probe also runs as a separate process, since what a program finds as its
 * own bundle depends on where its executable lies. Failures are checked by their error code and by
 * what the lookups fall back to.
 */
#include "Bundle.h"
#include "PreferredLanguages.h"
#include "PropertyList.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Kx;

namespace {

// The build supplies both paths. They must be absolute and cleaned, because tests compare them
// with Bundle::path() as plain text.
const QString kPlugInBundle = QStringLiteral(KX_TEST_PLUGIN_BUNDLE);
const QString kProbeBundle = QStringLiteral(KX_TEST_PROBE_BUNDLE);

// Records a failure with the message but does not stop the test; the caller then goes on with an
// invalid bundle.
Bundle openOrFail(const QString &path)
{
    Result<Bundle> bundle = Bundle::open(path);
    EXPECT_TRUE(bundle) << bundle.message().toStdString();
    return bundle ? *bundle : Bundle();
}

QString contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QStringLiteral("<none>");
}

// Creates the missing parent folders first, so a test can build a whole bundle tree from file
// paths alone. A short write counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

TEST(Bundle, opensTheStagedPlugInWithItsInfoKeys)
{
    const Bundle bundle = openOrFail(kPlugInBundle);
    EXPECT_EQ(bundle.identifier(), QStringLiteral("com.kestrix.test.plugin"));
    EXPECT_EQ(bundle.name(), QStringLiteral("Test PlugIn"));
    EXPECT_EQ(bundle.infoValue(QStringLiteral("NSPrincipalClass")).toString(), QStringLiteral("KxTestPrincipal"));
    EXPECT_EQ(bundle.infoValue(QStringLiteral("CFBundlePackageType")).toString(), QStringLiteral("BNDL"));
    // The executable's name holds a space, so this also shows that such a name counts as a plain
    // file name.
    EXPECT_EQ(bundle.executablePath(), kPlugInBundle + QStringLiteral("/Contents/Linux/Test PlugIn.so"));
    EXPECT_EQ(bundle.sharedSupportPath(), kPlugInBundle + QStringLiteral("/Contents/SharedSupport"));
    EXPECT_EQ(bundle.localizations().size(), 2);
}

TEST(Bundle, japaneseTextUnderJapaneseAndTheKeyWhenMissing)
{
    const Bundle bundle = openOrFail(kPlugInBundle);
    {
        const ScopedPreferredLanguages japanese({QStringLiteral("ja")});
        // The escapes spell the Japanese greeting in hiragana.
        EXPECT_EQ(bundle.localizedString(QStringLiteral("Greeting")), QStringLiteral("\u3053\u3093\u306b\u3061\u306f"));
        // One missing key, three answers: the key itself, the caller's fallback text when given,
        // and nothing from findLocalizedString(), which lets a caller tell a miss from a text
        // equal to its key.
        EXPECT_EQ(bundle.localizedString(QStringLiteral("No such key")), QStringLiteral("No such key"));
        EXPECT_EQ(bundle.localizedString(QStringLiteral("No such key"), QStringLiteral("fallback")),
                  QStringLiteral("fallback"));
        EXPECT_FALSE(bundle.findLocalizedString(QStringLiteral("No such key")));
        // What Japanese lacks comes from the development region.
        EXPECT_EQ(bundle.localizedString(QStringLiteral("Only in English")), QStringLiteral("Only in English"));
        // This title comes from InfoPlist.strings; infoValue() would still give the name in
        // Info.plist.
        EXPECT_EQ(bundle.localizedInfoValue(QStringLiteral("CFBundleName")).toString(),
                  QStringLiteral("\u30c6\u30b9\u30c8\u30d7\u30e9\u30b0\u30a4\u30f3"));
        // Greeting exists in the default table, yet an unknown table answers the key: a lookup
        // does not move on to another table.
        EXPECT_EQ(bundle.localizedString(QStringLiteral("Greeting"), {}, QStringLiteral("NoSuchTable")),
                  QStringLiteral("Greeting"));
    }
    {
        // There is no folder for British English, so en-GB is shortened to en.
        const ScopedPreferredLanguages english({QStringLiteral("en-GB")});
        EXPECT_EQ(bundle.localizedString(QStringLiteral("Greeting")), QStringLiteral("Hello"));
        EXPECT_EQ(bundle.localizedString(QStringLiteral("Farewell")), QStringLiteral("Farewell"));
        EXPECT_EQ(bundle.localizedInfoValue(QStringLiteral("CFBundleName")).toString(), QStringLiteral("Test PlugIn"));
    }
}

TEST(Bundle, languageTagsFindRegionalAndLegacyFolders)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Legacy.bundle"));
    // Each table maps k to the name of its own folder, so the text that comes back tells which
    // folder was searched first with success.
    for (const char *folder : {"Japanese", "pt_BR", "English"})
        ASSERT_TRUE(writeFile(root + QStringLiteral("/Contents/Resources/%1.lproj/Localizable.strings").arg(folder),
                              QByteArray("\"k\" = \"") + folder + "\";"));
    const Bundle bundle = openOrFail(root);
    // ja-JP finds no ja-JP, ja_JP or ja folder and ends at Japanese; pt-BR matches at the
    // underscore form. Plain pt does not widen to pt_BR, so like fr it falls to the development
    // region. Without an Info.plist that means en, which is absent, and then English.
    const struct {
        const char *language;
        const char *expected;
    } cases[] = {
        {"ja-JP", "Japanese"}, {"ja-Jpan-JP", "Japanese"}, {"pt-BR", "pt_BR"},
        {"pt", "English"},     {"fr", "English"},          {"en", "English"},
    };
    for (const auto &c : cases) {
        const ScopedPreferredLanguages languages({QString::fromLatin1(c.language)});
        // The language is streamed out so that a failure names its row.
        EXPECT_EQ(bundle.localizedString(QStringLiteral("k")), QString::fromLatin1(c.expected)) << c.language;
    }
}

TEST(Bundle, resourcesComeLocalizedFirstThenBase)
{
    const Bundle bundle = openOrFail(kPlugInBundle);
    const QString resources = kPlugInBundle + QStringLiteral("/Contents/Resources");
    {
        const ScopedPreferredLanguages languages({QStringLiteral("ja"), QStringLiteral("en")});
        // The empty string stands for Resources itself. English is already among the preferred
        // languages, so it is not added again as the development region.
        EXPECT_EQ(bundle.searchOrder(), QStringList({QStringLiteral("ja"), QStringLiteral("en"), QString()}));
        EXPECT_EQ(contentsOf(bundle.pathForResource(QStringLiteral("Which"), QStringLiteral("txt"))),
                  QStringLiteral("ja"));
    }
    const ScopedPreferredLanguages french({QStringLiteral("fr")});
    // No French folder exists, so fr drops out of the order. Resources now comes before en, which
    // is why the next check finds the base file.
    EXPECT_EQ(bundle.searchOrder(), QStringList({QString(), QStringLiteral("en")}));
    EXPECT_EQ(contentsOf(bundle.pathForResource(QStringLiteral("Which"), QStringLiteral("txt"))), QStringLiteral("base"));
    // With no type the name is taken as it stands, extension included.
    EXPECT_EQ(bundle.pathForResource(QStringLiteral("Which.txt")), resources + QStringLiteral("/Which.txt"));
    // A type may bring its own dot; the result has one dot, not two.
    EXPECT_EQ(bundle.pathForResource(QStringLiteral("BaseOnly"), QStringLiteral(".txt")),
              resources + QStringLiteral("/BaseOnly.txt"));
    // A subfolder is searched only when it is named: the same icon is found under Images here and
    // is not found without it below.
    EXPECT_EQ(bundle.pathForResource(QStringLiteral("Icon"), QStringLiteral("txt"), QStringLiteral("Images")),
              resources + QStringLiteral("/Images/Icon.txt"));
    EXPECT_TRUE(bundle.pathForResource(QStringLiteral("Icon"), QStringLiteral("txt")).isEmpty());
    EXPECT_TRUE(bundle.pathForResource(QStringLiteral("Missing"), QStringLiteral("txt")).isEmpty());
}

// The probe bundle lies inside the plug-in bundle, so a path in it has two bundles around it and
// the inner one must win.
TEST(Bundle, nestedBundleFindsItsOwnResources)
{
    const ScopedPreferredLanguages english({QStringLiteral("en")});
    const std::optional<Bundle> nested =
        Bundle::containing(kProbeBundle + QStringLiteral("/Contents/Linux/Bundle Probe"));
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->identifier(), QStringLiteral("com.kestrix.test.probe"));
    EXPECT_EQ(nested->path(), kProbeBundle);
    EXPECT_EQ(contentsOf(nested->pathForResource(QStringLiteral("Which"), QStringLiteral("txt"))),
              QStringLiteral("probe"));
    // The plug-in's table has Greeting but the probe's does not. Answering the key shows that a
    // nested bundle does not borrow texts from the one around it.
    EXPECT_EQ(nested->localizedString(QStringLiteral("Greeting")), QStringLiteral("Greeting"));
    EXPECT_EQ(nested->localizedString(QStringLiteral("Probe")), QStringLiteral("probe text"));

    // The parent folder of the probe bundle is outside the probe but still inside the plug-in, so
    // the search has to resolve the dots and climb to the outer bundle.
    const std::optional<Bundle> outer = Bundle::containing(kProbeBundle + QStringLiteral("/.."));
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->identifier(), QStringLiteral("com.kestrix.test.plugin"));
    EXPECT_EQ(Bundle::containing(kPlugInBundle)->path(), kPlugInBundle);
    EXPECT_FALSE(Bundle::containing(Kx::Test::homeDir()));
}

TEST(Bundle, programInsideABundleIsItsOwnMainBundle)
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The C locale is read as English, which fixes the probe's language whatever the tester's
    // session uses. The three variables removed below take precedence over LANG and would undo
    // this.
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    environment.remove(QStringLiteral("LANGUAGE"));
    environment.remove(QStringLiteral("LC_ALL"));
    environment.remove(QStringLiteral("LC_MESSAGES"));
    probe.setProcessEnvironment(environment);
    // Program and arguments are passed apart, so the space in the program's name does not split
    // it.
    probe.start(kProbeBundle + QStringLiteral("/Contents/Linux/Bundle Probe"), {});
    ASSERT_TRUE(probe.waitForFinished(30'000)) << probe.errorString().toStdString();
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    const QString output = QString::fromUtf8(probe.readAllStandardOutput());
    // The probe passes another identifier to initializeMainBundle(), but its executable lies in a
    // bundle, so the identity in that bundle's Info.plist is expected. One arg() call fills both
    // %1 places: the main bundle and the one found through an address in the program are the same
    // folder.
    const QString expected = QStringLiteral("identifier: com.kestrix.test.probe\n"
                                            "path: %1\n"
                                            "own: %1\n"
                                            "which: probe\n"
                                            "text: probe text\n")
                                 .arg(kProbeBundle);
    EXPECT_EQ(output.toStdString(), expected.toStdString());
}

TEST(Bundle, codeOutsideAnyBundleBelongsToNone)
{
    // Static, so that its address lies in the program's own image, where dladdr can find it; a
    // local on the stack belongs to no loaded file.
    static int marker = 0;
    EXPECT_FALSE(Bundle::forAddress(&marker));                    // this test program
    EXPECT_FALSE(Bundle::forClass(QObject::staticMetaObject));  // Qt's own library
    EXPECT_FALSE(Bundle::forAddress(nullptr));
}

TEST(Bundle, programOutsideABundleTakesTheIdentityItsMainGives)
{
    // Sets the main bundle to what it already is. Only the destructor matters: it undoes the
    // initializeMainBundle() below, so later tests see the old main bundle.
    const ScopedMainBundle restore(Bundle::mainBundle());
    const Bundle main = Bundle::initializeMainBundle(QStringLiteral("com.kestrix.test.unbundled"),
                                                     QStringLiteral("Unbundled"));
    EXPECT_EQ(Bundle::mainBundle(), main);
    EXPECT_EQ(main.identifier(), QStringLiteral("com.kestrix.test.unbundled"));
    EXPECT_EQ(main.name(), QStringLiteral("Unbundled"));
    // Without a folder there is nothing to search: paths come back empty and texts fall back to
    // their key.
    EXPECT_TRUE(main.path().isEmpty());
    EXPECT_TRUE(main.pathForResource(QStringLiteral("Which"), QStringLiteral("txt")).isEmpty());
    EXPECT_EQ(main.localizedString(QStringLiteral("Key")), QStringLiteral("Key"));
}

TEST(Bundle, testHookSetsAndRestoresTheMainBundle)
{
    const Bundle before = Bundle::mainBundle();
    {
        const ScopedMainBundle plugInAsMain(openOrFail(kPlugInBundle));
        EXPECT_EQ(Bundle::mainBundle().identifier(), QStringLiteral("com.kestrix.test.plugin"));
        {
            // Scopes nest. The inner one remembers the plug-in bundle and puts that back, not the
            // bundle from before the test.
            const ScopedMainBundle inner(Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"),
                                                              QStringLiteral("Conduitor")));
            EXPECT_EQ(Bundle::mainBundle().identifier(), QStringLiteral("com.kestrix.corvane.conduitor"));
        }
        EXPECT_EQ(Bundle::mainBundle().identifier(), QStringLiteral("com.kestrix.test.plugin"));
    }
    EXPECT_EQ(Bundle::mainBundle(), before);
}

TEST(Bundle, badFoldersAndInfoFilesAreRefused)
{
    QTemporaryDir dir;
    // The folder exists but lacks Contents, so it must fail with the same code as a missing
    // folder.
    const QString noContents = dir.filePath(QStringLiteral("Empty.bundle"));
    ASSERT_TRUE(QDir().mkpath(noContents));
    const QString badInfo = dir.filePath(QStringLiteral("Bad.bundle"));
    // The XML breaks off inside a key, so it cannot be parsed at all.
    ASSERT_TRUE(writeFile(badInfo + QStringLiteral("/Contents/Info.plist"), "<plist><dict><key>oops"));
    const QString arrayInfo = dir.filePath(QStringLiteral("Array.bundle"));
    ASSERT_TRUE(QDir().mkpath(arrayInfo + QStringLiteral("/Contents")));
    // A well-formed property list whose root is an array: it parses, but it is no dictionary and
    // counts as malformed too.
    ASSERT_TRUE(writePropertyListFile(arrayInfo + QStringLiteral("/Contents/Info.plist"), QVariantList{1},
                                      PropertyListFormat::Xml));

    const struct {
        QString path;
        int code;
    } cases[] = {
        {dir.filePath(QStringLiteral("Missing.bundle")), BundleNotFound},
        {noContents, BundleNotFound},
        {badInfo, BundleInfoMalformed},
        {arrayInfo, BundleInfoMalformed},
    };
    for (const auto &c : cases) {
        const Result<Bundle> bundle = Bundle::open(c.path);
        // Stops the test at once, since a bundle that opened has no error to compare below.
        ASSERT_FALSE(bundle) << c.path.toStdString();
        EXPECT_EQ(bundle.code(), c.code) << c.path.toStdString();
        EXPECT_FALSE(bundle.message().isEmpty());
    }

    // A bundle without Info.plist opens, named after its folder.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("Plain.v2.bundle/Contents"))));
    const Bundle plain = openOrFail(dir.filePath(QStringLiteral("Plain.v2.bundle")));
    // Only the last extension is cut: Plain.v2.bundle gives Plain.v2, not Plain.
    EXPECT_EQ(plain.name(), QStringLiteral("Plain.v2"));
    EXPECT_TRUE(plain.identifier().isEmpty());
    EXPECT_TRUE(plain.executablePath().isEmpty());
}

TEST(Bundle, brokenStringsTableAnswersTheKey)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Broken.bundle"));
    // The value's closing quote is missing. A malformed table fails as a whole, so k has no text
    // and the lookup answers the key.
    ASSERT_TRUE(writeFile(root + QStringLiteral("/Contents/Resources/en.lproj/Localizable.strings"),
                          "\"k\" = \"unterminated"));
    const ScopedPreferredLanguages english({QStringLiteral("en")});
    EXPECT_EQ(openOrFail(root).localizedString(QStringLiteral("k")), QStringLiteral("k"));
}

TEST(PreferredLanguages, sessionLanguagesAreNeverEmptyNorTheCLocale)
{
    // The session's languages differ between machines, so the test checks only what holds for
    // each: the list has an entry, and C is not in it.
    const QStringList languages = preferredLanguages();
    ASSERT_FALSE(languages.isEmpty());
    EXPECT_FALSE(languages.contains(QStringLiteral("C")));
    {
        const ScopedPreferredLanguages set({QStringLiteral("ja"), QStringLiteral("fr")});
        EXPECT_EQ(preferredLanguages(), QStringList({QStringLiteral("ja"), QStringLiteral("fr")}));
    }
    EXPECT_EQ(preferredLanguages(), languages);
}
