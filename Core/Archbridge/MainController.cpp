/*
 * Serves bus calls by loading conduits on demand and running them in this process. A call enters
 * handleCall, which counts nesting and hands it to dispatchCall; that unpacks the arguments, calls
 * the matching method and packs the reply. The methods get their accessor from findOrLoad, and
 * mConduitArray owns it until unloadAllConduits. The two settings methods run a status thread
 * beside the conduit; it shares the atomic mConfiguringConduit with the main thread, which must be
 * true before the thread starts and false before it is joined.
 */
#include "MainController.h"

#include "ArchbridgeShims.h"
#include "BusNames.h"
#include "BusServer.h"
#include "CarbonShims.h"
#include "CvReferenceBridges.h"
#include "FrontApplication.h"
#include "KitRecordFunctions.h"
#include "KitRecordLayout.h"
#include "KxArchbridgeLink.h"
#include "KxConduitAccessor.h"
#include "LogFunctions.h"
#include "LogManager.h"
#include "QuitCheck.h"
#include "Timing.h"

#include <QApplication>
#include <QDBusArgument>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QWidget>

#include <chrono>
#include <cstring>

namespace {

constexpr qsizetype kDbListWireSize = 78;
constexpr auto kStatusPoll = std::chrono::milliseconds(250);
constexpr char kMainApplicationIdentifier[] = "com.kestrix.corvane.palmos";

// The accessor's callbacks are plain C pointers; the shims take the text on.
void carbonStatus(CvStringRef text)
{
    if (text)
        CarbonStatusFunction(CvStringToQString(text));
}

void classicStatus(const char *text)
{
    if (text)
        ClassicStatusFunction(text);
}

// Centres the frame, title bar included, in the screen area that panels leave free. A frameless
// 480 by 320 window on a free area of 1920 by 1040 at 0,0 gets its corner at 720,360.
void centre(QWidget *window)
{
    if (const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

// An index past the end gives an invalid QVariant, so a missing argument turns into an empty
// string, 0, false or an empty byte array in the conversions that follow.
QVariant argument(const QDBusMessage &call, int index)
{
    return call.arguments().value(index);
}

QString pathArgument(const QDBusMessage &call)
{
    return argument(call, 0).toString();
}

// Keeps the low 8 bits: 258 arrives as 2.
uint8_t byteArgument(const QDBusMessage &call, int index)
{
    return uint8_t(argument(call, index).toUInt());
}

// D-Bus has no null value, so an absent map travels as an empty one; the bool that dispatchCall
// puts before it tells the two apart.
QVariant optionalMap(const std::optional<QVariantMap> &map)
{
    return QVariant::fromValue(map.value_or(QVariantMap()));
}

} // namespace

MainController::MainController(QObject *parent) : QObject(parent), mLegacyConfigureWindow(std::make_unique<QWidget>())
{
    mLegacyConfigureWindow->setObjectName(QStringLiteral("legacyConfigureWindow"));
    mLegacyConfigureWindow->resize(480, 320);
}

// The flag goes down first, or the join in stopStatusThread would not return. The quit-check
// thread and the bus server go next, since both hold callbacks on this object, and the conduits
// are unloaded after the server has been stopped.
MainController::~MainController()
{
    mConfiguringConduit = false;
    stopStatusThread();
    mQuitCheck.reset();
    if (mServerConnection)
        mServerConnection->stop();
    if (gMainObject == this)
        gMainObject = nullptr;
    if (gLegacyWindow == mLegacyConfigureWindow.get())
        gLegacyWindow = nullptr;
    unloadAllConduits();
}

// The shims go in before the name is served, so they are in place for the first conduit a call
// loads. The log is set up even when serving fails.
bool MainController::awakeFromNib(QuitCheck quitCheck, QString *error)
{
    installArchbridgeShims();
    if (quitCheck == QuitCheck::Run)
        mQuitCheck = std::make_unique<QuitCheckThread>(
            [this] { QMetaObject::invokeMethod(this, &MainController::quit, Qt::QueuedConnection); });
    mServerConnection = std::make_unique<Kx::BusServer>(KxArchbridge::busName());
    const bool served =
        mServerConnection->serveOnCurrentThread([this](const QDBusMessage &call) { return handleCall(call); });
    if (!served && error)
        *error = mServerConnection->errorString();
    LogManagerSetupLogging();
    return served;
}

KxConduitAccessor *MainController::conduitForPath(const QString &path) const
{
    for (const auto &conduit : mConduitArray) {
        if (conduit->conduitPath().compare(path, Qt::CaseInsensitive) == 0)
            return conduit.get();
    }
    return nullptr;
}

// Null when the conduit cannot be loaded. The pointer belongs to mConduitArray and ends with
// unloadAllConduits, so it must not be kept beyond the call. Growth of the array does not disturb
// it, as just the unique_ptrs move.
KxConduitAccessor *MainController::findOrLoad(const QString &path)
{
    if (KxConduitAccessor *conduit = conduitForPath(path))
        return conduit;
    return loadConduitAtPath(path) ? conduitForPath(path) : nullptr;
}

// Each path is held once: one that differs from a stored path in letter case alone counts as
// loaded. A conduit that fails to load is not stored, so the next call for it tries again.
bool MainController::loadConduitAtPath(const QString &path)
{
    if (conduitForPath(path))
        return true;
    if (path.isEmpty())
        return false;
    auto conduit = KxConduitAccessor::create(path, path, KxConduitAccessor::LoadMode::LoadNow);
    // One the system refuses comes back unloaded: it cannot be run either.
    if (!conduit || !conduit->isLoaded())
        return false;
    mConduitArray.push_back(std::move(conduit));
    return true;
}

std::optional<QVariantMap> MainController::getConduitInformationForPath(const QString &path)
{
    KxConduitAccessor *conduit = findOrLoad(path);
    if (!conduit)
        return std::nullopt;
    const auto information = conduit->info();
    if (!information)
        return std::nullopt;
    return KxArchbridge::informationToMap(*information);
}

QString MainController::getConduitName(const QString &path)
{
    KxConduitAccessor *conduit = findOrLoad(path);
    return conduit ? conduit->name() : QString();
}

// Asking loads the conduit too, so the answer is whether it can be had, not whether an earlier
// call loaded it.
bool MainController::isLoaded(const QString &path)
{
    KxConduitAccessor *conduit = findOrLoad(path);
    return conduit && conduit->isLoaded();
}

QString MainController::getNextSyncDescription(const QString &path, uint8_t syncPref, uint8_t syncType,
                                               const QString &userDirPath)
{
    KxConduitAccessor *conduit = findOrLoad(path);
    return conduit ? conduit->updateNextSyncDescriptionForSyncPref(syncPref, syncType, userDirPath) : QString();
}

void MainController::configureConduitCancel(const QString &path)
{
    if (KxConduitAccessor *conduit = findOrLoad(path))
        conduit->configureConduitCancel(nullptr);
}

std::optional<QVariantMap> MainController::readSettingsForConduit(const QString &path)
{
    KxConduitAccessor *conduit = findOrLoad(path);
    if (!conduit)
        return std::nullopt;
    const QVariant settings = conduit->readSettingsForConduit();
    if (!settings.isValid())
        return std::nullopt;
    return KxArchbridge::settingsToMap(settings);
}

void MainController::storeSettingsForConduit(const QString &path, const QVariantMap &settings)
{
    if (KxConduitAccessor *conduit = findOrLoad(path))
        conduit->storeSettingsForConduit(KxArchbridge::settingsFromMap(settings));
}

std::optional<QVariantMap> MainController::showConduitSettingsUIWithSettings(const QString &path,
                                                                             const QVariantMap &settings)
{
    KxConduitAccessor *conduit = findOrLoad(path);
    if (!conduit)
        return std::nullopt;
    // Raised before the thread starts: handleStatusThread tests the flag first and would end its
    // loop at once if it were still false.
    mConfiguringConduit = true;
    startStatusThread();
    QWidget *window = mLegacyConfigureWindow.get();
    centre(window);
    window->setWindowTitle(conduit->name());
    window->show();
    window->raise();
    window->activateWindow();
    const QVariant answer = conduit->showConduitSettingsUIWithSettings(KxArchbridge::settingsFromMap(settings), window);
    window->hide();
    // Lowered before the join, which waits for the thread's loop to see it; that can take one poll
    // interval.
    mConfiguringConduit = false;
    stopStatusThread();
    if (!answer.isValid())
        return std::nullopt;
    return KxArchbridge::settingsToMap(answer);
}

uint8_t MainController::showConduitSettingsUIForSyncPref(const QString &path, uint8_t syncPref, uint8_t syncType,
                                                         const QString &userDirPath)
{
    KxConduitAccessor *conduit = findOrLoad(path);
    if (!conduit)
        return 0;
    mConfiguringConduit = true;
    startStatusThread();
    QWidget *window = mLegacyConfigureWindow.get();
    // Needed before the conduit runs, as its ShowSheetWindow call answers -1 without a legacy
    // window. The window itself is not shown here; MyShowSheetWindow does that when a sheet comes.
    gLegacyWindow = window;
    window->setWindowTitle(conduit->name());
    centre(window);
    if (gCurrentModalSheet)
        MyHideSheetWindow(gCurrentModalSheet);
    gMainObject = this;
    // A conduit that writes nothing through the pointer thus hands back the caller's syncType.
    uint8_t chosen = syncType;
    conduit->showConduitSettingsUIForSyncPref(syncPref, &chosen, userDirPath, window);
    // A conduit that returns with its sheet still up leaves it to us.
    if (gCurrentModalSheet)
        MyHideSheetWindow(gCurrentModalSheet);
    window->hide();
    mConfiguringConduit = false;
    stopStatusThread();
    return chosen;
}

// Lends the conduit arrays of databases and names for the length of the call, then encodes the
// properties as it left them. When the conduit cannot be had, outData is not touched; a conduit
// may return -1 itself, so outData tells the two apart.
int32_t MainController::openConduit(const QString &path, const QByteArray &propertiesData, const QByteArray &databases,
                                    const std::optional<QList<QByteArray>> &names, Kx::OptionalData *outData)
{
    KxConduitAccessor *conduit = findOrLoad(path);
    if (!conduit)
        return -1;
    // At most 1076 bytes are taken; a longer image gives an all-zero record.
    CSyncProperties properties{};
    if (propertiesData.size() <= kCSyncPropertiesSize1076) {
        // A short image is filled up with zero bytes to the full 1076: one of 1000 bytes gets 76
        // more.
        const QByteArray image = propertiesData + QByteArray(kCSyncPropertiesSize1076 - propertiesData.size(), '\0');
        (void)KxDecodeCSyncProperties(image, KxSyncPropertiesForm::FourByteEnums, properties);
    }

    std::vector<CDbList> remoteDatabases;
    std::vector<CDbList *> remoteDatabasePointers;
    // The count and the byte length have to agree exactly: 3 records need 3 * 78 = 234 bytes. On a
    // mismatch the count is set to 0, so the conduit is not told of records it was not given.
    if (properties.m_nRemoteCount > 0 && databases.size() == qsizetype(properties.m_nRemoteCount) * kDbListWireSize) {
        // Sized once up front, because the pointer list refers to the elements and a later growth
        // would move them.
        remoteDatabases.resize(size_t(properties.m_nRemoteCount));
        for (size_t i = 0; i < remoteDatabases.size(); ++i) {
            const QByteArray record = databases.mid(qsizetype(i) * kDbListWireSize, kDbListWireSize);
            KitLayout::fromWire(&record, remoteDatabases[i]);
            remoteDatabasePointers.push_back(&remoteDatabases[i]);
        }
        remoteDatabasePointers.push_back(nullptr);
        properties.m_RemoteDbList = remoteDatabasePointers.data();
    } else {
        properties.m_nRemoteCount = 0;
    }

    // Each name as a C string, the list ended by a null pointer.
    std::vector<QByteArray> remoteNames;
    std::vector<char *> remoteNamePointers;
    if (names && !names->isEmpty()) {
        // Each name is cut at its first zero byte, so "abc" padded to 32 bytes becomes 3
        // characters; one without a zero byte keeps its full size. QByteArray adds the closing
        // zero itself.
        for (const QByteArray &name : *names)
            remoteNames.push_back(QByteArray(name.constData(), qsizetype(qstrnlen(name.constData(), size_t(name.size())))));
        for (QByteArray &name : remoteNames)
            remoteNamePointers.push_back(name.data());
        remoteNamePointers.push_back(nullptr);
        properties.m_RemoteName = remoteNamePointers.data();
    }

    setRunningConduitName(conduit->name());
    const int32_t result = conduit->openConduit(carbonStatus, classicStatus, &properties);
    setRunningConduitName({});
    // Both may point into vectors local to this call, so they are cleared before the record is
    // encoded for the caller.
    properties.m_RemoteDbList = nullptr;
    properties.m_RemoteName = nullptr;
    if (outData)
        *outData = KxEncodeCSyncProperties(properties, KxSyncPropertiesForm::FourByteEnums);
    return result;
}

// Works from the last loaded back to the first. Each accessor leaves the array before it is
// closed, so a lookup made meanwhile cannot find one half torn down. The path is copied out
// because the signal is sent after the accessor is gone.
void MainController::unloadAllConduits()
{
    while (!mConduitArray.empty()) {
        std::unique_ptr<KxConduitAccessor> conduit = std::move(mConduitArray.back());
        mConduitArray.pop_back();
        const QString path = conduit->conduitPath();
        conduit->closeResources();
        conduit->unload();
        conduit.reset();
        emit conduitUnloaded(path);
    }
}

void MainController::bringToFront()
{
    QWidget *window = mLegacyConfigureWindow.get();
    // The status thread queues this call, so it can arrive after the settings have closed; a
    // hidden window is then left hidden.
    if (window->isVisible()) {
        window->raise();
        window->activateWindow();
    }
    if (gCurrentModalSheet) {
        gCurrentModalSheet->raise();
        gCurrentModalSheet->activateWindow();
    }
    emit broughtToFront();
}

void MainController::quit()
{
    QCoreApplication::quit();
}

// Assigning to a std::thread that is still joinable would end the program, so an earlier one is
// joined first.
void MainController::startStatusThread()
{
    stopStatusThread();
    mStatusThread = std::thread([this] { handleStatusThread(); });
}

void MainController::stopStatusThread()
{
    if (mStatusThread.joinable())
        mStatusThread.join();
}

void MainController::handleStatusThread()
{
    // The name tells others that settings are on screen; a failed
    // registration leaves the window up all the same.
    Kx::BusServer status(Kx::busNameFor(QLatin1String(KxArchbridge::kStatusNameFormat)));
    if (!status.serveOnOwnThread([](const QDBusMessage &call) { return call.createReply(); }))
        LogManager::logMessage(QStringLiteral("status name not registered: ") + status.errorString());
    const auto poll = Kx::Timing::scaled(kStatusPoll);
    while (mConfiguringConduit) {
        std::this_thread::sleep_for(poll);
        if (!mConfiguringConduit)
            break;
        // Queued, not blocking: the main thread may be waiting in stopStatusThread for this one.
        if (Kx::frontApplicationBundleIdentifier().compare(QLatin1String(kMainApplicationIdentifier),
                                                           Qt::CaseInsensitive)
            == 0)
            QMetaObject::invokeMethod(this, &MainController::bringToFront, Qt::QueuedConnection);
    }
    status.stop();
}

// With a settings dialog open the depth is 1; an UnloadAllConduits arriving then is answered at
// once and noted, and the unload happens when the outer call brings the depth back to 0. Other
// nested calls run straight away. At depth 0 the unload goes through dispatchCall.
QDBusMessage MainController::handleCall(const QDBusMessage &call)
{
    // A dialog's event loop serves the bus too: conduits must not be
    // unloaded under a call that is still inside one of them.
    if (call.member() == QLatin1String("UnloadAllConduits") && mCallDepth > 0) {
        mUnloadPending = true;
        return call.createReply();
    }
    ++mCallDepth;
    QDBusMessage reply = dispatchCall(call);
    if (--mCallDepth == 0 && mUnloadPending) {
        mUnloadPending = false;
        unloadAllConduits();
    }
    return reply;
}

QDBusMessage MainController::dispatchCall(const QDBusMessage &call)
{
    const QString member = call.member();
    const QString path = pathArgument(call);
    if (member == QLatin1String("LoadConduitAtPath"))
        return call.createReply(QVariantList{loadConduitAtPath(path)});
    if (member == QLatin1String("GetConduitInformationForPath")) {
        const auto information = getConduitInformationForPath(path);
        return call.createReply(QVariantList{information.has_value(), optionalMap(information)});
    }
    if (member == QLatin1String("GetConduitName")) {
        const QString name = getConduitName(path);
        return call.createReply(QVariantList{!name.isNull(), name.isNull() ? QString(QLatin1String("")) : name});
    }
    if (member == QLatin1String("IsLoaded"))
        return call.createReply(QVariantList{isLoaded(path)});
    if (member == QLatin1String("GetNextSyncDescriptionSyncPrefSyncTypeUserDirPath")) {
        const QString text =
            getNextSyncDescription(path, byteArgument(call, 1), byteArgument(call, 2), argument(call, 3).toString());
        return call.createReply(QVariantList{!text.isNull(), text.isNull() ? QString(QLatin1String("")) : text});
    }
    if (member == QLatin1String("ConfigureConduitCancelForSender")) {
        configureConduitCancel(path);
        return call.createReply();
    }
    if (member == QLatin1String("ReadSettingsForConduit")) {
        const auto settings = readSettingsForConduit(path);
        return call.createReply(QVariantList{settings.has_value(), optionalMap(settings)});
    }
    if (member == QLatin1String("StoreSettingsForConduitSettings")) {
        storeSettingsForConduit(path, Kx::plainMap(argument(call, 1)));
        return call.createReply();
    }
    if (member == QLatin1String("ShowConduitSettingsUIWithSettingsWithSettings")) {
        const auto settings = showConduitSettingsUIWithSettings(path, Kx::plainMap(argument(call, 1)));
        return call.createReply(QVariantList{settings.has_value(), optionalMap(settings)});
    }
    if (member == QLatin1String("ShowConduitSettingsUIForSyncPrefSyncPrefSyncTypeUserDirPath")) {
        const uint8_t type = showConduitSettingsUIForSyncPref(path, byteArgument(call, 1), byteArgument(call, 2),
                                                              argument(call, 3).toString());
        return call.createReply(QVariantList{QVariant::fromValue(uchar(type))});
    }
    if (member == QLatin1String("OpenConduitSyncPropertiesDbListDbNameListOutData")) {
        std::optional<QList<QByteArray>> names;
        // The flag at 3 says whether the list at 4 counts. An empty list and none at all come to
        // the same in openConduit, which leaves m_RemoteName alone for both.
        if (argument(call, 3).toBool()) {
            names.emplace();
            for (const QVariant &name : Kx::plainList(argument(call, 4)))
                names->append(name.toByteArray());
        }
        Kx::OptionalData out;
        const int32_t result =
            openConduit(path, argument(call, 1).toByteArray(), argument(call, 2).toByteArray(), names, &out);
        return call.createReply(QVariantList{QVariant::fromValue(result), QVariant::fromValue(out)});
    }
    if (member == QLatin1String("UnloadAllConduits")) {
        unloadAllConduits();
        return call.createReply();
    }
    return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                 QStringLiteral("Archbridge has no operation %1").arg(member));
}
