#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// What the conduit framework asks of the user manager: the current
// handheld user's conduit actions, disabled conduits, last sync times and
// folders. User ID 0 is the current handheld user. Results are the user
// manager's codes (0 success, kUmErrNoEntry when nothing is stored).
//
// The framework reaches the process's store through current(); it is null
// when there is no user manager, which every caller treats as "nothing
// stored". Tests install their own with ScopedConduitUserStore.
class KxConduitUserStore
{
public:
    virtual ~KxConduitUserStore() = default;

    virtual int32_t getUserPermSyncPreferences(uint32_t userID, uint32_t creator, uint16_t *oAction) const = 0;
    virtual int32_t setUserPermSyncPreferences(uint32_t userID, uint32_t creator, uint16_t action) = 0;
    virtual int32_t getUserTempSyncPreferences(uint32_t userID, uint32_t creator, uint16_t *oAction) const = 0;
    virtual int32_t setUserTempSyncPreferences(uint32_t userID, uint32_t creator, uint16_t action) = 0;
    virtual int32_t setUserConduitName(uint32_t userID, uint32_t creator, const QString &name) = 0;
    virtual int32_t getLastSyncTime(uint32_t userID, uint32_t creator, QDateTime *oDate) const = 0;

    // Conduits are disabled by their bundle file name.
    virtual bool isConduitEnabled(uint32_t userID, const QString &conduitFileName) const = 0;
    virtual void enableConduit(uint32_t userID, const QString &conduitFileName) = 0;
    virtual void disableConduit(uint32_t userID, const QString &conduitFileName) = 0;

    virtual uint32_t getCurrentPalmUserID() const = 0;
    virtual int32_t getIDFromName(const QString &name, uint32_t *oUserID) const = 0;
    virtual int32_t copyUserDirectoryString(uint32_t userID, QString *oPath) = 0;
    virtual int32_t copyFilesToInstallDirectoryString(uint32_t userID, QString *oPath) = 0;
    virtual int32_t copyPathToLogString(uint32_t userID, QString *oPath) = 0;
    virtual int32_t copyPathToGlobalConduitsDirectoryString(QString *oPath) const = 0;
    virtual int32_t copyPathToUsersConduitsDirectoryString(QString *oPath) const = 0;

    // The process's store, or null without a user manager. Not thread-safe:
    // the framework uses it from the thread that runs the conduits.
    static KxConduitUserStore *current();
    // Installs the default store (the user manager), when the build has one;
    // programs need not call it, current() does on first use.
    static void setDefault(std::unique_ptr<KxConduitUserStore> store);
};

// Makes `store` (may be null: no user manager) the process's store for the
// life of the object.
class ScopedConduitUserStore
{
public:
    explicit ScopedConduitUserStore(KxConduitUserStore *store);
    ~ScopedConduitUserStore();
    ScopedConduitUserStore(const ScopedConduitUserStore &) = delete;
    ScopedConduitUserStore &operator=(const ScopedConduitUserStore &) = delete;

private:
    std::optional<KxConduitUserStore *> mPrevious;
};
