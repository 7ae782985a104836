// The handheld operations of the monitor protocol: each checks the session
// and the cancel flag, carries the request out through the Desktop Link
// library and turns its result into a kit code.

#include "TransportMonitorController.h"

#include "ConvertPilotLinkError.h"
#include "DateFunctions.h"
#include "DesktopLink.h"
#include "KitRecordFunctions.h"
#include "KitRecordLayout.h"
#include "MonitorLog.h"
#include "SyncErrorCodes.h"

#include <QtEndian>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The largest value a uint16_t can hold. readBlock also uses it as its limit, so the body length
// fits the 16-bit m_BytesRead.
constexpr size_t kReceiveBufferSize = 65535;
// The handheld's own codes for "not found" and "cancelled".
constexpr int kDlpErrorNotFound = 5;
constexpr int kDlpErrorCancelled = 18;

// Clears the whole object, padding included, so fields that are not set later go out as zero. T
// has to be a plain record type, because memset runs over it without regard to constructors.
template <typename T>
T zeroed()
{
    T record;
    std::memset(static_cast<void *>(&record), 0, sizeof record);
    return record;
}

// A kit record from its big-endian image, in host order.
template <typename T>
T recordIn(const QByteArray &data)
{
    T record = zeroed<T>();
    KitLayout::fromWire(&data, record);
    return record;
}

template <typename T>
QByteArray recordOut(const T &record)
{
    return KitLayout::toWire(record);
}

// Lets unique_ptr release library buffers, so the early returns in the operations below need no
// cleanup of their own.
struct BufferFree {
    void operator()(pi_buffer_t *buffer) const { pi_buffer_free(buffer); }
};
using Buffer = std::unique_ptr<pi_buffer_t, BufferFree>;

Buffer receiveBuffer()
{
    return Buffer(pi_buffer_new(kReceiveBufferSize));
}

// A raw request and its reply, freed together on every path.
struct RawExchange {
    dlpRequest *request = nullptr;
    dlpResponse *response = nullptr;
    ~RawExchange()
    {
        if (request)
            dlp_request_free(request);
        if (response)
            dlp_response_free(response);
    }
    // Finds a reply argument by the low six bits of its id, because the top two bits can differ
    // between request and reply: 0xA0 & 0x3F is 0x20 and so matches 0x20. The pointer refers to
    // memory owned by the response and is valid only while this exchange lives. Null means that
    // there is no response or no such argument.
    const dlpArg *argument(int id) const
    {
        if (!response)
            return nullptr;
        for (int i = 0; i < response->argc; ++i) {
            if ((response->argv[i]->id & 0x3F) == (id & 0x3F))
                return response->argv[i];
        }
        return nullptr;
    }
};

// Handheld text without its NUL, as a C string for the library.
std::string cString(const QByteArray &text)
{
    // The length is bounded by the array's size, so text that came without a NUL is taken whole
    // and text with one ends there.
    return std::string(text.constData(), strnlen(text.constData(), static_cast<size_t>(text.size())));
}

// A fixed-size character field of a kit record as a C string: never read
// past the field, even when the caller did not terminate it.
template <size_t N>
std::string fieldString(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// The four bytes at `bytes` as a big-endian value, as raw replies carry them.
uint32_t KxGetBigLongToHost(const char *bytes)
{
    return qFromBigEndian<quint32>(bytes);
}

uint16_t bigWord(const char *bytes)
{
    return qFromBigEndian<quint16>(bytes);
}

QString hex(uint32_t value)
{
    return QString::number(value, 16);
}

void DumpRecordInfo(const CRawRecordInfo &r)
{
    if (!MonitorLog::isLoggingEnabled())
        return;
    MonitorLog::log(QStringLiteral("Dumping record info"));
    MonitorLog::log(QStringLiteral("m_RecId=%1").arg(r.m_RecId));
    MonitorLog::log(QStringLiteral("m_RecIndex=%1").arg(r.m_RecIndex));
    MonitorLog::log(QStringLiteral("m_Attribs=$%1").arg(hex(r.m_Attribs)));
    MonitorLog::log(QStringLiteral("m_CatId=%1").arg(r.m_CatId));
    MonitorLog::log(QStringLiteral("m_ConduitId=%1").arg(r.m_ConduitId));
    MonitorLog::log(QStringLiteral("m_RecSize=%1").arg(r.m_RecSize));
    MonitorLog::log(QStringLiteral("m_TotalBytes=%1").arg(r.m_TotalBytes));
}

// Copies the smallest of three lengths: what the call reported, what the caller accepts and what
// the buffer holds. With 300 received, a limit of 100 and 300 in the buffer, the result is 100
// bytes.
QByteArray bodyOf(const pi_buffer_t *buffer, size_t received, size_t limit)
{
    const size_t n = std::min({received, limit, buffer->used});
    return QByteArray(reinterpret_cast<const char *>(buffer->data), static_cast<qsizetype>(n));
}

// What a record read answered beside the body; a read that does not answer
// a field leaves the caller's value in the record.
struct RecordAnswer {
    std::optional<recordid_t> id;
    std::optional<int> index;
    // Not optional like the other fields, because each of the record reads that use this struct
    // supplies attributes.
    int attributes = 0;
    std::optional<int> category;
};

// The common tail of the record reads: the record takes what the handheld
// answered and its full size, the body at most m_TotalBytes of it.
void takeRecordAnswer(CRawRecordInfo &record, int size, const pi_buffer_t *buffer, const RecordAnswer &answer,
                      QByteArray &data)
{
    if (answer.id)
        record.m_RecId = static_cast<uint32_t>(*answer.id);
    if (answer.index)
        record.m_RecIndex = static_cast<uint16_t>(*answer.index);
    record.m_Attribs = static_cast<uint8_t>(answer.attributes);
    if (answer.category)
        record.m_CatId = static_cast<int16_t>(*answer.category);
    // The size is the full one even when the body is cut. A 300-byte record read with m_TotalBytes
    // of 100 gives m_RecSize 300 and 100 bytes of data, which tells the caller that more exists.
    record.m_RecSize = static_cast<uint32_t>(size);
    // For an empty record `data` is left as it was, so callers clear it before the read.
    if (size > 0)
        data = bodyOf(buffer, static_cast<size_t>(size), record.m_TotalBytes);
}

} // namespace

// The gate that handheld operations pass before they touch the port. It tests for an open port
// first, then that the caller belongs to the session, then the cancel flag; the first two failures
// give the same code and differ only in the log. With testCancel false an operation still runs
// after a cancel, which closeDB, deleteDB and rebootSystem use.
uint32_t TransportMonitorController::sessionCheck(const char *operation, bool testCancel) const
{
    if (mPilotLinkPortID == -1) {
        MonitorLog::logLazily([&] {
            return QStringLiteral("%1 error: device not open").arg(QLatin1String(operation));
        });
        return kSyncErrNoConnection;
    }
    if (!callerHoldsSession()) {
        MonitorLog::logLazily([&] {
            return QStringLiteral("%1 error: the caller is not in this session").arg(QLatin1String(operation));
        });
        return kSyncErrNoConnection;
    }
    // registerConduit sets mCancel when the handheld reports that the user cancelled.
    if (testCancel && mCancel)
        return kSyncErrCancelled;
    return kSyncErrNone;
}

// Pairs a library result with the handheld's own error code. That code belongs to the last call on
// the port, so it has to be fetched right after the call and before any other request. For results
// other than PI_ERR_DLP_PALMOS it is 0.
SessionAnswers::Answer TransportMonitorController::handheldAnswer(int result) const
{
    return {result, result == PI_ERR_DLP_PALMOS ? pi_palmos_error(mPilotLinkPortID) : 0, {}};
}

// Gets the system information through mSessionAnswers, passing a function that asks the handheld
// and packs the struct's raw bytes into the answer. The bytes are in this process's own layout and
// are copied back only if the size matches exactly; otherwise `info` keeps its contents, so
// callers pass a zeroed struct.
int TransportMonitorController::readSysInfoOfSession(SysInfo &info)
{
    const SessionAnswers::Answer answer = mSessionAnswers.answer(SessionAnswers::Kind::SystemInfo, {}, [this] {
        SysInfo fresh{};
        SessionAnswers::Answer asked = handheldAnswer(dlp_ReadSysInfo(mPilotLinkPortID, &fresh));
        asked.data = QByteArray(reinterpret_cast<const char *>(&fresh), sizeof fresh);
        return asked;
    });
    if (answer.data.size() == sizeof info)
        std::memcpy(&info, answer.data.constData(), sizeof info);
    // Kept for callers that convert the result with ConvertHandheldAnswer. They use this value
    // instead of asking the port, whose last error need not belong to this answer.
    mLastHandheldError = answer.handheldError;
    return answer.result;
}

// ---- system and user ----------------------------------------------------------

uint32_t TransportMonitorController::addLogEntry(const QByteArray &text)
{
    const std::string entry = cString(text);
    MonitorLog::logLazily([&] { return QStringLiteral("addLogEntry: %1").arg(QString::fromLatin1(entry.c_str())); });
    // This form of the test relies on kSyncErrNone being zero: the body runs only for an error
    // code. The operations below use the same pattern.
    if (const uint32_t code = sessionCheck("addLogEntry"))
        return code;
    // Any negative result becomes kSyncErrWriteFailed; the handheld's particular reason is not
    // passed on.
    return dlp_AddSyncLogEntry(mPilotLinkPortID, entry.c_str()) < 0 ? kSyncErrWriteFailed : kSyncErrNone;
}

uint32_t TransportMonitorController::readUserID(const QByteArray &in, QByteArray &out)
{
    MonitorLog::log(QStringLiteral("readUserID"));
    CUserIDInfo info = recordIn<CUserIDInfo>(in);
    // The caller's own record is echoed first, so each failure below returns it unchanged instead
    // of an empty answer.
    out = recordOut(info);
    if (const uint32_t code = sessionCheck("readUserID"))
        return code;
    PilotUser user{};
    const int result = dlp_ReadUserInfo(mPilotLinkPortID, &user);
    if (result < 0) {
        const uint32_t code = ConvertPilotLinkError(result, false, mPilotLinkPortID);
        MonitorLog::logLazily([&] { return QStringLiteral("readUserID error %1").arg(hex(code)); });
        return code;
    }
    // A negative result is a failed call, while 0 means that the call came back without a user
    // record. The second case has its own code.
    if (result == 0) {
        MonitorLog::log(QStringLiteral("readUserID error"));
        return kSyncErrUserRecord;
    }
    // The name comes from the handheld and is forced to end inside its field before it is handled
    // as a string.
    user.username[sizeof user.username - 1] = '\0';
    // Clearing the field first keeps bytes of a longer name sent in by the caller from staying
    // behind the new, shorter one.
    std::memset(info.m_pName, 0, sizeof info.m_pName);
    SafeStringCopy(user.username, info.m_pName, sizeof info.m_pName);
    info.m_NameLength = static_cast<int32_t>(std::strlen(info.m_pName));
    std::memset(info.m_Password, 0, sizeof info.m_Password);
    // The length comes from the handheld, so the copy is bounded by both the source field and the
    // target field.
    const size_t passwordBytes = std::min({user.passwordLength, sizeof info.m_Password, sizeof user.password});
    std::memcpy(info.m_Password, user.password, passwordBytes);
    info.m_PasswdLength = static_cast<int32_t>(user.passwordLength);
    info.m_LastSyncDate = static_cast<int32_t>(UnixToMacDate(static_cast<uint32_t>(user.lastSyncDate)));
    info.m_LastSyncPC = static_cast<uint32_t>(user.lastSyncPC);
    info.m_Id = static_cast<uint32_t>(user.userID);
    // Remembered for the session, so that conduitorEnded can write its log entry to this user if
    // Conduitor leaves with the session open.
    mSessionUserID = info.m_Id;
    info.m_ViewerId = static_cast<uint32_t>(user.viewerID);
    info.m_dwReserved = 0;
    out = recordOut(info);
    return kSyncErrNone;
}

uint32_t TransportMonitorController::writeUserID(const QByteArray &in)
{
    MonitorLog::log(QStringLiteral("writeUserID"));
    const CUserIDInfo info = recordIn<CUserIDInfo>(in);
    if (const uint32_t code = sessionCheck("writeUserID"))
        return code;
    PilotUser user{};
    const std::string name = fieldString(info.m_pName);
    SafeStringCopy(name.c_str(), user.username, 64);
    std::memcpy(user.password, info.m_Password, sizeof info.m_Password);
    // Clamped before the conversion to size_t, where a negative length would turn into a huge one:
    // -5 becomes 0 and 100 becomes 64.
    user.passwordLength = static_cast<size_t>(std::clamp<int32_t>(info.m_PasswdLength, 0, 64));
    user.userID = info.m_Id;
    user.viewerID = info.m_ViewerId;
    user.lastSyncPC = info.m_LastSyncPC;
    // The record carries one date, in Mac form. It is converted to Unix time and serves as both
    // the last successful sync and the last sync.
    user.successfulSyncDate = static_cast<time_t>(MacToUnixDate(static_cast<uint32_t>(info.m_LastSyncDate)));
    user.lastSyncDate = user.successfulSyncDate;
    const int result = dlp_WriteUserInfo(mPilotLinkPortID, &user);
    if (result < 0) {
        // The converted cause goes to the log only; the caller gets kSyncErrUserRecord for any
        // failed write.
        MonitorLog::logLazily([&] {
            return QStringLiteral("writeUserID error %1").arg(hex(ConvertPilotLinkError(result, false, mPilotLinkPortID)));
        });
        return kSyncErrUserRecord;
    }
    return kSyncErrNone;
}

uint32_t TransportMonitorController::readSystemInfo(uint16_t capacity, uint32_t &romVersion, uint32_t &locale,
                                                    uint16_t &productIdLength, QByteArray &productName)
{
    MonitorLog::log(QStringLiteral("readSystemInfo"));
    // The outputs are cleared before the session check, so a failed call cannot leave values from
    // an earlier one in the caller's variables.
    romVersion = locale = 0;
    productIdLength = 0;
    productName.clear();
    if (const uint32_t code = sessionCheck("readSystemInfo"))
        return code;
    SysInfo info{};
    const int result = readSysInfoOfSession(info);
    // Conversion uses the error stored by readSysInfoOfSession, which belongs to this answer.
    if (result < 0)
        return ConvertHandheldAnswer(result, false, mLastHandheldError);
    if (result == 0) {
        MonitorLog::log(QStringLiteral("readSystemInfo error"));
        return kSyncErrSystem;
    }
    romVersion = static_cast<uint32_t>(info.romVersion);
    locale = static_cast<uint32_t>(info.locale);
    // The length is the handheld's full one, while the name is cut to what the caller can take.
    // With a 10-byte id and a capacity of 4, the caller gets length 10 and 4 bytes, and can tell
    // that the name was cut.
    productIdLength = info.prodIDLength;
    const size_t n = std::min({size_t(info.prodIDLength), size_t(capacity), sizeof info.prodID});
    productName = QByteArray(info.prodID, static_cast<qsizetype>(n));
    MonitorLog::logLazily([&] { return QStringLiteral("productName: %1").arg(QString::fromLatin1(productName)); });
    return kSyncErrNone;
}

// Shares the system information request with readSystemInfo but returns only the two version
// pairs. `out` holds a zeroed record from the start, so the failure paths below answer with zeros.
uint32_t TransportMonitorController::readProdCompInfo(Kx::OptionalData &out)
{
    MonitorLog::log(QStringLiteral("readProdCompInfo"));
    SyncProdCompInfoType record = zeroed<SyncProdCompInfoType>();
    out = recordOut(record);
    if (const uint32_t code = sessionCheck("readProdCompInfo"))
        return code;
    SysInfo info{};
    const int result = readSysInfoOfSession(info);
    if (result < 0)
        return ConvertHandheldAnswer(result, false, mLastHandheldError);
    if (result == 0)
        return kSyncErrSystem;
    record.dlpVer.wMajor = info.dlpMajorVersion;
    record.dlpVer.wMinor = info.dlpMinorVersion;
    record.compVer.wMajor = info.compatMajorVersion;
    record.compVer.wMinor = info.compatMinorVersion;
    out = recordOut(record);
    return kSyncErrNone;
}

// Builds its request by hand and runs it with dlp_exec. The size is read from the second argument
// of the reply, at bytes 8 to 11, which is why that argument must have at least 12 bytes.
uint32_t TransportMonitorController::maxRemoteRecSize(uint32_t &size)
{
    MonitorLog::log(QStringLiteral("maxRemoteRecSize"));
    size = 0;
    if (const uint32_t code = sessionCheck("maxRemoteRecSize"))
        return code;
    // Declared before the first allocation, so its destructor frees the request and any response
    // whichever return is taken.
    RawExchange exchange;
    exchange.request = dlp_request_new(0x12, 1, 4);
    if (!exchange.request)
        return kSyncErrDesktopOutOfMemory;
    char *data = DLP_REQUEST_DATA(exchange.request, 0, 0);
    // Protocol fields are big-endian: the four bytes sent are 00 01 00 04.
    qToBigEndian<quint16>(1, data);
    qToBigEndian<quint16>(4, data + 2);
    const int result = dlp_exec(mPilotLinkPortID, exchange.request, &exchange.response);
    if (result < 0)
        return ConvertPilotLinkError(result, false, mPilotLinkPortID);
    if (exchange.response && exchange.response->argc >= 2 && exchange.response->argv[1]->len >= 12)
        size = KxGetBigLongToHost(DLP_RESPONSE_DATA(exchange.response, 1, 8));
    return kSyncErrNone;
}

// Returns the major version and puts the minor one in `minor`, both cut from the ROM version word.
// For 0x05403000 the top byte gives 5 and the next four bits give 4. If the information cannot be
// read, both are 0.
uint32_t TransportMonitorController::getHHOSVersion(uint16_t &minor)
{
    uint32_t rom = 0, locale = 0;
    uint16_t length = 0;
    QByteArray name;
    minor = 0;
    // A capacity of 0 asks for no product name, since only the ROM version is needed here.
    if (readSystemInfo(0, rom, locale, length, name) != kSyncErrNone)
        rom = 0;
    const uint32_t major = (rom >> 24) & 0xFF;
    minor = static_cast<uint16_t>((rom >> 20) & 0x0F);
    MonitorLog::logLazily([&] { return QStringLiteral("major: %1 minor: %2").arg(major).arg(minor); });
    return major;
}

uint32_t TransportMonitorController::readFeature(uint32_t creator, uint16_t number, uint32_t &value)
{
    MonitorLog::logLazily([&] {
        return QStringLiteral("readFeature - creator: %1 number: %2").arg(hex(creator)).arg(number);
    });
    value = 0;
    if (const uint32_t code = sessionCheck("readFeature"))
        return code;
    // The key holds the four creator bytes followed by the two number bytes, so answers for
    // different features of the same creator stay apart.
    QByteArray key(6, '\0');
    qToBigEndian<quint32>(creator, key.data());
    qToBigEndian<quint16>(number, key.data() + 4);
    const SessionAnswers::Answer answer =
        mSessionAnswers.answer(SessionAnswers::Kind::Feature, key, [this, creator, number] {
            // The library writes an unsigned long, which may be eight bytes wide. Narrowing it to
            // 32 bits first gives the answer a fixed four-byte body, which the size test below
            // expects.
            unsigned long fresh = 0;
            SessionAnswers::Answer asked = handheldAnswer(dlp_ReadFeature(mPilotLinkPortID, creator, number, &fresh));
            const quint32 value = static_cast<quint32>(fresh);
            asked.data = QByteArray(reinterpret_cast<const char *>(&value), sizeof value);
            return asked;
        });
    quint32 feature = 0;
    if (answer.data.size() == sizeof feature)
        std::memcpy(&feature, answer.data.constData(), sizeof feature);
    const int result = answer.result;
    // The error code comes from the answer itself, not from the port, so it belongs to this
    // feature request whatever was sent since.
    if (result < 0) {
        const uint32_t code = ConvertHandheldAnswer(result, false, answer.handheldError);
        MonitorLog::logLazily([&] { return QStringLiteral("readFeature error. %1").arg(hex(code)); });
        return code;
    }
    // The value travels as a D-Bus integer, so in host order.
    value = static_cast<uint32_t>(feature);
    return kSyncErrNone;
}

// Gives the handheld's time as seconds with the local offset added, so the number reads as
// wall-clock time. With an offset of 3600, a library time of 1000000 is returned as 1003600.
// writeSysDateTime removes the same offset again.
uint32_t TransportMonitorController::readSysDateTime(int32_t &dateTime)
{
    MonitorLog::log(QStringLiteral("readSysDateTime"));
    dateTime = 0;
    if (const uint32_t code = sessionCheck("readSysDateTime"))
        return code;
    time_t time = 0;
    const int result = dlp_GetSysDateTime(mPilotLinkPortID, &time);
    if (result < 0)
        return ConvertPilotLinkError(result, false, mPilotLinkPortID);
    dateTime = static_cast<int32_t>(time + currentGMTOffsetSeconds());
    return kSyncErrNone;
}

uint32_t TransportMonitorController::writeSysDateTime(int32_t dateTime)
{
    MonitorLog::log(QStringLiteral("writeSysDateTime"));
    if (const uint32_t code = sessionCheck("writeSysDateTime"))
        return code;
    // The inverse of readSysDateTime: with an offset of 3600 an incoming 1003600 is sent as
    // 1000000. If one of the two methods changes its time base, the other has to follow.
    const int result = dlp_SetSysDateTime(mPilotLinkPortID, static_cast<time_t>(dateTime) - currentGMTOffsetSeconds());
    if (result < 0) {
        MonitorLog::logLazily([&] {
            return QStringLiteral("writeSysDateTime error %1").arg(hex(ConvertPilotLinkError(result, false, mPilotLinkPortID)));
        });
        return kSyncErrWriteFailed;
    }
    return kSyncErrNone;
}

// Creates a little traffic on the link by reading the handheld's clock and discarding the value
// and the result. A caller outside the session returns first, before anything is logged or sent.
void TransportMonitorController::tickleDevice()
{
    if (!callerHoldsSession())
        return;
    int32_t ignored = 0;
    readSysDateTime(ignored);
}

uint32_t TransportMonitorController::rebootSystem()
{
    MonitorLog::log(QStringLiteral("rebootSystem"));
    // The cancel flag is not tested, so a reboot can still be requested after the user cancelled.
    if (const uint32_t code = sessionCheck("rebootSystem", false))
        return code;
    return ConvertPilotLinkError(dlp_ResetSystem(mPilotLinkPortID), false, mPilotLinkPortID);
}

// Answers id 1 for each conduit and tells the handheld that one is starting. Only a cancel
// reported by the handheld fails the call on this path; other results of dlp_OpenConduit still
// answer kSyncErrNone.
uint32_t TransportMonitorController::registerConduit(uint32_t &conduitId)
{
    MonitorLog::log(QStringLiteral("registering conduit"));
    conduitId = 1;
    if (!callerHoldsSession())
        return kSyncErrNoConnection;
    // The order of the conditions matters. The port is tested before it is used, and
    // pi_palmos_error is read only after dlp_OpenConduit has failed with a handheld error, since
    // otherwise the code would belong to an earlier call.
    if (mPilotLinkPortID != -1 && dlp_OpenConduit(mPilotLinkPortID) == PI_ERR_DLP_PALMOS &&
        pi_palmos_error(mPilotLinkPortID) == kDlpErrorCancelled) {
        // The user cancelled on the handheld: every later call of this
        // sync answers as cancelled.
        MonitorLog::log(QStringLiteral("the handheld cancelled the sync"));
        mCancel = true;
        return kSyncErrHandheldCancelled;
    }
    return kSyncErrNone;
}

// Sends nothing to the handheld and needs no session, so it succeeds even after the link is gone.
uint32_t TransportMonitorController::unRegisterConduit(uint32_t)
{
    MonitorLog::log(QStringLiteral("unregistering conduit"));
    return kSyncErrNone;
}

// Runs an application on the handheld with the caller's parameters and brings back its result code
// and data. A failure of the session check or of the call returns the caller's record as it came;
// when the result buffer cannot be allocated, outRec stays empty.
uint32_t TransportMonitorController::callRemoteModule(const QByteArray &params, const QByteArray &inData,
                                                      Kx::OptionalData &outRec, QByteArray &outData)
{
    MonitorLog::log(QStringLiteral("callRemoteModule"));
    outRec.reset();
    outData.clear();
    CCallModuleParams record = recordIn<CCallModuleParams>(params);
    MonitorLog::dump(recordOut(record));
    if (const uint32_t code = sessionCheck("callRemoteModule")) {
        outRec = recordOut(record);
        return code;
    }
    // At least one byte is requested, so a result size of 0 does not lead to a zero-sized
    // allocation.
    Buffer result(pi_buffer_new(std::max<size_t>(1, record.m_ResultBufSize)));
    if (!result)
        return kSyncErrDesktopOutOfMemory;
    // The record's size is not allowed to reach past the data that came with it: m_ParamSize 50
    // with 20 bytes of inData sends 20.
    const size_t paramSize = std::min<size_t>(record.m_ParamSize, static_cast<size_t>(inData.size()));
    unsigned long resultCode = 0;
    const int status = dlp_CallApplication(mPilotLinkPortID, record.m_Creator, record.m_Type, record.m_ActionCode,
                                           paramSize, inData.constData(), &resultCode, result.get());
    if (status < 0) {
        const uint32_t code = ConvertPilotLinkError(status, false, mPilotLinkPortID);
        MonitorLog::logLazily([&] { return QStringLiteral("callRemoteModule: ERROR=%1").arg(hex(code)); });
        outRec = recordOut(record);
        return code;
    }
    // The result is cut to the size the caller announced, and m_ActualResultSize reports the cut
    // length, so it matches outData.
    const size_t received = std::min<size_t>(result->used, record.m_ResultBufSize);
    record.m_ActualResultSize = static_cast<uint32_t>(received);
    record.m_ResultCode = static_cast<uint32_t>(resultCode);
    outData = QByteArray(reinterpret_cast<const char *>(result->data), static_cast<qsizetype>(received));
    outRec = recordOut(record);
    MonitorLog::logLazily([&] {
        return QStringLiteral("callRemoteModule: no error. result: %1").arg(hex(record.m_ResultCode));
    });
    MonitorLog::dump(*outRec);
    return kSyncErrNone;
}

uint32_t TransportMonitorController::readNetSyncInfo(const QByteArray &in, Kx::OptionalData &out)
{
    MonitorLog::log(QStringLiteral("readNetSyncInfo"));
    CNetSyncInfo record = recordIn<CNetSyncInfo>(in);
    // The record echoed here is also the answer when the handheld's read fails, because `out` is
    // replaced only after a successful read.
    out = recordOut(record);
    if (const uint32_t code = sessionCheck("readNetSyncInfo"))
        return code;
    NetSyncInfo info{};
    if (dlp_ReadNetSyncInfo(mPilotLinkPortID, &info) >= 0) {
        // The three texts come from the handheld; a NUL in the last byte of each stops the string
        // copies below inside the field.
        info.hostName[sizeof info.hostName - 1] = '\0';
        info.hostAddress[sizeof info.hostAddress - 1] = '\0';
        info.hostSubnetMask[sizeof info.hostSubnetMask - 1] = '\0';
        record.m_LanSyncOn = static_cast<uint8_t>(info.lanSync);
        SafeStringCopy(info.hostName, record.m_HostName, 256);
        SafeStringCopy(info.hostAddress, record.m_HostAddress, 101);
        SafeStringCopy(info.hostSubnetMask, record.m_HostSubnetMask, 101);
        out = recordOut(record);
    }
    // Once connected this always answers success: the record as it stands.
    return kSyncErrNone;
}

uint32_t TransportMonitorController::writeNetSyncInfo(const QByteArray &in)
{
    MonitorLog::log(QStringLiteral("writeNetSyncInfo"));
    const CNetSyncInfo record = recordIn<CNetSyncInfo>(in);
    if (const uint32_t code = sessionCheck("writeNetSyncInfo"))
        return code;
    NetSyncInfo info{};
    info.lanSync = record.m_LanSyncOn;
    // fieldString bounds the read on the record's side and the size argument states the room in
    // the library's struct, so neither side relies on the caller having terminated the text.
    SafeStringCopy(fieldString(record.m_HostName).c_str(), info.hostName, sizeof info.hostName);
    SafeStringCopy(fieldString(record.m_HostAddress).c_str(), info.hostAddress, sizeof info.hostAddress);
    SafeStringCopy(fieldString(record.m_HostSubnetMask).c_str(), info.hostSubnetMask, sizeof info.hostSubnetMask);
    // The library's own result, unconverted.
    return static_cast<uint32_t>(dlp_WriteNetSyncInfo(mPilotLinkPortID, &info));
}

// ---- database information -----------------------------------------------------------

uint32_t TransportMonitorController::readDBList(uint8_t cardNo, uint16_t startIx, uint16_t bRam, int32_t &count,
                                                QByteArray &list)
{
    // `count` works both ways: it comes in as the number of entries the caller has room for and
    // goes out as the number delivered, so the request is saved before the output is cleared.
    const int32_t requested = count;
    MonitorLog::logLazily([&] { return QStringLiteral("readDBList startIx: %1 count: %2 bRam:%3 cardNo:%4")
                        .arg(startIx).arg(requested).arg(bRam).arg(cardNo); });
    list.clear();
    count = 0;
    if (const uint32_t code = sessionCheck("readDBList"))
        return code;
    // Exactly one of the two memory kinds is listed per call: any nonzero bRam means RAM and zero
    // means ROM. The multiple flag allows several databases in one reply.
    const int flags = bRam ? (dlpDBListRAM | dlpDBListMultiple) : (dlpDBListROM | dlpDBListMultiple);
    uint32_t result = kSyncErrNone;
    int32_t filled = 0;
    int start = startIx;
    bool done = false;
    // Each pass asks for the databases from `start` on and moves `start` behind the last entry
    // taken. The loop ends on the handheld's not-found answer, on an empty reply, on an error, or
    // when the caller's room is used up.
    while (!done) {
        // The five key bytes are the card, two for the flags and two for the start index. Card 0
        // with start 12 ends in 00 0C, so each page of the list has a key of its own.
        QByteArray key(5, '\0');
        key[0] = static_cast<char>(cardNo);
        qToBigEndian<quint16>(static_cast<quint16>(flags), key.data() + 1);
        qToBigEndian<quint16>(static_cast<quint16>(start), key.data() + 3);
        // Lives outside the function passed below, which sets it when the buffer cannot be had.
        // The loop can then report kSyncErrDesktopOutOfMemory without converting the placeholder
        // result.
        bool outOfMemory = false;
        const SessionAnswers::Answer answer =
            mSessionAnswers.answer(SessionAnswers::Kind::DatabaseList, key, [&, this] {
                Buffer buffer(pi_buffer_new(sizeof(DBInfo) * 8));
                if (!buffer) {
                    outOfMemory = true;
                    return SessionAnswers::Answer{PI_ERR_GENERIC_MEMORY, 0, {}};
                }
                SessionAnswers::Answer asked =
                    handheldAnswer(dlp_ReadDBList(mPilotLinkPortID, cardNo, flags, start, buffer.get()));
                // Entries are copied out only after a successful call; the library's buffer is
                // freed when this function returns, so the answer needs its own copy.
                if (asked.result >= 0)
                    asked.data = QByteArray(reinterpret_cast<const char *>(buffer->data),
                                            static_cast<qsizetype>(buffer->used));
                return asked;
            });
        if (outOfMemory) {
            result = kSyncErrDesktopOutOfMemory;
            break;
        }
        const int listed = answer.result;
        if (listed < 0) {
            // "Not found" is the handheld's end of its list; anything else
            // is a failure the caller must hear of, with what came so far.
            if (listed != PI_ERR_DLP_PALMOS || answer.handheldError != kDlpErrorNotFound) {
                result = ConvertHandheldAnswer(listed, false, answer.handheldError);
                // Neither code may stand for a failed read: kSyncErrNone would look like a
                // complete list, and kSyncErrNotFound is what this method returns when the
                // caller's room was too small.
                if (result == kSyncErrNone || result == kSyncErrNotFound)
                    result = kSyncErrSystem;
                MonitorLog::logLazily([&] { return QStringLiteral("readDbList failed: %1").arg(listed); });
            }
            break;
        }
        // The number of entries follows from the size of the data, and the division drops a
        // trailing part that is smaller than one DBInfo.
        const size_t returned = static_cast<size_t>(answer.data.size()) / sizeof(DBInfo);
        // Without entries `start` would not move, and the same request would be repeated forever.
        if (returned == 0)
            break;
        for (size_t i = 0; i < returned; ++i) {
            DBInfo info;
            // Copied into a local struct instead of being read in place, because a byte array does
            // not promise the alignment DBInfo needs.
            std::memcpy(&info, answer.data.constData() + i * sizeof(DBInfo), sizeof info);
            // An entry beyond the caller's room ends the whole listing. With room for 10, the
            // arrival of an eleventh gives a count of 10 and kSyncErrNotFound, which tells the
            // caller that the list is incomplete.
            if (filled >= requested) {
                MonitorLog::logLazily([&] { return QStringLiteral("readDbList - more databases than allocated - num returned: %1 %2")
                                    .arg(returned).arg(requested); });
                MonitorLog::logLazily([&] { return QStringLiteral("readDbList; number datbases returned > count: %1 - %2")
                                    .arg(filled + 1).arg(requested); });
                result = kSyncErrNotFound;
                done = true;
                break;
            }
            CDbList entry = zeroed<CDbList>();
            entry.m_CardNum = cardNo;
            entry.m_DbFlags = static_cast<uint16_t>(info.flags);
            entry.m_DbType = static_cast<uint32_t>(info.type);
            entry.m_Creator = static_cast<uint32_t>(info.creator);
            entry.m_Version = static_cast<uint16_t>(info.version);
            entry.m_ModNumber = static_cast<uint32_t>(info.modnum);
            entry.m_Index = static_cast<uint16_t>(info.index);
            entry.m_miscFlags = static_cast<int32_t>(info.miscFlags);
            entry.m_CreateDate = UnixToMacDate(static_cast<uint32_t>(info.createDate));
            entry.m_ModDate = UnixToMacDate(static_cast<uint32_t>(info.modifyDate));
            entry.m_BackupDate = UnixToMacDate(static_cast<uint32_t>(info.backupDate));
            // Terminated before the copy, since the name came from the handheld.
            info.name[sizeof info.name - 1] = '\0';
            SafeStringCopy(info.name, entry.m_Name, sizeof entry.m_Name);
            MonitorLog::logLazily([&] { return QStringLiteral("readDbList: %1 (%2) %3")
                                .arg(hex(entry.m_DbType), hex(entry.m_Creator), QString::fromLatin1(entry.m_Name)); });
            list += recordOut(entry);
            ++filled;
            // Continues from the database's own index, not from the number of entries received:
            // after an entry with index 37 the next request starts at 38, even if the reply
            // skipped some indexes.
            start = info.index + 1;
        }
    }
    // Reached from each exit of the loop, so the entries gathered before a failure are delivered
    // together with its error code.
    count = filled;
    MonitorLog::logLazily([&] {
        return QStringLiteral("readDbList - total databases: %1 requested: %2").arg(filled).arg(requested);
    });
    return result;
}

namespace {

// Unpacks a find reply into the record. Argument 0x20 describes the database and 0x21 holds its
// sizes; either may be absent. The option flags say which parts the caller asked for, and a
// requested part that did not come makes the result kSyncErrNotFound.
uint32_t GatherDatabaseInfoResult(uint8_t optionFlags, const RawExchange &exchange, SyncDatabaseInfoType &record)
{
    bool haveInfo = false, haveSizes = false;
    // The fixed fields take 54 bytes and the name follows, so this test covers the fixed offsets
    // read below. The name gets what is left: a 60-byte argument has 6 name bytes.
    if (const dlpArg *info = exchange.argument(0x20); info && info->len >= 54) {
        const char *d = info->data;
        CDbList &base = record.baseInfo;
        base.m_CardNum = static_cast<int8_t>(d[0]);
        record.dwLocalID = KxGetBigLongToHost(d + 2);
        record.dwOpenRef = KxGetBigLongToHost(d + 6);
        base.m_miscFlags = static_cast<int8_t>(d[11]);
        base.m_DbFlags = bigWord(d + 12);
        base.m_DbType = KxGetBigLongToHost(d + 14);
        base.m_Creator = KxGetBigLongToHost(d + 18);
        base.m_Version = bigWord(d + 22);
        base.m_ModNumber = KxGetBigLongToHost(d + 24);
        base.m_CreateDate = UnixToMacDate(static_cast<uint32_t>(dlp_ptohdate(reinterpret_cast<const unsigned char *>(d + 28))));
        base.m_ModDate = UnixToMacDate(static_cast<uint32_t>(dlp_ptohdate(reinterpret_cast<const unsigned char *>(d + 36))));
        base.m_BackupDate = UnixToMacDate(static_cast<uint32_t>(dlp_ptohdate(reinterpret_cast<const unsigned char *>(d + 44))));
        const size_t nameBytes = std::min<size_t>(info->len - 54, sizeof base.m_Name);
        // One byte longer than the target field and zeroed, so the text is terminated even when
        // the handheld's name fills the whole field without a NUL.
        char name[sizeof base.m_Name + 1] = {};
        std::memcpy(name, d + 54, nameBytes);
        SafeStringCopy(name, base.m_Name, sizeof base.m_Name);
        // These fields are not taken from the reply and go out as 0.
        base.m_Index = 0;
        base.m_RecCount = 0;
        base.m_dwReserved = 0;
        haveInfo = true;
    }
    if (const dlpArg *sizes = exchange.argument(0x21); sizes && sizes->len >= 24) {
        const char *d = sizes->data;
        // Sizes are stored only if they were asked for. Fields that were not requested keep the
        // zeros findDb gave the record.
        if (optionFlags & kSyncFindDbSizes) {
            record.dwNumRecords = KxGetBigLongToHost(d);
            record.dwTotalBytes = KxGetBigLongToHost(d + 4);
            record.dwDataBytes = KxGetBigLongToHost(d + 8);
            record.dwAppBlkSize = KxGetBigLongToHost(d + 12);
            record.dwSortBlkSize = KxGetBigLongToHost(d + 16);
        }
        if (optionFlags & kSyncFindDbMaxRecSize)
            record.dwMaxRecSize = KxGetBigLongToHost(d + 20);
        haveSizes = true;
    }
    // Either size option needs the sizes argument, so both are tested against haveSizes. What did
    // arrive stays in the record, which findDb returns even with this error.
    if (((optionFlags & kSyncFindDbInfo) && !haveInfo) ||
        ((optionFlags & (kSyncFindDbSizes | kSyncFindDbMaxRecSize)) && !haveSizes)) {
        MonitorLog::log(QStringLiteral("Didn't get required information from device"));
        return kSyncErrNotFound;
    }
    if (MonitorLog::isLoggingEnabled()) {
        const CDbList &b = record.baseInfo;
        MonitorLog::logLazily([&] {
            return QStringLiteral("Dumping database info: %1").arg(QString::fromLatin1(b.m_Name));
        });
        MonitorLog::logLazily([&] { return QStringLiteral("m_CardNum=%1 m_DbFlags=$%2 m_DbType=$%3 m_Creator=$%4 m_Version=$%5 m_ModNumber=%6")
                            .arg(b.m_CardNum).arg(hex(b.m_DbFlags), hex(b.m_DbType), hex(b.m_Creator), hex(b.m_Version))
                            .arg(b.m_ModNumber); });
        MonitorLog::logLazily([&] { return QStringLiteral("dwNumRecords=%1 dwTotalBytes=%2 dwDataBytes=%3 dwAppBlkSize=%4 dwSortBlkSize=%5 dwMaxRecSize=%6")
                            .arg(record.dwNumRecords).arg(record.dwTotalBytes).arg(record.dwDataBytes)
                            .arg(record.dwAppBlkSize).arg(record.dwSortBlkSize).arg(record.dwMaxRecSize); });
    }
    return kSyncErrNone;
}

} // namespace

// Common path of the three database lookups, which differ only in argument id and argument bytes.
// It sends function 0x39 and lets GatherDatabaseInfoResult decode the reply. `optionFlags` must
// match the flags byte inside `argument`: the handheld reads one and the check for missing parts
// uses the other.
uint32_t TransportMonitorController::findDb(const char *operation, const char *label, int argumentId, const QByteArray &argument,
                                            uint8_t optionFlags, Kx::OptionalData &out)
{
    SyncDatabaseInfoType record = zeroed<SyncDatabaseInfoType>();
    // An all-zero record is placed in `out` first, so a failed session check or allocation still
    // gives the caller a record of the right size.
    out = recordOut(record);
    if (const uint32_t code = sessionCheck(operation))
        return code;
    RawExchange exchange;
    exchange.request = dlp_request_new_with_argid(0x39, argumentId, 1, static_cast<size_t>(argument.size()));
    if (!exchange.request)
        return kSyncErrDesktopOutOfMemory;
    std::memcpy(DLP_REQUEST_DATA(exchange.request, 0, 0), argument.constData(), static_cast<size_t>(argument.size()));
    const int result = dlp_exec(mPilotLinkPortID, exchange.request, &exchange.response);
    uint32_t code = kSyncErrNone;
    if (result < 0) {
        code = ConvertPilotLinkError(result, false, mPilotLinkPortID);
    } else if (result > 0) {
        MonitorLog::logLazily([&] { return QStringLiteral("%1 (%2 bytes):").arg(QLatin1String(label)).arg(result); });
        if (exchange.response && exchange.response->argc > 0)
            MonitorLog::dump(QByteArray(exchange.response->argv[0]->data,
                                        static_cast<qsizetype>(exchange.response->argv[0]->len)));
        code = GatherDatabaseInfoResult(optionFlags, exchange, record);
    }
    if (code != kSyncErrNone)
        MonitorLog::logLazily([&] { return QStringLiteral("%1 error %2").arg(QLatin1String(label), hex(code)); });
    // Written after errors too, so the parts that were decoded reach the caller along with the
    // code.
    out = recordOut(record);
    return code;
}

uint32_t TransportMonitorController::findDbByName(const QByteArray &params, const QByteArray &name,
                                                  Kx::OptionalData &out)
{
    MonitorLog::log(QStringLiteral("findDbByName"));
    const SyncFindDbByNameParams p = recordIn<SyncFindDbByNameParams>(params);
    const std::string text = cString(name);
    // The argument is the option flags, the card number and the name with its NUL. A six-letter
    // name therefore makes 9 bytes.
    QByteArray argument;
    argument.append(static_cast<char>(p.bOptFlags));
    argument.append(static_cast<char>(p.dwCardNum));
    // The extra byte takes in the terminating NUL that c_str guarantees.
    argument.append(text.c_str(), static_cast<qsizetype>(text.size()) + 1);
    return findDb("findDbByName", "dlpFindDBByName", 0x20, argument, p.bOptFlags, out);
}

uint32_t TransportMonitorController::findDbByTypeCreator(const QByteArray &params, Kx::OptionalData &out)
{
    MonitorLog::log(QStringLiteral("findDbByTypeCreator"));
    const SyncFindDbByTypeCreatorParams p = recordIn<SyncFindDbByTypeCreatorParams>(params);
    // Ten bytes: option flags, search flags, then type at offset 2 and creator at offset 6, both
    // big-endian.
    QByteArray argument(10, '\0');
    argument[0] = static_cast<char>(p.bOptFlags);
    argument[1] = static_cast<char>(p.bSrchFlags);
    qToBigEndian<quint32>(p.dwType, argument.data() + 2);
    qToBigEndian<quint32>(p.dwCreator, argument.data() + 6);
    return findDb("findDbByTypeCreator", "dlpFindDBByTypeCreator", 0x22, argument, p.bOptFlags, out);
}

// Looks up a database that is already open, by its handle instead of its name. The reply has the
// same form as the other lookups, so it goes through findDb too.
uint32_t TransportMonitorController::readOpenDbInfo(const QByteArray &params, Kx::OptionalData &out)
{
    MonitorLog::log(QStringLiteral("readOpenDbInfo"));
    const SyncReadOpenDbInfoParams p = recordIn<SyncReadOpenDbInfoParams>(params);
    QByteArray argument(2, '\0');
    argument[0] = static_cast<char>(p.bOptFlags);
    argument[1] = static_cast<char>(p.bDbHandle);
    return findDb("readOpenDbInfo", "dlpFindDB", 0x21, argument, p.bOptFlags, out);
}

uint32_t TransportMonitorController::readSingleCardInfo(const QByteArray &in, Kx::OptionalData &out)
{
    MonitorLog::log(QStringLiteral("readSingleCardInfo"));
    CCardInfo info = recordIn<CCardInfo>(in);
    // Stays empty when the session check or the allocation fails. Once the request has been sent,
    // the record is returned for failures as well.
    out.reset();
    if (const uint32_t code = sessionCheck("readSingleCardInfo"))
        return code;
    MonitorLog::logLazily([&] { return QStringLiteral("rInfo.m_CardNo: %1").arg(info.m_CardNo); });
    RawExchange exchange;
    exchange.request = dlp_request_new(0x15, 1, 2);
    if (!exchange.request)
        return kSyncErrDesktopOutOfMemory;
    DLP_REQUEST_DATA(exchange.request, 0, 0)[0] = static_cast<char>(info.m_CardNo);
    DLP_REQUEST_DATA(exchange.request, 0, 1)[0] = 0;
    // Reset before the exchange, because the counts come in a separate argument that may be
    // absent; the caller's incoming values must not pass for an answer.
    info.m_RomDbCount = info.m_RamDbCount = 0;
    const int result = dlp_exec(mPilotLinkPortID, exchange.request, &exchange.response);
    uint32_t code = kSyncErrNone;
    if (result < 0) {
        code = ConvertPilotLinkError(result, false, mPilotLinkPortID);
        MonitorLog::logLazily([&] { return QStringLiteral("readSingleCardInfo error: %1").arg(code); });
    } else {
        const dlpArg *card = exchange.argument(0x20);
        // Byte 28, the length of the card name, is read below, so 28 bytes or fewer are not
        // enough.
        if (!card || card->len <= 28) {
            code = kSyncErrArgMissing;
        } else {
            const char *d = card->data;
            const size_t length = card->len;
            // The card's version is the word after its size and number;
            // byte 0 is the reply's "last card" count.
            info.m_CardVersion = bigWord(d + 6);
            info.m_CreateDate = static_cast<int32_t>(dlp_ptohdate(reinterpret_cast<const unsigned char *>(d + 8)));
            info.m_RomSize = KxGetBigLongToHost(d + 16);
            info.m_RamSize = KxGetBigLongToHost(d + 20);
            info.m_FreeRam = KxGetBigLongToHost(d + 24);
            // The lengths come from the handheld: copy within the 32-byte
            // fields and within the bytes that came.
            const size_t cardNameLength = static_cast<uint8_t>(d[28]);
            // The maker's length byte and the text after it are tested one by one, because a reply
            // may end right after byte 28. `available` is the number of text bytes that really
            // came.
            const size_t makerNameLength = length > 29 ? static_cast<uint8_t>(d[29]) : 0;
            const size_t available = length > 30 ? length - 30 : 0;
            const size_t cardBytes = std::min({cardNameLength, sizeof info.m_CardName, available});
            std::memset(info.m_CardName, 0, sizeof info.m_CardName);
            std::memcpy(info.m_CardName, d + 30, cardBytes);
            // The maker's name follows the card name directly, so it starts at the length the
            // handheld announced, not at the length that was copied. With 50 bytes in all, a card
            // name of 8 and a maker name of 10, there are 20 text bytes; the maker name starts at
            // 8 and its 10 bytes fit in the remaining 12.
            const size_t makerStart = std::min(cardNameLength, available);
            const size_t makerBytes = std::min({makerNameLength, sizeof info.m_ManufName, available - makerStart});
            std::memset(info.m_ManufName, 0, sizeof info.m_ManufName);
            std::memcpy(info.m_ManufName, d + 30 + makerStart, makerBytes);
            // The lengths reported are those copied, so a caller that uses them stays inside the
            // fields even when the handheld announced more.
            info.m_CardNameLen = static_cast<uint8_t>(cardBytes);
            info.m_ManufNameLen = static_cast<uint8_t>(makerBytes);
        }
        // Two 16-bit counts need four bytes; with a shorter or absent argument both stay 0.
        if (const dlpArg *counts = exchange.argument(0x21); counts && counts->len > 3) {
            info.m_RomDbCount = bigWord(counts->data);
            info.m_RamDbCount = bigWord(counts->data + 2);
        }
    }
    MonitorLog::logLazily([&] { return QStringLiteral("ROM count: %1").arg(info.m_RomDbCount); });
    MonitorLog::logLazily([&] { return QStringLiteral("RAM count: %1").arg(info.m_RamDbCount); });
    info.m_dwReserved = 0;
    out = recordOut(info);
    return code;
}

// ---- databases ---------------------------------------------------------------------------

uint32_t TransportMonitorController::openDB(const QByteArray &name, uint8_t mode, uint32_t &handle)
{
    const std::string text = cString(name);
    MonitorLog::logLazily([&] { return QStringLiteral("openDB - %1").arg(QString::fromLatin1(text.c_str())); });
    // `handle` is 0 on each failure path, so it means something only when the result is
    // kSyncErrNone.
    handle = 0;
    if (const uint32_t code = sessionCheck("openDB"))
        return code;
    int dbHandle = 0;
    const int result = dlp_OpenDB(mPilotLinkPortID, 0, mode, text.c_str(), &dbHandle);
    if (result < 0)
        return ConvertPilotLinkError(result, false, mPilotLinkPortID);
    MonitorLog::logLazily([&] { return QStringLiteral("DB Opened: %1 - %2").arg(result).arg(dbHandle); });
    // The operations on an open database take the handle as a uint8_t. A value outside 0 to 255
    // would be cut to a different handle there, so it is refused here.
    if (dbHandle < 0 || dbHandle >= 256)
        return kSyncErrNotFound;
    handle = static_cast<uint32_t>(dbHandle);
    return kSyncErrNone;
}

uint32_t TransportMonitorController::closeDB(uint8_t handle)
{
    // Runs without the cancel test, so that a conduit can still close its databases after the user
    // cancelled the sync.
    if (const uint32_t code = sessionCheck("closeDB", false))
        return code;
    const int result = dlp_CloseDB(mPilotLinkPortID, handle);
    MonitorLog::log(QStringLiteral("database closed"));
    return ConvertPilotLinkError(result, false, mPilotLinkPortID);
}

// Closes a database with an extra flags byte, which dlp_CloseDB has no parameter for; hence the
// hand-built request of two bytes, handle and flags.
uint32_t TransportMonitorController::closeDBEx(uint8_t handle, uint8_t flags)
{
    MonitorLog::log(QStringLiteral("closeDBEx"));
    if (const uint32_t code = sessionCheck("closeDBEx"))
        return code;
    RawExchange exchange;
    exchange.request = dlp_request_new_with_argid(0x19, 0x22, 1, 2);
    if (!exchange.request)
        return kSyncErrDesktopOutOfMemory;
    DLP_REQUEST_DATA(exchange.request, 0, 0)[0] = static_cast<char>(handle);
    DLP_REQUEST_DATA(exchange.request, 0, 1)[0] = static_cast<char>(flags);
    return ConvertPilotLinkError(dlp_exec(mPilotLinkPortID, exchange.request, &exchange.response), false,
                                 mPilotLinkPortID);
}

uint32_t TransportMonitorController::createDB(const QByteArray &in, uint32_t &handle)
{
    const CDbCreateDB info = recordIn<CDbCreateDB>(in);
    // The name is taken from a fixed-size field and limited to it, so a name that fills the field
    // without a NUL still ends there.
    const std::string name = fieldString(info.m_Name);
    MonitorLog::logLazily([&] { return QStringLiteral("createDB - %1").arg(QString::fromLatin1(name.c_str())); });
    handle = 0;
    if (const uint32_t code = sessionCheck("createDB"))
        return code;
    int dbHandle = 0;
    const int result = dlp_CreateDB(mPilotLinkPortID, info.m_Creator, info.m_Type, 0, info.m_Flags, info.m_Version,
                                    name.c_str(), &dbHandle);
    if (result < 0) {
        const uint32_t code = ConvertPilotLinkError(result, false, mPilotLinkPortID);
        MonitorLog::logLazily([&] { return QStringLiteral("createDB error: cannot create database %1. (%2)")
                            .arg(QString::fromLatin1(name.c_str())).arg(code); });
        return code;
    }
    handle = static_cast<uint32_t>(dbHandle);
    return kSyncErrNone;
}

uint32_t TransportMonitorController::deleteDB(int32_t cardNo, const QByteArray &name)
{
    const std::string text = cString(name);
    MonitorLog::logLazily([&] { return QStringLiteral("deleteDB - %1").arg(QString::fromLatin1(text.c_str())); });
    // No cancel test here, so a deletion can still go through after a cancel.
    if (const uint32_t code = sessionCheck("deleteDB", false))
        return code;
    const int result = dlp_DeleteDB(mPilotLinkPortID, cardNo, text.c_str());
    if (result < 0)
        MonitorLog::logLazily([&] { return QStringLiteral("deleteDB: Can't delete database %1 (%2)")
                            .arg(QString::fromLatin1(text.c_str()), hex(ConvertPilotLinkError(result, false, mPilotLinkPortID))); });
    // A refusal is not the caller's concern: the database is not there.
    return kSyncErrNone;
}

// Does in one call what would otherwise take up to four: open, read the information, read the
// application block and read the sort block. The return value speaks only for the opening; the
// other steps leave their own results in `opened`. When those fail the database is still open, and
// the caller has to close it.
uint32_t TransportMonitorController::openDBReadingInfo(const QByteArray &name, uint8_t mode, uint8_t infoOptions,
                                                       const QByteArray &blockIn, OpenedDatabase &opened)
{
    // Cleared first, so handle, results and blocks from an earlier use cannot be mistaken for this
    // call's.
    opened = {};
    const uint32_t result = openDB(name, mode, opened.handle);
    if (result != kSyncErrNone)
        return result;
    SyncReadOpenDbInfoParams params = zeroed<SyncReadOpenDbInfoParams>();
    params.bOptFlags = infoOptions;
    params.bDbHandle = static_cast<uint8_t>(opened.handle);
    opened.infoResult = readOpenDbInfo(recordOut(params), opened.info);
    // The block sizes are known only if kSyncFindDbSizes was among the options. Without it, or
    // without the information, the blocks are not read.
    if (opened.infoResult != kSyncErrNone || !opened.info || !(infoOptions & kSyncFindDbSizes))
        return result;
    const auto info = recordIn<SyncDatabaseInfoType>(*opened.info);
    // Reads one block into its slot through the ordinary block methods. A block of size 0 is
    // skipped without a request and its slot stays as it was initialised.
    const auto readBlock = [&](bool appInfo, uint32_t size, OpenedDatabase::Block &block) {
        if (size == 0)
            return;
        QByteArray data;
        block.result = appInfo ? readDBAppInfoBlock(params.bDbHandle, blockIn, data, block.outInfo)
                               : readDBSortInfoBlock(params.bDbHandle, blockIn, data, block.outInfo);
        block.data = std::move(data);
    };
    readBlock(true, info.dwAppBlkSize, opened.appInfo);
    // A missing application block is no reason to leave the other one.
    if (opened.appInfo.result == kSyncErrNone || opened.appInfo.result == kSyncErrNotFound)
        readBlock(false, info.dwSortBlkSize, opened.sortInfo);
    return result;
}

uint32_t TransportMonitorController::getDBRecordCount(uint8_t handle, uint16_t &count)
{
    MonitorLog::log(QStringLiteral("getDBRecordCount"));
    // A count of 0 together with an error code means unknown, not an empty database.
    count = 0;
    if (const uint32_t code = sessionCheck("getDBRecordCount"))
        return code;
    int records = 0;
    const int result = dlp_ReadOpenDBInfo(mPilotLinkPortID, handle, &records);
    if (result < 0)
        return ConvertPilotLinkError(result, false, mPilotLinkPortID);
    count = static_cast<uint16_t>(records);
    return kSyncErrNone;
}

// Defines a method that takes only a handle, checks the session, makes one library call and
// converts its result. `call` is pasted into the body, so it can name `handle` and runs only after
// the check has passed; #method supplies the same name for the log and the session check.
#define KX_HANDLE_OPERATION(method, call)                                                                         \
    uint32_t TransportMonitorController::method(uint8_t handle)                                                  \
    {                                                                                                             \
        MonitorLog::log(QStringLiteral(#method));                                                                 \
        if (const uint32_t code = sessionCheck(#method))                                                          \
            return code;                                                                                          \
        return ConvertPilotLinkError(call, false, mPilotLinkPortID);                                              \
    }

// The two operations that remove everything pass 1 as the selector with ids of 0. deleteRec and
// deleteResourceRec pass 0 there with the ids of a single entry, so mixing up that argument would
// empty the database.
KX_HANDLE_OPERATION(resetRecordIndex, dlp_ResetDBIndex(mPilotLinkPortID, handle))
KX_HANDLE_OPERATION(purgeDeletedRecs, dlp_CleanUpDatabase(mPilotLinkPortID, handle))
KX_HANDLE_OPERATION(purgeAllRecs, dlp_DeleteRecord(mPilotLinkPortID, handle, 1, 0))
KX_HANDLE_OPERATION(resetSyncFlags, dlp_ResetSyncFlags(mPilotLinkPortID, handle))
KX_HANDLE_OPERATION(deleteAllResourceRec, dlp_DeleteResource(mPilotLinkPortID, handle, 1, 0, 0))
#undef KX_HANDLE_OPERATION

uint32_t TransportMonitorController::purgeAllRecsInCategory(uint8_t handle, int16_t category)
{
    MonitorLog::log(QStringLiteral("purgeAllRecsInCategory"));
    if (const uint32_t code = sessionCheck("purgeAllRecsInCategory"))
        return code;
    return ConvertPilotLinkError(dlp_DeleteCategory(mPilotLinkPortID, handle, category), false, mPilotLinkPortID);
}

uint32_t TransportMonitorController::changeCategory(uint8_t handle, uint8_t from, uint8_t to)
{
    MonitorLog::log(QStringLiteral("changeCategory"));
    if (const uint32_t code = sessionCheck("changeCategory"))
        return code;
    // The library's own result, unconverted (callers compare with it).
    return static_cast<uint32_t>(dlp_MoveCategory(mPilotLinkPortID, handle, from, to));
}

// ---- records --------------------------------------------------------------------------------

uint32_t TransportMonitorController::readRecordByIndex(const QByteArray &in, QByteArray &data, Kx::OptionalData &out)
{
    CRawRecordInfo record = recordIn<CRawRecordInfo>(in);
    MonitorLog::logLazily([&] { return QStringLiteral("readRecordByIndex: %1").arg(record.m_RecIndex); });
    data.clear();
    // On failure the caller gets back the record it sent, with the index it asked for.
    out = recordOut(record);
    if (const uint32_t code = sessionCheck("readRecordByIndex"))
        return code;
    Buffer buffer = receiveBuffer();
    recordid_t id = 0;
    int attributes = 0, category = 0;
    const int result = dlp_ReadRecordByIndex(mPilotLinkPortID, record.m_FileHandle, record.m_RecIndex, buffer.get(),
                                             &id, &attributes, &category);
    if (result < 0) {
        const uint32_t code = ConvertPilotLinkError(result, false, mPilotLinkPortID);
        MonitorLog::logLazily([&] { return QStringLiteral("readRecordByIndex error %1").arg(hex(code)); });
        return code;
    }
    // No index is handed over, since the one in the record is what was asked for and should
    // remain.
    takeRecordAnswer(record, result, buffer.get(), {id, std::nullopt, attributes, category}, data);
    DumpRecordInfo(record);
    out = recordOut(record);
    return kSyncErrNone;
}

// Reads a run of consecutive records in one call. The three lists grow together, so entry i of
// each belongs to the same read. The return value only says whether the request was well formed;
// the outcome of each read is in `results`.
uint32_t TransportMonitorController::readRecordsByIndex(const QByteArray &in, uint16_t count, QList<uint> &results,
                                                        QList<QByteArray> &data, QList<Kx::OptionalData> &out)
{
    results.clear();
    data.clear();
    out.clear();
    // A record of another length is refused as a bad parameter, before any read is made on its
    // account.
    const bool wholeRecord = in.size() == static_cast<qsizetype>(KitLayout::wireSize<CRawRecordInfo>);
    if (count == 0 || count > kMaxRecordsPerBatch || !wholeRecord)
        return kSyncErrBadParameter;
    CRawRecordInfo record = recordIn<CRawRecordInfo>(in);
    // The reads are the single reads themselves, so the handheld, the log
    // and every answer are what that many separate calls would have made.
    const uint32_t last = std::min<uint32_t>(uint32_t(record.m_RecIndex) + count - 1, 0xFFFF);
    const auto reads = static_cast<qsizetype>(last - record.m_RecIndex + 1);
    results.reserve(reads);
    data.reserve(reads);
    out.reserve(reads);
    // The counter is 32 bits wide on purpose: after index 65535 it becomes 65536 and the loop
    // ends, where a 16-bit one would wrap to 0 and go on.
    for (uint32_t index = record.m_RecIndex; index <= last; ++index) {
        // Only the index changes between reads. The answers go into separate objects, so each read
        // starts with the caller's own limit and file handle.
        record.m_RecIndex = static_cast<uint16_t>(index);
        QByteArray body;
        Kx::OptionalData answer;
        const uint32_t result = readRecordByIndex(recordOut(record), body, answer);
        results.append(result);
        data.append(std::move(body));
        out.append(std::move(answer));
        // The failed read is already in the lists, so a short run ends with the entry that
        // explains why.
        if (result != kSyncErrNone)
            break;
    }
    return kSyncErrNone;
}

uint32_t TransportMonitorController::readRecordById(const QByteArray &in, QByteArray &data, Kx::OptionalData &out)
{
    CRawRecordInfo record = recordIn<CRawRecordInfo>(in);
    MonitorLog::logLazily([&] { return QStringLiteral("readRecordById: %1").arg(record.m_RecId); });
    data.clear();
    // Unlike readRecordByIndex, a failure here leaves `out` empty.
    out.reset();
    if (const uint32_t code = sessionCheck("readRecordById"))
        return code;
    Buffer buffer = receiveBuffer();
    int index = 0, attributes = 0, category = 0;
    const int result = dlp_ReadRecordById(mPilotLinkPortID, record.m_FileHandle, record.m_RecId, buffer.get(), &index,
                                          &attributes, &category);
    if (result < 0) {
        const uint32_t code = ConvertPilotLinkError(result, false, mPilotLinkPortID);
        MonitorLog::logLazily([&] { return QStringLiteral("readRecordById error. %1").arg(hex(code)); });
        return code;
    }
    // The id is left out because the record already has the one that was asked for; the index is
    // what the handheld adds.
    takeRecordAnswer(record, result, buffer.get(), {std::nullopt, index, attributes, category}, data);
    out = recordOut(record);
    return kSyncErrNone;
}

uint32_t TransportMonitorController::readNextModifiedRec(const QByteArray &in, QByteArray &data, Kx::OptionalData &out)
{
    CRawRecordInfo record = recordIn<CRawRecordInfo>(in);
    MonitorLog::log(QStringLiteral("readNextModifiedRec"));
    data.clear();
    out.reset();
    if (const uint32_t code = sessionCheck("readNextModifiedRec"))
        return code;
    // The request names only the open database and no position, so which record comes next is not
    // decided here; repeated calls walk through the modified records.
    Buffer buffer = receiveBuffer();
    recordid_t id = 0;
    int index = 0, attributes = 0, category = 0;
    const int result = dlp_ReadNextModifiedRec(mPilotLinkPortID, record.m_FileHandle, buffer.get(), &id, &index,
                                               &attributes, &category);
    if (result < 0) {
        const uint32_t code = ConvertPilotLinkError(result, false, mPilotLinkPortID);
        MonitorLog::logLazily([&] { return QStringLiteral("readNextModifiedRec error %1").arg(hex(code)); });
        return code;
    }
    takeRecordAnswer(record, result, buffer.get(), {id, index, attributes, category}, data);
    out = recordOut(record);
    return kSyncErrNone;
}

namespace {
using CategoryRead = int (*)(int, int, int, pi_buffer_t *, recordid_t *, int *, int *);
}

// Shared body of the two category reads, which pass in the library function to use. It does not
// check the session itself: its callers do that first, and they also clear `data` and put the
// caller's record in `out`, which is what remains when this returns an error.
static uint32_t readInCategory(const char *label, CategoryRead read, int socket, const QByteArray &in,
                               QByteArray &data, Kx::OptionalData &out)
{
    CRawRecordInfo record = recordIn<CRawRecordInfo>(in);
    Buffer buffer = receiveBuffer();
    recordid_t id = 0;
    int index = 0, attributes = 0;
    const int result = read(socket, record.m_FileHandle, record.m_CatId, buffer.get(), &id, &index, &attributes);
    if (result < 0)
        return ConvertPilotLinkError(result, false, socket);
    // A result of 0 is treated as no further record, in contrast to the reads by index and id,
    // which accept an empty record.
    if (result == 0) {
        MonitorLog::logLazily([&] { return QStringLiteral("%1 error").arg(QLatin1String(label)); });
        return kSyncErrNotFound;
    }
    // The category asked for stays in the record.
    takeRecordAnswer(record, result, buffer.get(), {id, index, attributes, std::nullopt}, data);
    out = recordOut(record);
    return kSyncErrNone;
}

uint32_t TransportMonitorController::readNextRecInCategory(const QByteArray &in, QByteArray &data, Kx::OptionalData &out)
{
    MonitorLog::log(QStringLiteral("readNextRecInCategory"));
    data.clear();
    // Decoding and encoding the record again gives the failure paths a complete record, whatever
    // size `in` had.
    out = recordOut(recordIn<CRawRecordInfo>(in));
    if (const uint32_t code = sessionCheck("readNextRecInCategory"))
        return code;
    return readInCategory("readNextRecInCategory", dlp_ReadNextRecInCategory, mPilotLinkPortID, in, data, out);
}

uint32_t TransportMonitorController::readNextModifiedRecInCategory(const QByteArray &in, QByteArray &data,
                                                                   Kx::OptionalData &out)
{
    MonitorLog::log(QStringLiteral("readNextModifiedRecInCategory"));
    data.clear();
    out = recordOut(recordIn<CRawRecordInfo>(in));
    if (const uint32_t code = sessionCheck("readNextModifiedRecInCategory"))
        return code;
    return readInCategory("readNextModifiedRecInCategory", dlp_ReadNextModifiedRecInCategory, mPilotLinkPortID, in,
                          data, out);
}

uint32_t TransportMonitorController::writeRec(const QByteArray &in, const QByteArray &data, Kx::OptionalData &out)
{
    CRawRecordInfo record = recordIn<CRawRecordInfo>(in);
    MonitorLog::logLazily([&] { return QStringLiteral("writeRec: %1").arg(record.m_RecId); });
    out = recordOut(record);
    if (const uint32_t code = sessionCheck("writeRec"))
        return code;
    // Writes no more than the caller really sent: m_RecSize 200 with 150 bytes of data writes 150.
    const size_t length = std::min<size_t>(record.m_RecSize, static_cast<size_t>(data.size()));
    recordid_t newId = 0;
    const int result = dlp_WriteRecord(mPilotLinkPortID, record.m_FileHandle, record.m_Attribs, record.m_RecId,
                                       record.m_CatId, data.constData(), length, &newId);
    if (result < 0) {
        const uint32_t code = ConvertPilotLinkError(result, false, mPilotLinkPortID);
        MonitorLog::logLazily([&] { return QStringLiteral("writeRec error: %1").arg(hex(code)); });
        return code;
    }
    // Only a record that came with id 0 takes the id the handheld assigned. An existing record
    // keeps its own, so the caller's reference to it does not change.
    if (record.m_RecId == 0)
        record.m_RecId = static_cast<uint32_t>(newId);
    out = recordOut(record);
    return kSyncErrNone;
}

uint32_t TransportMonitorController::deleteRec(const QByteArray &in)
{
    const CRawRecordInfo record = recordIn<CRawRecordInfo>(in);
    MonitorLog::logLazily([&] { return QStringLiteral("deleteRec: %1").arg(record.m_RecId); });
    if (const uint32_t code = sessionCheck("deleteRec"))
        return code;
    // The 0 before the id limits the deletion to this one record; purgeAllRecs passes 1 there.
    return ConvertPilotLinkError(dlp_DeleteRecord(mPilotLinkPortID, record.m_FileHandle, 0, record.m_RecId), false,
                                 mPilotLinkPortID);
}

// Returns the ids of records from m_FirstPos on as a plain run of big-endian 32-bit values. Three
// ids make 12 bytes, so the caller gets the number of ids from the length.
uint32_t TransportMonitorController::readPositionXMap(const QByteArray &in, QByteArray &out)
{
    const CPositionInfo info = recordIn<CPositionInfo>(in);
    MonitorLog::logLazily([&] { return QStringLiteral("filehandle: %1 numRead: %2 firstPost: %3 maxEntries: %4")
                        .arg(info.m_FileHandle).arg(info.m_NumRead).arg(info.m_FirstPos).arg(info.m_MaxEntries); });
    out.clear();
    if (const uint32_t code = sessionCheck("readPositionXMap"))
        return code;
    // At least one element, so the library gets a real address even when no entries are asked for.
    std::vector<recordid_t> ids(std::max<size_t>(1, info.m_MaxEntries));
    int count = 0;
    const int result = dlp_ReadRecordIDList(mPilotLinkPortID, info.m_FileHandle, 1, info.m_FirstPos,
                                            info.m_MaxEntries, ids.data(), &count);
    if (result < 0)
        return ConvertPilotLinkError(result, false, mPilotLinkPortID);
    // The count comes from outside this method, so it is held to the size of `ids` before it
    // drives the resize and the loop.
    count = std::clamp<int>(count, 0, info.m_MaxEntries);
    out.resize(count * 4);
    for (int i = 0; i < count; ++i)
        qToBigEndian<quint32>(static_cast<quint32>(ids[static_cast<size_t>(i)]), out.data() + i * 4);
    return kSyncErrNone;
}

// Resources use the same record type as ordinary records, with fields in other roles: on return
// m_RecId holds the resource type, m_RecIndex the resource id, and m_CatId the index that was
// asked for.
uint32_t TransportMonitorController::readResRecordByIndex(const QByteArray &in, uint16_t withBody, QByteArray &data,
                                                          Kx::OptionalData &out)
{
    CRawRecordInfo record = recordIn<CRawRecordInfo>(in);
    MonitorLog::logLazily([&] { return QStringLiteral("readResRecordByIndex: %1").arg(record.m_RecIndex); });
    data.clear();
    out.reset();
    if (const uint32_t code = sessionCheck("readResRecordByIndex"))
        return code;
    Buffer buffer = receiveBuffer();
    unsigned long type = 0;
    int resourceId = 0;
    // Saved before the answer overwrites m_RecIndex, as it is needed again for m_CatId.
    const uint16_t index = record.m_RecIndex;
    const int result = dlp_ReadResourceByIndex(mPilotLinkPortID, record.m_FileHandle, index, buffer.get(), &type,
                                               &resourceId);
    if (result < 0)
        return ConvertPilotLinkError(result, false, mPilotLinkPortID);
    record.m_RecId = static_cast<uint32_t>(type);
    record.m_RecIndex = static_cast<uint16_t>(resourceId);
    record.m_CatId = static_cast<int16_t>(index);
    record.m_RecSize = static_cast<uint32_t>(result);
    // With withBody 0 the caller learns the type, id and size without the data; m_RecSize is
    // filled either way.
    if (withBody && result > 0)
        data = bodyOf(buffer.get(), static_cast<size_t>(result), record.m_TotalBytes);
    out = recordOut(record);
    return kSyncErrNone;
}

uint32_t TransportMonitorController::writeResourceRec(const QByteArray &in, const QByteArray &data)
{
    const CRawRecordInfo record = recordIn<CRawRecordInfo>(in);
    MonitorLog::log(QStringLiteral("writeResourceRec"));
    if (const uint32_t code = sessionCheck("writeResourceRec"))
        return code;
    const size_t length = std::min<size_t>(record.m_RecSize, static_cast<size_t>(data.size()));
    // Type and id are taken from m_RecId and m_RecIndex, the same places where
    // readResRecordByIndex leaves them, so a record that was read can be written back without
    // moving fields.
    const int result = dlp_WriteResource(mPilotLinkPortID, record.m_FileHandle, record.m_RecId, record.m_RecIndex,
                                         data.constData(), length);
    const uint32_t code = ConvertPilotLinkError(result, false, mPilotLinkPortID);
    if (code != kSyncErrNone)
        MonitorLog::logLazily([&] { return QStringLiteral("writeResourceRec error %1").arg(hex(code)); });
    return code;
}

uint32_t TransportMonitorController::deleteResourceRec(const QByteArray &in)
{
    const CRawRecordInfo record = recordIn<CRawRecordInfo>(in);
    MonitorLog::log(QStringLiteral("deleteResourceRec"));
    if (const uint32_t code = sessionCheck("deleteResourceRec"))
        return code;
    // The 0 selects a single resource, named by the type in m_RecId and the id in m_RecIndex;
    // deleteAllResourceRec passes 1 there.
    return ConvertPilotLinkError(
        dlp_DeleteResource(mPilotLinkPortID, record.m_FileHandle, 0, record.m_RecId, record.m_RecIndex), false,
        mPilotLinkPortID);
}

// Serves both block reads; sortBlock chooses the library call and the name used in the log. On
// failure the caller gets its own record back and no data.
uint32_t TransportMonitorController::readBlock(bool sortBlock, uint8_t handle, const QByteArray &in, QByteArray &data,
                                               Kx::OptionalData &out)
{
    const char *label = sortBlock ? "readDBSortInfoBlock" : "readDBAppInfoBlock";
    CDbGenInfo info = recordIn<CDbGenInfo>(in);
    MonitorLog::log(QLatin1String(label));
    data.clear();
    out = recordOut(info);
    if (const uint32_t code = sessionCheck(label))
        return code;
    Buffer buffer = receiveBuffer();
    // Offset 0 and length -1 ask for the whole block.
    const int result = sortBlock ? dlp_ReadSortBlock(mPilotLinkPortID, handle, 0, -1, buffer.get())
                                 : dlp_ReadAppBlock(mPilotLinkPortID, handle, 0, -1, buffer.get());
    if (result < 0)
        return ConvertPilotLinkError(result, false, mPilotLinkPortID);
    // The limit is the size of the receive buffer, not the caller's m_TotalBytes, which is only
    // logged. The data may therefore be longer than the size the record mentioned.
    data = bodyOf(buffer.get(), static_cast<size_t>(result), kReceiveBufferSize);
    info.m_BytesRead = static_cast<uint16_t>(data.size());
    MonitorLog::logLazily([&] { return QStringLiteral("%1 asked for: %2 transferedBytes: %3")
                        .arg(QLatin1String(label)).arg(info.m_TotalBytes).arg(info.m_BytesRead); });
    out = recordOut(info);
    return kSyncErrNone;
}

uint32_t TransportMonitorController::readDBAppInfoBlock(uint8_t handle, const QByteArray &in, QByteArray &data,
                                                        Kx::OptionalData &out)
{
    return readBlock(false, handle, in, data, out);
}

uint32_t TransportMonitorController::readDBSortInfoBlock(uint8_t handle, const QByteArray &in, QByteArray &data,
                                                         Kx::OptionalData &out)
{
    return readBlock(true, handle, in, data, out);
}

// Serves both block writes. The information record is used for the log alone: the number of bytes
// written is the size of `data`, whatever m_TotalBytes says.
uint32_t TransportMonitorController::writeBlock(bool sortBlock, uint8_t handle, const QByteArray &infoData,
                                                const QByteArray &data)
{
    const char *label = sortBlock ? "writeDBSortInfoBlock" : "writeDBAppInfoBlock";
    const CDbGenInfo info = recordIn<CDbGenInfo>(infoData);
    MonitorLog::logLazily([&] { return QStringLiteral("%1 name=%2: m_TotalBytes=$%3 m_BytesRead=$%4 NSData size=$%5")
                        .arg(QLatin1String(label), QString::fromLatin1(fieldString(info.m_FileName).c_str()),
                             hex(info.m_TotalBytes), hex(info.m_BytesRead), hex(static_cast<uint32_t>(data.size()))); });
    // `label` is also the operation name in the session check, so its log lines name the public
    // method that was called.
    if (const uint32_t code = sessionCheck(label))
        return code;
    const size_t length = static_cast<size_t>(data.size());
    const int result = sortBlock ? dlp_WriteSortBlock(mPilotLinkPortID, handle, data.constData(), length)
                                 : dlp_WriteAppBlock(mPilotLinkPortID, handle, data.constData(), length);
    return ConvertPilotLinkError(result, false, mPilotLinkPortID);
}

uint32_t TransportMonitorController::writeDBAppInfoBlock(uint8_t handle, const QByteArray &info, const QByteArray &data)
{
    return writeBlock(false, handle, info, data);
}

uint32_t TransportMonitorController::writeDBSortInfoBlock(uint8_t handle, const QByteArray &info, const QByteArray &data)
{
    return writeBlock(true, handle, info, data);
}

uint32_t TransportMonitorController::readAppPreference(const QByteArray &in, QByteArray &data, Kx::OptionalData &out)
{
    CRawPreferenceInfo info = recordIn<CRawPreferenceInfo>(in);
    MonitorLog::log(QStringLiteral("readAppPreference"));
    data.clear();
    out = recordOut(info);
    if (const uint32_t code = sessionCheck("readAppPreference"))
        return code;
    std::vector<unsigned char> buffer(kReceiveBufferSize);
    // `actual` receives the preference's size on the handheld, which can be more than was
    // requested or delivered.
    size_t actual = 0;
    int version = 0;
    const int result = dlp_ReadAppPreference(mPilotLinkPortID, info.m_Creator, info.m_PrefId, info.m_BackedUp,
                                             info.m_ReqBytes, buffer.data(), &actual, &version);
    if (result < 0)
        return ConvertPilotLinkError(result, false, mPilotLinkPortID);
    const size_t delivered = std::min<size_t>(static_cast<size_t>(result), buffer.size());
    // The smallest of what was requested, what exists and what was delivered. For 100 requested
    // bytes of a 250-byte preference with 100 delivered, `data` gets 100 bytes, m_RetBytes is 100
    // and m_ActBytes is 250.
    const size_t returned = std::min<size_t>({size_t(info.m_ReqBytes), actual, delivered});
    // A request for 0 bytes thus returns the version and the actual size with empty data, which
    // lets a caller learn the size first.
    if (info.m_ReqBytes > 0 && actual > 0)
        data = QByteArray(reinterpret_cast<const char *>(buffer.data()), static_cast<qsizetype>(returned));
    info.m_RetBytes = static_cast<uint16_t>(std::min<size_t>(info.m_ReqBytes, actual));
    info.m_ActBytes = static_cast<uint16_t>(actual);
    info.m_Version = static_cast<uint16_t>(version);
    MonitorLog::logLazily([&] { return QStringLiteral("readAppPreference - req bytes: %1 act bytes: %2 version: %3, ret bytes: %4")
                        .arg(info.m_ReqBytes).arg(info.m_ActBytes).arg(info.m_Version).arg(info.m_RetBytes); });
    out = recordOut(info);
    return kSyncErrNone;
}

uint32_t TransportMonitorController::writeAppPreference(const QByteArray &in, const QByteArray &data)
{
    const CRawPreferenceInfo info = recordIn<CRawPreferenceInfo>(in);
    MonitorLog::log(QStringLiteral("writeAppPreference"));
    if (const uint32_t code = sessionCheck("writeAppPreference"))
        return code;
    // The negative case is removed before the conversion to size_t, where it would become a huge
    // length. A m_BufSize of -1 writes 0 bytes; 80 with 50 bytes of data writes 50.
    const size_t length = std::min<size_t>(static_cast<size_t>(std::max<int32_t>(0, info.m_BufSize)),
                                           static_cast<size_t>(data.size()));
    return ConvertPilotLinkError(dlp_WriteAppPreference(mPilotLinkPortID, info.m_Creator, info.m_PrefId,
                                                        info.m_BackedUp, info.m_Version, data.constData(), length),
                                 false, mPilotLinkPortID);
}

// ---- partial transfers -------------------------------------------------------------------

uint32_t TransportMonitorController::dmRead(const char *operation, int function, int argumentId,
                                            const QByteArray &argument, PartialLayout layout, uint32_t offset,
                                            uint32_t numBytes, PartialRead &out)
{
    // Reset before the session check, so an error never comes with fields of an earlier read.
    out = PartialRead();
    MonitorLog::log(QLatin1String(operation));
    if (const uint32_t code = sessionCheck(operation))
        return code;
    RawExchange exchange;
    exchange.request = dlp_request_new_with_argid(function, argumentId, 1, static_cast<size_t>(argument.size()));
    if (!exchange.request)
        return kSyncErrDesktopOutOfMemory;
    std::memcpy(DLP_REQUEST_DATA(exchange.request, 0, 0), argument.constData(), static_cast<size_t>(argument.size()));
    const int result = dlp_exec(mPilotLinkPortID, exchange.request, &exchange.response);
    if (result < 0)
        return ConvertPilotLinkError(result, false, mPilotLinkPortID);
    // The number of bytes before the body. A next-record reply has a 4-byte id, two single bytes
    // and a 4-byte size, 10 in all; a resource reply has its size at offset 8 and ends at 12; the
    // other two add attributes and category and end at 14.
    const size_t fixed = layout == PartialLayout::NextInCategory ? 10 : layout == PartialLayout::Resource ? 12 : 14;
    const dlpArg *reply = exchange.response && exchange.response->argc > 0 ? exchange.response->argv[0] : nullptr;
    // After this test the fixed offsets read below lie inside the reply, and `reply->len - fixed`
    // cannot go below zero.
    if (!reply || reply->len < fixed)
        return kSyncErrArgMissing;
    const char *d = reply->data;
    // Takes what identifies the entry. A read by index learns the id, and a read by id learns the
    // index, which lies four bytes further on.
    switch (layout) {
    case PartialLayout::ByIndex:
        out.recordId = KxGetBigLongToHost(d);
        break;
    case PartialLayout::ById:
        out.index = bigWord(d + 4);
        break;
    case PartialLayout::NextInCategory:
        out.recordId = KxGetBigLongToHost(d);
        break;
    case PartialLayout::Resource:
        out.type = KxGetBigLongToHost(d);
        out.resourceId = bigWord(d + 4);
        break;
    }
    if (layout == PartialLayout::NextInCategory) {
        // Attributes and category precede the total size in these replies.
        out.attributes = static_cast<int8_t>(d[4]);
        out.category = static_cast<int8_t>(d[5]);
        out.totalSize = KxGetBigLongToHost(d + 6);
    } else {
        out.totalSize = KxGetBigLongToHost(d + 8);
        // A resource reply has no attributes or category: its body already starts at offset 12, so
        // these two bytes would be body data.
        if (layout != PartialLayout::Resource) {
            out.attributes = static_cast<int8_t>(d[12]);
            out.category = static_cast<int8_t>(d[13]);
        }
    }
    // A 114-byte reply with 14 fixed bytes holds 100 body bytes; if only 50 were requested, 50 are
    // passed on.
    const size_t bodyBytes = std::min<size_t>(reply->len - fixed, numBytes);
    out.data = QByteArray(d + fixed, static_cast<qsizetype>(bodyBytes));
    // Compares the end of this piece with the full size. Offset 0 with 50 bytes of a 120-byte
    // record gives kSyncErrPartialRead, while offset 100 with 20 bytes gives kSyncErrNone. `out`
    // is complete in both cases, so the partial code means read on, not failed. The 64-bit sum
    // keeps an offset near the 32-bit limit from wrapping.
    if (uint64_t(offset) + bodyBytes < out.totalSize)
        return kSyncErrPartialRead;
    return kSyncErrNone;
}

namespace {

// Packs the start of a partial-transfer argument: the handle, a second byte whose use depends on
// the function, then the fields in big-endian order. Widths have to be 2 or 4. Handle 3 with {{2,
// 5}, {4, 0}, {4, 100}} makes 12 bytes: two single ones, then two, four and four.
QByteArray partialArgument(uint8_t handle, uint8_t second, std::initializer_list<std::pair<int, uint32_t>> fields)
{
    QByteArray argument;
    argument.append(static_cast<char>(handle));
    argument.append(static_cast<char>(second));
    for (const auto &[width, value] : fields) {
        char bytes[4];
        if (width == 2)
            qToBigEndian<quint16>(static_cast<quint16>(value), bytes);
        else
            qToBigEndian<quint32>(value, bytes);
        argument.append(bytes, width);
    }
    return argument;
}

} // namespace

uint32_t TransportMonitorController::dmReadRecordByIndex(uint8_t handle, uint32_t index, uint32_t offset,
                                                         uint32_t numBytes, PartialRead &out)
{
    // Function 0x60 serves two lookups, told apart by the argument id: 0x21 carries a 2-byte index
    // here, while 0x20 carries a 4-byte record id in dmReadRecordById.
    return dmRead("dmReadRecordByIndex", 0x60, 0x21, partialArgument(handle, 0, {{2, index}, {4, offset}, {4, numBytes}}),
                  PartialLayout::ByIndex, offset, numBytes, out);
}

uint32_t TransportMonitorController::dmReadRecordById(uint8_t handle, uint32_t recordId, uint32_t offset,
                                                      uint32_t numBytes, PartialRead &out)
{
    return dmRead("dmReadRecordById", 0x60, 0x20, partialArgument(handle, 0, {{4, recordId}, {4, offset}, {4, numBytes}}),
                  PartialLayout::ById, offset, numBytes, out);
}

uint32_t TransportMonitorController::dmReadNextModifiedRecord(uint8_t handle, uint32_t offset, uint32_t numBytes,
                                                              PartialRead &out)
{
    // No category is involved, but the reply puts attributes and category before the size just as
    // the category reads do, so it shares their layout.
    return dmRead("dmReadNextModifiedRecord", 0x61, 0x20, partialArgument(handle, 0, {{4, offset}, {4, numBytes}}),
                  PartialLayout::NextInCategory, offset, numBytes, out);
}

uint32_t TransportMonitorController::dmReadNextRecordInCategory(uint8_t handle, uint8_t category, uint32_t offset,
                                                                uint32_t numBytes, PartialRead &out)
{
    // The second byte of the argument is the category here; the reads without a category send 0 in
    // that place.
    return dmRead("dmReadNextRecordInCategory", 0x62, 0x20,
                  partialArgument(handle, category, {{4, offset}, {4, numBytes}}), PartialLayout::NextInCategory,
                  offset, numBytes, out);
}

uint32_t TransportMonitorController::dmReadNextModifiedRecordInCategory(uint8_t handle, uint8_t category,
                                                                        uint32_t offset, uint32_t numBytes,
                                                                        PartialRead &out)
{
    // Differs from dmReadNextRecordInCategory only in the function number, 0x63 in place of 0x62.
    return dmRead("dmReadNextModifiedRecordInCategory", 0x63, 0x20,
                  partialArgument(handle, category, {{4, offset}, {4, numBytes}}), PartialLayout::NextInCategory,
                  offset, numBytes, out);
}

uint32_t TransportMonitorController::dmReadResource(uint8_t handle, uint32_t index, uint32_t offset, uint32_t numBytes,
                                                    PartialRead &out)
{
    // The index selects the resource by position; its type and id come back in the reply.
    return dmRead("dmReadResource", 0x64, 0x20, partialArgument(handle, 0, {{2, index}, {4, offset}, {4, numBytes}}),
                  PartialLayout::Resource, offset, numBytes, out);
}

// Writes one piece of a record at `offset`. `recordId` works both ways: a caller that passes 0
// gets the id the handheld assigned and has to pass that id with the following pieces, so that
// they go to the same record.
uint32_t TransportMonitorController::dmWriteRecord(uint8_t handle, const QByteArray &data, uint8_t flags,
                                                   uint32_t &recordId, uint8_t attributes, uint8_t category,
                                                   uint32_t offset)
{
    MonitorLog::log(QStringLiteral("dmWriteRecord"));
    if (const uint32_t code = sessionCheck("dmWriteRecord"))
        return code;
    // The data is preceded by 12 bytes: handle, flags, the 4-byte id, attributes, category and the
    // 4-byte offset. The order is fixed by the request, so the fields after the id are appended
    // one by one.
    QByteArray argument = partialArgument(handle, flags, {{4, recordId}});
    argument.append(static_cast<char>(attributes));
    argument.append(static_cast<char>(category));
    char bytes[4];
    qToBigEndian<quint32>(offset, bytes);
    argument.append(bytes, 4);
    argument += data;
    RawExchange exchange;
    exchange.request = dlp_request_new(0x5E, 1, static_cast<size_t>(argument.size()));
    if (!exchange.request)
        return kSyncErrDesktopOutOfMemory;
    std::memcpy(DLP_REQUEST_DATA(exchange.request, 0, 0), argument.constData(), static_cast<size_t>(argument.size()));
    const int result = dlp_exec(mPilotLinkPortID, exchange.request, &exchange.response);
    if (result < 0)
        return ConvertPilotLinkError(result, true, mPilotLinkPortID);
    // The id needs four bytes of reply, hence the test for more than 3. An id the caller supplied
    // is not replaced.
    if (recordId == 0 && result > 3 && exchange.response && exchange.response->argc > 0)
        recordId = KxGetBigLongToHost(DLP_RESPONSE_DATA(exchange.response, 0, 0));
    return kSyncErrNone;
}

// Writes one piece of a resource at `offset`. Type and id are given by the caller, so unlike
// dmWriteRecord nothing has to be read from the reply.
uint32_t TransportMonitorController::dmWriteResource(uint8_t handle, const QByteArray &data, uint32_t type,
                                                     uint16_t resourceId, uint32_t offset)
{
    MonitorLog::log(QStringLiteral("dmWriteResource"));
    if (const uint32_t code = sessionCheck("dmWriteResource"))
        return code;
    // Again 12 bytes before the data: handle, a zero byte, the 4-byte type, the 2-byte id and the
    // 4-byte offset.
    QByteArray argument = partialArgument(handle, 0, {{4, type}, {2, resourceId}, {4, offset}});
    argument += data;
    RawExchange exchange;
    exchange.request = dlp_request_new(0x5F, 1, static_cast<size_t>(argument.size()));
    if (!exchange.request)
        return kSyncErrDesktopOutOfMemory;
    std::memcpy(DLP_REQUEST_DATA(exchange.request, 0, 0), argument.constData(), static_cast<size_t>(argument.size()));
    return ConvertPilotLinkError(dlp_exec(mPilotLinkPortID, exchange.request, &exchange.response), false,
                                 mPilotLinkPortID);
}
