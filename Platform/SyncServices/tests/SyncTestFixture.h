#pragma once

#include "ISyncChange.h"
#include "ISyncClient.h"
#include "ISyncManager.h"
#include "ISyncSession.h"

#include <QString>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace SyncTest {

inline const QString kParent = QStringLiteral("com.kestrix.test.Parent");
inline const QString kChild = QStringLiteral("com.kestrix.test.Child");
inline const QString kGroup = QStringLiteral("com.kestrix.test.Group");
inline const QStringList kAll{kParent, kChild, kGroup};

// A fresh truth in the test's temporary home, the built-in schemas in the
// local data folder, a fixture schema (parent, cascading child with a
// required to-one, a group with an inverse), and clients A and B. B does
// not exchange the parent's "note".
class Fixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    ISyncManager &manager() { return *mManager; }
    ISyncClient &a() { return *mA; }
    ISyncClient &b() { return *mB; }

    std::unique_ptr<ISyncSession> begin(ISyncClient &client, const QStringList &entities = kAll);

    // Prepares and accepts every change (under `rename(id)` when given),
    // answering in the order handed out; returns what was offered.
    std::vector<ISyncChange> pullAll(ISyncSession &session, const QStringList &entities = kAll,
                                     const std::function<QString(const ISyncChange &)> &rename = {});
    // One whole sync: pushes `records` (id -> record), pulls and accepts all, commits, finishes.
    std::vector<ISyncChange> sync(ISyncClient &client, const QMap<QString, QVariantMap> &records,
                                  const QStringList &deletes = {});

    QByteArray dump();

    static QVariantMap parent(const QString &name, const QVariantMap &more = {});
    static QVariantMap child(const QString &parentId, const QString &label, const QString &value = {});
    static QVariantMap group(const QString &title, const QStringList &members = {});

    static QString fixtureSchemaBundle();
    static QVariantMap descriptionOfB();

    ISyncManager *mManager = nullptr;
    ISyncClient *mA = nullptr;
    ISyncClient *mB = nullptr;
};

// Copies the built-in schemas into the test's local data folder, where the
// engine registers them when it opens; for tests of other libraries that
// need the contacts or calendars schemas without this fixture.
void installBuiltInSchemas();

const ISyncChange *find(const std::vector<ISyncChange> &changes, const QString &id);
QVariant changedValue(const ISyncChange &change, const QString &property, bool *cleared = nullptr);

} // namespace SyncTest
