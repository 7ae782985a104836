/*
 * Tests for user records, run through UserManager's public calls and checked by result code,
 * output value, stored data and folders on disk. A test adds users by name or writes a raw record
 * with storeDomain(), then works by user ID. The manager is a shared instance, so changes made by
 * one call are what the next call sees, and the order of calls within a test matters. Two
 * parameterised suites cover name clashes and dot names; the remaining tests share one fixture.
 */
#include "UserManagerFixture.h"

#include "Clock.h"
#include "TestClock.h"

#include <QCryptographicHash>
#include <QDirIterator>

#include <ostream>

namespace {

class UserManagerUsersTest : public UserManagerTestBase
{
protected:
    // Adds a user and looks its ID up again by name. ASSERT macros need a function returning void,
    // so this uses EXPECT: a failure is recorded and the test goes on with whatever ID the lookup
    // left, 0 if it wrote none.
    uint32_t add(const QString &name)
    {
        EXPECT_EQ(manager()->addUser(name), 0) << qPrintable(name);
        uint32_t id = 0;
        EXPECT_EQ(manager()->getIDFromName(name, &id), 0) << qPrintable(name);
        return id;
    }
    // Asks for the instance on each call instead of keeping a pointer, so a test can call
    // releaseManager() and carry on with the next one.
    static UserManager *manager() { return UserManager::defaultManager(); }
};

// One row of the name test: the user already there, the name added second and the code that second
// call must answer.
struct NameCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ in each row.
    const char *name;
    QString existing;
    QString added;
    int32_t result;
    // Google Test finds this through argument-dependent lookup and prints the row's name in place
    // of the struct's raw bytes.
    friend void PrintTo(const NameCase &c, std::ostream *os) { *os << c.name; }
};

class AddUserTest : public UserManagerTestBase, public ::testing::WithParamInterface<NameCase>
{
};

TEST_P(AddUserTest, namesCompareFoldedToAsciiIgnoringCase)
{
    UserManager *manager = UserManager::defaultManager();
    ASSERT_EQ(manager->addUser(GetParam().existing), 0);
    EXPECT_EQ(manager->addUser(GetParam().added), GetParam().result);
}

// The accented row folds U+00C4 to A, so the name becomes "Anne" and clashes. "Anna" differs in
// its last letter and is accepted. QString tells null from empty, so both have a row, and both
// must answer kUmErrEmptyName.
INSTANTIATE_TEST_SUITE_P(
    Names, AddUserTest,
    ::testing::Values(NameCase{"otherCase", QStringLiteral("Anne"), QStringLiteral("anne"), kUmErrInUse},
                      NameCase{"accented", QStringLiteral("Anne"), QStringLiteral(u"\u00c4nne"), kUmErrInUse},
                      NameCase{"empty", QStringLiteral("Anne"), QStringLiteral(""), kUmErrEmptyName},
                      NameCase{"null", QStringLiteral("Anne"), QString(), kUmErrEmptyName},
                      NameCase{"another", QStringLiteral("Anne"), QStringLiteral("Anna"), kUmErrNone}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return info.param.name; });

TEST_F(UserManagerUsersTest, aNewUserGetsTheClockPlusOneAndItsFolders)
{
    Kx::TestClock clock;
    // 3,400,000,000 seconds after 1904 in UTC.
    clock.setCurrentDateTime(QDateTime::fromSecsSinceEpoch(3400000000LL - 2082844800LL, Qt::UTC));
    // Must be in place before add(), because the new ID comes from the clock. Being declared after
    // the clock, it is destroyed first.
    Kx::ScopedClock installed(clock);

    // 3400000000 + 1. The value is above 2147483647, so IDs need the full unsigned 32-bit range.
    EXPECT_EQ(add(QStringLiteral("Anna")), 3400000001u);
    // The clock stands still, but its plus-one value now belongs to Anna, so the next free ID is
    // one higher.
    EXPECT_EQ(manager()->getNextUserID(), 3400000002u);
    EXPECT_TRUE(QFileInfo(usersRoot() + QStringLiteral("/Anna/Files To Install")).isDir());
    EXPECT_TRUE(QFileInfo(usersRoot() + QStringLiteral("/Anna/Conduit Settings")).isDir());

    // After the release the next manager() call has to find Anna again, which shows that the
    // record and its ID outlive the instance.
    UserManager::releaseManager();
    uint32_t id = 0;
    ASSERT_EQ(manager()->getUserID(0, &id), 0);
    EXPECT_EQ(id, 3400000001u);
}

TEST_F(UserManagerUsersTest, lookupsAnswerTheirCodes)
{
    const uint32_t anna = add(QStringLiteral("Anna"));
    add(QStringLiteral("Ben"));
    uint32_t id = 0;
    QString name;
    // Indexes start at 0 and follow the order of adding: with two users, 1 is Ben and 2 is the
    // first index out of range.
    EXPECT_EQ(manager()->getUserID(2, &id), kUmErrIndexOutOfRange);
    EXPECT_EQ(manager()->getUserName(1, &name), 0);
    EXPECT_EQ(name, QStringLiteral("Ben"));
    EXPECT_EQ(manager()->getUserNameByID(12345, &name), kUmErrUnknownUser);
    EXPECT_EQ(manager()->getIDFromName(QStringLiteral("Carla"), &id), kUmErrUnknownUser);
    // A user's own current ID counts as in use too, so setting it again is refused and not treated
    // as a change without effect. 0 gets the same answer.
    EXPECT_EQ(manager()->setuserID(QStringLiteral("Anna"), anna), kUmErrInUse);
    EXPECT_EQ(manager()->setuserID(QStringLiteral("Anna"), 0), kUmErrInUse);
    // From here on the constant anna no longer matches the user; the lookup by name below must
    // give 77.
    EXPECT_EQ(manager()->setuserID(QStringLiteral("Anna"), 77), 0);
    EXPECT_EQ(manager()->getIDFromName(QStringLiteral("anna"), &id), 0);
    EXPECT_EQ(id, 77u);
}

TEST_F(UserManagerUsersTest, passwordsValidateInTheirOrderOfCodes)
{
    const uint32_t anna = add(QStringLiteral("Anna"));
    // Without a stored password the answer is kUmErrNoPassword, not kUmErrWrongPassword, so a
    // caller can tell the two apart.
    EXPECT_EQ(manager()->validatePassword(anna, QStringLiteral("sesame")), kUmErrNoPassword);
    QString stored;
    EXPECT_EQ(manager()->getUserPassword(anna, &stored), kUmErrNoPassword);

    // The setter takes the encoded digest, while validatePassword() takes the plain text and has
    // to encode it before comparing.
    ASSERT_EQ(manager()->setUserPassword(anna, UserManager::encodePassword(QStringLiteral("sesame"))), 0);
    EXPECT_EQ(manager()->validatePassword(anna, QStringLiteral("sesame")), 0);
    // Passwords are case-sensitive, unlike user names. A null password is simply wrong once one is
    // stored.
    EXPECT_EQ(manager()->validatePassword(anna, QStringLiteral("Sesame")), kUmErrWrongPassword);
    EXPECT_EQ(manager()->validatePassword(anna, QString()), kUmErrWrongPassword);
    EXPECT_EQ(manager()->validatePassword(999, QStringLiteral("sesame")), kUmErrUnknownUser);

    // An empty digest clears the password, so validation answers as it did before one was set.
    ASSERT_EQ(manager()->setUserPassword(anna, QByteArray()), 0);
    EXPECT_EQ(manager()->validatePassword(anna, QStringLiteral("sesame")), kUmErrNoPassword);
}

// The password mixes ASCII with characters of two and three UTF-8 bytes, so a digest that drops or
// replaces any of them differs from the MD5 of the full UTF-8 form.
TEST_F(UserManagerUsersTest, passwordDigestsCoverEveryUtf8ByteOfThePassword)
{
    const QString password = QStringLiteral(u"p\u00e4ssw\u00f6rd\u20ac");
    EXPECT_EQ(UserManager::encodePassword(password),
              QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5));
    // A conversion to an 8-bit character set can turn the euro sign into a question mark; the two
    // digests would then be equal.
    EXPECT_NE(UserManager::encodePassword(QStringLiteral(u"\u20ac")), UserManager::encodePassword(QStringLiteral("?")));
    // MD5 of no bytes is still 16 bytes long, so a null password has to be handled apart to give
    // an empty digest, the same value that clears a stored password.
    EXPECT_TRUE(UserManager::encodePassword(QString()).isEmpty());

    const uint32_t anna = add(QStringLiteral("Anna"));
    ASSERT_EQ(manager()->setUserPassword(anna, UserManager::encodePassword(password)), 0);
    // Differs from the stored password only in its last character, a dollar sign for the euro
    // sign.
    EXPECT_EQ(manager()->validatePassword(anna, QStringLiteral(u"p\u00e4ssw\u00f6rd$")), kUmErrWrongPassword);
    EXPECT_EQ(manager()->validatePassword(anna, password), 0);
}

TEST_F(UserManagerUsersTest, flagsAnswerTheirDefaultsWhenUnset)
{
    const uint32_t anna = add(QStringLiteral("Anna"));
    bool flag = false;
    // The default for the sync reminder is true and for network connection false; neither has been
    // stored for Anna yet, and both reads still answer 0.
    EXPECT_EQ(manager()->syncReminderEnabled(anna, &flag), 0);
    EXPECT_TRUE(flag);
    // Reset so that the true below can only come from the call: an unknown user gets an error
    // code, but the default is written all the same.
    flag = false;
    EXPECT_EQ(manager()->syncReminderEnabled(999, &flag), kUmErrUnknownUser);
    EXPECT_TRUE(flag);
    EXPECT_EQ(manager()->allowNetworkConnect(anna, &flag), 0);
    EXPECT_FALSE(flag);
    ASSERT_EQ(manager()->setAllowNetworkConnect(anna, true), 0);
    // ID 0 is accepted here and gives true, the value just set for Anna, the only user.
    EXPECT_EQ(manager()->allowNetworkConnect(0, &flag), 0);
    EXPECT_TRUE(flag);
    EXPECT_EQ(manager()->setUserInstall(999, true), kUmErrUnknownUser);

    // Starts with a list so that the empty optional below proves the call cleared it. No value
    // means that nothing was stored, which is not the same as an empty list.
    std::optional<QStringList> types = QStringList{QStringLiteral("x")};
    EXPECT_EQ(manager()->getAcceptedTypes(anna, &types), 0);
    EXPECT_FALSE(types.has_value());
    ASSERT_EQ(manager()->setAcceptedTypes(anna, QStringList{QStringLiteral("prc"), QStringLiteral("pdb")}), 0);
    EXPECT_EQ(manager()->getAcceptedTypes(anna, &types), 0);
    EXPECT_EQ(types, (QStringList{QStringLiteral("prc"), QStringLiteral("pdb")}));

    QDateTime date;
    // A sync time has no default to fall back on, so a user who has not synced answers
    // kUmErrNoEntry.
    EXPECT_EQ(manager()->getLastUserSyncTime(anna, &date), kUmErrNoEntry);
}

TEST_F(UserManagerUsersTest, aOneTimeActionGoesWhileThePermanentOneStays)
{
    const uint32_t anna = add(QStringLiteral("Anna"));
    const uint32_t memo = 0x6d656d6f;   // 'memo'
    // Neither a default nor a value used below, so the 0 read back shows that the output is
    // written even when there is no entry.
    uint16_t action = 99;
    EXPECT_EQ(manager()->getUserPermSyncPreferences(anna, memo, &action), kUmErrNoEntry);
    EXPECT_EQ(action, 0);

    ASSERT_EQ(manager()->setUserPermSyncPreferences(anna, memo, 2), 0);
    ASSERT_EQ(manager()->setUserTempSyncPreferences(anna, memo, 3), 0);
    EXPECT_EQ(manager()->getUserTempSyncPreferences(anna, memo, &action), 0);
    EXPECT_EQ(action, 3);
    // Removing the one-time action must leave the permanent one in the same record, so the read
    // below still gives 2.
    ASSERT_EQ(manager()->removeUserTempSyncPreferences(anna, memo), 0);
    EXPECT_EQ(manager()->getUserTempSyncPreferences(anna, memo, &action), kUmErrNoEntry);
    EXPECT_EQ(manager()->getUserPermSyncPreferences(anna, memo, &action), 0);
    EXPECT_EQ(action, 2);

    // One record per conduit, stored with the creator as a number.
    const QVariantMap stored = storedDomain()->value(QStringLiteral("User List")).toList().at(0).toMap();
    const QVariantList conduits = stored.value(QStringLiteral("Conduit Preferences")).toList();
    // Both actions were set for the same creator, and they share a single record.
    ASSERT_EQ(conduits.size(), 1);
    EXPECT_EQ(conduits.at(0).toMap().value(QStringLiteral("Conduit Creator")).toULongLong(), memo);

    // Takes no creator: one call clears the user's permanent actions, here the one for memo.
    ASSERT_EQ(manager()->deleteUserPermSyncPreferences(anna), 0);
    EXPECT_EQ(manager()->getUserPermSyncPreferences(anna, memo, &action), kUmErrNoEntry);
    // An unknown user answers kUmErrNoEntry here, not kUmErrUnknownUser as the flag setters do.
    EXPECT_EQ(manager()->setUserPermSyncPreferences(999, memo, 2), kUmErrNoEntry);
}

TEST_F(UserManagerUsersTest, permanentActionsMatchTheLower32BitsOfAStoredCreator)
{
    // A signed 64-bit -1 has all its bits set, so its lower 32 bits are 0xffffffff, the creator
    // asked for below. Compared as full 64-bit values the two would differ.
    QVariantMap conduit{{QStringLiteral("Conduit Creator"), QVariant::fromValue<qint64>(-1)},
                        {QStringLiteral("Permanent Sync Action"), 4}};
    QVariantMap user{{QStringLiteral("Username"), QStringLiteral("Anna")},
                     {QStringLiteral("User ID"), 1},
                     {QStringLiteral("Conduit Preferences"), QVariantList{conduit}}};
    // Stored before the first manager() call of the test, so the manager meets a record that its
    // own setters did not write.
    storeDomain({{QStringLiteral("User List"), QVariantList{user}}});
    uint16_t action = 0;
    EXPECT_EQ(manager()->getUserPermSyncPreferences(1, 0xffffffffu, &action), 0);
    EXPECT_EQ(action, 4);
    ASSERT_EQ(manager()->setUserPermSyncPreferences(1, 0xffffffffu, 5), 0);
    // The setter must match the creator in the same way as the getter; otherwise it would append a
    // second record for it.
    EXPECT_EQ(manager()->getUserEntryForIndex(0)->value(QStringLiteral("Conduit Preferences")).toList().size(), 1);
}

TEST_F(UserManagerUsersTest, sectionValuesCheckTheirKeyAndFallBackToTheDefault)
{
    const uint32_t anna = add(QStringLiteral("Anna"));
    int32_t value = 0;
    // Both the section and the key are required; if either is missing the call is refused and the
    // default does not come into play.
    EXPECT_EQ(manager()->getInteger(anna, QStringLiteral("Sec"), QString(), 7, &value), kUmErrBadArgument);
    EXPECT_EQ(manager()->getInteger(anna, QString(), QStringLiteral("Key"), 7, &value), kUmErrBadArgument);
    EXPECT_EQ(manager()->getInteger(anna, QStringLiteral("Sec"), QStringLiteral("Key"), 7, &value), 0);
    EXPECT_EQ(value, 7);
    ASSERT_EQ(manager()->setInteger(anna, QStringLiteral("Sec"), QStringLiteral("Key"), -12), 0);
    EXPECT_EQ(manager()->getInteger(anna, QStringLiteral("Sec"), QStringLiteral("Key"), 7, &value), 0);
    EXPECT_EQ(value, -12);
    // Sections are not nested: the value lies directly in the user's entry, under section and key
    // joined by " - ".
    EXPECT_TRUE(manager()->getUserEntryForIndex(0)->contains(QStringLiteral("Sec - Key")));

    QString text;
    // A null default comes back as null, not as an empty string, so a caller can use it to detect
    // an unset key.
    EXPECT_EQ(manager()->getString(anna, QStringLiteral("Sec"), QStringLiteral("Name"), QString(), &text), 0);
    EXPECT_TRUE(text.isNull());
    ASSERT_EQ(manager()->setString(anna, QStringLiteral("Sec"), QStringLiteral("Name"), QStringLiteral("v")), 0);
    ASSERT_EQ(manager()->deleteKey(anna, QStringLiteral("Sec"), QStringLiteral("Key")), 0);
    EXPECT_EQ(manager()->getInteger(anna, QStringLiteral("Sec"), QStringLiteral("Key"), 7, &value), 0);
    EXPECT_EQ(value, 7);

    uint32_t version = 9;
    // Anna exists, yet a version that was not stored answers kUmErrUnknownUser. The output is set
    // to 0 rather than left at 9.
    EXPECT_EQ(manager()->getLastVersionForAssistant(anna, QStringLiteral("Photos"), &version), kUmErrUnknownUser);
    EXPECT_EQ(version, 0u);
    ASSERT_EQ(manager()->setLastVersionForAssistant(anna, QStringLiteral("Photos"), 410), 0);
    EXPECT_EQ(manager()->getLastVersionForAssistant(anna, QStringLiteral("Photos"), &version), 0);
    EXPECT_EQ(version, 410u);
}

TEST_F(UserManagerUsersTest, conduitSettingsAndProfilesAreKeptPerUser)
{
    const uint32_t anna = add(QStringLiteral("Anna"));
    const QString domain = QStringLiteral("com.kestrix.conduit.notes");
    QVariantMap settings;
    EXPECT_EQ(manager()->getDictionaryForConduitDomain(anna, domain, &settings), kUmErrNoEntry);
    EXPECT_EQ(manager()->getDictionaryForConduitDomain(anna, QString(), &settings), kUmErrBadArgument);
    ASSERT_EQ(manager()->setDictionaryForConduitDomain(anna, domain, QVariantMap{{QStringLiteral("App"), 2}}), 0);
    EXPECT_EQ(manager()->getDictionaryForConduitDomain(anna, domain, &settings), 0);
    EXPECT_EQ(settings.value(QStringLiteral("App")).toInt(), 2);
    // Passing no dictionary removes the stored one, so the next read answers kUmErrNoEntry again.
    ASSERT_EQ(manager()->setDictionaryForConduitDomain(anna, domain, std::nullopt), 0);
    EXPECT_EQ(manager()->getDictionaryForConduitDomain(anna, domain, &settings), kUmErrNoEntry);

    QString profile;
    // As with the assistant version, a profile that is not set answers kUmErrUnknownUser although
    // the user exists.
    EXPECT_EQ(manager()->getUSBProfile(anna, &profile), kUmErrUnknownUser);
    ASSERT_EQ(manager()->setUSBProfile(anna, QStringLiteral("Travel")), 0);
    EXPECT_EQ(manager()->getUSBProfile(anna, &profile), 0);
    EXPECT_EQ(profile, QStringLiteral("Travel"));
    EXPECT_EQ(manager()->setNetworkProfile(anna, QString()), kUmErrBadArgument);
}

TEST_F(UserManagerUsersTest, disabledConduitsAreListedByBundleName)
{
    const uint32_t anna = add(QStringLiteral("Anna"));
    // An unknown user has every conduit enabled, whereas an empty conduit name counts as not
    // enabled.
    EXPECT_TRUE(manager()->isConduitEnabled(999, QStringLiteral("Notes.conduit")));
    EXPECT_FALSE(manager()->isConduitEnabled(anna, QString()));
    manager()->disableConduit(anna, QStringLiteral("Notes.conduit"));
    // Disabling twice must not list the name twice; the list below has one entry, and a single
    // enable undoes it.
    manager()->disableConduit(anna, QStringLiteral("Notes.conduit"));
    EXPECT_FALSE(manager()->isConduitEnabled(anna, QStringLiteral("Notes.conduit")));
    // Bundle names are compared with case, so "notes.conduit" is another conduit.
    EXPECT_TRUE(manager()->isConduitEnabled(anna, QStringLiteral("notes.conduit")));
    EXPECT_EQ(manager()->getDisabledConduits(anna), QStringList{QStringLiteral("Notes.conduit")});
    manager()->enableConduit(anna, QStringLiteral("Notes.conduit"));
    EXPECT_TRUE(manager()->isConduitEnabled(anna, QStringLiteral("Notes.conduit")));
}

TEST_F(UserManagerUsersTest, renamingMovesTheFolderAndAllowsAnotherCaseOfTheOwnName)
{
    const uint32_t anna = add(QStringLiteral("Anna"));
    add(QStringLiteral("Ben"));
    makeFile(usersRoot() + QStringLiteral("/Anna/Files To Install/Game.prc"));
    // Clashes with Ben because names compare without case. The null name answers kUmErrBadArgument
    // here, where addUser() answers kUmErrEmptyName.
    EXPECT_EQ(manager()->setUserNameByID(anna, QStringLiteral("ben")), kUmErrInUse);
    EXPECT_EQ(manager()->setUserNameByID(anna, QString()), kUmErrBadArgument);

    // A slash would split the folder name into two levels, so it is written as a backslash and its
    // hex code 2F: "Ann/a" becomes "Ann\2Fa". The file made above must move along.
    ASSERT_EQ(manager()->setUserNameByID(anna, QStringLiteral("Ann/a")), 0);
    EXPECT_TRUE(QFileInfo::exists(usersRoot() + QStringLiteral("/Ann\\2Fa/Files To Install/Game.prc")));
    EXPECT_FALSE(QFileInfo::exists(usersRoot() + QStringLiteral("/Anna")));
    // Ignoring case this equals the user's own present name, so the clash check has to leave out
    // the user being renamed.
    ASSERT_EQ(manager()->setUserNameByID(anna, QStringLiteral("ANN/A")), 0);
    QString name;
    EXPECT_EQ(manager()->getUserNameByID(anna, &name), 0);
    EXPECT_EQ(name, QStringLiteral("ANN/A"));
}

TEST_F(UserManagerUsersTest, deletingAUserMovesItsFolderToTheTrash)
{
    const uint32_t anna = add(QStringLiteral("Anna"));
    makeFile(usersRoot() + QStringLiteral("/Anna/Sync Log"), "log");
    ASSERT_EQ(manager()->deleteUser(anna), 0);
    EXPECT_EQ(manager()->numUsers(), 0);
    EXPECT_FALSE(QFileInfo::exists(usersRoot() + QStringLiteral("/Anna")));
    const QString trash = Kx::folderPath(Kx::Folder::ApplicationSupport) + QStringLiteral("/Trash");
    // The trash keeps the item under files and a matching record under info, named after it with
    // .trashinfo added.
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/files/Anna/Sync Log")));
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/info/Anna.trashinfo")));
    // Deleting an ID that is already gone answers 0, so the call can be repeated.
    EXPECT_EQ(manager()->deleteUser(anna), 0);
}

TEST_F(UserManagerUsersTest, aUserFolderThatCannotGoToTheTrashIsDeleted)
{
    const uint32_t anna = add(QStringLiteral("Anna"));
    // A plain file where the Trash folder belongs: nothing can be moved there.
    makeFile(Kx::folderPath(Kx::Folder::ApplicationSupport) + QStringLiteral("/Trash"));
    ASSERT_EQ(manager()->deleteUser(anna), 0);
    EXPECT_EQ(manager()->numUsers(), 0);
    EXPECT_FALSE(QFileInfo::exists(usersRoot() + QStringLiteral("/Anna")));
}

// The parameter is the raw user name, "." or "..", which as a plain path part would mean the users
// folder itself or its parent.
class DotNameTest : public UserManagerTestBase, public ::testing::WithParamInterface<const char *>
{
};

// Handheld names arrive from the handheld, also over the network.
TEST_P(DotNameTest, aDotNameNeverReachesOutsideTheUsersFolder)
{
    UserManager *manager = UserManager::defaultManager();
    ASSERT_EQ(manager->addUser(QStringLiteral("Anna")), 0);
    makeFile(usersRoot() + QStringLiteral("/Anna/Files To Install/Game.prc"));
    // Lies beside the users folder, where it would be lost if ".." were followed on deletion.
    makeFile(QFileInfo(usersRoot()).path() + QStringLiteral("/Keep.txt"));
    const QString name = QString::fromLatin1(GetParam());
    ASSERT_EQ(manager->addUser(name), 0);
    uint32_t id = 0;
    ASSERT_EQ(manager->getIDFromName(name, &id), 0);

    QString folder;
    ASSERT_EQ(manager->copyUserDirectoryString(id, &folder), 0);
    // canonicalPath() is the parent of the resolved folder, so the user's folder must lie directly
    // in the users folder. For an unescaped ".." the parent would be two levels higher. The next
    // check rules out the users folder itself.
    EXPECT_EQ(QFileInfo(folder).canonicalPath(), QFileInfo(usersRoot()).canonicalFilePath());
    EXPECT_NE(QFileInfo(folder).canonicalFilePath(), QFileInfo(usersRoot()).canonicalFilePath());

    ASSERT_EQ(manager->deleteUser(id), 0);
    // Deleting the dot user must leave both Anna's folder and the file outside in place.
    EXPECT_TRUE(QFileInfo::exists(usersRoot() + QStringLiteral("/Anna/Files To Install/Game.prc")));
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(usersRoot()).path() + QStringLiteral("/Keep.txt")));
    EXPECT_EQ(manager->numUsers(), 1);
}

INSTANTIATE_TEST_SUITE_P(Names, DotNameTest, ::testing::Values(".", ".."),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // Dots are not allowed in test names, so the two parameters are
                             // spelled out.
                             return std::string(info.param) == "." ? std::string("dot") : std::string("dotDot");
                         });

TEST_F(UserManagerUsersTest, aStoredFolderThatHoldsTheUsersFolderIsNeverRemoved)
{
    // The stored UserPath names the documents folder, which contains the users folder. Deleting
    // Anna must drop her record without removing that folder.
    QVariantMap user{{QStringLiteral("Username"), QStringLiteral("Anna")},
                     {QStringLiteral("User ID"), 1},
                     {QStringLiteral("UserPath"), Kx::folderPath(Kx::Folder::Documents)}};
    storeDomain({{QStringLiteral("User List"), QVariantList{user}}});
    // A folder without a user record, there to show whether anything below the users folder was
    // removed.
    makeFolder(usersRoot() + QStringLiteral("/Ben"));
    ASSERT_EQ(manager()->deleteUser(1), 0);
    EXPECT_EQ(manager()->numUsers(), 0);
    EXPECT_TRUE(QFileInfo(usersRoot() + QStringLiteral("/Ben")).isDir());
}

} // namespace
