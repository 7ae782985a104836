/*
 * Drives an assistant built around one installed conduit: it loads the conduit on demand, shows
 * its settings sheet and holds the edited settings until the assistant is closed.
 * configureConduit() blocks while the sheet is up, and close() may be called from inside that
 * wait, so an open flag and the sheet tracker are shared between them. Settings reach the conduit
 * only through close(true), whereas version numbers are stored on cancelling too.
 */
#include "KxSimpleSetupAssistant.h"

#include "Format.h"
#include "KxConduitAccessor.h"
#include "KxResourceFile.h"
#include "LogManager.h"
#include "SetupAssistantUI.h"
#include "UmErrorCodes.h"
#include "UserManager.h"

#include <QWidget>
#include <QtEndian>

#include <limits>
#include <stdexcept>

namespace {

constexpr uint32_t kVersionResourceType = kxFourCharCode("vers");
constexpr int16_t kVersionResourceID = 1;

int32_t versionFromResourceFile(const std::optional<KxResourceFile> &file)
{
    if (!file)
        return 0;
    const KxResourceFile::Resource *version = file->find(kVersionResourceType, kVersionResourceID);
    // At least four bytes are needed for the read below; shorter data counts as no version.
    if (!version || version->data.size() < 4)
        return 0;
    // The first four bytes become one number, highest byte first: 03 50 80 00 gives 0x03508000.
    // Earlier bytes weigh more, so comparing two such numbers orders the versions.
    return int32_t(qFromBigEndian<quint32>(version->data.constData()));
}

} // namespace

KxSimpleSetupAssistant::KxSimpleSetupAssistant() = default;

KxSimpleSetupAssistant::~KxSimpleSetupAssistant() = default;

void KxSimpleSetupAssistant::initWithPalmUserID(uint32_t userID, const Kx::Bundle &bundle)
{
    // Must come first: it sets the user and the manager that the reads below depend on.
    KxSetupAssistant::initWithPalmUserID(userID, bundle);
    configSheetIsOpen = false;
    theConduit.reset();
    // Read with a default no stored version can hold, to tell "none" from 0.
    constexpr int32_t kNone = std::numeric_limits<int32_t>::min();
    int32_t stored = kNone;
    if (mUserMgr)
        (void)mUserMgr->getInteger(palmUserID(), assistantNameKey(), QLatin1String(kLastConduitVersionKey), kNone,
                                   &stored);
    // A stored 0 gives true here and nothing stored gives false, though lastRunConduitVersion is 0
    // in both cases. needsToRun() relies on the difference.
    mLastConduitVersionStored = stored != kNone;
    lastRunConduitVersion = mLastConduitVersionStored ? stored : 0;
    // Taken once here; enableConduit() and disableConduit() change the user manager's record and
    // not this copy.
    conduitEnabled = mUserMgr && mUserMgr->isConduitEnabled(palmUserID(), conduitName());
}

QString KxSimpleSetupAssistant::conduitName()
{
    throw std::logic_error("Subclasses of KxSetupAssistant must override conduitName.");
}

std::optional<KxFileInfo> KxSimpleSetupAssistant::conduitFileInfo()
{
    return installedConduitWithName(conduitName());
}

std::unique_ptr<KxConduitAccessor> KxSimpleSetupAssistant::conduit()
{
    return loadConduitWithName(conduitName());
}

bool KxSimpleSetupAssistant::loadConduit()
{
    // A loaded conduit is kept for later calls. A failed load leaves this null, so the next call
    // tries again.
    if (!theConduit)
        theConduit = conduit();
    return theConduit != nullptr;
}

bool KxSimpleSetupAssistant::isConduitInstalled()
{
    return loadConduit();
}

bool KxSimpleSetupAssistant::canRun()
{
    return loadConduit() && theConduit->loadOnCurrentOS();
}

bool KxSimpleSetupAssistant::willInstall()
{
    return conduitEnabled;
}

bool KxSimpleSetupAssistant::needsToRun(bool *needsWindow)
{
    bool window = false;
    const bool answer = KxSetupAssistant::needsToRun(&window);
    // The window can be wanted even when the answer is false, for instance when the versions match
    // but the conduit is disabled.
    if (needsWindow)
        *needsWindow = window || !conduitEnabled || !mLastConduitVersionStored;
    return answer;
}

void KxSimpleSetupAssistant::close(bool apply)
{
    // Both hold only when close() is reached from the sheet's own event loop, while
    // configureConduit() is still waiting.
    if (theConduit && configSheetIsOpen) {
        LogManager::logMessage(
            Kx::format(QStringLiteral("setup assistant is closing the config sheet for \"%@\"."), name()));
        // The conduit is asked to cancel first, so it can end its sheet itself; rejectOpenSheet()
        // then deals with one that is still up.
        theConduit->configureConduitCancel(this);
        configSheetIsOpen = false;
        LogManager::logMessage(QStringLiteral("  now calling abortModal"));
        // Only the sheet's own loop ends: in a HotSync the setup window
        // around it runs modally too.
        mConfigSheet.rejectOpenSheet();
    }
    KxSetupAssistant::close(apply);
    (void)setPrefsInt(QLatin1String(kLastConduitVersionKey), installedConduitVersion());
    // Settings are valid only if the sheet returned some, so finishing without configuring writes
    // nothing to the conduit.
    if (apply && theConduitSettings.isValid() && loadConduit())
        theConduit->storeSettingsForConduit(theConduitSettings);
}

void KxSimpleSetupAssistant::enableConduit()
{
    if (mUserMgr)
        mUserMgr->enableConduit(palmUserID(), conduitName());
}

void KxSimpleSetupAssistant::disableConduit()
{
    if (mUserMgr)
        mUserMgr->disableConduit(palmUserID(), conduitName());
}

bool KxSimpleSetupAssistant::configure(QObject *)
{
    return configureConduit();
}

bool KxSimpleSetupAssistant::configureConduit()
{
    // Without a conduit this form answers false, while the form taking an object answers true.
    if (!loadConduit())
        return false;
    return configureConduit(nullptr);
}

bool KxSimpleSetupAssistant::configureConduit(QObject *)
{
    if (!loadConduit())
        return true;
    if (SetupAssistantUI *window = ui())
        window->enableAssistant(willInstall());
    // Set before the blocking call so that close() can tell a sheet is up.
    configSheetIsOpen = true;
    bool readJustNow = false;
    // Settings accepted earlier are reused, so reopening the sheet shows the user's unsaved
    // changes and not the conduit's stored ones.
    if (!theConduitSettings.isValid()) {
        theConduitSettings = theConduit->readSettingsForConduit();
        readJustNow = true;
    }
    QObject *parentWindow = itsView ? itsView->window() : nullptr;
    mConfigSheet.sheetWillOpen();
    const QVariant answered = theConduit->showConduitSettingsUIWithSettings(theConduitSettings, parentWindow);
    mConfigSheet.sheetDidClose();
    // An invalid answer means nothing was accepted. Settings read just for this showing are
    // dropped, so close(true) won't store them; those accepted in an earlier showing stay.
    if (answered.isValid())
        theConduitSettings = answered;
    else if (readJustNow)
        theConduitSettings = QVariant();
    configSheetIsOpen = false;
    if (SetupAssistantUI *window = ui())
        window->enableAssistant(willInstall());
    return true;
}

int32_t KxSimpleSetupAssistant::installedConduitVersion()
{
    // With this 0, isInstalledConduitNewer() is false for every stored version, so a subclass that
    // wants the check overrides this, perhaps with one of the readers below.
    return 0;
}

int32_t KxSimpleSetupAssistant::installedConduitVersionFromPList()
{
    const std::optional<KxFileInfo> conduit = conduitFileInfo();
    return conduit ? conduitVersionFromPList(*conduit) : 0;
}

int32_t KxSimpleSetupAssistant::installedConduitVersionFromResourceFileWithName(const QString &fileName)
{
    const std::optional<KxFileInfo> conduit = conduitFileInfo();
    if (!conduit)
        return 0;
    const std::optional<KxFileInfo> file = conduit->findFirstDeep(fileName);
    if (!file)
        return 0;
    return versionFromResourceFile(KxResourceFile::read(file->path()));
}

int32_t KxSimpleSetupAssistant::installedConduitVersionFromResourceFork(const KxFileInfo &file)
{
    // Reads the fork alone; the file's own data is not tried when the fork is missing.
    return versionFromResourceFile(KxResourceFile::read(KxResourceFile::resourceForkPath(file.path())));
}

bool KxSimpleSetupAssistant::isInstalledConduitNewer()
{
    // Unsigned, so a version whose first byte is 0x80 or more still ranks above smaller ones and
    // doesn't turn negative.
    return uint32_t(lastRunConduitVersion) < uint32_t(installedConduitVersion());
}
