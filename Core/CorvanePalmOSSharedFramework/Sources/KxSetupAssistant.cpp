/*
 * Base behaviour for setup assistants: it ties one Palm user to one plug-in bundle, and decides
 * from stored version numbers whether the assistant has to run. The two-argument
 * initWithPalmUserID() must come first, since the version checks, preferences and install queue
 * all use the user, bundle and managers it sets. needsToRun() compares the bundle's version with
 * the stored one, and close() writes the current versions back, which ends the need to run. The
 * folder lookups build on one another from Application Support downwards and pass on an empty
 * result when a parent is missing. Files for the handheld are staged, then renamed into the user's
 * queue.
 */
#include "KxSetupAssistant.h"

#include "BusCall.h"
#include "BusNames.h"
#include "Format.h"
#include "KxConduitAccessor.h"
#include "KxFrameworkStrings.h"
#include "LogManager.h"
#include "PropertyList.h"
#include "UmErrorCodes.h"
#include "UserManager.h"

#include <QDBusInterface>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include <cerrno>
#include <fcntl.h>

namespace {

// Answered for a missing source or queue folder, apart from the -1 used when staging or the final
// replacement fails.
constexpr int32_t kParamErr = -50;
constexpr std::chrono::seconds kConduitorAnswerTimeout{2};

QString childPath(const KxFileInfo &folder, const QString &name)
{
    return folder.path() + QLatin1Char('/') + name;
}

void logMissingFolder(const QString &folderName)
{
    LogManager::manager()->addLogEntryToCurrentUser(
        0, false, kxFrameworkString("The setup assistants couldn't find the folder \"%@\"."), folderName);
}

// The local domain's Application Support, when it exists.
std::optional<KxFileInfo> localApplicationSupport()
{
    const std::optional<KxFileInfo> support = KxFileInfo::globalAppSupportFolder();
    // A path that exists but is no folder counts as missing, so callers can append names to the
    // result without checking it again.
    if (!support || !support->isFolder())
        return std::nullopt;
    return support;
}

// Puts `staged` where `target` is, in one step, so a reader sees the old
// item or the new one and never neither.
bool replaceItem(const QString &staged, const QString &target)
{
    // rename() replaces atomically only within one file system; across two it fails with EXDEV,
    // which ends in false below. Both paths therefore have to lie on the same one.
    if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    // These codes mean the target is a folder that a plain rename can't replace: ENOTEMPTY or
    // EEXIST for a folder over a filled folder, EISDIR for a file over a folder. Any other error
    // leaves the target as it was.
    if (errno != ENOTEMPTY && errno != EEXIST && errno != EISDIR)
        return false;
    // A folder over a folder: swap them, then drop the old one.
    if (::renameat2(AT_FDCWD, QFile::encodeName(staged).constData(), AT_FDCWD, QFile::encodeName(target).constData(),
                    RENAME_EXCHANGE) != 0)
        return false;
    // After the exchange the staged path holds the old item. The new one is already in place, so a
    // failed removal doesn't change the result.
    KxFileInfo old(staged);
    (void)old.remove();
    return true;
}

} // namespace

KxSetupAssistant::KxSetupAssistant() = default;

KxSetupAssistant::~KxSetupAssistant()
{
    // The page usually belongs to its container. If the container was destroyed first, the
    // QPointer is null and the delete does nothing.
    delete itsView.data();
}

bool KxSetupAssistant::initializeClass(const Kx::Bundle &)
{
    return false;
}

Kx::PlugInObject KxSetupAssistant::setupAssistantWithPalmUserID(const Kx::PlugIn &plugIn, uint32_t userID)
{
    Kx::PlugInObject object = plugIn.createPrincipalObject();
    auto *assistant = qobject_cast<KxSetupAssistant *>(object.get());
    if (!assistant)
        return Kx::PlugInObject(nullptr, Kx::PlugInObjectDeleter{});
    // The virtual one-argument form runs here, so the subclass can supply its bundle; a class that
    // doesn't override it throws from this call.
    assistant->initWithPalmUserID(userID);
    return object;
}

std::optional<KxFileInfo> KxSetupAssistant::extrasFolder()
{
    const std::optional<KxFileInfo> support = localApplicationSupport();
    if (!support) {
        LogManager::manager()->addEntryToCurrentUser(
            kxFrameworkString("The setup assistants couldn't find the \"Application Support\" folder."), 0, false);
        return std::nullopt;
    }
    const QString suiteFolderName = QStringLiteral("Corvane for Palm OS");
    const KxFileInfo suiteFolder(childPath(*support, suiteFolderName), KxFileInfo::AliasMode::ResolveAliases);
    if (!suiteFolder.isFolder()) {
        logMissingFolder(suiteFolderName);
        return std::nullopt;
    }
    // This last folder is not checked, so a caller must test for existence before using it.
    return KxFileInfo(childPath(suiteFolder, QStringLiteral("Setup Assistants")), KxFileInfo::AliasMode::ResolveAliases);
}

std::unique_ptr<QDBusInterface> KxSetupAssistant::conduitMgr()
{
    const QString name = Kx::busNameFor(QStringLiteral("com.kestrix.corvane.conduitor-%@"));
    // Asking first with a time limit keeps a silent host from holding up the proxy's constructor,
    // which introspects the service with a blocking call.
    if (!Kx::nameAnswers(name, kConduitorAnswerTimeout))
        return nullptr;
    auto proxy = std::make_unique<QDBusInterface>(name, QStringLiteral("/"),
                                                  Kx::interfaceForProtocol(QStringLiteral("ConduitorProtocol")));
    if (!proxy->isValid())
        return nullptr;
    return proxy;
}

std::optional<QDateTime> KxSetupAssistant::prcOnHandheldDate(const char *)
{
    return std::nullopt;
}

void KxSetupAssistant::initWithPalmUserID(uint32_t)
{
    throw std::logic_error("Call 'initWithPalmUserID:withBundle' instead.");
}

void KxSetupAssistant::initWithPalmUserID(uint32_t userID, const Kx::Bundle &bundle)
{
    mPalmUserID = userID;
    itsBundle = bundle;
    itsUI = nullptr;
    mUserMgr = UserManager::defaultManager();
    mLogMgr = LogManager::manager();
    // Needs the user ID and manager set above, and calls assistantNameKey(), so a subclass must be
    // able to answer that before it calls this initialiser.
    mLastRunCorvaneVersion = lastRunCorvaneVersion();
    versionNum = assistantVersion();
}

void KxSetupAssistant::setUI(SetupAssistantUI *ui)
{
    itsUI = ui;
}

QWidget *KxSetupAssistant::view()
{
    return itsView;
}

void KxSetupAssistant::installView(QWidget *container)
{
    const QString nib = nibName();
    // A second call does nothing while the page lives. Once the page has been destroyed, itsView
    // is null again and a new one can be built.
    if (!container || nib.isEmpty() || itsView)
        return;
    auto *page = new QWidget(container);
    // itsView is set only after the form has loaded, so a failed load leaves no page behind and
    // view() stays null.
    if (!loadNibNamed(nib, page)) {
        delete page;
        return;
    }
    itsView = page;
    // A layout the container already has is kept, and the page is added to it.
    if (!container->layout()) {
        auto *layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    container->layout()->addWidget(page);
}

bool KxSetupAssistant::loadNibNamed(const QString &, QWidget *)
{
    return false;
}

QString KxSetupAssistant::name()
{
    throw std::logic_error("Subclasses need to implement 'name'.");
}

QString KxSetupAssistant::assistantNameKey()
{
    throw std::logic_error("Subclasses need to implement 'assistantNameKey'.");
}

QString KxSetupAssistant::conduitName()
{
    throw std::logic_error("Subclasses need to implement 'conduitName'.");
}

QString KxSetupAssistant::nibName()
{
    return {};
}

bool KxSetupAssistant::canRun()
{
    return false;
}

bool KxSetupAssistant::canContinue()
{
    return true;
}

bool KxSetupAssistant::willInstall()
{
    return false;
}

bool KxSetupAssistant::needsToRun(bool *needsWindow)
{
    const bool newer = isAssistantNewer();
    if (needsWindow)
        *needsWindow = newer;
    return newer;
}

void KxSetupAssistant::close(bool)
{
    setLastRunCorvaneVersion();
    setLastRunAssistantVersion();
}

int32_t KxSetupAssistant::assistantVersion() const
{
    // A missing or non-numeric entry gives -1. That is below the default of 0 for a stored
    // version, so such a bundle isn't taken as newer on a first run.
    const QVariant value = itsBundle.infoValue(QLatin1String(kAssistantVersionKey));
    bool ok = false;
    const int32_t version = int32_t(value.toLongLong(&ok));
    return value.isValid() && ok ? version : -1;
}

int32_t KxSetupAssistant::currentCorvaneVersion()
{
    return int32_t(Kx::Bundle::mainBundle().infoValue(QStringLiteral("CFBundleVersion")).toLongLong());
}

int32_t KxSetupAssistant::lastRunCorvaneVersion()
{
    uint32_t version = 0;
    // A failed lookup reads as 0, the same as never having run, so any non-zero suite version then
    // counts as newer.
    if (!mUserMgr || mUserMgr->getLastVersionForAssistant(mPalmUserID, assistantNameKey(), &version) != kUmErrNone)
        return 0;
    return int32_t(version);
}

void KxSetupAssistant::setLastRunCorvaneVersion()
{
    if (mUserMgr)
        (void)mUserMgr->setLastVersionForAssistant(mPalmUserID, assistantNameKey(), uint32_t(currentCorvaneVersion()));
}

// Stores the number read at initialisation, even when it is -1. A later bundle with version 1
// still compares as newer.
void KxSetupAssistant::setLastRunAssistantVersion()
{
    (void)setPrefsInt(QLatin1String(kAssistantVersionKey), versionNum);
}

int32_t KxSetupAssistant::prefsInt(const QString &key, int32_t *value)
{
    // *value is left untouched on this path, so callers preset it, as isAssistantNewer() does with
    // 0.
    if (!mUserMgr)
        return kUmErrUnknownUser;
    return mUserMgr->getInteger(mPalmUserID, assistantNameKey(), key, 0, value);
}

int32_t KxSetupAssistant::setPrefsInt(const QString &key, int32_t value)
{
    if (!mUserMgr)
        return kUmErrUnknownUser;
    return mUserMgr->setInteger(mPalmUserID, assistantNameKey(), key, value);
}

bool KxSetupAssistant::isAssistantNewer()
{
    int32_t stored = 0;
    (void)prefsInt(QLatin1String(kAssistantVersionKey), &stored);
    // Equal versions don't run again: with 3 stored, version 3 answers false and 4 answers true.
    if (versionNum <= stored)
        return false;
    LogManager::logMessage(Kx::format(QStringLiteral("Assistant \"%@\" is newer (%d) than what we last ran (%d)"), name(),
                                      versionNum, stored));
    return true;
}

bool KxSetupAssistant::isCorvaneNewer()
{
    // Uses the version read at initialisation, so the answer doesn't change when close() stores
    // the new one. The comparison is unsigned, matching how the user manager keeps these numbers.
    return uint32_t(mLastRunCorvaneVersion) < uint32_t(currentCorvaneVersion());
}

std::optional<KxFileInfo> KxSetupAssistant::installedConduitsFolder()
{
    const QString hotSyncName = QStringLiteral("Palm HotSync");
    const std::optional<KxFileInfo> support = localApplicationSupport();
    if (!support) {
        // Without Application Support the log names "Palm HotSync", the folder the user would look
        // for.
        logMissingFolder(hotSyncName);
        return std::nullopt;
    }
    const KxFileInfo hotSync(childPath(*support, hotSyncName), KxFileInfo::AliasMode::ResolveAliases);
    if (!hotSync.isFolder()) {
        logMissingFolder(hotSyncName);
        return std::nullopt;
    }
    const QString conduitsName = QStringLiteral("Conduits");
    KxFileInfo conduits(childPath(hotSync, conduitsName), KxFileInfo::AliasMode::ResolveAliases);
    if (!conduits.exists())
        logMissingFolder(conduitsName);
    return conduits;
}

std::optional<KxFileInfo> KxSetupAssistant::assistantFolder(const QString &name)
{
    const std::optional<KxFileInfo> extras = extrasFolder();
    if (!extras)
        return std::nullopt;
    return KxFileInfo(childPath(*extras, name), KxFileInfo::AliasMode::ResolveAliases);
}

std::optional<KxFileInfo> KxSetupAssistant::installedConduitWithName(const QString &name)
{
    const std::optional<KxFileInfo> conduits = installedConduitsFolder();
    if (!conduits)
        return std::nullopt;
    // The path is answered whether or not anything lies there; conduitInstalledWithName() and
    // loadConduitWithName() add the existence check.
    return KxFileInfo(childPath(*conduits, name), KxFileInfo::AliasMode::ResolveAliases);
}

bool KxSetupAssistant::conduitInstalledWithName(const QString &name)
{
    const std::optional<KxFileInfo> conduit = installedConduitWithName(name);
    return conduit && conduit->exists();
}

std::unique_ptr<KxConduitAccessor> KxSetupAssistant::loadConduitWithName(const QString &name)
{
    const std::optional<KxFileInfo> conduit = installedConduitWithName(name);
    if (!conduit || !conduit->exists())
        return nullptr;
    return KxConduitAccessor::create(conduit->path(), conduit->path(), KxConduitAccessor::LoadMode::LoadNow);
}

int32_t KxSetupAssistant::conduitVersionFromPList(const KxFileInfo &conduit)
{
    // The property list is searched for below the conduit, so its depth in the bundle doesn't
    // matter.
    const std::optional<KxFileInfo> infoPlist = conduit.findFirstDeep(QStringLiteral("Info.plist"));
    if (!infoPlist)
        return 0;
    const auto plist = Kx::readPropertyListFile(infoPlist->path());
    if (!plist)
        return 0;
    // Only a whole number is understood: "350" gives 350, while "3.5.1" gives 0, the same answer
    // as for a missing list or key.
    return int32_t(plist->toMap().value(QStringLiteral("CFBundleVersion")).toLongLong());
}

std::optional<KxFileInfo> KxSetupAssistant::userInstallFolder()
{
    QString folder;
    // An empty path is treated like a failed call, so it can't be resolved as if it named a
    // folder.
    if (!mUserMgr || mUserMgr->copyFilesToInstallDirectoryString(mPalmUserID, &folder) != kUmErrNone || folder.isEmpty())
        return std::nullopt;
    return KxFileInfo(folder, KxFileInfo::AliasMode::ResolveAliases);
}

int KxSetupAssistant::copyFileToUserInstallFolder(const std::optional<KxFileInfo> &file)
{
    // Takes an optional so that the result of a folder or conduit lookup can be passed in without
    // unwrapping it.
    if (!file || !file->exists())
        return kParamErr;
    const std::optional<KxFileInfo> folder = userInstallFolder();
    if (!folder) {
        LogManager::logMessage(QStringLiteral("Couldn't get the user's files to install folder."));
        return kParamErr;
    }
    if (!folder->isFolder()) {
        LogManager::logMessage(QStringLiteral("The user's files to install folder doesn't exist."));
        return kParamErr;
    }
    // The copy is made beside the queue, not in it, so the installer never
    // takes a half-copied file; only a complete copy replaces a queued item
    // of the same name.
    const QString parent = QFileInfo(folder->path()).absolutePath();
    // Using the queue's parent normally keeps the staging folder on the queue's file system, as
    // replaceItem() needs. QTemporaryDir removes the folder with whatever is left in it on every
    // return below, including an old item that was swapped out.
    QTemporaryDir staging(parent + QStringLiteral("/.Files To Install copy-XXXXXX"));
    if (!staging.isValid())
        return -1;
    const KxFileInfo stagingFolder(staging.path());
    std::optional<KxFileInfo> copied;
    const int result = file->copyTo(stagingFolder, &copied);
    if (result != 0)
        return result;
    // The copy is expected under the source's own name. If it isn't there, the rename fails and -1
    // is answered.
    const QString staged = childPath(stagingFolder, file->name());
    if (!replaceItem(staged, childPath(*folder, file->name())))
        return -1;
    // Done last, so a failed copy doesn't switch the conduit on with nothing new queued for it.
    if (mUserMgr)
        mUserMgr->enableConduit(mPalmUserID, QLatin1String(kHandoverConduit));
    return 0;
}
