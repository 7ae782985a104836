/*
 * Reads and writes the folder sync settings and answers the questions asked about the conduit
 * outside a sync: its name, its information, its one-line status and its configuration. Each
 * settings access gets its path from settingsPath, which creates the settings folder if needed and
 * returns an empty path when there is no user folder, and the callers then give up without
 * touching the disk. Configuring passes the whole stored dictionary through the window and writes
 * back the answer, while setSetting changes one key and keeps the rest.
 */
#include "FolderSyncConduit.h"

#include "KxProgress.h"
#include "LogManager.h"
#include "PropertyList.h"
#include "SyncManager.h"
#include "UserManager.h"
#include "VFSManager.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>

FolderSyncConduit::FolderSyncConduit()
    : mSyncMgr(SyncManager::manager())
    , mLogMgr(LogManager::manager())
    , mUserMgr(UserManager::defaultManager())
    , mVFSMgr(VFSManager::manager())
{
    setFlags(kWantsProgressObject);
}

FolderSyncConduit::~FolderSyncConduit()
{
    // Both are QPointers, which become null when a parent has already destroyed the window, so
    // nothing is deleted twice.
    delete mEditWindow;
    delete configureWindow;
}

QString FolderSyncConduit::localized(const char *text) const
{
    const QString key = QString::fromUtf8(text);
    const auto bundle = classBundle();
    // The English text is its own key, so a missing bundle or translation still shows readable
    // text.
    return bundle ? bundle->localizedString(key, key) : key;
}

void FolderSyncConduit::log(const QString &text, int32_t activity) const
{
    mLogMgr->addEntryToCurrentUser(text, activity, false);
}

void FolderSyncConduit::setProgressMessage(const QString &text) const
{
    if (mProgress)
        mProgress->setProgressMessage(text);
}

QVariantMap FolderSyncConduit::getConduitInformation()
{
    const auto bundle = classBundle();
    if (!bundle)
        return {};
    const auto info =
        Kx::readPropertyListFile(bundle->pathForResource(QStringLiteral("ConduitInfo"), QStringLiteral("plist")));
    return info ? info->toMap() : QVariantMap();
}

QString FolderSyncConduit::getConduitName()
{
    return getConduitInformation().value(QStringLiteral("Conduit Name")).toString();
}

QString FolderSyncConduit::getActionString(CSyncPreference *, const QString &)
{
    // A missing or unreadable file gives an invalid value, whose map is empty, so it reads as no
    // folders selected.
    const QVariantMap settings = readSettingsForConduit().toMap();
    return settings.value(QStringLiteral("Sync Array")).toList().isEmpty() ? localized("No folders selected")
                                                                            : localized("Synchronize folders");
}

int32_t FolderSyncConduit::configureConduit(CSyncPreference *, const QString &, QObject *parentWindow)
{
    const QVariant answer = configureConduitAndReturnSettings(parentWindow, readSettingsForConduit());
    // An invalid answer means the window was not closed with OK, and the stored settings must then
    // stay as they are.
    if (answer.isValid())
        storeSettingsForConduit(answer);
    return 0;
}

QString FolderSyncConduit::settingsPath(bool createFolder) const
{
    QString userDirectory;
    if (mUserMgr->copyUserDirectoryString(0, &userDirectory) != 0 || userDirectory.isEmpty())
        return {};
    const QString folder = userDirectory + QStringLiteral("/Conduit Settings");
    if (createFolder && !QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return {};
    return folder + QLatin1Char('/') + QLatin1String(kSettingsFileName);
}

QVariant FolderSyncConduit::readSettingsForConduit()
{
    const QString path = settingsPath(true);
    if (path.isEmpty())
        return {};
    const auto settings = Kx::readPropertyListFile(path);
    // Callers take the result as a dictionary, so a file with any other top-level type counts as
    // unreadable.
    if (!settings || settings->typeId() != QMetaType::QVariantMap)
        return {};
    return *settings;
}

bool FolderSyncConduit::storeSettingsForConduit(const QVariant &settings)
{
    const QString path = settingsPath(true);
    if (path.isEmpty())
        return false;
    return Kx::writePropertyListFile(path, settings.toMap(), Kx::PropertyListFormat::Xml, 0600).isOk();
}

bool FolderSyncConduit::setSetting(const QVariant &value, const QString &key)
{
    const QString path = settingsPath(true);
    if (path.isEmpty())
        return false;
    QVariantMap settings;
    // A file that does not exist yet is no failure: the map starts empty and the write below
    // creates the file.
    if (QFileInfo::exists(path)) {
        const auto stored = Kx::readPropertyListFile(path);
        // A file that no longer reads is not replaced by one that holds only
        // this key: the pairs it had would be gone.
        if (!stored || stored->typeId() != QMetaType::QVariantMap)
            return false;
        settings = stored->toMap();
    }
    if (value.isValid())
        settings.insert(key, value);
    else
        settings.remove(key);
    return Kx::writePropertyListFile(path, settings, Kx::PropertyListFormat::Xml, 0600).isOk();
}
