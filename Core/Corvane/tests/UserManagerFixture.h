/*
 * Prepares the user manager's surroundings and observes its effects from outside. A test can put a
 * domain on disk with storeDomain before it first asks for a manager, and afterwards compare the
 * stored domain, the notifications and the file replacements with what the manager reports.
 * UpdateRecorder and FileWriteCounter see only what happens after their construction, so they must
 * exist before the step under test. UserManagerTestBase releases the shared manager after each
 * test, so the next one starts by reading the disk again.
 */
#pragma once

// What the user-manager tests share: a clean manager per test, the stored
// domain as another process sees it, and recorders for notifications and
// file writes.

#include "Bundle.h"
#include "DistributedNotificationCenter.h"
#include "Folders.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <optional>

inline QString umDomain()
{
    return QString::fromLatin1(UserManager::kDomain);
}

// The domain as stored on disk, read afresh.
inline std::optional<QVariantMap> storedDomain()
{
    // A new reader for each call avoids values held by an earlier one. An empty optional tells
    // "nothing stored" apart from a stored empty map.
    Kx::UserDefaults reader(umDomain());
    return reader.persistentDomainForName(umDomain());
}

// Replaces the whole domain, not single keys. The assertion needs a void function and, on failure,
// leaves this helper only, not the calling test.
inline void storeDomain(const QVariantMap &domain)
{
    Kx::UserDefaults writer(umDomain());
    ASSERT_TRUE(writer.setPersistentDomain(domain, umDomain()));
}

inline QString preferencesFilePath()
{
    return Kx::folderPath(Kx::Folder::Preferences) + QLatin1Char('/') + umDomain() + QStringLiteral(".plist");
}

// Every update notification this process receives, in order.
class UpdateRecorder
{
public:
    UpdateRecorder()
    {
        auto *center = Kx::DistributedNotificationCenter::defaultCenter();
        // The callbacks capture this, so the recorder must stay in place until its destructor has
        // removed both observers.
        mId = center->addObserver(nullptr, QString::fromLatin1(UserManager::kUpdateNotification), {},
                                  [this](const Kx::DistributedNotification &n) { mReceived.append(n); });
        mSentinelId = center->addObserver(nullptr, QStringLiteral("test.usermanager.sentinel"), {},
                                          [this](const Kx::DistributedNotification &) { ++mSentinels; });
    }
    ~UpdateRecorder()
    {
        auto *center = Kx::DistributedNotificationCenter::defaultCenter();
        center->removeObserver(mId);
        center->removeObserver(mSentinelId);
    }

    // What arrived up to now: a sentinel posted after everything else on the
    // same connection arrives after it.
    QList<Kx::DistributedNotification> received()
    {
        // Taken before posting, so each call waits for its own sentinel: the first for 1, the
        // second for 2.
        const int wanted = mSentinels + 1;
        Kx::DistributedNotificationCenter::defaultCenter()->postNotification(
            QStringLiteral("test.usermanager.sentinel"));
        QElapsedTimer timer;
        timer.start();
        // Delivery depends on the event loop, so it is run in short turns. The limit of ten
        // seconds turns a lost sentinel into a failure instead of a hang.
        while (mSentinels < wanted && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(mSentinels, wanted) << "the sentinel notification never came back";
        // The list is never cleared; a later call returns the earlier notifications as well.
        return mReceived;
    }

private:
    int mId = 0;
    int mSentinelId = 0;
    int mSentinels = 0;
    QList<Kx::DistributedNotification> mReceived;
};

// Counts the times a file is replaced in its folder (the atomic writer
// renames a finished temporary file over it).
class FileWriteCounter
{
public:
    explicit FileWriteCounter(const QString &path) : mName(QFileInfo(path).fileName().toUtf8())
    {
        // The folder is watched, since a rename puts a new file in place of the old one and a
        // watch on the file itself would stay with the old one. The folder must exist before it
        // can be watched.
        QDir().mkpath(QFileInfo(path).path());
        // Non-blocking, so that count() can read until nothing is left without waiting for the
        // next event.
        mFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(mFd, QFile::encodeName(QFileInfo(path).path()).constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~FileWriteCounter() { ::close(mFd); }

    // Adds the events that have arrived since the last call and returns the total since
    // construction.
    int count()
    {
        // The bytes are read as inotify_event records, which need that alignment.
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(mFd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // The temporary file raises events in the same folder under its own name, and the
                // comparison leaves those out.
                if (event->len > 0 && mName == event->name)
                    ++mWrites;
                // Records vary in length: a fixed header, then len bytes of padded name.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return mWrites;
    }

private:
    QByteArray mName;
    int mFd = -1;
    int mWrites = 0;
};

class UserManagerTestBase : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test goes on without the
    // private bus.
    void SetUp() override { ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon"; }
    void TearDown() override
    {
        UserManager::releaseManager();
        Kx::UserDefaults::resetStandardUserDefaults();
    }

    static QString usersRoot() { return UserManager::usersRootPath(); }
    static void makeFolder(const QString &path) { ASSERT_TRUE(QDir().mkpath(path)) << qPrintable(path); }
    static void makeFile(const QString &path, const QByteArray &bytes = "x")
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
        file.write(bytes);
    }

    // As a member it is set before SetUp and outlives TearDown, so the manager is created and
    // released under this identity. Notifications name it as their sender.
    Kx::ScopedMainBundle mIdentity{
        Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Conduitor"))};
};
