/*
 * Exercises the flat Um functions and the reference-counted Cv objects they take and return. Most
 * tests begin with the clean manager of the fixture, add a user through UmAddUser, then check the
 * status code and the out parameter of each further call. Whatever a function hands out through a
 * pointer belongs to the caller and is released in the test. Two groups at the end need no user
 * manager: one runs CvGetDateTime on an installed test clock, the other checks how strings and
 * URLs are created, retained and converted.
 */
#include "UserManagerFixture.h"

#include "Clock.h"
#include "CvGetDateTime.h"
#include "CvReferenceBridges.h"
#include "TestClock.h"
#include "UmFunctions.h"

#include <QTimeZone>

#include <memory>

#include <ostream>

namespace {

// Makes unique_ptr give back one reference instead of calling delete. A null pointer never reaches
// the deleter, so a failed create needs no extra check.
struct Released {
    void operator()(CvTypeRef object) const { CvRelease(object); }
};
using OwnedString = std::unique_ptr<const CvObject, Released>;

// The result owns the reference that the create call returned. Passed as string("Anna").get(), the
// temporary lives to the end of the full expression, so the object outlasts the call that uses it.
OwnedString string(const char *text)
{
    return OwnedString(CvStringCreateWithUTF8(text));
}

class UmFunctionsTest : public UserManagerTestBase
{
};

TEST_F(UmFunctionsTest, fixedAnswersTouchNothingElse)
{
    // Both start at 0, so the 1 and 1 expected below can only come from the call.
    uint16_t major = 0;
    uint16_t minor = 0;
    EXPECT_EQ(UmGetLibVersion(&major, &minor), 0);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 1);

    // A marker address that is compared but never dereferenced. The unsupported call must leave
    // the out parameter as it was, unlike UmGetUserName, which sets it to null on failure.
    CvStringRef untouched = reinterpret_cast<CvStringRef>(0x1);
    EXPECT_EQ(UmGetOSPatchesDirectorySpec(&untouched), kUmErrNotSupported);
    EXPECT_EQ(untouched, reinterpret_cast<CvStringRef>(0x1));

    // Starts at a value the call would not give, which proves that 0 is really written.
    uint8_t isProfile = 7;
    EXPECT_EQ(UmIsUserProfile(0, &isProfile), 0);
    EXPECT_EQ(isProfile, 0);
}

TEST_F(UmFunctionsTest, aHandedOutNameBelongsToTheCaller)
{
    ASSERT_EQ(UmAddUser(string("Anna").get()), 0);
    CvStringRef name = nullptr;
    ASSERT_EQ(UmGetUserName(0, &name), 0);
    ASSERT_NE(name, nullptr);
    // A count of 1 means that the caller holds the sole reference, so the single CvRelease below
    // balances it.
    EXPECT_EQ(CvGetRetainCount(name), 1);
    // The manager going away must not take the caller's name with it.
    UserManager::releaseManager();
    char buffer[16];
    ASSERT_TRUE(CvStringGetUTF8(name, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "Anna");
    CvRelease(name);

    // With one user, index 5 is out of range. The marker has to be overwritten with null so that a
    // caller cannot go on using an old pointer.
    name = reinterpret_cast<CvStringRef>(0x1);
    EXPECT_EQ(UmGetUserName(5, &name), kUmErrIndexOutOfRange);
    EXPECT_EQ(name, nullptr);
}

TEST_F(UmFunctionsTest, usersAndValuesGoThroughTheSharedManager)
{
    ASSERT_EQ(UmAddUser(string("Anna").get()), 0);
    // Names are compared without regard to case: "anna" collides with "Anna", the count stays at
    // 1, and "ANNA" finds the same user below.
    EXPECT_EQ(UmAddUser(string("anna").get()), kUmErrInUse);
    uint16_t count = 0;
    EXPECT_EQ(UmGetUserCount(&count), 0);
    EXPECT_EQ(count, 1);
    uint32_t current = 0;
    EXPECT_EQ(UmGetCurrentUser(&current), 0);
    uint32_t byName = 0;
    EXPECT_EQ(UmGetIDFromName(string("ANNA").get(), &byName), 0);
    EXPECT_EQ(byName, current);

    EXPECT_EQ(UmSetString(0, string("Sec").get(), string("Key").get(), string("v\u00e4lue").get()), 0);
    CvStringRef value = nullptr;
    EXPECT_EQ(UmGetString(0, string("Sec").get(), string("Key").get(), nullptr, &value), 0);
    EXPECT_EQ(CvStringToQString(value), QStringLiteral(u"v\u00e4lue"));
    CvRelease(value);
    // A key that is not there is no error: the status is 0 and the value becomes null, which also
    // replaces the pointer released just before.
    EXPECT_EQ(UmGetString(0, string("Sec").get(), string("None").get(), nullptr, &value), 0);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(UmGetInteger(0, string("Sec").get(), nullptr, 1, nullptr), kUmErrBadArgument);

    // The action is kept per user and number, so reading it back takes the same pair.
    EXPECT_EQ(UmSetUserTempSyncPreferences(0, 0x64617465, 3), 0);
    uint16_t action = 0;
    EXPECT_EQ(UmGetUserTempSyncPreferences(0, 0x64617465, &action), 0);
    EXPECT_EQ(action, 3);
    EXPECT_EQ(UmValidatePassword(0, string("x").get()), kUmErrNoPassword);
}

TEST_F(UmFunctionsTest, folderSpecsArePathsOfExistingFolders)
{
    ASSERT_EQ(UmAddUser(string("Anna").get()), 0);
    CvStringRef path = nullptr;
    ASSERT_EQ(UmGetFilesToInstallFolderSpec(0, &path), 0);
    EXPECT_EQ(CvStringToQString(path), usersRoot() + QStringLiteral("/Anna/Files To Install"));
    CvRelease(path);

    // A new user has no folder inside Files To Install and therefore no slot 0. The pointer
    // released above is reset to null.
    EXPECT_EQ(UmGetSlotFolderSpec(0, 0, &path), kUmErrNoSlot);
    EXPECT_EQ(path, nullptr);
    // Slots are looked up on disk at each request: once the folder exists, the same call succeeds
    // without the manager being told.
    makeFolder(usersRoot() + QStringLiteral("/Anna/Files To Install/Card"));
    ASSERT_EQ(UmGetSlotFolderSpec(0, 0, &path), 0);
    EXPECT_EQ(CvStringToQString(path), usersRoot() + QStringLiteral("/Anna/Files To Install/Card"));
    CvRelease(path);

    ASSERT_EQ(UmGetUsersConduitsDirectory(&path), 0);
    EXPECT_TRUE(QFileInfo(CvStringToQString(path)).isDir());
    CvRelease(path);
    EXPECT_EQ(UmGetFilesToInstallFolderSpec(999, &path), kUmErrUnknownUser);

    // Goes from user to folder and back. That the ID found equals the current user's shows that
    // user 0 stands for the current user here.
    CvURLRef folder = nullptr;
    ASSERT_EQ(UmCopyUserDirectory(0, &folder), 0);
    uint32_t id = 0;
    EXPECT_EQ(UmGetIDFromDirectory(folder, &id), 0);
    uint32_t current = 0;
    UmGetCurrentUser(&current);
    EXPECT_EQ(id, current);
    CvRelease(folder);
}

struct DateCase {
    const char *name;
    const char *zone;
    qint64 unixSeconds;
    uint32_t expected;
    // Lets GoogleTest print the case by its name instead of by its raw bytes.
    friend void PrintTo(const DateCase &c, std::ostream *os) { *os << c.name; }
};

class CvGetDateTimeTest : public ::testing::TestWithParam<DateCase>
{
};

TEST_P(CvGetDateTimeTest, countsLocalSecondsSince1904)
{
    // Declared before the ScopedClock and so destroyed after it, which keeps the clock alive for
    // as long as it is installed.
    Kx::TestClock clock;
    clock.setTimeZone(QTimeZone(QByteArray(GetParam().zone)));
    // The instant is fixed in UTC and the zone is set apart from it, so equal instants give
    // different results only through the zone.
    clock.setCurrentDateTime(QDateTime::fromSecsSinceEpoch(GetParam().unixSeconds, Qt::UTC));
    Kx::ScopedClock installed(clock);
    EXPECT_EQ(CvGetDateTime(), GetParam().expected);
}

// Etc/GMT names carry the reversed sign, so "Etc/GMT-1" lies one hour east. From 2082844800 in UTC
// that gives 3600 more, and five hours west gives 18000 less. In the last case 2212122496 +
// 2082844800 is exactly 2^32, which leaves 0.
INSTANTIATE_TEST_SUITE_P(
    Zones, CvGetDateTimeTest,
    ::testing::Values(DateCase{"epochOneHourEast", "Etc/GMT-1", 0, 2082848400u},
                      DateCase{"epochInUtc", "UTC", 0, 2082844800u},
                      DateCase{"epochFiveHoursWest", "Etc/GMT+5", 0, 2082826800u},
                      // Past 2040 the count wraps modulo 2^32.
                      DateCase{"wrapsAfter2040", "UTC", 2212122496LL, 0u}),
    [](const ::testing::TestParamInfo<DateCase> &info) { return info.param.name; });

TEST(CvReferencesTest, stringsAndUrlsCountTheirReferences)
{
    CvStringRef text = CvStringCreateWithUTF8("caf\xc3\xa9");
    ASSERT_NE(text, nullptr);
    // Three ASCII letters plus two bytes for the accented one; the length counts bytes, not
    // characters.
    EXPECT_EQ(CvStringGetUTF8Length(text), 5u);
    // Room for the five bytes but not for the terminating null, so the copy must be refused.
    char small[5];
    EXPECT_FALSE(CvStringGetUTF8(text, small, sizeof small));
    EXPECT_EQ(CvRetain(text), text);
    // One reference from the create and one from CvRetain, hence the two releases that follow.
    EXPECT_EQ(CvGetRetainCount(text), 2);
    CvRelease(text);
    CvRelease(text);

    // These bytes are not valid UTF-8, and creation fails with null rather than with a damaged
    // string.
    EXPECT_EQ(CvStringCreateWithUTF8("\xff\xfe"), nullptr);
    EXPECT_EQ(CvURLCreateWithPath("relative/path"), nullptr);
    CvURLRef url = CvURLCreateWithPath("/home/anna/Palm");
    CvStringRef path = CvURLCopyPath(url);
    EXPECT_EQ(CvStringToQString(path), QStringLiteral("/home/anna/Palm"));
    // A string passed where a URL is expected yields null, so the kind of object is checked at run
    // time.
    EXPECT_EQ(CvURLCopyPath(path), nullptr);
    CvRelease(path);
    CvRelease(url);
}

} // namespace
