/*
 * Replaces the user store with public containers, so a test can prepare preferences, sync times
 * and folders before running code against the interface, then look at what that code stored.
 * Nothing is written to disk, and the path members are only strings. State lasts as long as the
 * object, so a new instance starts empty.
 */
#pragma once

#include "KxConduitUserStore.h"

#include <QHash>
#include <QSet>

// An in-memory user manager for the framework's tests: one current user.
class FakeUserStore : public KxConduitUserStore
{
public:
    // Keyed by the conduit's creator, like the other hashes here; no user ID is part of the key.
    QHash<uint32_t, uint16_t> permActions;
    QHash<uint32_t, uint16_t> tempActions;
    QHash<uint32_t, QString> conduitNames;
    QHash<uint32_t, QDateTime> lastSyncTimes;
    // Holds the names that are switched off, so a conduit the test never mentions counts as
    // enabled.
    QSet<QString> disabled;
    // The install folder and the log path are derived from this one, so leaving it empty makes all
    // three lookups fail.
    QString userFolder;
    QString globalConduits;
    QString userConduits;
    int tempWrites = 0;

    int32_t getUserPermSyncPreferences(uint32_t, uint32_t creator, uint16_t *oAction) const override;
    int32_t setUserPermSyncPreferences(uint32_t, uint32_t creator, uint16_t action) override;
    int32_t getUserTempSyncPreferences(uint32_t, uint32_t creator, uint16_t *oAction) const override;
    int32_t setUserTempSyncPreferences(uint32_t, uint32_t creator, uint16_t action) override;
    int32_t setUserConduitName(uint32_t, uint32_t creator, const QString &name) override;
    int32_t getLastSyncTime(uint32_t, uint32_t creator, QDateTime *oDate) const override;
    bool isConduitEnabled(uint32_t, const QString &name) const override { return !disabled.contains(name); }
    void enableConduit(uint32_t, const QString &name) override { disabled.remove(name); }
    void disableConduit(uint32_t, const QString &name) override { disabled.insert(name); }
    uint32_t getCurrentPalmUserID() const override { return 1; }
    int32_t getIDFromName(const QString &name, uint32_t *oUserID) const override;
    int32_t copyUserDirectoryString(uint32_t, QString *oPath) override;
    int32_t copyFilesToInstallDirectoryString(uint32_t, QString *oPath) override;
    int32_t copyPathToLogString(uint32_t, QString *oPath) override;
    int32_t copyPathToGlobalConduitsDirectoryString(QString *oPath) const override;
    int32_t copyPathToUsersConduitsDirectoryString(QString *oPath) const override;
};
