#pragma once

#include "Bundle.h"
#include "KxFileInfo.h"
#include "KxSetupAssistantProtocol.h"
#include "PlugIn.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class KxConduitAccessor;
class LogManager;
class QDBusInterface;
class UserManager;

// The base of every setup assistant: the per-user bookkeeping of versions,
// the suite's folders, copies into the install queue and conduit loading.
// An assistant is a plug-in's principal class (KX_PRINCIPAL_CLASS): the
// engine makes it with the default constructor, then initWithPalmUserID().
// Subclasses override initWithPalmUserID(uint32_t) to call the designated
// initialiser with their bundle, and name(), assistantNameKey() and
// conduitName(); the base versions of those throw std::logic_error.
// Main thread only.
class KxSetupAssistant : public QObject, public KxSetupAssistantProtocol
{
    Q_OBJECT
public:
    static constexpr const char *kAssistantVersionKey = "AssistantVersion";
    static constexpr const char *kHandoverConduit = "Handover Conduit.plugin";

    KxSetupAssistant();
    ~KxSetupAssistant() override;

    // --- what the Objective-C class answered

    // Called once after the plug-in is loaded, on an instance made for the
    // purpose; an assistant that is to run keeps the bundle and answers true.
    virtual bool initializeClass(const Kx::Bundle &bundle);
    // A new assistant of the plug-in's principal class, initialised for the
    // user; null when the class is no setup assistant.
    static Kx::PlugInObject setupAssistantWithPalmUserID(const Kx::PlugIn &plugIn, uint32_t userID);
    // "Corvane for Palm OS/Setup Assistants" in the local Application
    // Support, aliases resolved (it need not exist); nothing, with a sync-log
    // entry, when a folder above it is missing.
    static std::optional<KxFileInfo> extrasFolder();
    // A proxy of the running conduit host; null when none answers.
    static std::unique_ptr<QDBusInterface> conduitMgr();
    virtual std::optional<QDateTime> prcOnHandheldDate(const char *name);

    // --- initialisation

    // Throws: subclasses call the designated initialiser instead.
    virtual void initWithPalmUserID(uint32_t userID);
    // Keeps the user and the bundle, takes the shared managers and reads the
    // stored suite version and the bundle's assistant version.
    virtual void initWithPalmUserID(uint32_t userID, const Kx::Bundle &bundle);

    // --- the protocol

    void setUI(SetupAssistantUI *ui) override;
    QWidget *view() override;
    void installView(QWidget *container) override;
    QString name() override;
    bool canRun() override;
    bool canContinue() override;
    bool willInstall() override;
    bool needsToRun(bool *needsWindow) override;
    // Stores the suite and assistant versions, whether applied or not.
    void close(bool apply) override;

    // --- hooks and bookkeeping

    // The Designer form of the page; empty for none.
    virtual QString nibName();
    virtual QString assistantNameKey();
    virtual QString conduitName();

    uint32_t palmUserID() const { return mPalmUserID; }
    const Kx::Bundle &bundle() const { return itsBundle; }
    SetupAssistantUI *ui() const { return itsUI; }

    int32_t assistantVersion() const;
    static int32_t currentCorvaneVersion();
    int32_t lastRunCorvaneVersion();
    void setLastRunCorvaneVersion();
    void setLastRunAssistantVersion();
    // The user manager's code; *value is 0 when nothing is stored.
    int32_t prefsInt(const QString &key, int32_t *value);
    int32_t setPrefsInt(const QString &key, int32_t value);
    bool isAssistantNewer();
    bool isCorvaneNewer();

    // "Palm HotSync/Conduits" in the local Application Support; nothing,
    // with a sync-log entry, when "Palm HotSync" is missing; a missing
    // "Conduits" is logged and answered all the same.
    std::optional<KxFileInfo> installedConduitsFolder();
    std::optional<KxFileInfo> assistantFolder(const QString &name);
    std::optional<KxFileInfo> installedConduitWithName(const QString &name);
    bool conduitInstalledWithName(const QString &name);
    // The installed conduit, loaded; null when it does not exist.
    std::unique_ptr<KxConduitAccessor> loadConduitWithName(const QString &name);
    static int32_t conduitVersionFromPList(const KxFileInfo &conduit);
    std::optional<KxFileInfo> userInstallFolder();
    // Queues a copy of the file for installing, replacing a queued item of
    // the same name only once the copy is complete, and enables the
    // handover conduit. 0, -50 for a missing file or install folder, else
    // the copy's code (the queued item is then left as it was).
    int copyFileToUserInstallFolder(const std::optional<KxFileInfo> &file);

protected:
    // Builds the page of `nibName` into `page` (the uic form's setupUi);
    // false when this assistant has no such form.
    virtual bool loadNibNamed(const QString &nibName, QWidget *page);

    QPointer<QWidget> itsView;
    UserManager *mUserMgr = nullptr;
    LogManager *mLogMgr = nullptr;

private:
    uint32_t mPalmUserID = 0;
    int32_t mLastRunCorvaneVersion = 0;
    Kx::Bundle itsBundle;
    SetupAssistantUI *itsUI = nullptr;
    int32_t versionNum = -1;
};
