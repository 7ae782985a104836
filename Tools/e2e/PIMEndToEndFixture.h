#pragma once

// Whole HotSyncs of one calendar-schema conduit through the staged
// programs: the conduit beside the backup and install conduits, its
// handheld database replaced by one of the test data, and the truth as
// kxsync-tool dumps and seeds it.

#include "HotSyncFixture.h"
#include "TestDatabaseFile.h"
#include "TruthDump.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class PIMEndToEndFixture : public HotSyncTest::HotSyncFixture
{
protected:
    // The conduit's bundle name and the database file of the test data
    // ("pdb/ToDoDB.pdb") that replaces the handheld's one of that name, or
    // of `handheldFile` when given ("AddressDB.pdb").
    PIMEndToEndFixture(QString conduitBundle, QString databaseFile, QString handheldFile = {});
    void SetUp() override;

    // One sync that ends well; the functions the handheld requested.
    QStringList sync();
    HotSyncTest::DumpedRecords dump() const;
    // The handheld's copy of the database as it is now.
    std::optional<TestDatabaseFile> handheldDatabase() const;
    void seed(const QVariantMap &records);
    // A sync in step: the handheld was asked for no write, and its database
    // keeps the modification number and date it had `before`, so the backup
    // has nothing to copy either.
    void expectLeftAsItWas(const TestDatabaseFile &before, const QStringList &requests) const;

    static QString idOfCalendar(const HotSyncTest::DumpedRecords &records, const QString &title);

private:
    QString mConduitBundle;
    QString mDatabaseFile;
    QString mHandheldFile;
};
