#pragma once

#include "ISyncChange.h"
#include "ISyncClient.h"
#include "KxViewerController.h"
#include "UserDefaults.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ViewerTest {

// The engine's built-in schemas (contacts among them) in the test's local
// data folder, where a fresh truth registers them.
void installBuiltInSchemas();

// A resources folder as the staged viewer has it: its client description
// and a copy of the conduits' schema bundle.
QString makeResources(const QString &descriptionFolder, const QString &schemaName);

// Stands in for a phone-log conduit: a device client of the same entity
// pushing records in the conduits' layout.
class ConduitClient
{
public:
    ConduitClient(const QString &entity, const QString &schemaBundle, const QStringList &attributes);
    // Pushes the records (identifier -> record) and the deletions, takes and
    // accepts whatever the truth offers, commits. Answers what it pulled.
    std::vector<ISyncChange> sync(const QMap<QString, QVariantMap> &records, const QStringList &deletes = {});
    ISyncClient *client() const { return mClient; }

private:
    QString mEntity;
    ISyncClient *mClient = nullptr;
};

// Every record of the entity in the truth, by global id.
QVariantMap truthRecords(const QString &entity);

// The viewer's defaults in the test's preferences folder, released after
// the test.
class Fixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    Kx::UserDefaults &defaultsFor(const QString &domain);

    std::unique_ptr<Kx::UserDefaults> mDefaults;
};

} // namespace ViewerTest
