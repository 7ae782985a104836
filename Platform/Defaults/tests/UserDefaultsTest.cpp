/*
 * Checks a per-user settings store that keeps one property list file per domain, by calling
 * UserDefaults and then reading the file itself from disk. The fixture derives a domain from the
 * running test's name, so tests do not share files. Data is also planted straight on disk, through
 * a second instance or by a helper process, to show that reads stay fresh and that concurrent
 * writes merge key by key. XDG_CONFIG_HOME must name the configuration folder, and
 * DEFAULTS_WRITER_PATH must be defined at build time. Tests that change process-wide state, the
 * standard defaults or the unreadable-file handler, put it back before they end.
 */
#include "UserDefaults.h"

#include "Bundle.h"
#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSize>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <vector>

using Kx::UserDefaults;

namespace {

class UserDefaultsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A test name is a C++ identifier, so the domain built from it holds no slash and is
        // accepted as a file name.
        const QString name = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        mDomain = QStringLiteral("com.kestrix.test.") + name;
    }

    QString folder() const
    {
        // Worked out here without asking UserDefaults, so a change of location in the store shows
        // up as a failure. With the variable unset this would be "/kestrix" at the root.
        return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/kestrix");
    }
    QString path() const { return folder() + QLatin1Char('/') + mDomain + QStringLiteral(".plist"); }
    QVariantMap stored() const
    {
        // A missing file and an unreadable one both give an empty map; tests that must tell them
        // apart check for the file as well.
        const Kx::Result<QVariant> value = Kx::readPropertyListFile(path());
        return value ? value->toMap() : QVariantMap();
    }
    void storeBehindTheirBack(const QVariantMap &values) const
    {
        // The folder may not exist yet, because no UserDefaults has had to write anything at this
        // point.
        QDir().mkpath(folder());
        // Written as XML although the store writes binary, so these tests also cover reading the
        // other format. A failed ASSERT leaves just this helper; the calling test runs on.
        ASSERT_TRUE(Kx::writePropertyListFile(path(), values, Kx::PropertyListFormat::Xml, 0600).isOk());
    }

    QString mDomain;
};

TEST_F(UserDefaultsTest, preferencesFolderHoldsOneOwnerOnlyBinaryFilePerDomain)
{
    UserDefaults defaults(mDomain);
    ASSERT_TRUE(defaults.setObject(QStringLiteral("value"), QStringLiteral("key")));

    EXPECT_EQ(defaults.pathForDomain(mDomain), path());
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // "bplist00" is the signature that opens a binary property list; an XML one would start with
    // "<?xml".
    EXPECT_TRUE(file.read(8) == "bplist00");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(stored(), (QVariantMap{{QStringLiteral("key"), QStringLiteral("value")}}));
}

TEST_F(UserDefaultsTest, standardDefaultsAreTheMainBundlesDomain)
{
    const Kx::ScopedMainBundle main(Kx::Bundle::withIdentity(mDomain, QStringLiteral("Test")));
    // The reset must follow the bundle swap: an instance made earlier in this process would still
    // belong to the former main bundle's domain.
    UserDefaults::resetStandardUserDefaults();
    UserDefaults &standard = UserDefaults::standardUserDefaults();
    EXPECT_EQ(standard.domainName(), mDomain);
    ASSERT_TRUE(standard.setObject(1, QStringLiteral("key")));
    EXPECT_EQ(stored().value(QStringLiteral("key")).toInt(), 1);
    // Keeps later tests from getting an instance tied to this test's domain once the scoped bundle
    // is gone.
    UserDefaults::resetStandardUserDefaults();
}

TEST_F(UserDefaultsTest, readsWhatAnotherProcessWroteSinceTheLastRead)
{
    // Created before the file exists and used for both reads, so a store that loaded its file once
    // would fail here.
    UserDefaults defaults(mDomain);
    storeBehindTheirBack({{QStringLiteral("key"), 1}});
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("key")), 1);

    // The two files differ in a single digit and are written in quick succession, so a size
    // comparison alone would not notice the change.
    storeBehindTheirBack({{QStringLiteral("key"), 2}});
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("key")), 2);
    EXPECT_EQ(defaults.persistentDomainForName(mDomain)->value(QStringLiteral("key")).toInt(), 2);
}

TEST_F(UserDefaultsTest, registeredValuesAnswerOnlyWhileTheDomainHasNone)
{
    UserDefaults defaults(mDomain);
    defaults.registerDefaults({{QStringLiteral("Check for updates"), true}});
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("Check for updates")));

    // A stored false has to win over the registered true: what counts is whether the key is
    // present, not whether its value is set.
    ASSERT_TRUE(defaults.setObject(false, QStringLiteral("Check for updates")));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("Check for updates")));

    ASSERT_TRUE(defaults.removeObjectForKey(QStringLiteral("Check for updates")));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("Check for updates")));
    // The stored key was the domain's last, so its file went with it. The registered value still
    // answers from memory.
    EXPECT_FALSE(QFile::exists(path())) << "registered values are never stored";
}

TEST_F(UserDefaultsTest, removingTheLastKeyDeletesTheDomain)
{
    UserDefaults defaults(mDomain);
    ASSERT_TRUE(defaults.setObject(1, QStringLiteral("a")));
    ASSERT_TRUE(defaults.setObject(2, QStringLiteral("b")));
    ASSERT_TRUE(defaults.removeObjectForKey(QStringLiteral("a")));
    EXPECT_TRUE(QFile::exists(path()));

    ASSERT_TRUE(defaults.removeObjectForKey(QStringLiteral("b")));
    EXPECT_FALSE(QFile::exists(path()));
    // An absent domain is reported as no value, which differs from a domain holding an empty map.
    EXPECT_FALSE(defaults.persistentDomainForName(mDomain).has_value());
}

// Two instances stand for two processes: each has its own view of the file.
TEST_F(UserDefaultsTest, wholeDomainWriteKeepsKeysAnotherWriterChangedMeanwhile)
{
    storeBehindTheirBack({{QStringLiteral("User List"), QVariantList{}}, {QStringLiteral("Theirs"), 1}});
    UserDefaults mine(mDomain);
    UserDefaults theirs(mDomain);

    // The copy now holds "Theirs" = 1 and an empty "User List"; the next two writes make it stale.
    QVariantMap copy = *mine.persistentDomainForName(mDomain);
    ASSERT_TRUE(theirs.setObject(2, QStringLiteral("Theirs")));
    ASSERT_TRUE(theirs.setObject(3, QStringLiteral("Added")));
    copy.insert(QStringLiteral("User List"), QVariantList{QStringLiteral("Anna")});
    // Measured against what this instance read, the copy changes just "User List". That one change
    // must reach the file, while the old "Theirs" = 1 counts as untouched.
    ASSERT_TRUE(mine.setPersistentDomain(copy, mDomain));

    const QVariantMap result = stored();
    EXPECT_EQ(result.value(QStringLiteral("User List")).toList(), QVariantList{QStringLiteral("Anna")});
    EXPECT_EQ(result.value(QStringLiteral("Theirs")).toInt(), 2) << "a stale copy overwrote a newer value";
    EXPECT_EQ(result.value(QStringLiteral("Added")).toInt(), 3) << "another writer's new key was lost";
    // After the write the instance must see the merged domain, not the map it was handed.
    EXPECT_EQ(mine.persistentDomainForName(mDomain), result);
}

TEST_F(UserDefaultsTest, keyOneWriterRemovedStaysRemoved)
{
    storeBehindTheirBack({{QStringLiteral("doomed"), 1}, {QStringLiteral("kept"), 1}});
    UserDefaults mine(mDomain);
    UserDefaults theirs(mDomain);

    // Read before the removal, so the copy still carries "doomed". Taken later it would prove
    // nothing.
    QVariantMap staleCopy = *theirs.persistentDomainForName(mDomain);
    ASSERT_TRUE(mine.removeObjectForKey(QStringLiteral("doomed")));
    staleCopy.insert(QStringLiteral("new"), 1);
    // "doomed" is unchanged between what this instance read and what it writes, so it must not be
    // taken for a new key and brought back.
    ASSERT_TRUE(theirs.setPersistentDomain(staleCopy, mDomain));

    // QVariantMap keeps its keys sorted, hence the fixed order of the expected list.
    EXPECT_EQ(stored().keys(), (QStringList{QStringLiteral("kept"), QStringLiteral("new")}));
}

TEST_F(UserDefaultsTest, domainNamesThatAreNoPlainFileNameAreRefused)
{
    UserDefaults defaults(mDomain);
    // These are an empty name, the two directory names, two names with a separator and one with a
    // leading dot. Writing and reading must both refuse them.
    for (const QString &name : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../escape"),
                                QStringLiteral("a/b"), QStringLiteral(".hidden")}) {
        EXPECT_FALSE(defaults.setPersistentDomain({{QStringLiteral("k"), 1}}, name)) << qPrintable(name);
        EXPECT_FALSE(defaults.persistentDomainForName(name).has_value()) << qPrintable(name);
    }
    // From the preferences folder, "../escape" would have landed one level up, which is where this
    // looks.
    EXPECT_FALSE(QFile::exists(QFileInfo(folder()).path() + QStringLiteral("/escape.plist")));
}

TEST_F(UserDefaultsTest, unreadableFileIsKeptAsideInsteadOfOverwritten)
{
    QDir().mkpath(folder());
    QFile garbage(path());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a property list");
    // Closing flushes the text to disk before the store looks at it.
    garbage.close();

    UserDefaults defaults(mDomain);
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("key")).isValid());
    // The write must succeed although the old content could not be parsed; it starts a fresh file
    // next to the one kept aside.
    ASSERT_TRUE(defaults.setObject(1, QStringLiteral("key")));

    QFile aside(path() + QStringLiteral(".unreadable"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("not a property list"));
    EXPECT_EQ(stored().value(QStringLiteral("key")).toInt(), 1);
}

TEST_F(UserDefaultsTest, unreadableFileIsSetAsideAtTheFirstReadAndToldOnce)
{
    QDir().mkpath(folder());
    QFile garbage(path());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a property list");
    garbage.close();

    QStringList told;
    // The handler is shared by the whole process and captures a local by reference, so it has to
    // be cleared before this test returns.
    UserDefaults::setUnreadableFileHandler([&told](const QString &, const QString &aside) { told << aside; });
    UserDefaults defaults(mDomain);
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("key")).isValid());
    // By now the bad file has been moved away, so this second read finds no domain and must not
    // report again.
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("other")).isValid());
    UserDefaults::setUnreadableFileHandler({});

    EXPECT_EQ(told, QStringList{path() + QStringLiteral(".unreadable")}) << "not told once at the first read";
    EXPECT_FALSE(QFile::exists(path())) << "a read left the unreadable file in place";
    QFile aside(path() + QStringLiteral(".unreadable"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("not a property list"));
}

TEST_F(UserDefaultsTest, twoProcessesReadingOneUnreadableFileSetItAsideOnce)
{
    QDir().mkpath(folder());
    QFile garbage(path());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("garbage");
    garbage.close();
    std::vector<std::unique_ptr<QProcess>> readers;
    for (int i = 0; i < 2; ++i) {
        auto process = std::make_unique<QProcess>();
        // Keeps error output out of the text counted below.
        process->setProcessChannelMode(QProcess::SeparateChannels);
        // With a count of 0 the helper has no keys to write, so setting the file aside must come
        // from reading. It waits for a line on its input before going on.
        process->start(QStringLiteral(DEFAULTS_WRITER_PATH),
                       {QStringLiteral("--domain"), mDomain, QStringLiteral("--count"), QStringLiteral("0"),
                        QStringLiteral("--read"), QStringLiteral("--wait")});
        ASSERT_TRUE(process->waitForStarted());
        readers.push_back(std::move(process));
    }
    // Both helpers are running before either is released, which makes their reads likely to
    // overlap.
    for (auto &p : readers)
        p->write("go\n");
    QByteArray said;
    for (auto &p : readers) {
        ASSERT_TRUE(p->waitForFinished(30000));
        ASSERT_EQ(p->exitCode(), 0);
        said += p->readAllStandardOutput();
    }
    // The outputs are joined because either process may win; the message must appear once in
    // total.
    EXPECT_EQ(said.count("set aside "), 1) << said.constData();
    QFile aside(path() + QStringLiteral(".unreadable"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("garbage"));
}

TEST_F(UserDefaultsTest, typedReadersTakeOnlyMatchingValues)
{
    storeBehindTheirBack({{QStringLiteral("yes"), QStringLiteral("yes")},
                          {QStringLiteral("one text"), QStringLiteral("1")},
                          {QStringLiteral("no text"), QStringLiteral("no")},
                          {QStringLiteral("two"), 2},
                          {QStringLiteral("data"), QByteArray("x")},
                          {QStringLiteral("list"), QVariantList{1}}});
    UserDefaults defaults(mDomain);
    // The texts "yes" and "1" and the nonzero number 2 read as true; "no", binary data and a
    // missing key read as false.
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("yes")));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("one text")));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("no text")));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("two")));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("data")));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("missing")));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("list")), 0);
    // The number 2 is not turned into the text "2"; a mismatch gives a null string.
    EXPECT_TRUE(defaults.stringForKey(QStringLiteral("two")).isNull());
    EXPECT_EQ(defaults.dataForKey(QStringLiteral("data")), QByteArray("x"));
    EXPECT_TRUE(defaults.dictionaryForKey(QStringLiteral("list")).isEmpty());
    EXPECT_EQ(defaults.arrayForKey(QStringLiteral("list")).size(), 1);
}

TEST_F(UserDefaultsTest, valueWithoutPropertyListFormIsRefused)
{
    UserDefaults defaults(mDomain);
    // A QSize has no counterpart among property list types. The refusal must come before anything
    // is written, so no file appears.
    EXPECT_FALSE(defaults.setObject(QVariant::fromValue(QSize(1, 1)), QStringLiteral("size")));
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(UserDefaultsTest, twoProcessesWritingAtOnceLoseNoKey)
{
    storeBehindTheirBack({{QStringLiteral("doomed"), 1}, {QStringLiteral("kept"), 1}});
    auto start = [&](const QString &prefix, const QStringList &more) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(DEFAULTS_WRITER_PATH),
                       QStringList{QStringLiteral("--domain"), mDomain, QStringLiteral("--prefix"), prefix,
                                   QStringLiteral("--count"), QStringLiteral("100"), QStringLiteral("--wait")}
                           + more);
        return process;
    };
    auto first = start(QStringLiteral("first-"), {QStringLiteral("--remove"), QStringLiteral("doomed")});
    auto second = start(QStringLiteral("second-"), {});
    ASSERT_TRUE(first->waitForStarted());
    ASSERT_TRUE(second->waitForStarted());
    // Both read the domain while "doomed" is still there, then race.
    for (QProcess *p : {first.get(), second.get()})
        p->write("go\n");
    // No event loop runs here, so the buffered line is pushed out explicitly. Both helpers have it
    // before the test blocks on the first one.
    for (QProcess *p : {first.get(), second.get()})
        ASSERT_TRUE(p->waitForBytesWritten(10000));
    for (QProcess *p : {first.get(), second.get()}) {
        ASSERT_TRUE(p->waitForFinished(60000));
        ASSERT_EQ(p->exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(p->exitCode(), 0);
    }

    const QVariantMap result = stored();
    for (int i = 0; i < 100; ++i) {
        // The comparison is with a 64-bit integer, the type expected back from the file.
        EXPECT_EQ(result.value(QStringLiteral("first-%1").arg(i)), QVariant(qint64(i))) << i;
        EXPECT_EQ(result.value(QStringLiteral("second-%1").arg(i)), QVariant(qint64(i))) << i;
    }
    EXPECT_FALSE(result.contains(QStringLiteral("doomed")));
    EXPECT_TRUE(result.contains(QStringLiteral("kept")));
    // 100 keys from each writer plus "kept" make 201, so a lost key or a stray one fails here.
    EXPECT_EQ(result.size(), 201);
}

} // namespace
