/*
 * These tests drive DistributedLock through real files. Two objects made on one name play two
 * contenders for the same lock, and the tests check what each may do as the other takes, loses or
 * drops it. The later tests use a fixture that takes XDG_RUNTIME_DIR out of the environment, so
 * that the lock folder has to be one named after the user id under TMPDIR. That change lasts for
 * the rest of the process, so runtimeFolderHoldsTheLock has to run before them.
 */
#include "DistributedLock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Kx::DistributedLock;

namespace {

// The ASSERT ends only this helper: on failure the test is marked as failed, but its caller goes
// on.
void setFileAge(const QString &path, std::chrono::seconds age)
{
    const struct timespec now = [] {
        struct timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        return t;
    }();
    // utimensat takes the access time first and the modification time second. Only the second is
    // moved back, so the age the test reads can come only from the modification time.
    const struct timespec times[2] = {now, {now.tv_sec - age.count(), now.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Each call gives a separate object on the same name, so two calls make two rivals. EXPECT is used
// because the ASSERT macros need a function that returns void.
DistributedLock userLock()
{
    Kx::Result<DistributedLock> lock = DistributedLock::lockWithName(QStringLiteral("com.kestrix.test.userlock"));
    EXPECT_TRUE(lock.isOk()) << qPrintable(lock.message());
    return std::move(lock).value();
}

TEST(DistributedLockTest, onlyOneHolderUntilItUnlocks)
{
    DistributedLock first = userLock();
    DistributedLock second = userLock();
    ASSERT_TRUE(first.tryLock());
    EXPECT_FALSE(second.tryLock());
    EXPECT_TRUE(first.unlock());
    // The lock is the file itself, so unlocking has to remove it before the other object can take
    // it.
    EXPECT_FALSE(QFile::exists(first.path()));
    EXPECT_TRUE(second.tryLock());
}

TEST(DistributedLockTest, endOfHolderReleasesTheLock)
{
    {
        // No unlock() here: leaving the scope has to release the lock.
        DistributedLock holder = userLock();
        ASSERT_TRUE(holder.tryLock());
    }
    DistributedLock next = userLock();
    EXPECT_TRUE(next.tryLock());
}

TEST(DistributedLockTest, staleLockIsDatedByItsFileAndCanBeBroken)
{
    DistributedLock crashed = userLock();
    DistributedLock waiting = userLock();
    EXPECT_FALSE(waiting.lockDate().has_value());
    ASSERT_TRUE(crashed.tryLock());
    setFileAge(crashed.path(), std::chrono::seconds(20));

    // The age is asked of the object that never held the lock, so it must come from the file and
    // not from the holder's memory.
    const std::optional<std::chrono::milliseconds> age = waiting.age(QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(age.has_value());
    // Two seconds of slack cover the time between setting the date and reading it.
    EXPECT_NEAR(double(age->count()), 20000.0, 2000.0);

    ASSERT_TRUE(waiting.breakLock());
    EXPECT_TRUE(waiting.tryLock());
    // The first holder still believes it has the lock. Its unlock() has to notice that the file
    // now belongs to another and leave it in place.
    EXPECT_FALSE(crashed.unlock()) << "the broken holder removed the new holder's lock";
    EXPECT_TRUE(QFile::exists(waiting.path()));
}

TEST(DistributedLockTest, namesThatAreNoPlainFileNameAreRefused)
{
    for (const QString &name : {QString(), QStringLiteral(".."), QStringLiteral("../escape"), QStringLiteral("a/b")})
        EXPECT_FALSE(DistributedLock::lockWithName(name).isOk()) << qPrintable(name);
}

TEST(DistributedLockTest, runtimeFolderHoldsTheLock)
{
    const Kx::Result<QString> folder = DistributedLock::lockFolder();
    ASSERT_TRUE(folder.isOk()) << qPrintable(folder.message());
    EXPECT_EQ(*folder, qEnvironmentVariable("XDG_RUNTIME_DIR"));
}

class LockFolderWithoutRuntimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mTemporary.isValid());
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(mTemporary.path()));
        // User id 1000 gives "<temporary>/corvane-1000".
        mExpected = mTemporary.path() + QStringLiteral("/corvane-") + QString::number(::getuid());
    }

    QTemporaryDir mTemporary;
    QString mExpected;
};

TEST_F(LockFolderWithoutRuntimeTest, ownFolderIsMadeOwnerOnlyInTheTemporaryFolder)
{
    const Kx::Result<QString> folder = DistributedLock::lockFolder();
    ASSERT_TRUE(folder.isOk()) << qPrintable(folder.message());
    EXPECT_EQ(*folder, mExpected);
    // lstat does not follow a link, so the mode checked is that of the entry itself.
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(mExpected).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    DistributedLock lock = userLock();
    EXPECT_TRUE(lock.tryLock());
    EXPECT_TRUE(lock.path().startsWith(mExpected + QLatin1Char('/')));
}

TEST_F(LockFolderWithoutRuntimeTest, plantedFolderIsRefused)
{
    ASSERT_EQ(::mkdir(QFile::encodeName(mExpected).constData(), 0700), 0);
    // mkdir's mode is cut by the umask (0777 under 022 becomes 0755), so the open mode is set with
    // chmod.
    ASSERT_EQ(::chmod(QFile::encodeName(mExpected).constData(), 0777), 0);
    EXPECT_FALSE(DistributedLock::lockFolder().isOk()) << "a folder others can write was used";
    // The path must be free again before the link can take it.
    ASSERT_EQ(::rmdir(QFile::encodeName(mExpected).constData()), 0);

    const QString elsewhere = mTemporary.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, mExpected));
    EXPECT_FALSE(DistributedLock::lockFolder().isOk()) << "a link to another folder was followed";
}

TEST_F(LockFolderWithoutRuntimeTest, folderOfAnotherUserIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    // The mode is the accepted one, which leaves the owner as the reason for the refusal.
    ASSERT_EQ(::mkdir(QFile::encodeName(mExpected).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(mExpected).constData(), 65534, 65534), 0);
    EXPECT_FALSE(DistributedLock::lockFolder().isOk());
}

} // namespace
