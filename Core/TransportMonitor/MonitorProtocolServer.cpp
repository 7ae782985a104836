/*
 * Answers the monitor's D-Bus calls by looking the member name up in a table of operations, which
 * turn the arguments into a controller call and its results into a reply. The constructor fills
 * the table once; handleCall then runs an operation with the caller noted in the controller. Calls
 * on the cancel thread first try a second, short table that can answer while the main thread is
 * busy; the rest are forwarded to the main thread and waited for. At quit, finishForwardedCalls
 * turns new forwards away and lets the pending ones finish.
 */
#include "MonitorProtocolServer.h"

#include "BusNames.h"
#include "BusValues.h"
#include "DeviceList.h"
#include "MonitorLog.h"
#include "MainThread.h"
#include "RecordBatchWire.h"
#include "StartupSteps.h"
#include "TransportMonitorCards.h"
#include "TransportMonitorController.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMetaType>
#include <QVariant>

namespace {

template <typename T>
T arg(const QDBusMessage &call, int index)
{
    // value() gives an invalid variant for an index past the end, and the cast turns that into a
    // default value, so a call with too few arguments is carried out with 0 or empty data instead
    // of stopping here.
    return qdbus_cast<T>(call.arguments().value(index));
}

// The variant's type decides the D-Bus signature of the reply, so a result code must go in as uint
// to travel as unsigned 32 bits (u); an int would travel as signed (i).
QVariant u32(uint32_t value)
{
    return QVariant::fromValue(static_cast<uint>(value));
}

QVariant u16(uint16_t value)
{
    return QVariant::fromValue(static_cast<ushort>(value));
}

// OptionalData is a type of this program, so it must be wrapped by fromValue; Qt can send it only
// once it is registered with the bus.
QVariant optional(const Kx::OptionalData &data)
{
    return QVariant::fromValue(data);
}

} // namespace

MonitorProtocolServer::MonitorProtocolServer(TransportMonitorController &controller) : mController(controller)
{
    // Comes before any operation can be called, as Qt cannot read or send an unregistered type
    // over the bus.
    Kx::registerBusTypes();
    addOperations();
}

void MonitorProtocolServer::add(const char *selector, Operation operation)
{
    // The key is the selector in its bus-member form, the same form that call.member() brings, so
    // the look-ups need no translation.
    mOperations.insert(Kx::memberForSelector(QLatin1String(selector)), std::move(operation));
}

// Must not be entered from two threads at once: the caller is kept in one place in the controller,
// and a second call would overwrite it while the first operation still relies on it.
QDBusMessage MonitorProtocolServer::handleCall(const QDBusMessage &call, const QString &caller)
{
    // An unknown member is refused before the caller or the session answers are touched.
    const auto operation = mOperations.constFind(call.member());
    if (operation == mOperations.constEnd())
        return call.createErrorReply(QDBusError::UnknownMethod,
                                     QStringLiteral("the monitor does not serve %1").arg(call.member()));
    // The operations check whether the caller is in the session.
    mController.setCurrentCaller(caller);
    mController.sessionAnswers().beforeCall(call.member());
    QDBusMessage reply = (*operation)(call);
    // Cleared so that work outside a bus call is not taken for the last caller's.
    mController.setCurrentCaller(QString());
    return reply;
}

// Runs on the thread that received the call. Members in the short table are answered right here,
// which is what lets cancelSync through while the main thread is busy with a transfer.
QDBusMessage MonitorProtocolServer::handleCancelThreadCall(const QDBusMessage &call)
{
    const auto operation = mCancelThreadOperations.constFind(call.member());
    if (operation != mCancelThreadOperations.constEnd())
        return (*operation)(call);
    // Anything else is the main thread's business; it answers once it is free.
    ++mForwarding;
    // The count rises before mClosing is read, and finishForwardedCalls sets mClosing before it
    // reads the count. Whichever side comes first, the call either sees the closing and backs out
    // or is counted and waited for.
    if (mClosing) {
        --mForwarding;
        return call.createErrorReply(QDBusError::Failed, QStringLiteral("the monitor is quitting"));
    }
    // Waits for the main thread to finish, so call outlives the lambda that refers to it. For a
    // received message, service() is the sender's bus name, which becomes the current caller.
    QDBusMessage reply = Kx::runOnMainThread([this, &call] { return handleCall(call, call.service()); });
    --mForwarding;
    return reply;
}

void MonitorProtocolServer::finishForwardedCalls()
{
    // Set first, so that new calls are turned away and the loop below can come to an end.
    mClosing = true;
    // The forwarded calls need the main thread to run them, so it keeps handling events, up to
    // about 10 ms a round; a plain wait here would block both sides for good.
    while (mForwarding.load() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void MonitorProtocolServer::addOperations()
{
    // Lambdas that capture c by reference refer to the controller itself, not to this local name,
    // so they stay valid after addOperations returns, for as long as the controller lives.
    TransportMonitorController &c = mController;
    // The card operations are handed add as a callback and so land in the same table as the rest.
    registerCardOperations(c, [this](const char *selector, Operation operation) { add(selector, std::move(operation)); });

    // Answered on whichever thread the call arrives; they touch only atomics
    // and the locked peer address.
    const auto cancelSync = [&c](const QDBusMessage &call) {
        c.cancelSync();
        return call.createReply();
    };
    const auto isConnected = [&c](const QDBusMessage &call) { return call.createReply(QVariantList{c.isConnected()}); };
    const auto currentMode = [&c](const QDBusMessage &call) { return call.createReply(QVariantList{c.currentMode()}); };
    const auto connectionType = [&c](const QDBusMessage &call) {
        return call.createReply(QVariantList{c.currentConnectionType()});
    };
    const auto address = [&c](const QDBusMessage &call) { return call.createReply(QVariantList{c.incomingIPAddressString()}); };
    add("cancelSync", cancelSync);
    add("isConnected", isConnected);
    add("currentMode", currentMode);
    add("currentConnectionType", connectionType);
    add("incomingIPAddressString", address);
    add("lastLinkError", [&c](const QDBusMessage &call) { return call.createReply(QVariantList{c.lastLinkError()}); });
    add("listenError", [&c](const QDBusMessage &call) { return call.createReply(QVariantList{c.listenError()}); });
    // Comes after the adds above because it copies the stored operations: a name not yet added
    // would yield an empty operation, which cannot be called. Only members that need neither the
    // current caller nor the main thread belong in this list.
    for (const char *selector : {"cancelSync", "isConnected", "currentMode", "currentConnectionType",
                                 "incomingIPAddressString", "lastLinkError", "listenError"}) {
        const QString member = Kx::memberForSelector(QLatin1String(selector));
        mCancelThreadOperations.insert(member, mOperations.value(member));
    }

    add("quit", [&c](const QDBusMessage &call) {
        c.quit();
        return call.createReply();
    });
    add("stopSync", [&c](const QDBusMessage &call) {
        // Only a caller of the open session may end it.
        if (c.callerHoldsSession())
            c.stopSync();
        return call.createReply();
    });
    add("stopSyncWithStatus:", [&c](const QDBusMessage &call) {
        // The session check comes first, so an outsider's call never reaches stopSync; false can
        // mean either that or that stopSync itself returned false.
        const bool ended = c.callerHoldsSession() && c.stopSync(arg<ushort>(call, 0));
        return call.createReply(QVariantList{ended});
    });
    add("claimSession:", [&c](const QDBusMessage &call) {
        // The caller comes from handleCall's note, not from the arguments, so this works only when
        // reached through handleCall.
        return call.createReply(QVariantList{u32(c.claimSession(arg<QString>(call, 0), c.currentCaller()))});
    });
    add("loadDeviceList", [](const QDBusMessage &call) {
        // Reloads the shared list in place; specialPIMInfoDictionary below answers from it at the
        // next call.
        DeviceList::shared().loadDeviceList();
        return call.createReply();
    });
    add("setCurrentMode:", [&c](const QDBusMessage &call) {
        c.setCurrentMode(arg<int>(call, 0));
        return call.createReply();
    });
    add("setReminderTime:", [](const QDBusMessage &call) {
        StartupSteps::setReminderTime(arg<int>(call, 0));
        return call.createReply();
    });
    add("reloadConnectionSettings", [&c](const QDBusMessage &call) {
        c.reloadConnectionSettings();
        return call.createReply();
    });
    add("specialPIMInfoDictionary", [](const QDBusMessage &call) {
        return call.createReply(QVariantList{QVariant::fromValue(DeviceList::shared().specialPIMInfoDictionary())});
    });

    // System and user.
    add("addLogEntry:", [&c](const QDBusMessage &call) {
        return call.createReply(QVariantList{u32(c.addLogEntry(arg<QByteArray>(call, 0)))});
    });
    add("readUserID:", [&c](const QDBusMessage &call) {
        QByteArray out;
        const uint32_t result = c.readUserID(arg<QByteArray>(call, 0), out);
        // The output is sent whatever the result code says, so a client must look at the code
        // before it uses the data.
        return call.createReply(QVariantList{u32(result), out});
    });
    add("writeUserID:", [&c](const QDBusMessage &call) {
        return call.createReply(QVariantList{u32(c.writeUserID(arg<QByteArray>(call, 0)))});
    });
    add("readSystemInfo:localeID:productIDLength:prodName:", [&c](const QDBusMessage &call) {
        // Started at 0 so that a failing call which leaves them alone sends zeros and not leftover
        // stack values.
        uint32_t rom = 0, locale = 0;
        uint16_t length = 0;
        QByteArray name;
        const uint32_t result = c.readSystemInfo(arg<ushort>(call, 0), rom, locale, length, name);
        return call.createReply(QVariantList{u32(result), u32(rom), u32(locale), u16(length), name});
    });
    add("readProdCompInfo:", [&c](const QDBusMessage &call) {
        Kx::OptionalData out;
        const uint32_t result = c.readProdCompInfo(out);
        return call.createReply(QVariantList{u32(result), optional(out)});
    });
    add("maxRemoteRecSize:", [&c](const QDBusMessage &call) {
        uint32_t size = 0;
        const uint32_t result = c.maxRemoteRecSize(size);
        return call.createReply(QVariantList{u32(result), u32(size)});
    });
    add("getHHOSVersion:", [&c](const QDBusMessage &call) {
        uint16_t minor = 0;
        // Unlike its neighbours this returns the major version itself, so the reply has no result
        // code to test.
        const uint32_t major = c.getHHOSVersion(minor);
        return call.createReply(QVariantList{u32(major), u16(minor)});
    });
    add("readFeature:wFtrNum:pdwFtrValue:", [&c](const QDBusMessage &call) {
        uint32_t value = 0;
        const uint32_t result = c.readFeature(arg<uint>(call, 0), arg<ushort>(call, 1), value);
        return call.createReply(QVariantList{u32(result), u32(value)});
    });
    add("readSysDateTime:", [&c](const QDBusMessage &call) {
        int32_t time = 0;
        const uint32_t result = c.readSysDateTime(time);
        // The time goes in as a plain int and travels signed, while the result code stays
        // unsigned.
        return call.createReply(QVariantList{u32(result), time});
    });
    add("writeSysDateTime:", [&c](const QDBusMessage &call) {
        return call.createReply(QVariantList{u32(c.writeSysDateTime(arg<int>(call, 0)))});
    });
    add("tickleDevice", [&c](const QDBusMessage &call) {
        c.tickleDevice();
        return call.createReply();
    });
    add("rebootSystem", [&c](const QDBusMessage &call) { return call.createReply(QVariantList{u32(c.rebootSystem())}); });
    add("registerConduit:", [&c](const QDBusMessage &call) {
        uint32_t id = 0;
        const uint32_t result = c.registerConduit(id);
        return call.createReply(QVariantList{u32(result), u32(id)});
    });
    add("unRegisterConduit:", [&c](const QDBusMessage &call) {
        return call.createReply(QVariantList{u32(c.unRegisterConduit(arg<uint>(call, 0)))});
    });
    add("callRemoteModule:inData:outRec:outData:", [&c](const QDBusMessage &call) {
        Kx::OptionalData outRec;
        QByteArray outData;
        const uint32_t result = c.callRemoteModule(arg<QByteArray>(call, 0), arg<QByteArray>(call, 1), outRec, outData);
        return call.createReply(QVariantList{u32(result), optional(outRec), outData});
    });
    add("readNetSyncInfo:outData:", [&c](const QDBusMessage &call) {
        Kx::OptionalData out;
        const uint32_t result = c.readNetSyncInfo(arg<QByteArray>(call, 0), out);
        return call.createReply(QVariantList{u32(result), optional(out)});
    });
    add("writeNetSyncInfo:", [&c](const QDBusMessage &call) {
        return call.createReply(QVariantList{u32(c.writeNetSyncInfo(arg<QByteArray>(call, 0)))});
    });

    // Database information.
    add("readDBList:startIx:bRam:pList:rCnt:", [&c](const QDBusMessage &call) {
        // The count travels both ways. The selector names it fifth, but pList is output only and
        // takes no incoming slot, so the count arrives as argument 3 and goes back after the list.
        int32_t count = arg<int>(call, 3);
        QByteArray list;
        const uint32_t result = c.readDBList(arg<uchar>(call, 0), arg<ushort>(call, 1), arg<ushort>(call, 2), count, list);
        return call.createReply(QVariantList{u32(result), list, count});
    });
    add("findDbByName:dbName:infoData:", [&c](const QDBusMessage &call) {
        Kx::OptionalData out;
        const uint32_t result = c.findDbByName(arg<QByteArray>(call, 0), arg<QByteArray>(call, 1), out);
        return call.createReply(QVariantList{u32(result), optional(out)});
    });
    add("findDbByTypeCreator:infoData:", [&c](const QDBusMessage &call) {
        Kx::OptionalData out;
        const uint32_t result = c.findDbByTypeCreator(arg<QByteArray>(call, 0), out);
        return call.createReply(QVariantList{u32(result), optional(out)});
    });
    add("readOpenDbInfo:data:", [&c](const QDBusMessage &call) {
        Kx::OptionalData out;
        const uint32_t result = c.readOpenDbInfo(arg<QByteArray>(call, 0), out);
        return call.createReply(QVariantList{u32(result), optional(out)});
    });
    add("readSingleCardInfo:outData:", [&c](const QDBusMessage &call) {
        Kx::OptionalData out;
        const uint32_t result = c.readSingleCardInfo(arg<QByteArray>(call, 0), out);
        return call.createReply(QVariantList{u32(result), optional(out)});
    });

    // Databases.
    add("openDB:rHandle:openMode:", [&c](const QDBusMessage &call) {
        uint32_t handle = 0;
        // rHandle is output only, so openMode, third in the selector, is argument 1 on the bus.
        const uint32_t result = c.openDB(arg<QByteArray>(call, 0), arg<uchar>(call, 1), handle);
        return call.createReply(QVariantList{u32(result), u32(handle)});
    });
    add("openDBReadingInfo:openMode:infoOptions:blockInfo:", [&c](const QDBusMessage &call) {
        TransportMonitorController::OpenedDatabase opened;
        const uint32_t result = c.openDBReadingInfo(arg<QByteArray>(call, 0), arg<uchar>(call, 1), arg<uchar>(call, 2),
                                                    arg<QByteArray>(call, 3), opened);
        // Ten values in one reply save the client several round trips. The open, the info and the
        // two blocks each carry their own result code, so a client can tell which of them failed.
        return call.createReply(QVariantList{u32(result), u32(opened.handle), u32(opened.infoResult),
                                             optional(opened.info), u32(opened.appInfo.result),
                                             optional(opened.appInfo.data), optional(opened.appInfo.outInfo),
                                             u32(opened.sortInfo.result), optional(opened.sortInfo.data),
                                             optional(opened.sortInfo.outInfo)});
    });
    add("closeDB:", [&c](const QDBusMessage &call) { return call.createReply(QVariantList{u32(c.closeDB(arg<uchar>(call, 0)))}); });
    add("closeDBEx:bOptFlags:", [&c](const QDBusMessage &call) {
        return call.createReply(QVariantList{u32(c.closeDBEx(arg<uchar>(call, 0), arg<uchar>(call, 1)))});
    });
    add("createDB:outHandle:", [&c](const QDBusMessage &call) {
        uint32_t handle = 0;
        const uint32_t result = c.createDB(arg<QByteArray>(call, 0), handle);
        return call.createReply(QVariantList{u32(result), u32(handle)});
    });
    add("deleteDB:name:", [&c](const QDBusMessage &call) {
        return call.createReply(QVariantList{u32(c.deleteDB(arg<int>(call, 0), arg<QByteArray>(call, 1)))});
    });
    add("getDBRecordCount:rNumRecs:", [&c](const QDBusMessage &call) {
        uint16_t count = 0;
        const uint32_t result = c.getDBRecordCount(arg<uchar>(call, 0), count);
        return call.createReply(QVariantList{u32(result), u16(count)});
    });
    using HandleOperation = uint32_t (TransportMonitorController::*)(uint8_t);
    // Operations with the same signature share one lambda body; a row added here needs a method
    // that takes only the handle and returns a result code.
    const std::pair<const char *, HandleOperation> handleOperations[] = {
        {"resetRecordIndex:", &TransportMonitorController::resetRecordIndex},
        {"purgeDeletedRecs:", &TransportMonitorController::purgeDeletedRecs},
        {"purgeAllRecs:", &TransportMonitorController::purgeAllRecs},
        {"resetSyncFlags:", &TransportMonitorController::resetSyncFlags},
        {"deleteAllResourceRec:", &TransportMonitorController::deleteAllResourceRec},
    };
    for (const auto &[selector, method] : handleOperations) {
        // The init-capture copies the method pointer: C++17 does not allow a structured binding to
        // be captured by name, and the array is gone once addOperations returns.
        add(selector, [&c, method = method](const QDBusMessage &call) {
            return call.createReply(QVariantList{u32((c.*method)(arg<uchar>(call, 0)))});
        });
    }
    add("purgeAllRecsInCategory:category:", [&c](const QDBusMessage &call) {
        // The category is a signed 16-bit value here, while changeCategory takes single bytes.
        return call.createReply(QVariantList{u32(c.purgeAllRecsInCategory(arg<uchar>(call, 0), arg<short>(call, 1)))});
    });
    add("changeCategory:fromIndex:toIndex:", [&c](const QDBusMessage &call) {
        return call.createReply(
            {u32(c.changeCategory(arg<uchar>(call, 0), arg<uchar>(call, 1), arg<uchar>(call, 2)))});
    });

    // Records, resources, blocks, preferences.
    using ReadOperation = uint32_t (TransportMonitorController::*)(const QByteArray &, QByteArray &, Kx::OptionalData &);
    // These share one shape: a request block in, then result, data and record info out. The order
    // of the rows has no effect, as calls are found by name.
    const std::pair<const char *, ReadOperation> readOperations[] = {
        {"readRecordByIndex:data:outRecordInfo:", &TransportMonitorController::readRecordByIndex},
        {"readRecordById:data:outRecordInfo:", &TransportMonitorController::readRecordById},
        {"readNextModifiedRec:data:outRecordInfo:", &TransportMonitorController::readNextModifiedRec},
        {"readNextRecInCategory:data:outRecordInfo:", &TransportMonitorController::readNextRecInCategory},
        {"readNextModifiedRecInCategory:data:outRecordInfo:",
         &TransportMonitorController::readNextModifiedRecInCategory},
        {"readAppPreference:data:outRecordInfo:", &TransportMonitorController::readAppPreference},
    };
    for (const auto &[selector, method] : readOperations) {
        add(selector, [&c, method = method](const QDBusMessage &call) {
            QByteArray data;
            Kx::OptionalData out;
            const uint32_t result = (c.*method)(arg<QByteArray>(call, 0), data, out);
            return call.createReply(QVariantList{u32(result), data, optional(out)});
        });
    }
    add("readRecordsByIndex:count:data:index:", [&c](const QDBusMessage &call) {
        // Three parallel lists, one entry per record; the loop below runs by the length of results
        // and needs the other two to be at least as long.
        QList<uint> results;
        QList<QByteArray> data;
        QList<Kx::OptionalData> out;
        const uint32_t result = c.readRecordsByIndex(arg<QByteArray>(call, 0), arg<ushort>(call, 1), results, data, out);
        std::vector<RecordBatchWire::Answer> answers;
        answers.reserve(size_t(results.size()));
        // The data is moved, not copied, so data and out must not be read after this loop.
        for (qsizetype i = 0; i < results.size(); ++i)
            answers.push_back({results[i], std::move(data[i]), std::move(out[i])});
        QByteArray bytes;
        QList<uint> index;
        // Packs the answers into one byte string and an index of numbers, so three records make
        // two reply values instead of nine. The leading result covers the whole batch; each
        // record's own code is in its Answer.
        RecordBatchWire::pack(answers, bytes, index);
        return call.createReply(QVariantList{u32(result), bytes, QVariant::fromValue(index)});
    });
    add("readResRecordByIndex:bBody:data:outRecordInfo:", [&c](const QDBusMessage &call) {
        QByteArray data;
        Kx::OptionalData out;
        // Argument 1 is bBody, read as 16 bits and not as a D-Bus boolean.
        const uint32_t result = c.readResRecordByIndex(arg<QByteArray>(call, 0), arg<ushort>(call, 1), data, out);
        return call.createReply(QVariantList{u32(result), data, optional(out)});
    });
    add("writeRec:data:outRecordInfo:", [&c](const QDBusMessage &call) {
        Kx::OptionalData out;
        const uint32_t result = c.writeRec(arg<QByteArray>(call, 0), arg<QByteArray>(call, 1), out);
        return call.createReply(QVariantList{u32(result), optional(out)});
    });
    add("deleteRec:", [&c](const QDBusMessage &call) { return call.createReply(QVariantList{u32(c.deleteRec(arg<QByteArray>(call, 0)))}); });
    add("deleteResourceRec:", [&c](const QDBusMessage &call) {
        return call.createReply(QVariantList{u32(c.deleteResourceRec(arg<QByteArray>(call, 0)))});
    });
    add("writeResourceRec:data:", [&c](const QDBusMessage &call) {
        return call.createReply(QVariantList{u32(c.writeResourceRec(arg<QByteArray>(call, 0), arg<QByteArray>(call, 1)))});
    });
    add("writeAppPreference:data:", [&c](const QDBusMessage &call) {
        return call.createReply(QVariantList{u32(c.writeAppPreference(arg<QByteArray>(call, 0), arg<QByteArray>(call, 1)))});
    });
    add("readPositionXMap:outData:", [&c](const QDBusMessage &call) {
        QByteArray out;
        const uint32_t result = c.readPositionXMap(arg<QByteArray>(call, 0), out);
        return call.createReply(QVariantList{u32(result), out});
    });
    add("readDBAppInfoBlock:inInfo:data:outInfo:", [&c](const QDBusMessage &call) {
        QByteArray data;
        Kx::OptionalData out;
        const uint32_t result = c.readDBAppInfoBlock(arg<uchar>(call, 0), arg<QByteArray>(call, 1), data, out);
        return call.createReply(QVariantList{u32(result), data, optional(out)});
    });
    add("readDBSortInfoBlock:inInfo:data:outInfo:", [&c](const QDBusMessage &call) {
        QByteArray data;
        Kx::OptionalData out;
        const uint32_t result = c.readDBSortInfoBlock(arg<uchar>(call, 0), arg<QByteArray>(call, 1), data, out);
        return call.createReply(QVariantList{u32(result), data, optional(out)});
    });
    add("writeDBAppInfoBlock:infoData:data:", [&c](const QDBusMessage &call) {
        return call.createReply(
            {u32(c.writeDBAppInfoBlock(arg<uchar>(call, 0), arg<QByteArray>(call, 1), arg<QByteArray>(call, 2)))});
    });
    add("writeDBSortInfoBlock:infoData:data:", [&c](const QDBusMessage &call) {
        return call.createReply(
            {u32(c.writeDBSortInfoBlock(arg<uchar>(call, 0), arg<QByteArray>(call, 1), arg<QByteArray>(call, 2)))});
    });

    // Partial transfers.
    add("dmWriteRecord:data:flags:recordID:attrib:category:offset:", [&c](const QDBusMessage &call) {
        // The record ID goes both ways: it arrives as argument 3, is passed to dmWriteRecord and
        // is sent back as it stands afterwards.
        uint32_t id = arg<uint>(call, 3);
        const uint32_t result = c.dmWriteRecord(arg<uchar>(call, 0), arg<QByteArray>(call, 1), arg<uchar>(call, 2), id,
                                                arg<uchar>(call, 4), arg<uchar>(call, 5), arg<uint>(call, 6));
        return call.createReply(QVariantList{u32(result), u32(id)});
    });
    add("dmWriteResource:data:type:resID:offset:", [&c](const QDBusMessage &call) {
        return call.createReply(QVariantList{u32(c.dmWriteResource(arg<uchar>(call, 0), arg<QByteArray>(call, 1),
                                                                   arg<uint>(call, 2), arg<ushort>(call, 3),
                                                                   arg<uint>(call, 4)))});
    });
    // Sent as a signed 16-bit D-Bus type (n). The lambdas below capture this helper by copy, since
    // the local ends with addOperations.
    const auto s16 = [](int16_t value) { return QVariant::fromValue(static_cast<short>(value)); };
    add("dmReadRecordById:recordID:outIndex:offset:numBytes:outData:outTotalSize:outAttribs:outCategory:",
        [&c, s16](const QDBusMessage &call) {
            TransportMonitorController::PartialRead out;
            // outIndex is third in the selector but only goes out, so offset and numBytes are
            // arguments 2 and 3.
            const uint32_t result =
                c.dmReadRecordById(arg<uchar>(call, 0), arg<uint>(call, 1), arg<uint>(call, 2), arg<uint>(call, 3), out);
            return call.createReply(QVariantList{u32(result), u16(out.index), out.data, u32(out.totalSize),
                                                 s16(out.attributes), s16(out.category)});
        });
    add("dmReadRecordByIndex:index:outID:offset:numBytes:outData:outTotalSize:outAttribs:outCategory:",
        [&c, s16](const QDBusMessage &call) {
            TransportMonitorController::PartialRead out;
            const uint32_t result = c.dmReadRecordByIndex(arg<uchar>(call, 0), arg<uint>(call, 1), arg<uint>(call, 2),
                                                          arg<uint>(call, 3), out);
            // The mirror of the read above: found by index, it returns the 32-bit record ID where
            // that one returns the 16-bit index.
            return call.createReply(QVariantList{u32(result), u32(out.recordId), out.data, u32(out.totalSize),
                                                 s16(out.attributes), s16(out.category)});
        });
    using CategoryRead = uint32_t (TransportMonitorController::*)(uint8_t, uint8_t, uint32_t, uint32_t,
                                                                   TransportMonitorController::PartialRead &);
    // A read by category returns neither index nor ID, so these replies have five values where the
    // two above have six.
    const std::pair<const char *, CategoryRead> categoryReads[] = {
        {"dmReadNextRecordInCategory:category:offset:numBytes:outData:outTotalSize:outAttribs:outCategory:",
         &TransportMonitorController::dmReadNextRecordInCategory},
        {"dmReadNextModifiedRecordInCategory:category:offset:numBytes:outData:outTotalSize:outAttribs:outCategory:",
         &TransportMonitorController::dmReadNextModifiedRecordInCategory},
    };
    for (const auto &[selector, method] : categoryReads) {
        add(selector, [&c, s16, method = method](const QDBusMessage &call) {
            TransportMonitorController::PartialRead out;
            const uint32_t result =
                (c.*method)(arg<uchar>(call, 0), arg<uchar>(call, 1), arg<uint>(call, 2), arg<uint>(call, 3), out);
            return call.createReply(
                QVariantList{u32(result), out.data, u32(out.totalSize), s16(out.attributes), s16(out.category)});
        });
    }
    add("dmReadResource:index:offset:numBytes:outData:outType:outID:outTotalSize:", [&c](const QDBusMessage &call) {
        TransportMonitorController::PartialRead out;
        const uint32_t result =
            c.dmReadResource(arg<uchar>(call, 0), arg<uint>(call, 1), arg<uint>(call, 2), arg<uint>(call, 3), out);
        // Follows the selector's order, so the total size comes last here and not right after the
        // data.
        return call.createReply(QVariantList{u32(result), out.data, u32(out.type), u16(out.resourceId), u32(out.totalSize)});
    });
}
