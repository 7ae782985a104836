// The conduit framework's user store on the core framework's user manager.
#include "KxConduitUserStore.h"
#include "UserManager.h"

namespace {

// Passes calls straight to the shared user manager and hands back its answers and error codes
// unchanged. It keeps no state of its own, so separate instances act on the same data.
class UserManagerStore final : public KxConduitUserStore
{
public:
    // Fetched anew for each call rather than stored. The pointer is not const, which lets the
    // const methods below use it too. It is used without a null test, so a default manager has to
    // exist.
    static UserManager *manager() { return UserManager::defaultManager(); }

    // Keyed by user and creator; oAction is handed on untouched, so what it holds after an error
    // is up to the manager.
    int32_t getUserPermSyncPreferences(uint32_t userID, uint32_t creator, uint16_t *oAction) const override
    {
        return manager()->getUserPermSyncPreferences(userID, creator, oAction);
    }
    int32_t setUserPermSyncPreferences(uint32_t userID, uint32_t creator, uint16_t action) override
    {
        return manager()->setUserPermSyncPreferences(userID, creator, action);
    }
    // Goes to a separate pair of manager calls from the permanent preferences above; neither pair
    // is combined with the other here.
    int32_t getUserTempSyncPreferences(uint32_t userID, uint32_t creator, uint16_t *oAction) const override
    {
        return manager()->getUserTempSyncPreferences(userID, creator, oAction);
    }
    int32_t setUserTempSyncPreferences(uint32_t userID, uint32_t creator, uint16_t action) override
    {
        return manager()->setUserTempSyncPreferences(userID, creator, action);
    }
    int32_t setUserConduitName(uint32_t userID, uint32_t creator, const QString &name) override
    {
        return manager()->setUserConduitName(userID, creator, name);
    }
    int32_t getLastSyncTime(uint32_t userID, uint32_t creator, QDateTime *oDate) const override
    {
        return manager()->getLastSyncTime(userID, creator, oDate);
    }
    // Conduits are switched by name, whereas the sync preferences above go by creator code.
    bool isConduitEnabled(uint32_t userID, const QString &name) const override
    {
        return manager()->isConduitEnabled(userID, name);
    }
    // Neither switch reports a result; isConduitEnabled is the way to see the state afterwards.
    void enableConduit(uint32_t userID, const QString &name) override { manager()->enableConduit(userID, name); }
    void disableConduit(uint32_t userID, const QString &name) override { manager()->disableConduit(userID, name); }
    uint32_t getCurrentPalmUserID() const override { return manager()->getCurrentPalmUserID(); }
    int32_t getIDFromName(const QString &name, uint32_t *oUserID) const override
    {
        return manager()->getIDFromName(name, oUserID);
    }
    // Not const, like the next two path calls, so they need a store that can be modified; the two
    // conduit directory calls that follow are const.
    int32_t copyUserDirectoryString(uint32_t userID, QString *oPath) override
    {
        return manager()->copyUserDirectoryString(userID, oPath);
    }
    int32_t copyFilesToInstallDirectoryString(uint32_t userID, QString *oPath) override
    {
        return manager()->copyFilesToInstallDirectoryString(userID, oPath);
    }
    int32_t copyPathToLogString(uint32_t userID, QString *oPath) override
    {
        return manager()->copyPathToLogString(userID, oPath);
    }
    // Takes no user ID, unlike the three path calls before it.
    int32_t copyPathToGlobalConduitsDirectoryString(QString *oPath) const override
    {
        return manager()->copyPathToGlobalConduitsDirectoryString(oPath);
    }
    int32_t copyPathToUsersConduitsDirectoryString(QString *oPath) const override
    {
        return manager()->copyPathToUsersConduitsDirectoryString(oPath);
    }
};

} // namespace

// The caller owns the store and sees only the interface, since the class is local to this file.
std::unique_ptr<KxConduitUserStore> kxMakeUserManagerStore()
{
    return std::make_unique<UserManagerStore>();
}
