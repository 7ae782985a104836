#pragma once

#include "SyncingSource.h"

#include <QStringList>
#include <QVariantMap>

class SyncIt;

// Repairs of the notes data in Sync Services through a client of its own,
// so that the application's client and its record maps stay untouched: the
// erase of every note and category record, and the merge of category
// records that carry one uuid. It borrows the application's driver for one
// repair and always gives the driver its own source back. It keeps nothing:
// what it pulls it accepts and forgets.
class ScribletSyncUtils : public SyncingSource
{
public:
    static const QString kClientIdentifier;

    // The main client's schema bundle and client description.
    ScribletSyncUtils(QString schemaBundlePath, QString clientDescriptionPath);
    ~ScribletSyncUtils() override;

    // True when the truth held records and the session deleting them succeeded.
    bool eraseSyncScribletData(SyncIt &syncIt);
    // True when duplicate category records were found and the fixes pushed.
    bool fixUnfiledCategoryInSyncServices(SyncIt &syncIt);

    int phase() const { return mPhase; }

    QStringList schemaBundlePaths() override { return {mSchemaBundlePath}; }
    QString clientIdentifier() override { return kClientIdentifier; }
    QString clientDescriptionPath() override { return mClientDescriptionPath; }
    QString displayName() override { return QStringLiteral("Kestrix Scriblet"); }
    QStringList entityNames() override;
    QVariantMap recordsForEntityName(const QString &) override { return {}; }
    std::optional<QVariantMap> changedRecordsForEntityName(const QString &entityName) override;
    std::optional<QStringList> deletedRecordsForEntityName(const QString &entityName) override;
    bool addObjectFromChange(const ISyncChange &change, const QString &entityName, ISyncSession &session,
                             std::optional<QVariantMap> &formattedRecord, QString &newRecordIdentifier) override;
    bool modifyObjectFromChange(const ISyncChange &change, const QString &entityName, ISyncSession &session,
                                std::optional<QVariantMap> &formattedRecord, QString &newRecordIdentifier) override;
    bool deleteObjectForRecordIdentifier(const QString &identifier) override;
    bool hasChanges() override { return false; }
    bool saveSource() override { return true; }
    bool revertSource() override { return true; }
    void clientDidFinishPushing(ISyncClient &) override {}
    void clientDidFinishPulling(ISyncClient &) override {}
    void clientDidFinishSyncing(ISyncClient &, bool, const QString &) override {}
    bool updateProgress(const QString &, double, bool) override { return true; }
    void updateProgress() override {}
    void beginSessionWithClientFailed() override {}

private:
    enum Phase { Idle = 0, PullingTheTruth = 1, PushingCategoryFixes = 2, PushingDeletions = 3 };
    bool borrow(SyncIt &syncIt, bool (ScribletSyncUtils::*repair)(SyncIt &));
    bool erase(SyncIt &syncIt);
    bool fix(SyncIt &syncIt);
    void releaseLists();

    QString mSchemaBundlePath;
    QString mClientDescriptionPath;
    int mPhase = Idle;
    QVariantMap mCategoriesToChange;
    QStringList mCategoriesToDelete;
    QStringList mNotesToDelete;
};
