/*
 * Loads setup assistant plug-ins once per process and steps a user through the assistants chosen
 * for one run. A factory builds the engine: it creates an object per plug-in, keeps those that can
 * run and picks the ones that will, depending on the run mode. beginSetup() then shows the first
 * page, continueSetup() and goBack() move between pages, and the last step reaches run(), where
 * the assistants apply their settings. The loaded plug-ins are shared under a recursive lock;
 * mAssistants owns a run's objects, and the other two lists hold plain pointers to them.
 */
#include "KxSetupAssistantEngine.h"

#include "_FilterAssistants.h"
#include "Bundle.h"
#include "Format.h"
#include "KxFileInfo.h"
#include "KxSetupAssistant.h"
#include "LogManager.h"
#include "ProcessShutdown.h"
#include "SetupEngineUI.h"
#include "UserDefaults.h"
#include "UserManager.h"
#include "UserManagerSuspension.h"

#include <QCoreApplication>
#include <QSet>
#include <QThread>
#include <QWidget>

#include <exception>
#include <mutex>

namespace {

// Also the key under which the choice is stored, so a changed spelling loses the saved value.
const QString kSuppressKey = QStringLiteral("Suppress Setup Assistants for New Handhelds");

// What every run of the process shares: the plug-ins loaded once, in
// activation order. Guarded by `lock`.
struct LoadedAssistants
{
    // Recursive because loadAssistantsAsSharedLibraries() holds it while activatePlugin() takes it
    // again on the same thread.
    std::recursive_mutex lock;
    bool pluginsActivated = false;
    std::vector<std::shared_ptr<Kx::PlugIn>> classes;
    // Every principal-class name whose code is in the process, refused or
    // not: a second plug-in naming one of them is never loaded.
    QSet<QString> namesInProcess;
};

LoadedAssistants &loaded()
{
    // Allocated once and never deleted, so no static destructor runs at exit; the plug-ins are let
    // go by the shutdown step instead, at a defined stage.
    static LoadedAssistants *state = [] {
        auto *made = new LoadedAssistants;
        Kx::addShutdownStep(Kx::ShutdownStage::Services, QStringLiteral("setup assistant plug-ins"), [made] {
            const std::lock_guard<std::recursive_mutex> guard(made->lock);
            made->classes.clear();
        });
        return made;
    }();
    return *state;
}

void debugMessage(const QString &text)
{
    LogManager::logMessage(text);
}

const char *yesNo(bool value)
{
    return value ? "YES" : "NO";
}

QString className(const Kx::PlugIn &plugIn)
{
    return QString::fromLatin1(plugIn.principalClass()->metaObject().className());
}

// Null for an empty handle or an object of another class. The handle keeps ownership, so the
// pointer lasts no longer than the object it holds.
KxSetupAssistant *asAssistant(const Kx::PlugInObject &object)
{
    return qobject_cast<KxSetupAssistant *>(object.get());
}

} // namespace

// --- process-wide

bool KxSetupAssistantEngine::suppressSetupAssistants()
{
    return Kx::UserDefaults::standardUserDefaults().boolForKey(kSuppressKey);
}

void KxSetupAssistantEngine::setSuppressSetupAssistants(bool suppress)
{
    Kx::UserDefaults &defaults = Kx::UserDefaults::standardUserDefaults();
    defaults.setObject(suppress, kSuppressKey);
    // Writes the choice out at once rather than leaving it to a later save.
    defaults.synchronize();
}

// Lists the plug-ins on disk at each call but activates them on the first call only. One added to
// the folder later shows up in the returned paths and is not loaded before the process restarts.
QStringList KxSetupAssistantEngine::loadAssistantsAsSharedLibraries()
{
    LoadedAssistants &state = loaded();
    const std::lock_guard<std::recursive_mutex> guard(state.lock);

    QList<KxFileInfo> candidates;
    if (const std::optional<KxFileInfo> folder = KxSetupAssistant::extrasFolder()) {
        _FilterAssistants filter;
        for (const KxFileInfo &item : folder->folderContents()) {
            // Tested before isFolder(), so a bundle that is itself a folder is taken as one
            // plug-in and not searched. Other visible folders are searched one level down, through
            // the filter.
            if (item.extension().compare(QLatin1String("plugin"), Qt::CaseInsensitive) == 0)
                candidates.append(item);
            else if (item.isFolder() && !item.name().startsWith(QLatin1Char('.')))
                candidates.append(item.folderContentsWithFilter(&filter));
        }
    }

    QStringList paths;
    for (const KxFileInfo &candidate : std::as_const(candidates))
        paths.append(candidate.path());
    if (state.pluginsActivated)
        return paths;
    // Set before the loop, so a plug-in whose start-up code comes back here on this thread gets
    // the paths and does not begin a second activation.
    state.pluginsActivated = true;
    // A copy, because resolveAlias() changes the item; the paths gathered above still name the
    // items as found. A refused plug-in does not stop the others.
    for (KxFileInfo candidate : std::as_const(candidates)) {
        candidate.resolveAlias();
        (void)activatePlugin(candidate);
    }
    return paths;
}

// Checks run from cheap to costly: the bundle and its class name are read before any code is
// loaded, and the class is checked before an object is made. Each refusal is logged and returns
// false.
bool KxSetupAssistantEngine::activatePlugin(const KxFileInfo &item)
{
    LoadedAssistants &state = loaded();
    const std::lock_guard<std::recursive_mutex> guard(state.lock);

    const Kx::Result<Kx::Bundle> bundle = Kx::Bundle::open(item.path());
    if (!bundle) {
        debugMessage(Kx::format(QStringLiteral("Couldn't get bundle for path \"%@\""), item.path()));
        return false;
    }
    const QString principalName = bundle->infoValue(QStringLiteral("NSPrincipalClass")).toString();
    if (principalName.isEmpty()) {
        debugMessage(Kx::format(QStringLiteral("Couldn't get plugin name for path \"%@\""), item.path()));
        return false;
    }
    if (state.namesInProcess.contains(principalName)) {
        debugMessage(Kx::format(QStringLiteral("Couldn't get Class for \"%@\""), principalName));
        return false;
    }
    auto plugIn = Kx::PlugIn::load(*bundle);
    if (!plugIn || !(*plugIn)->principalClass()) {
        debugMessage(Kx::format(QStringLiteral("Couldn't get Class for \"%@\""), principalName));
        return false;
    }
    // Recorded as soon as the code is loaded and before the remaining checks, since a refused
    // plug-in still counts as in the process. A load that fails leaves the name free for another
    // bundle.
    state.namesInProcess.insert(principalName);
    const Kx::PlugIn &code = **plugIn;
    if (!code.principalClass()->metaObject().inherits(&KxSetupAssistant::staticMetaObject)) {
        debugMessage(Kx::format(QStringLiteral("Class \"%@\" doesn't conform to KxSetupAssistantProtocol"), principalName));
        return false;
    }
    // A temporary object, needed to call initializeClass(), and gone on return. Being declared
    // after `plugIn`, it is destroyed while the plug-in is still held.
    Kx::PlugInObject probe = code.createPrincipalObject();
    KxSetupAssistant *assistant = asAssistant(probe);
    if (!assistant) {
        debugMessage(Kx::format(QStringLiteral("Class \"%@\" failed isKindOfClass"), principalName));
        return false;
    }
    if (!assistant->initializeClass(*bundle)) {
        debugMessage(Kx::format(QStringLiteral("Class \"%@\" failed initializeClass"), principalName));
        return false;
    }
    state.classes.push_back(*plugIn);
    return true;
}

QStringList KxSetupAssistantEngine::loadedClassNames()
{
    LoadedAssistants &state = loaded();
    const std::lock_guard<std::recursive_mutex> guard(state.lock);
    QStringList names;
    for (const auto &plugIn : state.classes)
        names.append(className(*plugIn));
    return names;
}

QList<KxSetupAssistantEngine::AssistantClass> KxSetupAssistantEngine::allAssistants()
{
    (void)loadAssistantsAsSharedLibraries();
    LoadedAssistants &state = loaded();
    std::vector<std::shared_ptr<Kx::PlugIn>> classes;
    {
        const std::lock_guard<std::recursive_mutex> guard(state.lock);
        // Copied so that the lock is not held while plug-in code runs. The shared pointers keep
        // the plug-ins alive even if the shutdown step empties the list meanwhile.
        classes = state.classes;
    }
    QList<AssistantClass> entries;
    for (const auto &plugIn : classes) {
        // Made for user ID 0 instead of a particular handheld and dropped after each pass; only
        // the class name and title are kept.
        Kx::PlugInObject object = KxSetupAssistant::setupAssistantWithPalmUserID(*plugIn, 0);
        KxSetupAssistant *assistant = asAssistant(object);
        if (assistant && assistant->canRun())
            entries.append({className(*plugIn), assistant->name()});
    }
    return entries;
}

std::unique_ptr<KxSetupAssistantEngine> KxSetupAssistantEngine::engineWithRunMode(int32_t runMode, uint32_t palmUserID,
                                                                                  bool isSynching, bool *needsToRun,
                                                                                  bool *needsUI)
{
    // Both must start out false: chooseAssistants() adds to them and, for an unknown run mode,
    // leaves them as they are.
    bool runs = false;
    bool withUI = false;
    std::unique_ptr<KxSetupAssistantEngine> engine(new KxSetupAssistantEngine(runMode, palmUserID, isSynching));
    (void)loadAssistantsAsSharedLibraries();
    // The order is fixed: objects come from the plug-ins loaded above, and the choice is made
    // among those objects.
    engine->createRunnableAssistants();
    engine->chooseAssistants(&runs, &withUI);
    if (needsToRun)
        *needsToRun = runs;
    if (needsUI)
        *needsUI = withUI;
    return engine;
}

// Builds a run of a single assistant by class name. It searches what is already loaded and does
// not load plug-ins itself, so an earlier call must have done that; an unknown name gives null.
// canRun() is not asked here.
std::unique_ptr<KxSetupAssistantEngine> KxSetupAssistantEngine::engineWithAssistantClass(const QString &name,
                                                                                        uint32_t palmUserID)
{
    std::shared_ptr<Kx::PlugIn> found;
    {
        LoadedAssistants &state = loaded();
        const std::lock_guard<std::recursive_mutex> guard(state.lock);
        for (const auto &plugIn : state.classes) {
            if (className(*plugIn) == name)
                found = plugIn;
        }
    }
    if (!found)
        return nullptr;
    Kx::PlugInObject object = KxSetupAssistant::setupAssistantWithPalmUserID(*found, palmUserID);
    KxSetupAssistant *assistant = asAssistant(object);
    if (!assistant)
        return nullptr;
    std::unique_ptr<KxSetupAssistantEngine> engine(new KxSetupAssistantEngine(HelpMenuMode, palmUserID, false));
    // Moving the handle on the next line changes its owner but not the assistant's address, so the
    // pointer stored here stays good.
    engine->mWillRunList.emplace({assistant});
    engine->mAssistants.push_back(std::move(object));
    return engine;
}

// --- one run

KxSetupAssistantEngine::KxSetupAssistantEngine(int32_t runMode, uint32_t palmUserID, bool isSynching)
    : mPalmUserID(palmUserID)
    , mIsSynching(isSynching)
    , mRunMode(runMode)
{
}

KxSetupAssistantEngine::~KxSetupAssistantEngine()
{
    // The pages are children of the window's box; the assistants delete
    // their own, so nothing is left for the box to delete twice.
    mWillRunList.reset();
    // The pointer lists are emptied before mAssistants deletes the objects they point to.
    mCanRunList.clear();
    mAssistants.clear();
}

void KxSetupAssistantEngine::createRunnableAssistants()
{
    std::vector<std::shared_ptr<Kx::PlugIn>> classes;
    {
        LoadedAssistants &state = loaded();
        const std::lock_guard<std::recursive_mutex> guard(state.lock);
        classes = state.classes;
    }
    for (const auto &plugIn : classes) {
        Kx::PlugInObject object = KxSetupAssistant::setupAssistantWithPalmUserID(*plugIn, mPalmUserID);
        KxSetupAssistant *assistant = asAssistant(object);
        // An assistant that cannot run is destroyed with its handle at the end of this pass.
        if (!assistant || !assistant->canRun())
            continue;
        mCanRunList.push_back(assistant);
        mAssistants.push_back(std::move(object));
    }
    debugMessage(Kx::format(QStringLiteral("There are %d assistants of which %d can run."), int(classes.size()),
                            int(mCanRunList.size())));
}

// Help menu and new handheld runs take all that can run and report true for both flags, even if
// that is none. The new version and HotSync modes ask each assistant, and an unknown mode leaves
// mWillRunList unset, which numAssistants() counts as 0.
void KxSetupAssistantEngine::chooseAssistants(bool *needsToRun, bool *needsUI)
{
    switch (mRunMode) {
    case HelpMenuMode:
    case NewHandheldMode:
        *needsToRun = true;
        *needsUI = true;
        mWillRunList = mCanRunList;
        break;
    case NewVersionMode:
    case HotSyncMode:
        // Creates an empty list, which the push_back() below relies on.
        mWillRunList.emplace();
        break;
    default:
        break;
    }
    debugMessage(Kx::format(QStringLiteral("initing the engine, needsToRun=%s needsUI=%s"), yesNo(*needsToRun),
                            yesNo(*needsUI)));
    if (mRunMode == NewVersionMode || mRunMode == HotSyncMode) {
        for (KxSetupAssistant *assistant : mCanRunList) {
            bool withUI = false;
            // An assistant's wish for a window counts only if it also runs. If one answers runs=NO
            // with UI=YES and another runs=YES with UI=NO, the result is needsToRun=YES and
            // needsUI=NO.
            const bool runs = assistant->needsToRun(&withUI);
            *needsToRun = *needsToRun || runs;
            *needsUI = *needsUI || (runs && withUI);
            debugMessage(Kx::format(QStringLiteral("assistant \"%@\" needsToRun=%s needsUI=%s"), assistant->name(),
                                    yesNo(runs), yesNo(withUI)));
            if (runs)
                mWillRunList->push_back(assistant);
        }
    }
    debugMessage(Kx::format(QStringLiteral("%d assistants will run, withUI=%s."), numAssistants(), yesNo(*needsUI)));
}

int KxSetupAssistantEngine::numAssistants() const
{
    return mWillRunList ? int(mWillRunList->size()) : 0;
}

KxSetupAssistant *KxSetupAssistantEngine::assistantAt(int index) const
{
    // Also covers index -1, the state before the first page, and an unset list.
    if (index < 0 || index >= numAssistants())
        return nullptr;
    return (*mWillRunList)[std::size_t(index)];
}

QString KxSetupAssistantEngine::assistantName(int index) const
{
    KxSetupAssistant *assistant = assistantAt(index);
    return assistant ? assistant->name() : QString();
}

KxSetupAssistant *KxSetupAssistantEngine::curAssistant() const
{
    return assistantAt(mCurAssistantIndex);
}

QString KxSetupAssistantEngine::setupMessage() const
{
    QString userName;
    // A non-zero result means that the user name could not be read, and the message is then empty.
    if (UserManager::defaultManager()->getUserNameByID(mPalmUserID, &userName) != 0)
        return {};
    const bool one = numAssistants() == 1;
    const char *text = nullptr;
    switch (mRunMode) {
    case HelpMenuMode:
    case HotSyncMode:
        // QT_TRANSLATE_NOOP only marks the text for extraction; the lookup happens in the return
        // below, whose context must match the one given here. A count of 0 takes the plural form.
        text = one ? QT_TRANSLATE_NOOP("KxSetupAssistantEngine",
                                       "Configure this conduit for the handheld \"%@\" before synchronizing.")
                   : QT_TRANSLATE_NOOP("KxSetupAssistantEngine",
                                       "Configure these conduits for the handheld \"%@\" before synchronizing.");
        break;
    case NewHandheldMode:
        text = one ? QT_TRANSLATE_NOOP("KxSetupAssistantEngine",
                                       "Configure this conduit for the new handheld \"%@\" before synchronizing.")
                   : QT_TRANSLATE_NOOP("KxSetupAssistantEngine",
                                       "Configure these conduits for the new handheld \"%@\" before synchronizing.");
        break;
    case NewVersionMode:
        text = one ? QT_TRANSLATE_NOOP("KxSetupAssistantEngine",
                                       "Configure this conduit for the handheld \"%@\" with this new version of Corvane.")
                   : QT_TRANSLATE_NOOP("KxSetupAssistantEngine",
                                       "Configure these conduits for the handheld \"%@\" with this new version of Corvane.");
        break;
    default:
        return {};
    }
    return Kx::format(QCoreApplication::translate("KxSetupAssistantEngine", text), userName);
}

// --- stepping

void KxSetupAssistantEngine::beginSetup(QWidget *enclosure)
{
    myEnclosure = enclosure;
    mCurAssistant = nullptr;
    // One before the first page, so that continueSetup() steps to index 0. mCurAssistant is null
    // at this point, so no assistant is asked for permission to continue.
    mCurAssistantIndex = -1;
    (void)continueSetup();
}

void KxSetupAssistantEngine::showCurrentAssistant()
{
    KxSetupAssistant *assistant = assistantAt(mCurAssistantIndex);
    if (!assistant)
        return;
    mCurAssistant = assistant;
    // The page is installed on its first showing and reused afterwards, so going back brings up
    // the same widget.
    if (!assistant->view())
        assistant->installView(myEnclosure);
    if (QWidget *page = assistant->view())
        page->show();
}

void KxSetupAssistantEngine::hideCurrentAssistant()
{
    if (mCurAssistant) {
        if (QWidget *page = mCurAssistant->view())
            page->hide();
    }
    mCurAssistant = nullptr;
}

// False means that the current assistant refused to move on and nothing changed. With two
// assistants, a step from index 0 goes to 1; from 1 the test 1 + 1 < 2 fails and the run finishes.
// An empty run finishes straight away.
bool KxSetupAssistantEngine::continueSetup()
{
    if (mCurAssistant && !mCurAssistant->canContinue())
        return false;
    if (!isLastAssistant() && mCurAssistantIndex + 1 < numAssistants()) {
        hideCurrentAssistant();
        ++mCurAssistantIndex;
        showCurrentAssistant();
    } else if (!isLastAssistant()) {
        // An empty run, or an index past the end: nothing left to show.
        hideCurrentAssistant();
        finishSetup();
    } else {
        if (assistantAt(mCurAssistantIndex))
            hideCurrentAssistant();
        finishSetup();
    }
    return true;
}

// Does not ask canContinue(), so an incomplete page can be left backwards. On the first page
// nothing moves, and the answer is still true.
bool KxSetupAssistantEngine::goBack()
{
    if (mCurAssistantIndex >= 1) {
        hideCurrentAssistant();
        --mCurAssistantIndex;
        showCurrentAssistant();
    }
    return true;
}

void KxSetupAssistantEngine::finishSetup()
{
    // Runs before mIsFinished is set, so whoever sees that flag can count on each assistant having
    // had its turn.
    run();
    mCurAssistant = nullptr;
    myEnclosure = nullptr;
    mIsFinished = true;
    if (itsUI)
        itsUI->showProgress(false, QString());
}

// Tells each chosen assistant to close without applying, including those whose page was never
// shown.
bool KxSetupAssistantEngine::cancelSetup()
{
    if (mWillRunList) {
        for (KxSetupAssistant *assistant : *mWillRunList)
            assistant->close(false);
    }
    mCurAssistant = nullptr;
    myEnclosure = nullptr;
    return true;
}

void KxSetupAssistantEngine::run()
{
    mThreadDone = false;
    {
        // The guard, not a pair of calls: an assistant that throws must not
        // leave the user manager's writes off for the rest of the process.
        const UserManagerSuspension suspension(UserManager::defaultManager(), UserManagerSuspension::WritesOnly);
        if (mWillRunList) {
            for (KxSetupAssistant *assistant : *mWillRunList) {
                // Caught per assistant, so one that fails is logged and the next ones still apply
                // their settings.
                try {
                    assistant->close(true);
                } catch (const std::exception &error) {
                    debugMessage(Kx::format(QStringLiteral("assistant \"%@\" could not apply its settings: %s"),
                                            assistant->name(), error.what()));
                }
            }
        }
    }
    // Reached after the suspension has ended, so the callback below runs with the user manager's
    // writes back on.
    mThreadDone = true;
    if (mRebuildConduitsList)
        mRebuildConduitsList();
}

// Qt lets an object be pushed only from the thread it currently lives in, so call this there. The
// assistants are moved one by one because they are not children of the engine and would not follow
// it.
void KxSetupAssistantEngine::moveAssistantsToThread(QThread *thread)
{
    for (const Kx::PlugInObject &object : mAssistants)
        object->moveToThread(thread);
    moveToThread(thread);
}
