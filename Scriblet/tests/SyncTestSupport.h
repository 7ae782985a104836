#pragma once

#include "nightwick_AppDelegate.h"

#include <Bundle.h>
#include <ISyncChange.h>
#include <ISyncManager.h>
#include <Timing.h>
#include <UserDefaults.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace ScribletSyncTest {

inline const QString kCategory = QStringLiteral("com.kestrix.scriblet.Category");
inline const QString kNote = QStringLiteral("com.kestrix.scriblet.Note");
inline const QString kPeer = QStringLiteral("com.kestrix.corvane.palmos.scribletnotes_1");

// A fresh truth in the test's home with the notes schema registered, the
// main bundle named as Scriblet's, delays scaled down, and a peer client
// standing for the notes conduit.
class Fixture : public ::testing::Test
{
public:
    static QString schemaBundlePath();
    static QString descriptionPath();

protected:
    void SetUp() override;
    void TearDown() override;

    ISyncManager &manager() { return *mManager; }
    ISyncClient &peer() { return *mPeer; }

    // One whole sync of the peer: pushes, accepts every pulled change, commits.
    std::vector<ISyncChange> peerSync(const QMap<QString, QVariantMap> &records, const QStringList &deletes = {});
    std::vector<ISyncChange> clientSync(ISyncClient &client, const QMap<QString, QVariantMap> &records,
                                        const QStringList &deletes = {});
    // The truth's records of an entity by their "uuid".
    QMap<QString, QVariantMap> truthByUUID(const QString &entity);

    static QVariantMap note(const QString &uuid, const QString &text, const QStringList &category = {},
                            const QString &title = {});
    static QVariantMap category(const QString &uuid, const QString &title, const QStringList &notes = {});

    ISyncManager *mManager = nullptr;
    ISyncClient *mPeer = nullptr;
    std::unique_ptr<Kx::ScopedMainBundle> mBundle;
    std::unique_ptr<Kx::Timing::ScopedScale> mScale;
};

// One run of Scriblet's delegate over the test home.
struct App {
    App();
    ~App();
    bool start();
    Kx::UserDefaults defaults;
    std::unique_ptr<nightwick_AppDelegate> delegate;
    nightwick_AppDelegate &operator*() { return *delegate; }
    nightwick_AppDelegate *operator->() { return delegate.get(); }
};

// Serves the event loop until the condition holds or the time runs out.
bool waitFor(const std::function<bool()> &condition, int milliseconds = 10000);

} // namespace ScribletSyncTest
