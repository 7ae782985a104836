// Construction, launch, the status line, files handed to the application
// and the quit sequence.
#include "nightwick_AppDelegate.h"
#include "nightwick_AppDelegate_Ui.h"

#include "CategoriesController.h"
#include "Category.h"
#include "InferenceCore.h"
#include "KxThreads.h"
#include "ManualCategory.h"
#include "Memo.h"
#include "MemoUtilities.h"
#include "MemosController.h"
#include "SmartCategory.h"
#include "SyncIt.h"

#include <Bundle.h>
#include <DistributedNotificationCenter.h>
#include <ISyncException.h>
#include <ISyncManager.h>
#include <KxAlertPresenter.h>
#include <Timing.h>
#include <UserDefaults.h>

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QUrl>

namespace {

// Set to true in init() and back to false at the end of applicationShouldTerminate(). Finding it
// true at launch means the last run did not complete its quit sequence.
const QString kExitedAbnormallyKey = QStringLiteral("Application Exited Abnormally");
const QString kAddedDefaultNoteKey = QStringLiteral("Added Default Text Note");
const QString kShowUserGuideKey = QStringLiteral("Show User Guide");
const QString kCheckedDuplicatesKey = QStringLiteral("Checked for duplicate categories");
const QString kLastVersionRunKey = QStringLiteral("Last Version Run");
const QString kAvailabilityNotification = QStringLiteral("ISyncAvailabilityChangedNotification");
constexpr std::chrono::milliseconds kStatusInterval{1000};

} // namespace

nightwick_AppDelegate::nightwick_AppDelegate(Environment environment, QObject *parent)
    : QObject(parent), mEnvironment(std::move(environment))
{
}

// tearDown() resets mUi, so the holder is deleted here only when tearDown() has not already done
// it.
nightwick_AppDelegate::~nightwick_AppDelegate()
{
    if (mUi)
        delete mUi->holder;
}

QString nightwick_AppDelegate::localized(const char *key) const
{
    return Kx::Bundle::mainBundle().localizedString(QString::fromUtf8(key));
}

// The presenter gets one text: the title alone, or title, blank line and message. Callers compare
// the answer with a button's position in `buttons`, so reordering a list means changing its
// caller's test.
int nightwick_AppDelegate::runAlert(const QString &title, const QString &message, const QStringList &buttons)
{
    const QString text = message.isEmpty() ? title : title + QStringLiteral("\n\n") + message;
    return KxAlertPresenter::shared().runAlert(Kx::Bundle::mainBundle().name(), text, buttons);
}

bool nightwick_AppDelegate::init()
{
    KxThreads::mainThread();
    // Read before it is set, or every launch would look like one after a crash. The value is kept
    // in a member because applicationDidFinishLaunching() uses it twice, long after the stored
    // flag has changed.
    mAppCrashedLastTime = mEnvironment.defaults->boolForKey(kExitedAbnormallyKey);
    if (!mAppCrashedLastTime)
        mEnvironment.defaults->setObject(true, kExitedAbnormallyKey);
    InferenceRules::setup(InferenceCore::defaultCore());
    mNeedsRefreshSync = setupCoreDataStack();
    if (!mContext || !mLibraryCategory)
        return false;
    const Kx::Bundle bundle = Kx::Bundle::mainBundle();
    _syncIt = SyncIt::initWithBundle(&bundle);
    _syncIt->setSyncSource(this);
    readChangedObjects();
    return true;
}

// The order matters: the window and lists come first, then the consistency check, then the sync
// client, whose failure undoes the launch. mDoneStartingUp stays false until the end, which keeps
// "Starting up..." in the status line.
bool nightwick_AppDelegate::applicationDidFinishLaunching()
{
    showPleaseWait();
    awakeFromNib();
    if (mMainWindow)
        mMainWindow->show();
    updateShowHideCategoriesCommand();
    updateMainStatus();

    // Done before the lists are loaded below, so that a note added here is in the store by then.
    if (!mEnvironment.defaults->boolForKey(kAddedDefaultNoteKey))
        addDefaultNote();
    checkShowUserGuide();
    if (mUi) {
        reloadCategories();
        mUi->firstCategorySelectionHandled = true;
        restoreLastSelectedCategory();
        tableViewSelectionDidChange();
    }

    // The syncing, saving and importing flags are atomics and may change on other threads. Polling
    // them here keeps the label's updates on the main thread.
    connect(&mUpdateMainStatusTimer, &QTimer::timeout, this, &nightwick_AppDelegate::updateMainStatus);
    mUpdateMainStatusTimer.start(Kx::Timing::scaled(kStatusInterval));

    // Runs after an abnormal exit, or once for each newer build: with 41 stored, build 42 checks
    // and stores 42, and its next normal launch skips the check.
    if (mAppCrashedLastTime || mEnvironment.defaults->integerForKey(kCheckedDuplicatesKey) < buildNumber()) {
        emit syncServicesCheckRequested();
        setPleaseWaitDetail(localized("Checking Sync Services data for inconsistencies..."));
        verifyAndFixSyncServices();
        mEnvironment.defaults->setObject(buildNumber(), kCheckedDuplicatesKey);
        setPleaseWaitDetail(QString(QLatin1String("")));
    }

    // An abnormal exit forces a refresh sync, whatever the store setup reported; otherwise only a
    // store that asked for one gets it.
    if (mAppCrashedLastTime)
        setPreferredSyncMode(RefreshSync);
    else
        setPreferredSyncMode(mNeedsRefreshSync ? RefreshSync : FastSync);

    if (auto *center = Kx::DistributedNotificationCenter::defaultCenter()) {
        mAvailabilityObserver = center->addObserver(this, kAvailabilityNotification, QStringLiteral("YES"),
                                                    [this](const Kx::DistributedNotification &) {
                                                        // Sync Services came back: a due sync may run now.
                                                        setNeedsSync(true);
                                                    });
    }
    try {
        setPleaseWaitDetail(localized("Connecting to Sync Services..."));
        startSyncClient();
        setPleaseWaitDetail(QString(QLatin1String("")));
    } catch (const std::exception &error) {
        // Most often a second copy holds Sync Services' data.
        const auto *syncError = dynamic_cast<const ISyncException *>(&error);
        // A sync exception carries its own reason; for other exceptions the what() text is shown
        // in the alert.
        const QString reason = syncError ? syncError->reason() : QString::fromUtf8(error.what());
        qWarning("Scriblet failed to start up: %s", qUtf8Printable(reason));
        closePleaseWait();
        if (mMainWindow)
            mMainWindow->hide();
        runAlert(localized("Scriblet failed to start up."),
                 localized("Ensure there is not another copy of Scriblet already running. (%@)")
                     .replace(QLatin1String("%@"), reason),
                 {localized("Quit")});
        // Any running sync ends first, then the lists let go of their notes and categories, and
        // only then is the context that holds them closed.
        _waitUntilDoneSyncing();
        removeSyncTimer();
        if (mUi) {
            mUi->categoriesController->setCategories({});
            mUi->memosController->setMemos({});
        }
        deallocObjectContext();
        return false;
    }
    // Leaving the application starts a due sync.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Runs on each change to a state other than active. It is connected only after the client
        // has started, so a failed launch leaves no such handler behind.
        if (state != Qt::ApplicationActive)
            syncIfNeeded();
    });
    validateSpotlightCache();
    setNeedsSync(true);
    // Set before updateMainStatus(), so "Starting up..." goes at once and not at the timer's next
    // tick.
    mDoneStartingUp = true;
    updateMainStatus();
    closePleaseWait();
    return true;
}

// Saves, syncs if there is something to send, waits, and only then marks the exit as normal. A
// failed save skips the sync, even when the user quits anyway.
bool nightwick_AppDelegate::applicationShouldTerminate()
{
    if (mContext) {
        QString error;
        // Raised only around the save: the user may still cancel below, and later saves must not
        // run as part of a quit.
        mQuitting = true;
        const bool saved = save(&error);
        mQuitting = false;
        if (!saved) {
            runAlert(error, {}, {localized("OK")});
            const int answer = runAlert(localized("Could not save changes while quitting. Quit anyway?"), {},
                                        {localized("Quit Anyway"), localized("Cancel")});
            // Answer 1 is "Cancel". Returning here leaves the abnormal-exit flag set, which is
            // right for a program that goes on running.
            if (answer == 1)
                return false;
        } else if (hasChanges() && _syncIt && _syncIt->isRegistered()) {
            // An unregistered client would register at quit; the next
            // launch's sync does that with the user there.
            _sync();
        }
    }
    // Also covers the sync started just above, if it is still running.
    _waitUntilDoneSyncing();
    saveMemosSortAndSelection();
    // Cleared only after the save and sync are over, so a crash during either still counts as an
    // abnormal exit.
    mEnvironment.defaults->setObject(false, kExitedAbnormallyKey);
    mEnvironment.defaults->synchronize();
    return true;
}

void nightwick_AppDelegate::tearDown()
{
    // The sync and rebuild threads use the store: they end first.
    _waitUntilDoneSyncing();
    // Handles events instead of blocking, so anything queued to this thread still runs while the
    // rebuild ends.
    while (mRebuildingSpotlightCache.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    removeSyncTimer();
    // The engine keeps the client, and with it the handler, past this object.
    if (ISyncManager *manager = ISyncManager::sharedManager())
        if (ISyncClient *client = manager->clientWithIdentifier(kSyncClientIdentifier))
            client->setSyncAlertHandler({});
    mUpdateMainStatusTimer.stop();
    if (mAvailabilityObserver)
        if (auto *center = Kx::DistributedNotificationCenter::defaultCenter())
            center->removeObserver(mAvailabilityObserver);
    // 0 stands for no observer, so a second call does not try to remove it again.
    mAvailabilityObserver = 0;
    // The window's own handlers go before the objects they show.
    disconnect(qApp, nullptr, this, nullptr);
    // The lists are emptied while the context still exists, since they hold pointers to its
    // objects.
    if (mUi) {
        removeTextViewTimer();
        mUi->categoriesController->setCategories({});
        mUi->memosController->setMemos({});
    }
    deallocObjectContext();
    // A QPointer: it turns null once the window is gone, and deleting null does nothing when no
    // window was built.
    delete mMainWindow;
    if (mUi) {
        delete mUi->holder;
        mUi.reset();
    }
}

// Packs the state into bits and rebuilds the text only when they differ from the last call.
// Syncing during start-up gives 1 + 8 = 9 and the text "Syncing, Starting up...", each word
// localized. mLastMainStatus begins with all bits set, which no real state matches, so the first
// call goes through.
void nightwick_AppDelegate::updateMainStatus()
{
    unsigned bits = 0;
    if (mSyncing)
        bits |= SyncingBit;
    if (mSaving)
        bits |= SavingBit;
    if (mImporting)
        bits |= ImportingBit;
    if (!mDoneStartingUp)
        bits |= StartingUpBit;
    if (bits == mLastMainStatus)
        return;
    mLastMainStatus = bits;
    QString text;
    const std::pair<unsigned, const char *> words[] = {
        {SyncingBit, "Syncing"}, {SavingBit, "Saving"}, {ImportingBit, "Importing"}, {StartingUpBit, "Starting up..."}};
    for (const auto &[bit, word] : words)
        if (bits & bit)
            text += (text.isEmpty() ? QString() : QStringLiteral(", ")) + localized(word);
    setMainStatus(text);
}

void nightwick_AppDelegate::setMainStatus(const QString &text)
{
    mMainStatusText = text.isNull() ? QString(QLatin1String("")) : text;
    // The text is kept even when there is no label to show it; mainStatus() answers from the
    // member.
    if (mMainStatus)
        mMainStatus->setText(mMainStatusText);
}

// The flag is written only after the note has been read and titled. A missing file or a failed
// read leaves it unset, and the next launch tries again.
void nightwick_AppDelegate::addDefaultNote()
{
    const QString path = mEnvironment.resourcesPath + QStringLiteral("/DefaultTextNote.txt");
    if (!QFileInfo(path).isFile())
        return;
    Memo *memo = createNewMemoWithKind(Memo::TextKind, mUnfiledCategory);
    if (!memo)
        return;
    if (!memo->readFromFile(KxFileInfo(path)))
        return;
    memo->setTitle(localized("Welcome to Kestrix Scriblet"));
    // A fixed identifier, so the welcome note has the same one in every library.
    memo->setUUID(QStringLiteral("note://defaultTextNote"));
    mEnvironment.defaults->setObject(true, kAddedDefaultNoteKey);
    mEnvironment.defaults->synchronize();
}

// The stored number picks the question: above 0 asks nothing, 0 offers the guide for the first
// time, and a negative value uses the wording for updated features. It becomes 1 before the alert,
// so either answer ends the offers.
void nightwick_AppDelegate::checkShowUserGuide()
{
    const qint64 shown = mEnvironment.defaults->integerForKey(kShowUserGuideKey);
    if (shown > 0)
        return;
    mEnvironment.defaults->setObject(1, kShowUserGuideKey);
    const QString title =
        shown == 0 ? localized("Would you like to open the \"Kestrix Scriblet User Guide\"?")
                   : localized("This version of Kestrix Scriblet has updated features. Would you like to open the "
                               "User Guide?");
    const int answer = runAlert(title,
                                localized("This message will not appear again. You can open the user guide later by "
                                          "choosing \"Open Scriblet User Guide\" from the \"Help\" menu."),
                                {localized("Open User Guide"), localized("No Thanks")});
    if (answer == 0)
        openUserGuide();
}

int nightwick_AppDelegate::lastVersionRun() const
{
    return int(mEnvironment.defaults->integerForKey(kLastVersionRunKey));
}

void nightwick_AppDelegate::updateLastVersionRun()
{
    mEnvironment.defaults->setObject(buildNumber(), kLastVersionRunKey);
    mEnvironment.defaults->synchronize();
}

// Tries three cases in turn: a search metadata file, the open store itself, and a backup. The
// metadata case answers false although it selects the note, so false does not mean that nothing
// happened.
bool nightwick_AppDelegate::applicationOpenFile(const QString &path, const QString &searchText)
{
    const QFileInfo info(path);
    if (info.suffix().compare(QLatin1String("kestrixscribletitem"), Qt::CaseInsensitive) == 0) {
        // The base name is the uuid in its encoded form, so it is decoded before the lookup.
        selectObjectWithUUID(uuidFromMetadataFileName(info.completeBaseName()));
        return false;
    }
    // Both paths are made absolute but symbolic links are not resolved, so a link to the store
    // does not match.
    if (!mDefaultStorePath.isEmpty() && info.absoluteFilePath() == QFileInfo(mDefaultStorePath).absoluteFilePath()) {
        if (searchText.isEmpty())
            return true;
        mCurrentCategory = mLibraryCategory;
        QString text = searchText;
        // "milk&eggs" is searched as "milk eggs".
        text.replace(u'&', u' ');
        emit searchRequested(text);
        return true;
    }
    if (info.suffix().compare(QLatin1String("scbu"), Qt::CaseInsensitive) == 0) {
        confirmRevertToBackupFile(KxFileInfo(path));
        // True even if the user declines the revert: the file was recognised, and the confirmation
        // reports nothing back.
        return true;
    }
    return false;
}

// The cast gives null both for an unknown uuid and for one that belongs to a category; either way
// the selection stays as it is. If the current category lacks the note, the library becomes
// current before the signal goes out.
void nightwick_AppDelegate::selectObjectWithUUID(const QString &uuid)
{
    auto *memo = dynamic_cast<Memo *>(objectFromUUIDString(uuid));
    if (!memo)
        return;
    if (!mCurrentCategory || !mCurrentCategory->memos().contains(memo))
        mCurrentCategory = mLibraryCategory;
    emit memoSelected(memo);
}

// Goes through the note's uuid so that links and metadata files share one way of selecting, with
// its change of category.
void nightwick_AppDelegate::handleOpenLocation(const QString &url)
{
    if (Memo *memo = MemoUtilities::memoForApplicationURL(QUrl(url), mContext.get()))
        selectObjectWithUUID(memo->uuidString());
    else
        runAlertForInvalidURL(url);
}

void nightwick_AppDelegate::runAlertForInvalidURL(const QString &url)
{
    // The url is put in after the lookup, because the translation is found by the literal text
    // with its "%@".
    runAlert(localized("Unable to find note"),
             localized("A note cannot be found for the specified url - the note may have been deleted, or located "
                       "in a data file that is no longer available.\n\n%@")
                 .replace(QLatin1String("%@"), url),
             {localized("OK")});
}

// _sync() takes no mode, so the preferred mode has to be set before the call.
void nightwick_AppDelegate::syncAction()
{
    setPreferredSyncMode(SlowSync);
    _sync();
}

void nightwick_AppDelegate::syncByPullingTheTruth()
{
    setPreferredSyncMode(PullTheTruth);
    _sync();
}

void nightwick_AppDelegate::syncByPushingTheTruth()
{
    // The changes go without a trace: the user says so first.
    // The first button, "Cancel", is the default.
    const int answer = runAlert(localized("Forget the changes not yet synced?"),
                                localized("Changes made since the last sync are discarded. This operation can't be "
                                          "undone."),
                                {localized("Cancel"), localized("Forget Changes")});
    // Only button 1, "Forget Changes", goes on; every other answer keeps the changes.
    if (answer != 1)
        return;
    // No mode is set and _sync() is not called here, unlike in the two actions above; the work is
    // left to the reset.
    resetCoreDataStack();
}
