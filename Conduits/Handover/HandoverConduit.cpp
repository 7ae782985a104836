/*
 * Installs the files queued in the user's folder during a sync and, under one condition, restores
 * from the backup folder afterwards. openConduitWithProgress drives the run: it hands the progress
 * object, the sync properties and the large record support to one shared installer, then sets its
 * directories and starts the passes. Install and restore use that same installer and differ in the
 * directory set on it just before. Apart from the sync, configureConduit shows a small modal
 * window that has an OK button and no settings.
 */
#include "HandoverConduit.h"

#include "FileOperations.h"
#include "KxPalmInstallFiles.h"
#include "KxProgress.h"
#include "LogManager.h"
#include "PropertyList.h"
#include "SyncManager.h"
#include "UserManager.h"
#include "VFSManager.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

namespace {

constexpr int32_t kActivityNoUserFolder = 17;
constexpr uint32_t kStatusBitFirstRunDone = 2;
constexpr uint8_t kFirstDeviceMatchedToUser = 2;

// A folder the conduit needs: whatever else stands at the path goes.
void ensureFolder(const QString &path)
{
    // A link to a folder counts as a folder and is kept. A plain file or a dangling link is
    // removed first, because mkpath cannot create a folder over it.
    if (QFileInfo(path).isDir())
        return;
    (void)Kx::removeItem(path);
    QDir().mkpath(path);
}

} // namespace

HandoverConduit::HandoverConduit()
    : mSyncMgr(SyncManager::manager())
    , mLogMgr(LogManager::manager())
    , mUserMgr(UserManager::defaultManager())
    , mVFSMgr(VFSManager::manager())
    , mConduitBundle(classBundle())
    , mInstallFiles(std::make_unique<KxPalmInstallFiles>(QString::fromLatin1(kIdentifier)))
{
    setFlags(kWantsProgressObject);
}

HandoverConduit::~HandoverConduit()
{
    delete configureWindow;
}

QString HandoverConduit::localized(const char *text) const
{
    // The English text is both the key and the fallback, so a missing translation or bundle still
    // shows readable words. Changing a text in the code therefore also means changing its key in
    // the translations.
    const QString key = QString::fromUtf8(text);
    const auto bundle = mConduitBundle ? mConduitBundle : classBundle();
    return bundle ? bundle->localizedString(key, key) : key;
}

QVariantMap HandoverConduit::getConduitInformation()
{
    const auto bundle = mConduitBundle ? mConduitBundle : classBundle();
    if (!bundle)
        return {};
    // A property list that cannot be read ends as an empty map, just like a missing bundle, and
    // the conduit name is then an empty string.
    const auto info =
        Kx::readPropertyListFile(bundle->pathForResource(QStringLiteral("ConduitInfo"), QStringLiteral("plist")));
    return info ? info->toMap() : QVariantMap();
}

QString HandoverConduit::getConduitName()
{
    return getConduitInformation().value(QStringLiteral("Conduit Name")).toString();
}

QString HandoverConduit::getActionString(CSyncPreference *, const QString &)
{
    return localized("Install Files");
}

int32_t HandoverConduit::configureConduit(CSyncPreference *, const QString &, QObject *parentWindow)
{
    // Only a program with windows can show the sheet; Conduitor has none.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return 0;
    auto *parent = qobject_cast<QWidget *>(parentWindow);
    auto *window = new QDialog(parent);
    configureWindow = window;
    window->setObjectName(QStringLiteral("HandoverConduit"));
    window->setWindowTitle(localized("Handover Conduit"));
    auto *layout = new QVBoxLayout(window);
    layout->addWidget(new QLabel(localized("Files queued for the handheld are installed at every HotSync.")));
    auto *buttons = new QDialogButtonBox;
    QPushButton *ok = buttons->addButton(localized("OK"), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &HandoverConduit::configureConduitOK);
    layout->addWidget(buttons);
    // With a parent, only that window is blocked; without one, exec() makes the dialog modal for
    // the whole application.
    if (parent)
        window->setWindowModality(Qt::WindowModal);
    window->exec();
    if (configureWindow)
        configureWindow->hide();
    delete configureWindow;
    return 0;
}

void HandoverConduit::configureConduitOK()
{
    if (configureWindow)
        configureWindow->accept();
}

void HandoverConduit::setProgressMessage(const QString &text) const
{
    if (mProgress)
        mProgress->setProgressMessage(text);
}

int32_t HandoverConduit::openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties)
{
    mProgress = progress;
    // The installer is given a pointer to the member, so the values are copied into it and do not
    // depend on the caller's structure. Without properties the member is reset, so nothing stays
    // from an earlier run.
    if (syncProperties)
        std::memcpy(static_cast<void *>(&mSyncProperties), syncProperties, sizeof mSyncProperties);
    else
        mSyncProperties = CSyncProperties{};
    mInstallFiles->setProgress(progress);
    mInstallFiles->setSyncProperties(&mSyncProperties);

    uint32_t conduitID = 0;
    (void)mSyncMgr->registerConduit(&conduitID);

    // Stays false when the version cannot be read. Otherwise it is true from 1.4 on: 1.3 fails
    // both tests, 1.4 passes by its minor number and 2.0 by its major one.
    mLargeRecordSupport = false;
    if (mSyncMgr->readProdCompInfo(&mCompatibilityInfo) == 0)
        mLargeRecordSupport = mCompatibilityInfo.dlpVer.wMajor > 1 || mCompatibilityInfo.dlpVer.wMinor > 3;
    mInstallFiles->setLargeRecordSupport(mLargeRecordSupport);

    // Remains 0 when there is no user directory; that case is reported through the log entry
    // alone.
    int32_t result = 0;
    QString userDirectory;
    if (mUserMgr->copyUserDirectoryString(0, &userDirectory) != 0 || userDirectory.isEmpty()) {
        mLogMgr->addEntryToCurrentUser(localized("Unable to obtain current user directory."), kActivityNoUserFolder,
                                       false);
    } else {
        mInstallDirectory = userDirectory + QStringLiteral("/Files To Install");
        mBackupDirectory = userDirectory + QStringLiteral("/Backups");
        ensureFolder(mInstallDirectory);
        ensureFolder(mBackupDirectory);
        mInstallFiles->setInstallDirectory(mInstallDirectory);

        const QString tapwaveDirectory = userDirectory + QStringLiteral("/Install To Cards");
        const QFileInfo tapwave(tapwaveDirectory);
        // Unlike the two folders above, this one is not created when absent; only something else
        // standing in its place is replaced. The link test is needed because exists() is false for
        // a dangling link.
        if ((tapwave.exists() || tapwave.isSymLink()) && !tapwave.isDir())
            ensureFolder(tapwaveDirectory);
        mInstallFiles->setTapwaveInstallDirectory(tapwaveDirectory);

        result = doInstall();

        // Restores only when the status bit is still clear and the first device value is 2. Status
        // bits of 1 or 4 leave the bit clear, 2 or 3 have it set.
        if (!(mSyncMgr->getStatusBits() & kStatusBitFirstRunDone) &&
            mSyncProperties.m_FirstDevice == kFirstDeviceMatchedToUser) {
            // Points the installer at the backups for the restore; the next run sets the install
            // folder again before it installs.
            mInstallFiles->setInstallDirectory(mBackupDirectory);
            result = doRestore();
        }
    }

    (void)mSyncMgr->unRegisterConduit(conduitID);
    // Later progress messages are silently skipped, since the object belongs to the caller's run.
    mProgress = nullptr;
    return result;
}

int32_t HandoverConduit::doInstall()
{
    setProgressMessage(localized("Preparing Install..."));
    return mInstallFiles->doInstall();
}

int32_t HandoverConduit::doRestore()
{
    // Whatever the restore does, the handheld is backed up again from now on.
    mUserMgr->setUserPermSyncPreferences(0, kBackupConduitCreator, kBackupAction);
    setProgressMessage(localized("Preparing Restore..."));
    return mInstallFiles->doRestore();
}
