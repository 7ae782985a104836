/*
 * Keeps the handheld users, the conduits with their settings and the queue of files to install,
 * and carries out changes to them. Users and conduits are listed on first request and kept until a
 * rebuild method runs; the queue is opened in the constructor. A change to a handheld turns a list
 * index into a user ID through the cached names, goes to the user manager and is then written to
 * the preferences. A file to install is judged by its extension and either added to a queue folder
 * or, for some videos, sent to the encoder over D-Bus.
 */
#include "KxDovErudModel.h"

#include "AlertPresenter.h"
#include "ConduitStatusController.h"
#include "KxDovErudController.h"
#include "KxFilesToInstallForHandheld.h"
#include "KxPathLocator.h"
#include "UserManagerSuspension.h"

#include "BusCall.h"
#include "BusNames.h"
#include "DistributedNotificationCenter.h"
#include "EventLoop.h"
#include "KxFileInfo.h"
#include "KxQTUtils.h"
#include "KxWorkspace.h"
#include "LogManager.h"
#include "PropertyList.h"
#include "Timing.h"
#include "Bundle.h"
#include "UserManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <sys/stat.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// Used where the main bundle's Info.plist names none (a program without
// bundle, as in tests).
const QString kDefaultHandheldFileTypes = QStringLiteral("pdb prc pqa");
const QString kDefaultCardFileTypes = QStringLiteral("jpg jpeg gif png bmp tif tiff mp3 aac m4a wav ogg txt doc pdf");

// The array reference accepts a literal of four characters plus its closing zero, so a code of
// another length does not compile.
constexpr uint32_t fourCC(const char (&code)[5])
{
    return kxFourCharCode(code);
}

UserManager *manager()
{
    return UserManager::defaultManager();
}

// Doubled blanks add no empty entry: "pdb  prc" gives pdb and prc. Entries keep their case, while
// the install checks compare them with a lowercased extension, so the plist has to list its types
// in lowercase.
QStringList infoTypes(const QString &key, const QString &fallback)
{
    QString value = Kx::Bundle::mainBundle().infoValue(key).toString();
    if (value.isEmpty())
        value = fallback;
    return value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// A folder the desktop treats as one file: a bundle.
bool isFilePackage(const QString &path)
{
    static const QStringList kPackageExtensions{
        QStringLiteral("app"),    QStringLiteral("plugin"), QStringLiteral("bundle"), QStringLiteral("framework"),
        QStringLiteral("kext"),   QStringLiteral("pkg"),    QStringLiteral("mpkg"),   QStringLiteral("conduit"),
        QStringLiteral("rtfd"),   QStringLiteral("wdgt"),
    };
    const QFileInfo info(path);
    if (kPackageExtensions.contains(info.suffix().toLower()))
        return true;
    // The extension is not decisive: a folder with any name counts as a package when it holds this
    // file.
    return QFileInfo::exists(path + QStringLiteral("/Contents/Info.plist"));
}

} // namespace

// Opens only the install queue. Users and conduits wait for the first call that asks for them, so
// creating the model loads no conduit.
KxDovErudModel::KxDovErudModel(QObject *parent)
    : QObject(parent)
{
    rebuildFilesToInstallLists();
}

// Defined here and not in the header because the unique_ptr needs the complete
// KxFilesToInstallForHandheld to delete it, and the header only declares that class.
KxDovErudModel::~KxDovErudModel() = default;

// --- handheld users

const QList<KxUserProfile> &KxDovErudModel::handhelds()
{
    // A flag, not an empty list, tells whether the build was done, so a desktop without users is
    // not read again at each call. The reference returned is to the member that a rebuild refills;
    // do not loop over it while calling code that may rebuild.
    if (!mHandheldsBuilt)
        rebuildHandheldList();
    return mHandhelds;
}

QStringList KxDovErudModel::handheldNames()
{
    QStringList names;
    for (const KxUserProfile &profile : handhelds())
        names.append(profile.name());
    return names;
}

// Reads the users afresh and sorts them. An entry without a name or an ID is skipped, so the list
// can be shorter than numUsers(). The signal goes out after the first build, and later only if the
// names or their order changed.
void KxDovErudModel::rebuildHandheldList()
{
    // Before the first build handheldNames() would call back into this method without end, so it
    // is asked only once the flag is set. The flag is also set ahead of the work below, so that a
    // call to handhelds() from there does not start a second build.
    const QStringList before = mHandheldsBuilt ? handheldNames() : QStringList();
    const bool wasBuilt = mHandheldsBuilt;
    mHandhelds.clear();
    mHandheldsBuilt = true;
    UserManager *users = manager();
    {
        UserManagerSuspension notifications(users, UserManagerSuspension::NotificationsOnly);
        users->readPreferences();
        // Writes resume inside the notifications' suspension: the queued
        // handheld application is written without announcing it.
        UserManagerSuspension writes(users, UserManagerSuspension::WritesOnly);
        for (uint16_t i = 0; i < users->numUsers(); ++i) {
            QString name;
            uint32_t id = 0;
            if (users->getUserName(i, &name) == 0 && !name.isEmpty() && users->getUserID(i, &id) == 0)
                mHandhelds.append(KxUserProfile(name));
        }
        std::stable_sort(mHandhelds.begin(), mHandhelds.end(), [](const KxUserProfile &a, const KxUserProfile &b) {
            return CompareUserProfiles(a, b) < 0;
        });
        for (const KxUserProfile &profile : std::as_const(mHandhelds))
            ConduitStatusController::copyPalmAppToHandheld(profile.name());
        updateConduitSettings();
    }
    rebuildFilesToInstallLists();
    if (!wasBuilt || before != handheldNames())
        emit handheldsChanged();
}

// Looks the user up by name because positions here differ from the user manager's. If it holds
// "Palm B" as 0 and "Palm A" as 1, the sorted list starts with "Palm A", so index 0 here is its
// user 1. *outID may be used only after a true result.
bool KxDovErudModel::userIDAtIndex(int index, uint32_t *outID)
{
    const QList<KxUserProfile> &list = handhelds();
    if (index < 0 || index >= list.size())
        return false;
    return manager()->getIDFromName(list.at(index).name(), outID) == 0;
}

bool KxDovErudModel::addHandheldWithName(const QString &name)
{
    UserManager *users = manager();
    {
        UserManagerSuspension suspended(users);
        if (users->addUser(name) != 0)
            return false;
        uint32_t id = 0;
        if (users->getIDFromName(name, &id) == 0)
            users->setCurrentPalmUserID(id);
    }
    // Has to come before the rebuild, which begins by reading the preferences again.
    users->writePreferences();
    rebuildHandheldList();
    return true;
}

bool KxDovErudModel::renameHandheldAtIndex(int index, const QString &name)
{
    uint32_t id = 0;
    if (!userIDAtIndex(index, &id))
        return false;
    // userIDAtIndex() has built the list and checked the index, so at() is in range. An unchanged
    // name counts as success and writes nothing.
    if (mHandhelds.at(index).name() == name)
        return true;
    UserManager *users = manager();
    int32_t result = 0;
    {
        UserManagerSuspension suspended(users);
        result = users->setUserNameByID(id, name);
    }
    if (result != 0)
        return false;
    users->writePreferences();
    return true;
}

bool KxDovErudModel::setNetSyncForHandheldAtIndex(int index, bool allowSync)
{
    uint32_t id = 0;
    if (!userIDAtIndex(index, &id))
        return false;
    const bool ok = manager()->setAllowNetworkConnect(id, allowSync) == 0;
    // The preferences are written even if the user manager refused the setting; only the return
    // value tells the two apart.
    manager()->writePreferences();
    return ok;
}

bool KxDovErudModel::setSyncReminderForHandheldAtIndex(int index, bool remind)
{
    uint32_t id = 0;
    if (!userIDAtIndex(index, &id))
        return false;
    const bool ok = manager()->setSyncReminderEnabled(id, remind) == 0;
    manager()->writePreferences();
    return ok;
}

// An unknown type returns before anything is written. With a known type the preferences are
// written even after a failure, which shows only in the result.
bool KxDovErudModel::setProfileForHandheldAtIndex(int index, int type, const QString &name)
{
    uint32_t id = 0;
    if (!userIDAtIndex(index, &id))
        return false;
    int32_t result = -1;
    switch (type) {
    case USBConnection: result = manager()->setUSBProfile(id, name); break;
    case BluetoothConnection: result = manager()->setBluetoothProfile(id, name); break;
    case NetworkConnection: result = manager()->setNetworkProfile(id, name); break;
    default: return false;
    }
    manager()->writePreferences();
    return result == 0;
}

// A bad index, an unknown type and a failed lookup all give an empty string, so a caller cannot
// tell them from a profile with an empty name.
QString KxDovErudModel::profileForHandheldAtIndex(int index, int type)
{
    uint32_t id = 0;
    if (!userIDAtIndex(index, &id))
        return {};
    QString name;
    int32_t result = -1;
    switch (type) {
    case USBConnection: result = manager()->getUSBProfile(id, &name); break;
    case BluetoothConnection: result = manager()->getBluetoothProfile(id, &name); break;
    case NetworkConnection: result = manager()->getNetworkProfile(id, &name); break;
    default: return {};
    }
    return result == 0 ? name : QString();
}

// Deletes the user in the user manager only. mHandhelds is left to rebuildHandheldList(); until
// that runs, indexes still count the removed user.
bool KxDovErudModel::removeHandheldAtIndex(int index)
{
    uint32_t id = 0;
    if (!userIDAtIndex(index, &id))
        return false;
    UserManager *users = manager();
    int32_t result = 0;
    {
        UserManagerSuspension suspended(users);
        result = users->deleteUser(id);
    }
    users->writePreferences();
    return result == 0;
}

// --- conduits

const KxConduitList &KxDovErudModel::conduits()
{
    if (!mConduitsBuilt)
        rebuildConduitsList();
    return mConduits;
}

// The settings are dropped together with the conduits because the two lists are matched by
// position. The next conduitSettings() call makes them again. The flag keeps a desktop without
// conduits from being scanned at each request.
void KxDovErudModel::rebuildConduitsList()
{
    mConduits.clear();
    mConduitSettings.clear();
    mConduitsBuilt = true;
    ConduitUtilities::sharedConduitUtilities()->populateConduitsList(mConduits, KxConduitAccessor::LoadMode::LoadNow);
    Kx::DistributedNotificationCenter::defaultCenter()->postNotification(QLatin1String(kConduitUpdatedName),
                                                                       QLatin1String(kConduitUpdatedObject));
}

const KxConduitSettingsList &KxDovErudModel::conduitSettings()
{
    // The controller's sort asks for the list while it is rebuilt.
    if (mConduitSettings.empty() && !mRebuildingSettings)
        rebuildConduitSettings();
    return mConduitSettings;
}

// Makes one settings object per conduit in the same order, which conduit() relies on. If the
// conduits were not listed yet, conduits() does it before the loop starts. The enabled state is
// read before the accessor is unloaded.
void KxDovErudModel::rebuildConduitSettings()
{
    mConduitSettings.clear();
    const QString userPath = KxPathLocator::sharedPathLocator()->handheldPathForHandheldWithName(QString());
    for (const std::shared_ptr<KxConduitAccessor> &accessor : conduits()) {
        auto settings = std::make_shared<KxConduitSettings>(accessor, userPath);
        settings->getEnabled();
        mConduitSettings.push_back(std::move(settings));
        accessor->unload();
    }
    if (mController) {
        // With no conduits the settings stay empty, and a request for them from the controller's
        // sort would start this method again and again. The flag makes conduitSettings() return
        // the list as it is.
        mRebuildingSettings = true;
        mController->rebuildSortedConduitArray();
        mRebuildingSettings = false;
    }
}

// Points the existing settings objects at another user's folder and reads their enabled state
// again, so shared pointers held elsewhere stay in use. An empty list needs nothing: it gets the
// current path when it is built.
void KxDovErudModel::resetConduitUserPath()
{
    const QString userPath = KxPathLocator::sharedPathLocator()->handheldPathForHandheldWithName(QString());
    for (const std::shared_ptr<KxConduitSettings> &settings : mConduitSettings) {
        settings->setUserPath(userPath);
        settings->getEnabled();
    }
}

// Walks the member and not conduitSettings(), so that rebuildHandheldList() can call this without
// causing the conduits to be loaded.
void KxDovErudModel::updateConduitSettings()
{
    for (const std::shared_ptr<KxConduitSettings> &settings : mConduitSettings)
        settings->updateNextSyncDescription();
}

bool KxDovErudModel::conduit(uint32_t creator, std::shared_ptr<KxConduitAccessor> *outAccessor,
                             std::shared_ptr<KxConduitSettings> *outSettings)
{
    // The conduits are asked for first, since building them clears the settings. The first conduit
    // with the creator wins. Either output may be null, and on false neither is written.
    const KxConduitList &list = conduits();
    const KxConduitSettingsList &settings = conduitSettings();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i)->creatorID() != creator)
            continue;
        if (outAccessor)
            *outAccessor = list.at(i);
        // Hands out null, with a true result, when there are fewer settings than conduits. Callers
        // therefore test the pointer as well as the return value.
        if (outSettings)
            *outSettings = size_t(i) < settings.size() ? settings.at(size_t(i)) : nullptr;
        return true;
    }
    return false;
}

bool KxDovErudModel::videoConduitAccessor(std::shared_ptr<KxConduitAccessor> *outAccessor,
                                          std::shared_ptr<KxConduitSettings> *outSettings)
{
    return conduit(kVideoCreator, outAccessor, outSettings);
}

bool KxDovErudModel::videoConduitEnabled()
{
    std::shared_ptr<KxConduitSettings> settings;
    return videoConduitAccessor(nullptr, &settings) && settings && settings->enabled();
}

bool KxDovErudModel::hasConduitWithCreator(uint32_t creator)
{
    // The named creators are checked first, so a match among them answers without loading the
    // conduits.
    return mExtraCreators.contains(creator) || conduit(creator, nullptr, nullptr);
}

// --- files to install

void KxDovErudModel::rebuildFilesToInstallLists()
{
    // Without a path there is no queue: the card count is then 0 and each folder lookup gives
    // null. The old queue object is destroyed here, so a pointer from filesToInstall() must not be
    // kept across a rebuild.
    const QString path = KxPathLocator::sharedPathLocator()->filesToInstallPathForHandheldWithName(QString());
    if (path.isEmpty())
        mFilesToInstall.reset();
    else
        mFilesToInstall = std::make_unique<KxFilesToInstallForHandheld>(path);
}

KxFilesToInstallForFolder *KxDovErudModel::filesToInstallFolderAtIndex(qsizetype index) const
{
    return mFilesToInstall ? mFilesToInstall->folderAtIndex(index) : nullptr;
}

// Folder 0 is the handheld itself and cards start at 1. Use filesToInstallFolderAtIndex() where a
// missing folder is to be expected; here a missing queue throws too.
KxFilesToInstallForFolder *KxDovErudModel::filesToInstallOnHandheld(int, int card)
{
    KxFilesToInstallForFolder *folder = filesToInstallFolderAtIndex(card);
    if (!folder)
        throw KxInternalInconsistency("memory card index out of bounds");
    return folder;
}

bool KxDovErudModel::updateFilesToInstallListOnHandheld(int handheld, int card)
{
    return filesToInstallOnHandheld(handheld, card)->updateFilesOnFolderList();
}

bool KxDovErudModel::removeFileToInstallAtIndex(int index, int handheld, int card)
{
    return filesToInstallOnHandheld(handheld, card)->removeFileAtIndex(index);
}

int KxDovErudModel::memoryCardCountOnHandheld(int) const
{
    // The handheld's own folder is not a card: three folders mean two cards.
    return mFilesToInstall ? int(mFilesToInstall->count()) - 1 : 0;
}

QString KxDovErudModel::memoryCardNameForIndex(int card, int) const
{
    KxFilesToInstallForFolder *folder = filesToInstallFolderAtIndex(card);
    return folder ? folder->cardName() : QString();
}

QStringList KxDovErudModel::handHeldFileTypes()
{
    return infoTypes(QStringLiteral("HandheldFileTypes"), kDefaultHandheldFileTypes);
}

// Puts the user's accepted types first, then the movie types if asked for, then the types of the
// bundle. Without accepted types from the user manager the list is made of the other two.
QStringList KxDovErudModel::cardFileTypesWithQuickTime(bool withVideo) const
{
    QStringList types;
    std::optional<QStringList> userTypes;
    if (manager()->getAcceptedTypes(0, &userTypes) == 0 && userTypes) {
        for (const QString &type : *userTypes)
            types.append(type.toLower());
    }
    if (withVideo) {
        for (const QString &type : KxQTUtils::movieFileTypes())
            types.append(type.toLower());
    }
    for (const QString &type : infoTypes(QStringLiteral("CardFileTypes"), kDefaultCardFileTypes)) {
        // Keeps the bundle's types from repeating earlier ones: a user type "JPG" is already in
        // the list as "jpg", so the bundle's "jpg" is left out.
        if (!types.contains(type))
            types.append(type);
    }
    return types;
}

QStringList KxDovErudModel::cardFileTypesOnly() const
{
    return cardFileTypesWithQuickTime(false);
}

QStringList KxDovErudModel::cardFileTypes() const
{
    return cardFileTypesWithQuickTime(true);
}

// Judges by extension alone and does not look at the file. A movie type passes for a card here,
// though addFileToInstall() may still refuse the file after reading it.
bool KxDovErudModel::validateFileToInstall(const QString &path, int, int card)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    return card > 0 ? cardFileTypes().contains(extension) : handHeldFileTypes().contains(extension);
}

bool KxDovErudModel::addFileToInstall(const QString &path, int, int card)
{
    // Made new for each call, so a folder added earlier can be added again, while within one call
    // it is walked once.
    QSet<QPair<quint64, quint64>> visited;
    return addFileToInstallWalking(path, card, visited);
}

// Handles one file or folder and calls itself for a folder's entries. False means that this path
// was refused; true for a folder says only that it was walked.
bool KxDovErudModel::addFileToInstallWalking(const QString &path, int card, QSet<QPair<quint64, quint64>> &visited)
{
    QString source = path;
    const QFileInfo given(path);
    // From here on the target stands in for the link, so the target's name decides the type: a
    // link "song" to "song.mp3" is judged as mp3. A link to nothing fails the exists() test below.
    if (given.isSymLink()) {
        QString target = given.symLinkTarget();
        const QString raw = QFile::symLinkTarget(path);
        if (!QFileInfo::exists(target) && QFileInfo(raw).isRelative())
            target = given.absoluteDir().filePath(raw);
        source = target;
    }
    const QFileInfo info(source);
    if (!info.exists())
        return false;

    if (info.isDir()) {
        // Tested before the walk; otherwise the files inside an application or plug-in would be
        // queued one by one.
        if (isFilePackage(source))
            return false;
        // A link back up the tree would otherwise walk for ever.
        struct stat folderStat {};
        if (::stat(QFile::encodeName(source).constData(), &folderStat) != 0)
            return false;
        // Device and inode identify the folder itself, whatever path or link led to it.
        const QPair<quint64, quint64> key{quint64(folderStat.st_dev), quint64(folderStat.st_ino)};
        // Already walked in this call, which is no failure.
        if (visited.contains(key))
            return true;
        visited.insert(key);
        const QFileInfoList entries = QDir(source).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        // Results are dropped on purpose: one unsuitable file must not stop the rest of the
        // folder.
        for (const QFileInfo &entry : entries)
            (void)addFileToInstallWalking(entry.filePath(), card, visited);
        return true;
    }

    const QString extension = info.suffix().toLower();
    if (card == 0) {
        if (!handHeldFileTypes().contains(extension))
            return false;
    } else if (!cardFileTypesOnly().contains(extension)) {
        // Reached only for types that the card does not take as they are. A movie type listed
        // among the accepted types skips this branch and is queued unconverted.
        if (!QStringList(KxQTUtils::movieFileTypes()).contains(extension, Qt::CaseInsensitive)
            && !cardFileTypes().contains(extension))
            return false;
        // The extension is not enough here. The file must really be a movie, with more than sound
        // and without protection, before it goes to the encoder in place of the queue folder.
        const KxFileInfo item = KxFileInfo::fileInfoWithPath(source);
        bool audioOnly = false;
        if (!KxQTUtils::isMovieFile(item, &audioOnly) || audioOnly || KxQTUtils::isProtectedFile(item))
            return false;
        return convertVideoFile(source, card);
    }
    KxFilesToInstallForFolder *folder = filesToInstallFolderAtIndex(card);
    return folder && folder->addFile(source);
}

// --- the video encoder

bool KxDovErudModel::isVideoEncoderRunning()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // Without a session bus there is no interface object, and the encoder counts as not running.
    return bus && bus->isServiceRegistered(QLatin1String(kReelsmithBusName));
}

// Launches the encoder if needed and waits until its bus name answers. True for an encoder already
// running rests on the registered name alone, which is why convertVideoFile() checks for an answer
// afterwards.
bool KxDovErudModel::startVideoEncoder()
{
    if (isVideoEncoderRunning()) {
        Kx::Timing::sleep(1s);
        return true;
    }
    const QString bundle = KxWorkspace::pathForApplicationWithIdentifier(QLatin1String(kReelsmithIdentifier));
    if (bundle.isEmpty() || !KxWorkspace::launchApplication(bundle))
        return false;
    QElapsedTimer waited;
    waited.start();
    // Compared below with elapsed(), which counts milliseconds, so scaled() has to return
    // milliseconds too. The limit is tested only after a failed try: there is at least one try,
    // and one begun just before the limit still runs to its end.
    const auto limit = Kx::Timing::scaled(5s);
    while (!Kx::nameAnswers(QLatin1String(kReelsmithBusName), Kx::Timing::scaled(5s))) {
        if (waited.elapsed() >= limit.count())
            return false;
        Kx::runEventLoopFor(Kx::Timing::scaled(100ms));
    }
    (void)Kx::callOneWay(QLatin1String(kReelsmithBusName), Kx::interfaceForProtocol(QStringLiteral("ReelsmithProtocol")),
                         Kx::memberForSelector(QStringLiteral("registerProxyForMainApp")), {});
    Kx::Timing::sleep(1s);
    return true;
}

QVariantMap KxDovErudModel::readVideoConduitSettings()
{
    const QString user = KxPathLocator::sharedPathLocator()->handheldPathForHandheldWithName(QString());
    if (user.isEmpty())
        return {};
    const Kx::Result<QVariant> read =
        Kx::readPropertyListFile(user + QStringLiteral("/Conduit Settings/Kestrix Video Conduit Settings.plist"));
    // A failed read gives an empty map, and so does a plist whose root is not a dictionary.
    // convertVideoFile() takes both as a conduit that is not configured.
    return read ? read.value().toMap() : QVariantMap();
}

QVariantMap KxDovErudModel::conversionRequest(const QString &source, const QVariantMap &videoSettings)
{
    UserManager *users = manager();
    QString slot;
    // Card-slot folder 0 of the current user, whatever card was asked for.
    if (users->getSlotFolderPathString(users->getCurrentPalmUserID(), 0, &slot) != 0 || slot.isEmpty())
        return {};
    // A missing size becomes 0, since toInt() of an absent value gives 0.
    QVariantMap request{
        {QStringLiteral("Source"), source},
        {QStringLiteral("Full Destination"), slot},
        {QStringLiteral("Height"), videoSettings.value(QStringLiteral("_maxHeight")).toInt()},
        {QStringLiteral("Width"), videoSettings.value(QStringLiteral("_maxWidth")).toInt()},
    };
    // Tells a missing device type from type 0. Both convert to 0, so without the flag a missing
    // one would ask for "3gpp". A missing or unlisted type, such as 3, sends a request without
    // Format.
    bool known = false;
    const int device = videoSettings.value(QStringLiteral("_exportDeviceType")).toInt(&known);
    if (known) {
        switch (device) {
        case 0: request.insert(QStringLiteral("Format"), fourCC("3gpp")); break;
        case 1: request.insert(QStringLiteral("Format"), fourCC("3gp2")); break;
        case 2: request.insert(QStringLiteral("Format"), fourCC("mpg4")); break;
        default: break;
        }
    }
    return request;
}

bool KxDovErudModel::convertVideoFile(const QString &path, int)
{
    QVariantMap settings = readVideoConduitSettings();
    // Asks until settings exist or the user gives up. This comes before the encoder is started, so
    // declining launches nothing.
    while (settings.isEmpty()) {
        const int answer = AlertPresenter::shared().runAlert(
            {tr("Video Conduit Not Configured"),
             tr("Before you can install a video file to be converted for the handheld, you must first configure the "
                "Video conduit's settings and then add the file."),
             {tr("OK"), tr("Configure Video Settings...")},
             Alert::Style::Warning});
        // Only answer 1, the second button counted from 0, leads to the settings; any other ends
        // the attempt.
        if (answer != 1)
            return false;
        std::shared_ptr<KxConduitSettings> video;
        if (mController && videoConduitAccessor(nullptr, &video) && video)
            mController->editSettingsForConduit(video);
        settings = readVideoConduitSettings();
        // With no settings window to show, asking again could not help. If it was shown but left
        // nothing saved, the alert appears once more.
        if (settings.isEmpty() && !(mController && video))
            return false;
    }
    if (!startVideoEncoder()) {
        LogManager::logMessage(QStringLiteral("Video files need the Kestrix Reelsmith application but it cannot be found."));
        return false;
    }
    if (!Kx::nameAnswers(QLatin1String(kReelsmithBusName), Kx::Timing::scaled(5s))) {
        LogManager::logMessage(QStringLiteral("Corvane could not connect to the Reelsmith application."));
        return false;
    }
    std::shared_ptr<KxConduitSettings> handover;
    if (!conduit(kHandoverCreator, nullptr, &handover) || !handover) {
        LogManager::logMessage(QStringLiteral(
            "Video files need the Handover conduit in order to transfer the files to the handheld, but the Handover "
            "conduit could not be found."));
        return false;
    }
    const QVariantMap request = conversionRequest(path, settings);
    if (request.isEmpty()) {
        LogManager::logMessage(QStringLiteral("The handheld has no card folder for a converted video."));
        return false;
    }
    // Done only after each check has passed, so a failed attempt leaves the conduit's enabled
    // state as it was.
    handover->setEnabled(true);
    // The result is that of the one-way call; the method does not wait for the encoding.
    return Kx::callOneWay(QLatin1String(kReelsmithBusName), Kx::interfaceForProtocol(QStringLiteral("ReelsmithProtocol")),
                          Kx::memberForSelector(QStringLiteral("queueForEncoding:")), {request});
}

// --- setup assistants

void KxDovErudModel::runSetupAssistants(bool isSyncing, uint32_t userID, int runMode)
{
    // The preferences are read before the hook runs, and also when there is no controller or hook,
    // in which case nothing else happens.
    manager()->readPreferences();
    if (mController && mController->setupAssistantHook())
        mController->setupAssistantHook()(isSyncing, userID, runMode);
}

void KxDovErudModel::keepDeviceAliveTask()
{
    const QString conduitor = Kx::busNameFor(QStringLiteral("com.kestrix.corvane.conduitor-%@"));
    // Returns without a report when nothing answers within the scaled second. No state of the
    // model is used, so the call can be repeated freely.
    if (!Kx::nameAnswers(conduitor, Kx::Timing::scaled(1s)))
        return;
    (void)Kx::callOneWay(conduitor, Kx::interfaceForProtocol(QStringLiteral("ConduitorProtocol")),
                         Kx::memberForSelector(QStringLiteral("pingDevice")), {});
}
