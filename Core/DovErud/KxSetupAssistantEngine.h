#pragma once

#include "PlugIn.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KxFileInfo;
class KxSetupAssistant;
class QThread;
class QWidget;
class SetupEngineUI;

// One run of the setup assistants: which assistants take part, stepping
// through their pages inside the window's enclosing view, and applying or
// discarding what the user chose.
//
// The plug-ins are found and loaded once per process (the class methods),
// under a lock, so a run created on a worker thread cannot overlap the
// discovery the Help menu makes on the main thread. An engine may be
// created on a worker thread; it and its assistants must then be moved to
// the main thread (moveToThread) before the window uses them. Stepping,
// run() and cancelSetup() belong to the main thread.
class KxSetupAssistantEngine : public QObject
{
    Q_OBJECT
public:
    // The run modes: the Help menu, a new handheld user, a new version of
    // the suite, the start of a HotSync.
    enum RunMode : int32_t { HelpMenuMode = 0, NewHandheldMode = 1, NewVersionMode = 2, HotSyncMode = 3 };

    // One loaded assistant class, as the Help menu lists it.
    struct AssistantClass
    {
        QString className;
        QString name;
    };

    // --- process-wide

    // The user default "Suppress Setup Assistants for New Handhelds".
    static bool suppressSetupAssistants();
    static void setSuppressSetupAssistants(bool suppress);

    // Lists the setup-assistants folder (and its subfolders one level deep,
    // dot folders skipped) and, the first time only, activates every
    // plug-in found there. Answers the candidates' paths in listing order.
    static QStringList loadAssistantsAsSharedLibraries();
    // Activates one plug-in bundle; false, with a debug message, when it
    // is refused.
    static bool activatePlugin(const KxFileInfo &item);
    // The principal-class names loaded so far, in activation order.
    static QStringList loadedClassNames();
    // One entry per loaded class whose assistant (for the current handheld
    // user) can run, in class order; runs discovery first.
    static QList<AssistantClass> allAssistants();

    // The engine for a run mode; fills the two flags (either may be null).
    static std::unique_ptr<KxSetupAssistantEngine> engineWithRunMode(int32_t runMode, uint32_t palmUserID,
                                                                    bool isSynching, bool *needsToRun, bool *needsUI);
    // An engine whose run is one assistant of a loaded class (mode 0, not
    // synching); null when no loaded class has that name.
    static std::unique_ptr<KxSetupAssistantEngine> engineWithAssistantClass(const QString &className,
                                                                           uint32_t palmUserID);

    ~KxSetupAssistantEngine() override;
    KxSetupAssistantEngine(const KxSetupAssistantEngine &) = delete;
    KxSetupAssistantEngine &operator=(const KxSetupAssistantEngine &) = delete;

    // Called after the run has been applied (the main window rebuilds its
    // conduit list).
    void setDelegate(std::function<void()> rebuildConduitsList) { mRebuildConduitsList = std::move(rebuildConduitsList); }
    // Not owned; the window clears it when it goes.
    void setUI(SetupEngineUI *ui) { itsUI = ui; }

    int32_t runMode() const { return mRunMode; }
    uint32_t palmUserID() const { return mPalmUserID; }
    bool isSynching() const { return mIsSynching; }
    bool isFinished() const { return mIsFinished; }
    bool threadDone() const { return mThreadDone; }

    int numAssistants() const;
    QString assistantName(int index) const;
    // The entry at `index` of the run, null out of range.
    KxSetupAssistant *assistantAt(int index) const;
    KxSetupAssistant *curAssistant() const;
    int32_t curAssistantIndex() const { return mCurAssistantIndex; }
    // The runnable assistants of a mode engine; empty for a one-class engine.
    int numRunnableAssistants() const { return int(mCanRunList.size()); }

    bool isFirstAssistant() const { return mCurAssistantIndex == 0; }
    bool isLastAssistant() const { return mCurAssistantIndex + 1 == numAssistants(); }

    // The sentence above the assistant list; null for an unknown user or a
    // mode without one.
    QString setupMessage() const;

    // Stepping, driven by the window.
    void beginSetup(QWidget *enclosure);
    bool continueSetup();
    bool goBack();
    void finishSetup();
    bool cancelSetup();
    void showCurrentAssistant();
    void hideCurrentAssistant();

    // Applies every assistant of the run, in order, inside one suspension of
    // the user manager's writes; the changes are written once at the end.
    void run();

    // Moves the engine and its assistants; call on the thread they live in.
    void moveAssistantsToThread(QThread *thread);

private:
    KxSetupAssistantEngine(int32_t runMode, uint32_t palmUserID, bool isSynching);

    void createRunnableAssistants();
    void chooseAssistants(bool *needsToRun, bool *needsUI);

    std::vector<Kx::PlugInObject> mAssistants; // owns every assistant below
    std::vector<KxSetupAssistant *> mCanRunList;
    std::optional<std::vector<KxSetupAssistant *>> mWillRunList;
    QPointer<QWidget> myEnclosure;
    KxSetupAssistant *mCurAssistant = nullptr;
    int32_t mCurAssistantIndex = -1;
    uint32_t mPalmUserID = 0;
    bool mIsSynching = false;
    int32_t mRunMode = HelpMenuMode;
    bool mIsFinished = false;
    bool mThreadDone = true;
    std::function<void()> mRebuildConduitsList;
    SetupEngineUI *itsUI = nullptr;
};
