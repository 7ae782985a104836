#pragma once

#include "KxSettingsSheetTracker.h"
#include "KxSetupAssistant.h"

#include <QVariant>

// A setup assistant that looks after exactly one conduit: it loads it,
// shows its settings sheet and stores the settings when the user finishes.
class KxSimpleSetupAssistant : public KxSetupAssistant
{
    Q_OBJECT
public:
    static constexpr const char *kLastConduitVersionKey = "Last Conduit Version";

    KxSimpleSetupAssistant();
    ~KxSimpleSetupAssistant() override;

    using KxSetupAssistant::initWithPalmUserID;
    void initWithPalmUserID(uint32_t userID, const Kx::Bundle &bundle) override;

    QString conduitName() override;
    std::optional<KxFileInfo> conduitFileInfo();
    std::unique_ptr<KxConduitAccessor> conduit();
    bool loadConduit();
    bool isConduitInstalled();
    KxConduitAccessor *loadedConduit() const { return theConduit.get(); }

    bool canRun() override;
    bool willInstall() override;
    bool needsToRun(bool *needsWindow) override;
    // Stores the versions and "Last Conduit Version" whether applied or not;
    // the conduit's settings only when applied.
    void close(bool apply) override;

    void enableConduit();
    void disableConduit();
    bool configure(QObject *sender);
    bool configureConduit();
    // Shows the conduit's settings sheet and holds the settings it answers.
    bool configureConduit(QObject *sender);
    QVariant heldSettings() const { return theConduitSettings; }
    bool isConfigSheetOpen() const { return configSheetIsOpen; }

    virtual int32_t installedConduitVersion();
    int32_t installedConduitVersionFromPList();
    int32_t installedConduitVersionFromResourceFileWithName(const QString &fileName);
    static int32_t installedConduitVersionFromResourceFork(const KxFileInfo &file);
    bool isInstalledConduitNewer();

private:
    int32_t lastRunConduitVersion = 0;
    bool mLastConduitVersionStored = false;
    bool conduitEnabled = false;
    std::unique_ptr<KxConduitAccessor> theConduit;
    QVariant theConduitSettings;
    bool configSheetIsOpen = false;
    KxSettingsSheetTracker mConfigSheet;
};
