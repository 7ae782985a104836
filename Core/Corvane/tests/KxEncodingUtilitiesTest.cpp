/*
 * Checks how the text encoding of a handheld is chosen and how text and card paths pass through it
 * both ways. A Palm encoding number, read from the monitor's features or set directly, is mapped
 * to a string encoding unless the user's stored "Mac Encoding" replaces it. The managers, the
 * encoding utilities and the user defaults are shared objects that outlive a test, so the fixture
 * removes the override at the start and releases them at the end.
 */
#include "KxEncodingUtilities.h"
#include "SyncManager.h"
#include "UserManager.h"

#include "Bundle.h"
#include "FakeMonitor.h"
#include "StringEncoding.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

namespace {

// The utilities report encodings by their NSString numbers, so expected values known by a CF
// number are converted before comparing.
uint32_t nsFromCF(Kx::CFStringEncoding encoding)
{
    return Kx::CFStringConvertEncodingToNSStringEncoding(encoding);
}

// Conduitor with a current handheld user, a fresh set of encoding
// utilities and, where a test needs the handheld, the fake monitor.
class EncodingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        UserManager *users = UserManager::defaultManager();
        // A user left from an earlier test is used again; one is added just when there is none,
        // since the steps below need a user at index 0.
        if (users->numUsers() == 0) {
            ASSERT_EQ(users->addUser(QStringLiteral("Ada")), 0);
        }
        uint32_t id = 0;
        ASSERT_EQ(users->getUserID(0, &id), 0);
        users->setCurrentPalmUserID(id);
        users->deleteKey(0, QString::fromLatin1(UserManager::kDomain), QStringLiteral("Mac Encoding"));
    }

    void TearDown() override
    {
        // The sync manager goes first, while the monitor it talks to and the utilities it set up
        // still exist.
        SyncManager::releaseManager();
        KxEncodingUtilities::destroySharedUtilities();
        monitor.stop();
        UserManager::releaseManager();
        Kx::UserDefaults::resetStandardUserDefaults();
    }

    // Makes the sync manager, which sets the encoding up from the monitor.
    KxEncodingUtilities *setUpFromHandheld()
    {
        // This is EXPECT and not ASSERT because ASSERT returns without a value, which a function
        // with a result does not allow. Features must be set on the monitor before this helper is
        // called, as they are read while the manager is being made.
        EXPECT_TRUE(monitor.start()) << qPrintable(monitor.errorString());
        SyncManager::manager();
        return KxEncodingUtilities::sharedUtilities();
    }

    // Skips the monitor and gives the Palm number directly. The override is looked at when the
    // number is set, so a test must store it before calling this.
    static KxEncodingUtilities *utilitiesFor(uint32_t palmEncoding)
    {
        KxEncodingUtilities *utilities = KxEncodingUtilities::sharedUtilities();
        utilities->setDeviceEncoding(palmEncoding);
        return utilities;
    }

    static void setOverride(int32_t value)
    {
        ASSERT_EQ(UserManager::defaultManager()->setInteger(0, QString::fromLatin1(UserManager::kDomain),
                                                            QStringLiteral("Mac Encoding"), value),
                  0);
    }

    Kx::ScopedMainBundle mIdentity{
        Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Conduitor"))};
    FakeMonitor monitor;
};

TEST(KxEncodingUtilitiesTable, palmNumbersMapToTheirStringEncodings)
{
    struct Row {
        uint32_t palm;
        uint32_t expected;
    };
    // Several Palm numbers share one encoding, and they do not form ranges: 38 and 41 give code
    // page 1251, but 39 between them gives 1252.
    const Row rows[] = {
        {4, Kx::NSShiftJISStringEncoding},
        {5, Kx::NSShiftJISStringEncoding},
        {8, Kx::NSShiftJISStringEncoding},
        {25, nsFromCF(Kx::kCFStringEncodingEUC_JP)},
        {38, Kx::NSWindowsCP1251StringEncoding},
        {41, Kx::NSWindowsCP1251StringEncoding},
        {58, nsFromCF(Kx::kCFStringEncodingEUC_CN)},
        {83, nsFromCF(Kx::kCFStringEncodingEUC_CN)},
        {59, nsFromCF(Kx::kCFStringEncodingHZ_GB_2312)},
        {60, nsFromCF(Kx::kCFStringEncodingBig5)},
        {81, nsFromCF(Kx::kCFStringEncodingBig5)},
        {67, nsFromCF(Kx::kCFStringEncodingEUC_KR)},
        {79, nsFromCF(Kx::kCFStringEncodingBig5_HKSCS_1999)},
        {82, nsFromCF(Kx::kCFStringEncodingGBK_95)},
        {0, Kx::NSWindowsCP1252StringEncoding},
        {3, Kx::NSWindowsCP1252StringEncoding},
        {39, Kx::NSWindowsCP1252StringEncoding},
        {84, Kx::NSWindowsCP1252StringEncoding},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(KxEncodingUtilities::macEncodingForPalmEncoding(row.palm), row.expected) << "Palm " << row.palm;
        EXPECT_TRUE(Kx::isStringEncodingAvailable(row.expected)) << "Palm " << row.palm;
    }
}

TEST_F(EncodingTest, handheldFeaturesChooseTheEncoding)
{
    monitor.setFeature(fourCharCode("psys"), 11, 8);
    EXPECT_EQ(setUpFromHandheld()->deviceEncoding(), Kx::NSShiftJISStringEncoding);

    // A new manager is needed for the features to be read again. The utilities are kept, so this
    // also shows that a second setup replaces the encoding chosen by the first. Feature 11 alone
    // would now mean 1252, as Palm number 3 does.
    SyncManager::releaseManager();
    monitor.stop();
    monitor.setFeature(fourCharCode("psys"), 11, 3);
    monitor.setFeature(fourCharCode("dCJK"), 2003, 67);
    KxEncodingUtilities *utilities = setUpFromHandheld();
    EXPECT_EQ(utilities->deviceEncoding(), nsFromCF(Kx::kCFStringEncodingEUC_KR)) << "the dCJK feature wins";
    EXPECT_EQ(utilities->palmEncodingNumber(), 67u);
}

TEST_F(EncodingTest, unreadableFeatureMeansWestern)
{
    KxEncodingUtilities *utilities = setUpFromHandheld();
    EXPECT_EQ(utilities->palmEncodingNumber(), 3u);
    EXPECT_EQ(utilities->deviceEncoding(), Kx::NSWindowsCP1252StringEncoding);
}

TEST_F(EncodingTest, theUsersOverrideWins)
{
    struct Row {
        int32_t stored;
        uint32_t expected;
    };
    // The stored value is a string encoding number and not a Palm one: 30 gives Mac Roman although
    // the handheld says 8. 65535 leaves the handheld's Shift-JIS in force, while 0 does not count
    // as unset and gives code page 1252.
    for (const Row row : {Row{30, Kx::NSMacOSRomanStringEncoding}, Row{65535, Kx::NSShiftJISStringEncoding},
                          Row{0, Kx::NSWindowsCP1252StringEncoding}}) {
        setOverride(row.stored);
        EXPECT_EQ(utilitiesFor(8)->deviceEncoding(), row.expected) << "Mac Encoding " << row.stored;
    }
}

TEST_F(EncodingTest, optionNeedsBothCodesInTheirRoles)
{
    auto entry = [](const char *manufacturer, const char *device) {
        return QVariantMap{{QStringLiteral("Manufacturer"), QString::fromLatin1(manufacturer)},
                           {QStringLiteral("DeviceID"), QString::fromLatin1(device)}};
    };
    // The first entry has no manufacturer. It must be passed over without ending the search, so
    // that the complete entry after it is found.
    const QVariantMap right{{QStringLiteral("TreoPhotos"),
                             QVariantList{QVariantMap{{QStringLiteral("DeviceID"), QStringLiteral("D050")}},
                                          entry("Palm", "D050")}}};
    const QVariantMap swapped{{QStringLiteral("TreoPhotos"), QVariantList{entry("D050", "Palm")}}};
    KxEncodingUtilities *utilities = KxEncodingUtilities::sharedUtilities();
    const uint32_t device = fourCharCode("D050");
    const uint32_t company = fourCharCode("Palm");
    EXPECT_TRUE(utilities->optionEnabledForDevice(right, QStringLiteral("TreoPhotos"), device, company));
    EXPECT_FALSE(utilities->optionEnabledForDevice(swapped, QStringLiteral("TreoPhotos"), device, company));
    EXPECT_FALSE(utilities->optionEnabledForDevice(right, QStringLiteral("Anniversary"), device, company));
}

TEST_F(EncodingTest, modelOptionsComeFromTheDeviceList)
{
    // The device and company codes are read from the handheld as two features, and an option is on
    // when one entry of its list holds both.
    monitor.setFeature(fourCharCode("psys"), 21, fourCharCode("D050"));
    monitor.setFeature(fourCharCode("psys"), 20, fourCharCode("Palm"));
    const QVariantList treo{
        QVariantMap{{QStringLiteral("Manufacturer"), QStringLiteral("Palm")}, {QStringLiteral("DeviceID"), QStringLiteral("D050")}}};
    monitor.setSpecialPIMInfo({{QStringLiteral("TreoPhotos"), treo}, {QStringLiteral("TreoFieldLabels"), treo}});
    KxEncodingUtilities *utilities = setUpFromHandheld();
    EXPECT_TRUE(utilities->hasTreoPhotos());
    EXPECT_TRUE(utilities->hasTreoFieldLabels());
    EXPECT_FALSE(utilities->hasAnniversaryField());
    EXPECT_EQ(utilities->videoFileExtensions(),
              (QStringList{"3gp", "3g2", "avi", "asf", "mpg", "mpeg", "mp4", "mov"}));

    // A second dictionary replaces the first as a whole: its own extensions take the place of the
    // built-in list, and the photo option goes off because it is not named. An empty dictionary,
    // further down, changes nothing.
    utilities->setupSpecialPIMInfo({{QStringLiteral("VideoFileExtensions"), QVariantList{"m4v"}}},
                                   SyncManager::manager());
    EXPECT_EQ(utilities->videoFileExtensions(), QStringList{"m4v"});
    EXPECT_FALSE(utilities->hasTreoPhotos());

    utilities->setupSpecialPIMInfo({}, SyncManager::manager());
    EXPECT_EQ(utilities->videoFileExtensions(), QStringList{"m4v"}) << "no dictionary changes nothing";
}

TEST_F(EncodingTest, cardPathComponentsTheHandheldCannotHoldTravelEscaped)
{
    struct Row {
        const char *name;
        uint32_t palm;
        QString path;
        QByteArray sent;
    };
    // A character the handheld's encoding lacks is sent as the percent escapes of its UTF-8 bytes,
    // so é becomes %C3%A9 on a Japanese handheld but the single byte E9 on a Western one. The
    // choice is made within the path: in the last row 写真 still goes as Shift-JIS.
    const Row rows[] = {
        {"greek-on-western", 0, QStringLiteral("/DCIM/Ελλάδα/photo 1.jpg"),
         "/DCIM/%CE%95%CE%BB%CE%BB%CE%AC%CE%B4%CE%B1/photo 1.jpg"},
        {"latin-kept", 0, QStringLiteral("/Musik/Café"), QByteArray("/Musik/Caf\xE9")},
        {"japanese-kept", 8, QStringLiteral("/写真/a.jpg"), QByteArray("/\x8E\xCA\x90\x5E/a.jpg")},
        {"accent-on-japanese", 8, QStringLiteral("/写真/Café"), QByteArray("/\x8E\xCA\x90\x5E/Caf%C3%A9")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        KxEncodingUtilities *utilities = utilitiesFor(row.palm);
        const QByteArray sent = utilities->convertToCString(row.path);
        EXPECT_EQ(sent, row.sent);
        // The way back must undo both kinds in one path, escapes and plain device bytes, without
        // being told which parts were escaped.
        EXPECT_EQ(utilities->convertFromCString(sent.constData()), row.path);
    }
}

TEST_F(EncodingTest, cStringEdges)
{
    KxEncodingUtilities *utilities = utilitiesFor(0);
    // Null and empty input stay distinguishable: a null pointer gives a null string, and "" gives
    // an empty one that is not null.
    EXPECT_TRUE(utilities->convertFromCString(nullptr).isNull());
    const QString empty = utilities->convertFromCString("");
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(utilities->convertFromCString("100% done"), QStringLiteral("100% done")) << "a bad escape stays as it is";
    // FF is a well-formed escape, but that byte cannot occur in UTF-8, so the three characters are
    // kept as text.
    EXPECT_EQ(utilities->convertFromCString("%FF"), QStringLiteral("%FF")) << "escapes that are not UTF-8 stay";
}

TEST_F(EncodingTest, handheldTextAlwaysDecodesToItsCharacters)
{
    // Every byte, the five that code page 1252 leaves undefined included,
    // reads as a character and goes back as the same byte.
    KxEncodingUtilities *utilities = utilitiesFor(0);
    QByteArray everyByte;
    // Zero is left out, so byte b stands at position b - 1 of the text, which is why the check
    // below subtracts one.
    for (int b = 1; b < 256; ++b)
        everyByte += char(b);
    const QString text = utilities->convertFromDeviceEncoding(everyByte);
    EXPECT_EQ(text.size(), everyByte.size());
    for (uchar undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        EXPECT_EQ(text.at(undefined - 1).unicode(), char16_t(undefined));
    EXPECT_EQ(utilities->convertToDeviceEncoding(text), everyByte);

    // Bytes a Japanese handheld's encoding refuses fall back to 1252.
    utilities = utilitiesFor(8);
    // In Shift-JIS 0x81 begins a two-byte character and 0x20 cannot be its second byte, so the
    // decoding fails. The whole text is then read as code page 1252, with 0x81 and 0x9D becoming
    // the characters of the same number. E9 before a space fails in the same way below and gives
    // é.
    EXPECT_EQ(utilities->convertFromDeviceEncoding(QByteArray("Ada \x81\x20\x9D", 7)),
              QStringLiteral("Ada \u0081 \u009D"));
    EXPECT_EQ(utilities->convertFromCString("Caf\xE9 x"), QStringLiteral("Caf\u00E9 x"));
}

TEST_F(EncodingTest, textTheHandheldLacksIsReplacedNotDropped)
{
    EXPECT_EQ(utilitiesFor(0)->convertToDeviceEncoding(QStringLiteral("Ωmega")), QByteArray("?mega"));
    // An override naming no encoding this system has still sends the name.
    setOverride(0x7777);
    KxEncodingUtilities *utilities = utilitiesFor(0);
    // The unknown number is still reported as it was stored. The conversions must cope with it,
    // since an empty result would lose the name.
    EXPECT_EQ(utilities->deviceEncoding(), 0x7777u);
    EXPECT_EQ(utilities->convertToDeviceEncoding(QStringLiteral("Ada")), QByteArray("Ada"));
    EXPECT_EQ(utilities->convertFromDeviceEncoding("Ada"), QStringLiteral("Ada"));
}

} // namespace
