/*
 * Checks reading and writing of settings in a named domain, optionally inside a sub-dictionary
 * keyed by a GUID. The tests write through the extensions object and then look at the underlying
 * store, or the other way round, so both views must agree. The receiver's own domain goes through
 * its full defaults, including registered ones, while other domains and the GUID forms see just
 * what is persistently stored. The remaining cases fix the boolean rule, the clean-up after
 * removals and the refusal of empty arguments.
 */
#include "KxUserDefaultsExtensions.h"

#include "Bundle.h"
#include "UserDefaults.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

const QString kOwn = QStringLiteral("com.kestrix.corvane.palmos");
const QString kOther = QStringLiteral("com.kestrix.test.other");
const QString kGuid = QStringLiteral("2F9C1D3A-0000-4000-8000-000000000001");

// Google Test builds a new fixture for each test. The store is declared first because the
// extensions object is constructed from it.
class KxUserDefaultsExtensionsTest : public ::testing::Test
{
protected:
    Kx::UserDefaults mDefaults{kOwn};
    KxUserDefaultsExtensions mExtensions{mDefaults, kOwn};
};

// Strings count as true just for "yes" in either case shown, so "1" and "true" are false, while
// numbers count as true when they are not zero. The row with 0.5 guards against truncating to an
// integer first, which would give 0.
TEST_F(KxUserDefaultsExtensionsTest, booleanRuleTakesOnlyYesFromStrings)
{
    const struct {
        const char *name;
        QVariant value;
        bool expected;
    } cases[] = {
        {"yes in lower case", QStringLiteral("yes"), true},
        {"YES", QStringLiteral("YES"), true},
        {"the string 1", QStringLiteral("1"), false},
        {"the string true", QStringLiteral("true"), false},
        {"the number 1", 1, true},
        {"the number 0", 0, false},
        {"a fraction", 0.5, true},
        {"true", true, true},
        {"false", false, false},
        {"data", QByteArray("1"), false},
        {"nothing", QVariant(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KxUserDefaultsExtensions::booleanValue(c.value), c.expected) << c.name;

    ASSERT_TRUE(mExtensions.setObject(QStringLiteral("yes"), QStringLiteral("Flag"), kOther));
    EXPECT_TRUE(mExtensions.boolForKey(QStringLiteral("Flag"), kOther));
    ASSERT_TRUE(mExtensions.setBool(false, QStringLiteral("Flag"), kOther));
    // The earlier value was a string, so the type check proves that setBool replaces it with a
    // real boolean and not with a word such as "NO".
    EXPECT_EQ(mDefaults.persistentDomainForName(kOther)->value(QStringLiteral("Flag")).typeId(), QMetaType::Bool);
    EXPECT_FALSE(mExtensions.boolForKey(QStringLiteral("Flag"), kOther));
}

TEST_F(KxUserDefaultsExtensionsTest, ownDomainInAnyCaseIsTheReceiversDefaults)
{
    // Registered defaults are not part of a persistent domain, so finding this value shows that
    // the upper-case name was matched to the receiver's own defaults.
    mDefaults.registerDefaults({{QStringLiteral("Check for updates"), true}});
    EXPECT_TRUE(mExtensions.boolForKey(QStringLiteral("Check for updates"), kOwn.toUpper()));

    ASSERT_TRUE(mExtensions.setObject(3, QStringLiteral("Time-out"), QStringLiteral("COM.Kestrix.Corvane.PalmOS")));
    EXPECT_EQ(mDefaults.integerForKey(QStringLiteral("Time-out")), 3);
    // The write must land in the own domain and must not create a second one under the differently
    // cased name.
    EXPECT_FALSE(mDefaults.persistentDomainForName(QStringLiteral("COM.Kestrix.Corvane.PalmOS")).has_value());
    // A registered default belongs to the receiver and must not show up when another domain is
    // asked.
    EXPECT_FALSE(mExtensions.objectForKey(QStringLiteral("Check for updates"), kOther).isValid());
}

// The same key holds "host" in the host's defaults and "plug-in" in the plug-in's domain, so the
// answer tells which one was read. An object built with the plug-in's bundle gets the host's value
// for its own domain name; the host's object gets the stored one.
TEST_F(KxUserDefaultsExtensionsTest, pluginBundleNamingTheDomainReadsTheHostsDefaults)
{
    const QString pluginDomain = QStringLiteral("com.kestrix.test.conduit");
    ASSERT_TRUE(mDefaults.setObject(QStringLiteral("host"), QStringLiteral("Key")));
    ASSERT_TRUE(mDefaults.setPersistentDomain({{QStringLiteral("Key"), QStringLiteral("plug-in")}}, pluginDomain));

    KxUserDefaultsExtensions plugin(mDefaults, Kx::Bundle::withIdentity(pluginDomain, QStringLiteral("Conduit")));
    EXPECT_EQ(plugin.objectForKey(QStringLiteral("Key"), pluginDomain), QStringLiteral("host"));
    EXPECT_EQ(plugin.objectForKey(QStringLiteral("Key"), kOwn), QStringLiteral("host"));
    EXPECT_EQ(mExtensions.objectForKey(QStringLiteral("Key"), pluginDomain), QStringLiteral("plug-in"));
}

// Removing "a" leaves a domain with just "b". Removing "b" must take away the domain and its file
// too, instead of leaving an empty dictionary behind.
TEST_F(KxUserDefaultsExtensionsTest, removingTheLastKeyOfAnotherDomainRemovesIt)
{
    ASSERT_TRUE(mExtensions.setObject(1, QStringLiteral("a"), kOther));
    ASSERT_TRUE(mExtensions.setObject(2, QStringLiteral("b"), kOther));
    ASSERT_TRUE(mExtensions.removeObjectForKey(QStringLiteral("a"), kOther));
    EXPECT_EQ(mDefaults.persistentDomainForName(kOther)->keys(), QStringList{QStringLiteral("b")});

    ASSERT_TRUE(mExtensions.removeObjectForKey(QStringLiteral("b"), kOther));
    EXPECT_FALSE(mDefaults.persistentDomainForName(kOther).has_value());
    EXPECT_FALSE(QFile::exists(mDefaults.pathForDomain(kOther)));
}

TEST_F(KxUserDefaultsExtensionsTest, guidFormsWorkInsideTheSubDictionaryOnly)
{
    // The neighbouring key is stored first to prove that writes inside the sub-dictionary keep the
    // rest of the domain.
    ASSERT_TRUE(mDefaults.setPersistentDomain({{QStringLiteral("Other"), QStringLiteral("kept")}}, kOther));
    ASSERT_TRUE(mExtensions.setObject(QStringLiteral("value"), QStringLiteral("Key"), kOther, kGuid));
    ASSERT_TRUE(mExtensions.setBool(true, QStringLiteral("Flag"), kOther, kGuid));

    const QVariantMap stored = *mDefaults.persistentDomainForName(kOther);
    EXPECT_EQ(stored.value(QStringLiteral("Other")), QStringLiteral("kept"));
    EXPECT_EQ(stored.value(kGuid).toMap(), (QVariantMap{{QStringLiteral("Key"), QStringLiteral("value")},
                                                        {QStringLiteral("Flag"), true}}));
    EXPECT_FALSE(stored.contains(QStringLiteral("Key")));
    EXPECT_EQ(mExtensions.objectForKey(QStringLiteral("Key"), kOther, kGuid), QStringLiteral("value"));
    EXPECT_TRUE(mExtensions.boolForKey(QStringLiteral("Flag"), kOther, kGuid));
    EXPECT_FALSE(mExtensions.objectForKey(QStringLiteral("Key"), kOther).isValid());
    // An empty GUID means no sub-dictionary: the lookup goes to the top level of the domain.
    EXPECT_EQ(mExtensions.objectForKey(QStringLiteral("Other"), kOther, QString()), QStringLiteral("kept"));

    ASSERT_TRUE(mExtensions.removeObjectForKey(QStringLiteral("Key"), kOther, kGuid));
    ASSERT_TRUE(mExtensions.removeObjectForKey(QStringLiteral("Flag"), kOther, kGuid));
    // Unlike a whole domain, a sub-dictionary survives the removal of its last key. The type check
    // tells an empty map from a missing value, since both would convert to an empty map.
    const QVariant emptied = mDefaults.persistentDomainForName(kOther)->value(kGuid);
    EXPECT_EQ(emptied.typeId(), QMetaType::QVariantMap) << "an emptied sub-dictionary stays";
    EXPECT_TRUE(emptied.toMap().isEmpty());
}

TEST_F(KxUserDefaultsExtensionsTest, guidFormsUseThePersistentDomainEvenForTheOwnDomain)
{
    // The registered dictionary is visible to a normal lookup, but the GUID form skips it and
    // finds nothing until a value is stored. Afterwards the stored 2 wins over the registered 1.
    mDefaults.registerDefaults({{kGuid, QVariantMap{{QStringLiteral("Key"), 1}}}});
    EXPECT_FALSE(mExtensions.objectForKey(QStringLiteral("Key"), kOwn, kGuid).isValid());
    ASSERT_TRUE(mExtensions.setObject(2, QStringLiteral("Key"), kOwn, kGuid));
    EXPECT_EQ(mDefaults.dictionaryForKey(kGuid).value(QStringLiteral("Key")).toInt(), 2);
}

TEST_F(KxUserDefaultsExtensionsTest, emptyKeyDomainOrValueChangesNothing)
{
    EXPECT_FALSE(mExtensions.setObject(1, QString(), kOther));
    EXPECT_FALSE(mExtensions.setObject(1, QStringLiteral("k"), QString()));
    EXPECT_FALSE(mExtensions.setObject(QVariant(), QStringLiteral("k"), kOther));
    EXPECT_FALSE(mExtensions.setObject(1, QString(), kOther, kGuid));
    EXPECT_FALSE(mExtensions.objectForKey(QString(), kOther).isValid());
    EXPECT_FALSE(mExtensions.boolForKey(QStringLiteral("k"), QString(), kGuid));
    // The refused writes must not even leave an empty domain behind.
    EXPECT_FALSE(mDefaults.persistentDomainForName(kOther).has_value());
}

} // namespace
