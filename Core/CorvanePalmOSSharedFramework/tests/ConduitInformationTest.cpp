/*
 * Checks the two ways a ConduitInformation is made, from a dictionary and from the bytes of a
 * conduit resource, and the big-endian reader KxReadBigIntToHost. The dictionary tests show what a
 * missing key means. The resource tests build good bytes with ConduitFixtures, then damage one
 * place at a time and expect no result.
 */
#include "ConduitFixtures.h"
#include "ConduitInformation.h"
#include "KxReadBigIntToHost.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct DefaultUICase {
    const char *name;
    QVariant useDefaultUI; // invalid: key absent
    int16_t wantsUI;
};

// Failures and test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const DefaultUICase &c, std::ostream *os)
{
    *os << c.name;
}

class UseDefaultUITest : public ::testing::TestWithParam<DefaultUICase>
{
};

TEST_P(UseDefaultUITest, wantsUIIsTheOppositeOfTheKey)
{
    QVariantMap dictionary{{QStringLiteral("Conduit Name"), QStringLiteral("Memos")}};
    // An invalid QVariant leaves the key out, so the "absent" case tests the default, which is the
    // same 0 as for true.
    if (GetParam().useDefaultUI.isValid())
        dictionary.insert(QStringLiteral("UseDefaultUI"), GetParam().useDefaultUI);
    EXPECT_EQ(ConduitInformation::fromDictionary(dictionary).wantsUI(), GetParam().wantsUI);
}

INSTANTIATE_TEST_SUITE_P(Keys, UseDefaultUITest,
                         ::testing::Values(DefaultUICase{"absent", QVariant(), 0}, DefaultUICase{"yes", true, 0},
                                           DefaultUICase{"no", false, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ConduitInformationTest, dictionaryFillsFieldsAndTellsAbsentFromEmptyLists)
{
    const ConduitInformation info = ConduitInformation::fromDictionary({
        {QStringLiteral("Conduit Name"), QStringLiteral("Memos")},
        {QStringLiteral("Directory Name"), QStringLiteral("MemoPad")},
        {QStringLiteral("Version"), 0x0201},
        {QStringLiteral("CreatorID"), qlonglong(0x6D656D6F)},
        {QStringLiteral("Priority"), 3},
        {QStringLiteral("Remote Database Names"), QVariantList()},
        {QStringLiteral("HelperApp Script"), QStringLiteral("tell app")},
    });
    EXPECT_EQ(info.conduitName(), QLatin1String("Memos"));
    EXPECT_EQ(info.directoryName(), QLatin1String("MemoPad"));
    EXPECT_EQ(info.version(), 0x0201);
    EXPECT_EQ(info.creatorIDString(), QLatin1String("memo"));
    EXPECT_EQ(info.priority(), 3);
    // A list given as empty and a list not given both count 0 databases; only the optional tells
    // them apart.
    ASSERT_TRUE(info.remoteDatabaseNames().has_value());
    EXPECT_TRUE(info.remoteDatabaseNames()->isEmpty());
    EXPECT_EQ(info.numRemoteDatabases(), 0);
    EXPECT_FALSE(info.localDatabaseNames().has_value());
    EXPECT_EQ(info.numLocalDatabases(), 0);

    // Read from a copy, so the script has to survive copying the object.
    const ConduitInformation copy = info;
    EXPECT_EQ(copy.helperAppScript(), QLatin1String("tell app"));
}

TEST(ConduitInformationTest, resourceGivesNamesInOrderAndAnEmptyDesktopList)
{
    ConduitFixtures::Information source;
    source.creator = 0x64617465; // 'date'
    source.name = "Calendar";
    source.directory = "Datebook";
    source.priority = -2;
    source.wantsUI = 1;
    source.remote = {"AddressDB", "DatebookDB"};
    const auto info = ConduitInformation::fromConduitInformationResource(ConduitFixtures::conduitInformation(source));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->nativeConduit(), 2);
    EXPECT_EQ(info->creatorIDString(), QLatin1String("date"));
    EXPECT_EQ(info->conduitName(), QLatin1String("Calendar"));
    EXPECT_EQ(info->directoryName(), QLatin1String("Datebook"));
    EXPECT_EQ(info->priority(), -2);
    EXPECT_EQ(info->wantsUI(), 1);
    EXPECT_EQ(info->remoteDatabaseNames(), (QStringList{QStringLiteral("AddressDB"), QStringLiteral("DatebookDB")}));
    EXPECT_EQ(info->numRemoteDatabases(), 2);
    EXPECT_EQ(info->numLocalDatabases(), 0);
    // Unlike a dictionary without the key, a resource without desktop names still gives a list, an
    // empty one.
    ASSERT_TRUE(info->localDatabaseNames().has_value());
    EXPECT_TRUE(info->localDatabaseNames()->isEmpty());
    EXPECT_TRUE(info->helperAppURL().isNull());
    EXPECT_TRUE(info->description().contains(QLatin1String("creatorID: 'date' (64617465)")));
}

TEST(ConduitInformationTest, malformedResourcesAreRefused)
{
    ConduitFixtures::Information source;
    source.name = "Name";
    source.remote = {"MemoDB"};
    // Each case below spoils these valid bytes in one way, so a refusal comes from that damage
    // alone.
    const QByteArray good = ConduitFixtures::conduitInformation(source);

    QByteArray longName = good;
    // The first 10 bytes are the header, so offset 10 is the length byte of "Name".
    longName[10] = char(0x80); // a length byte of 128: read signed, it is negative
    QByteArray negativeCount = good;
    // The sum is 20: a length byte and four letters, one length byte for the empty directory, then
    // two 2-byte numbers.
    const qsizetype remoteCount = 10 + 5 + 1 + 4; // name "Name", empty directory, priority, wantsUI
    negativeCount[remoteCount] = char(0xFF);
    QByteArray hugeCount = good;
    // The first byte stays 0, so the count is positive, but far above the one name that follows.
    hugeCount[remoteCount + 1] = char(0x7F);

    // The cut at 12 keeps the length byte, which promises four letters, and only the first of
    // them. The last case keeps the good bytes whole and adds 32768 more, so only its total length
    // can be the reason for the refusal.
    const QList<std::pair<const char *, QByteArray>> cases = {
        {"empty", QByteArray()},
        {"cut in the header", good.left(9)},
        {"cut in a name", good.left(12)},
        {"no desktop count", good.left(good.size() - 1)},
        {"length byte 128", longName},
        {"negative count", negativeCount},
        {"count past the end", hugeCount},
        {"longer than 32767 bytes", good + QByteArray(32768, '\0')},
    };
    for (const auto &[name, bytes] : cases)
        EXPECT_FALSE(ConduitInformation::fromConduitInformationResource(bytes).has_value()) << name;
}

TEST(KxReadBigIntToHostTest, readsAtOddAddressesAndIgnoresNullOutput)
{
    const unsigned char bytes[] = {0xFF, 0x00, 0x02, 0x80, 0x00, 0x00, 0x01};
    int16_t small = 0;
    // Bytes 1 and 2 are 00 02, which gives 2; a read one byte early would take in the leading FF.
    // Offsets 1 and 3 need not suit the alignment of the types read.
    KxReadBigIntToHost(bytes + 1, &small);
    EXPECT_EQ(small, 2);
    uint32_t wide = 0;
    KxReadBigIntToHost(bytes + 3, &wide);
    EXPECT_EQ(wide, 0x80000001u);
    int32_t signedWide = 0;
    KxReadBigIntToHost(bytes + 3, &signedWide);
    // The same four bytes with the top bit taken as the sign: -2147483647.
    EXPECT_EQ(signedWide, int32_t(0x80000001u));
    // Passes when the call returns without writing; there is no value to check.
    KxReadBigIntToHost(bytes, static_cast<int32_t *>(nullptr));
}

} // namespace
