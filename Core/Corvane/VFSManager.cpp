/*
 * Carries out card file system calls by sending each one as a bus message to the monitor and
 * unpacking the reply, whose first value is the result code and whose later values are the
 * outputs. Methods obtain the connection from transportProxy, which looks it up once and serves
 * only the expected host processes. Folder listings can take a second route: on certain handhelds
 * dirEntryEnumerateBulk asks a handheld application through SyncManager instead. That route knows
 * its folder only from the path and volume fileOpen last stored, so the folder must have been
 * opened before, with name caching allowed.
 */
#include "VFSManager.h"

#include "Bundle.h"
#include "BusValues.h"
#include "DebugLog.h"
#include "Format.h"
#include "KitRecordFunctions.h"
#include "KitRecordLayout.h"
#include "KxEncodingUtilities.h"
#include "MonitorConnection.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "VFSDirEnumeratorParser.h"

#include <QDir>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Packs four characters with the first in the highest byte: "appl" gives 0x6170706C. The array
// parameter of 5 accepts only literals of four characters plus NUL, and the uint8_t casts stop
// characters above 0x7F from spreading their sign bit.
constexpr uint32_t fourCharCode(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint8_t(c[3]);
}

// Marks the end of a listing, both in replies and in the iterator handed back to callers.
constexpr uint32_t kEndIterator = 0xFFFFFFFF;
constexpr uint32_t kIteratorStep = 32; // past entries the handheld cannot list
constexpr uint32_t kHandheldApplication = fourCharCode("CORV");
constexpr uint32_t kApplicationType = fourCharCode("appl");
// The action codes select what the handheld application does with the parameter block, and each
// action has its own block layout.
constexpr uint16_t kActionEntry = 2;
constexpr uint16_t kActionOpenFolder = 3;
constexpr uint16_t kActionCloseFolder = 4;
constexpr uint32_t kModuleResultSize = 500;
constexpr uint16_t kAlternateNameBuffer = 256;

// Guards the creation and deletion of the shared manager, not its use. A pointer from manager() is
// used after the lock is gone, so releaseManager() must not run while calls are in progress.
std::mutex sharedManagerMutex;
// Freed by releaseManager() only, as the sync manager is: its bus
// connection must not outlive the bus machinery at exit.
VFSManager *sharedVFSManager = nullptr;
// Atomic because fileOpen reads it without taking a lock.
std::atomic<bool> sPreventFileNameCaching{false};

// True for the two listed bundle identifiers, compared without regard to case.
bool isHostProcess()
{
    const QString identifier = Kx::Bundle::mainBundle().identifier();
    return identifier.compare(QLatin1String("com.kestrix.corvane.conduitor"), Qt::CaseInsensitive) == 0 ||
           identifier.compare(QLatin1String("com.kestrix.corvane.palmos.Archbridge"), Qt::CaseInsensitive) == 0;
}

KxEncodingUtilities &encoding()
{
    return *KxEncodingUtilities::sharedUtilities();
}

// Turns a name in the handheld's encoding into the Unicode text that goes over the bus.
QString fromHandheld(const char *text)
{
    return encoding().convertFromCString(text);
}

// Value 0 of a reply is the result code, so outputs start at 1. The number at the end of each
// proxy call counts the code as well: 2 means the code and one output.
uint32_t resultOf(const Kx::BusReply &reply)
{
    return reply.value<uint>(0);
}

// The QVariant keeps the type it is built from, so a 16-bit argument must go through here and a
// 32-bit one through dword().
QVariant word(uint16_t value)
{
    return QVariant::fromValue(value);
}

QVariant dword(uint32_t value)
{
    return QVariant::fromValue(value);
}

// Copies `text` into a caller's buffer of `capacity` bytes, cut to
// capacity - 1 and terminated.
void copyName(const QByteArray &text, char *buffer, std::size_t capacity)
{
    // A capacity of 0 has to leave here, because capacity - 1 below would wrap to a huge length.
    if (!buffer || capacity == 0)
        return;
    // Stops at the first NUL in the text. With a capacity of 4, "Notes" becomes "Not" and a
    // terminator.
    const std::size_t length = std::min<std::size_t>(qstrnlen(text.constData(), text.size()), capacity - 1);
    std::memcpy(buffer, text.constData(), length);
    buffer[length] = '\0';
}

// For parameter blocks the handheld application reads as raw bytes; bus arguments keep the host's
// numbers.
QByteArray bigEndian32(uint32_t value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

} // namespace

// Declares `proxy` and leaves the enclosing function when there is no connection. It expands to
// several statements, so it must stand on its own in a block, never as the body of an if without
// braces. Argument checks placed before it are reported even without a connection.
#define KX_TAKE_PROXY(proxy)                                                                                         \
    MonitorConnection *proxy = transportProxy();                                                                     \
    if (!proxy)                                                                                                      \
    return kSyncErrNoConnection

VFSManager::VFSManager() = default;

VFSManager::~VFSManager()
{
    debugLog(QStringLiteral("dealloc"));
    debugLog(QStringLiteral("dealing with rootProxy"));
    mConnection.reset();
    debugLog(QStringLiteral("end of dealloc"));
}

// Creates the manager on first use. The caller does not own the result and must not delete it.
VFSManager *VFSManager::manager()
{
    std::lock_guard guard(sharedManagerMutex);
    if (!sharedVFSManager)
        sharedVFSManager = new VFSManager;
    if (!sharedVFSManager)
        debugLog(QStringLiteral("_sharedVFSManager is nil; this is bad"));
    return sharedVFSManager;
}

// Leaves earlier manager() pointers dangling. A later manager() call builds a new object, which
// has neither the old connection nor the remembered path.
void VFSManager::releaseManager()
{
    std::lock_guard guard(sharedManagerMutex);
    if (!sharedVFSManager)
        return;
    debugLog(QStringLiteral("releasing VFSManager"));
    delete sharedVFSManager;
    sharedVFSManager = nullptr;
    debugLog(QStringLiteral("VFSManager released"));
}

void VFSManager::setPreventFileNameCaching(bool prevent)
{
    sPreventFileNameCaching = prevent;
}

// The returned pointer stays owned by mConnection and is valid as long as this manager lives.
MonitorConnection *VFSManager::transportProxy()
{
    // Checked before the lookup, so another process never opens a connection from here.
    if (!isHostProcess()) {
        debugLog(Kx::format(QStringLiteral("transportProxy called from outside of Conduitor or Archbridge app: %@"),
                            {Kx::Bundle::mainBundle().identifier()}));
        return nullptr;
    }
    std::lock_guard guard(mStateMutex);
    if (!mConnection) {
        // A failed lookup leaves mConnection empty, and the next call tries again; a successful
        // one is kept.
        mConnection = MonitorConnection::lookUp();
        if (!mConnection)
            debugLog(QStringLiteral("We don't have a transportProxy"));
    }
    return mConnection.get();
}

// Answers 2.3 without contacting the monitor.
uint32_t VFSManager::getAPIVersion(uint32_t *pdwMajor, uint32_t *pdwMinor) const
{
    if (pdwMajor)
        *pdwMajor = 2;
    if (pdwMinor)
        *pdwMinor = 3;
    return kSyncErrNone;
}

uint32_t VFSManager::customControl(uint32_t fsCreator, uint32_t apiCreator, uint16_t apiSelector, void *pDataBuf,
                                   uint16_t *pwDataBufLen)
{
    KX_TAKE_PROXY(proxy);
    // Read before the call, because the same variable later receives the length of the answer.
    const uint16_t length = pwDataBufLen ? *pwDataBufLen : 0;
    const QByteArray in = pDataBuf && length ? QByteArray(static_cast<const char *>(pDataBuf), length) : QByteArray();
    const Kx::BusReply reply = proxy->call("vfsCustomControl:apiCreator:selector:inData:outData:",
                                           {dword(fsCreator), dword(apiCreator), word(apiSelector), in}, 2);
    const uint32_t result = resultOf(reply);
    if (result == kSyncErrNone && pwDataBufLen) {
        // With a buffer of 16 and an answer of 40 bytes, 16 are copied and 40 is reported, so the
        // caller can see that the answer was cut. On failure neither the buffer nor the length
        // changes.
        const QByteArray out = reply.value<QByteArray>(1);
        const qsizetype copied = std::min<qsizetype>(length, out.size());
        if (pDataBuf && copied > 0)
            std::memcpy(pDataBuf, out.constData(), static_cast<std::size_t>(copied));
        *pwDataBufLen = static_cast<uint16_t>(std::min<qsizetype>(out.size(), 0xFFFF));
    }
    return result;
}

uint32_t VFSManager::fileCreate(uint16_t volRefNum, const char *pszPathName)
{
    KX_TAKE_PROXY(proxy);
    return resultOf(proxy->call("vfsFileCreate:name:", {word(volRefNum), fromHandheld(pszPathName)}, 1));
}

uint32_t VFSManager::fileOpen(uint16_t volRefNum, const char *pszPathName, uint16_t openMode, uint32_t *pFileRef)
{
    // The path and volume are noted before the connection is even requested, so an open that fails
    // replaces them too. The flag holds back the path only; the volume is stored every time.
    const QString path = fromHandheld(pszPathName);
    if (!sPreventFileNameCaching)
        mLastFileOpened = path;
    mLastVolumeRef = volRefNum;
    KX_TAKE_PROXY(proxy);
    const Kx::BusReply reply =
        proxy->call("vfsFileOpen:name:mode:outFileRef:", {word(volRefNum), path, word(openMode)}, 2);
    // Written whatever the result, so the reference means something only after kSyncErrNone.
    if (pFileRef)
        *pFileRef = reply.value<uint>(1);
    return resultOf(reply);
}

uint32_t VFSManager::fileClose(uint32_t fileRef)
{
    KX_TAKE_PROXY(proxy);
    return resultOf(proxy->call("vfsFileClose:", {dword(fileRef)}, 1));
}

uint32_t VFSManager::fileRead(uint32_t fileRef, uint32_t numBytes, void *pBuffer, uint32_t *pNumBytesRead)
{
    // Without the count a caller could not tell a short read from a full one, so it is required as
    // well.
    if (!pBuffer || !pNumBytesRead)
        return kSyncErrArgMissing;
    KX_TAKE_PROXY(proxy);
    const Kx::BusReply reply = proxy->call("vfsFileRead:numBytes:outData:", {dword(fileRef), dword(numBytes)}, 2);
    const uint32_t result = resultOf(reply);
    // The end of the file brings the bytes before it too.
    if (result == kSyncErrNone || result == kSyncErrEndOfFile) {
        const QByteArray data = reply.value<QByteArray>(1);
        // Limits the copy to what was asked for, whatever the reply holds. Asking for 100 bytes
        // with 30 left gives 30 bytes, a count of 30 and kSyncErrEndOfFile. Other errors leave the
        // count untouched.
        const qsizetype copied = std::min<qsizetype>(numBytes, data.size());
        if (copied > 0)
            std::memcpy(pBuffer, data.constData(), static_cast<std::size_t>(copied));
        *pNumBytesRead = static_cast<uint32_t>(copied);
    }
    return result;
}

uint32_t VFSManager::fileWrite(uint32_t fileRef, uint32_t numBytes, const void *pDataBuf, uint32_t *pNumBytesWritten)
{
    // A null buffer is fine for a write of 0 bytes, which is still sent to the monitor.
    if (!pDataBuf && numBytes > 0)
        return kSyncErrArgMissing;
    KX_TAKE_PROXY(proxy);
    const QByteArray data = numBytes ? QByteArray(static_cast<const char *>(pDataBuf), qsizetype(numBytes)) : QByteArray();
    const Kx::BusReply reply = proxy->call("vfsFileWrite:data:bytesWritten:", {dword(fileRef), data}, 2);
    const uint32_t result = resultOf(reply);
    // The count is stored on success only; a null pointer just means the caller does not want it.
    if (result == kSyncErrNone && pNumBytesWritten)
        *pNumBytesWritten = reply.value<uint>(1);
    return result;
}

uint32_t VFSManager::fileDelete(uint16_t volRefNum, const char *pszPathName)
{
    KX_TAKE_PROXY(proxy);
    return resultOf(proxy->call("vfsFileDelete:name:", {word(volRefNum), fromHandheld(pszPathName)}, 1));
}

uint32_t VFSManager::fileRename(uint16_t volRefNum, const char *pszPathName, const char *pszNewName)
{
    KX_TAKE_PROXY(proxy);
    return resultOf(proxy->call("vfsFileRename:oldname:newname:",
                                {word(volRefNum), fromHandheld(pszPathName), fromHandheld(pszNewName)}, 1));
}

// The offset is wrapped as a signed number rather than through dword(), so that negative offsets
// survive.
uint32_t VFSManager::fileSeek(uint32_t fileRef, uint16_t origin, int32_t offset)
{
    KX_TAKE_PROXY(proxy);
    return resultOf(proxy->call("vfsFileSeek:origin:offset:", {dword(fileRef), word(origin), QVariant::fromValue(offset)}, 1));
}

uint32_t VFSManager::fileEOF(uint32_t fileRef)
{
    KX_TAKE_PROXY(proxy);
    const Kx::BusReply reply = proxy->call("vfsFileEOF:isEOF:", {dword(fileRef)}, 2);
    const uint32_t result = resultOf(reply);
    // A failed query must return its own code before the flag is looked at, since the flag is then
    // not an answer.
    if (result != kSyncErrNone)
        return result;
    return reply.value<bool>(1) ? kSyncErrEndOfFile : kSyncErrNone;
}

// The whole body of a method that sends one reference and receives one 32-bit value. Every path
// through it returns, so nothing may follow it. The output is written before the result is checked
// and therefore also changes on failure.
#define KX_OUT_DWORD(selector, fileRef, out)                                                                         \
    do {                                                                                                             \
        if (!(out))                                                                                                  \
            return kSyncErrArgMissing;                                                                               \
        KX_TAKE_PROXY(proxy);                                                                                        \
        const Kx::BusReply reply = proxy->call(selector, {dword(fileRef)}, 2);                                       \
        *(out) = reply.value<uint>(1);                                                                               \
        return resultOf(reply);                                                                                      \
    } while (false)

uint32_t VFSManager::fileTell(uint32_t fileRef, uint32_t *pFilePos)
{
    KX_OUT_DWORD("vfsFileTell:pos:", fileRef, pFilePos);
}

uint32_t VFSManager::fileSize(uint32_t fileRef, uint32_t *pui32FileSize)
{
    KX_OUT_DWORD("vfsFileSize:size:", fileRef, pui32FileSize);
}

uint32_t VFSManager::fileGetAttributes(uint32_t fileRef, uint32_t *pui32Attributes)
{
    KX_OUT_DWORD("vfsFileGetAttributes:attribs:", fileRef, pui32Attributes);
}

uint32_t VFSManager::fileResize(uint32_t fileRef, uint32_t ui32NewSize)
{
    KX_TAKE_PROXY(proxy);
    return resultOf(proxy->call("vfsFileResize:newSize:", {dword(fileRef), dword(ui32NewSize)}, 1));
}

uint32_t VFSManager::fileSetAttributes(uint32_t fileRef, uint32_t ui32Attributes)
{
    KX_TAKE_PROXY(proxy);
    return resultOf(proxy->call("vfsFileSetAttributes:attribs:", {dword(fileRef), dword(ui32Attributes)}, 1));
}

// Written out instead of using KX_OUT_DWORD because it sends a second argument; the output is
// likewise written whatever the result.
uint32_t VFSManager::fileGetDate(uint32_t fileRef, uint16_t whichDate, uint32_t *pui32Date)
{
    if (!pui32Date)
        return kSyncErrArgMissing;
    KX_TAKE_PROXY(proxy);
    const Kx::BusReply reply = proxy->call("vfsFileGetDate:whichDate:date:", {dword(fileRef), word(whichDate)}, 2);
    *pui32Date = reply.value<uint>(1);
    return resultOf(reply);
}

uint32_t VFSManager::fileSetDate(uint32_t fileRef, uint16_t whichDate, uint32_t ui32Date)
{
    KX_TAKE_PROXY(proxy);
    return resultOf(
        proxy->call("vfsFileSetDate:whichDate:date:", {dword(fileRef), word(whichDate), dword(ui32Date)}, 1));
}

uint32_t VFSManager::dirCreate(uint16_t volRefNum, const char *pszDirName)
{
    KX_TAKE_PROXY(proxy);
    return resultOf(proxy->call("vfsDirCreate:name:", {word(volRefNum), fromHandheld(pszDirName)}, 1));
}

// Fetches the first readable piece of a folder listing, starting from the beginning each time.
// `chunk` is set only when the result is kSyncErrNone.
uint32_t VFSManager::firstChunk(MonitorConnection &proxy, uint32_t dirRef, QByteArray *chunk)
{
    uint32_t iterator = 0;
    for (;;) {
        const Kx::BusReply reply = proxy.call("vfsDirEntryEnumerate:entry:info:", {dword(dirRef), dword(iterator)}, 3);
        const uint32_t result = resultOf(reply);
        if (result == kSyncErrBadParameter) {
            // An entry the handheld cannot list: ask again past it.
            if (iterator > kEndIterator - kIteratorStep)
                return result;
            // The check above keeps this from wrapping: the largest iterator it lets through is
            // 0xFFFFFFDF, and adding 32 gives exactly 0xFFFFFFFF. It also bounds the number of
            // retries.
            iterator += kIteratorStep;
            continue;
        }
        if (result == kSyncErrNone)
            *chunk = reply.value<QByteArray>(2);
        return result;
    }
}

// Returns one entry per call and keeps nothing between calls: the chunk is fetched again each
// time. The caller's iterator is the index of an entry in that chunk, not the iterator the monitor
// uses.
uint32_t VFSManager::dirEntryEnumerate(uint32_t dirRef, uint32_t *pui32DirEntryIterator, FileInfoTag *pFileInfo)
{
    if (!pui32DirEntryIterator || !pFileInfo)
        return kSyncErrArgMissing;
    KX_TAKE_PROXY(proxy);
    QByteArray chunk;
    const uint32_t result = firstChunk(*proxy, dirRef, &chunk);
    if (result != kSyncErrNone)
        return result;
    VFSDirEnumeratorParser parser(chunk);
    // Count also rewinds the parser, which the loop below depends on.
    const uint32_t count = static_cast<uint32_t>(parser.Count());
    const uint32_t wanted = *pui32DirEntryIterator;
    // With three entries the iterator goes 0, 1, 2, 0xFFFFFFFF. Passing the end value in again, or
    // listing an empty folder, ends up here.
    if (wanted >= count) {
        *pui32DirEntryIterator = kEndIterator;
        return kSyncErrEndOfFile;
    }
    *pui32DirEntryIterator = wanted + 1 == count ? kEndIterator : wanted + 1;
    char name[256];
    uint32_t attributes = 0;
    // Runs Next wanted + 1 times, so index 2 takes three calls and leaves the third entry in
    // `name`. As wanted is below count, each of them finds an entry.
    for (uint32_t i = 0; i <= wanted; ++i)
        parser.Next(&attributes, name);
    pFileInfo->attributes = attributes;
    if (pFileInfo->nameBuffer)
        copyName(QByteArray(name), pFileInfo->nameBuffer, pFileInfo->nameBufferSize);
    return kSyncErrNone;
}

// Gathers the whole listing in the form VFSDirEnumeratorParser reads, following the monitor's
// iterator from chunk to chunk.
uint32_t VFSManager::dirEntryEnumerateBulk(uint32_t dirRef, QByteArray *outData)
{
    if (!outData)
        return kSyncErrArgMissing;
    uint32_t company = 0;
    SyncManager *sync = SyncManager::manager();
    // The alternate route needs both features to be readable and to match. If there is no sync
    // manager or either read fails, the normal route is used.
    if (sync && sync->readFeature(fourCharCode("psys"), 20, &company) == kSyncErrNone &&
        company == fourCharCode("sony")) {
        uint32_t device = 0;
        if (sync->readFeature(fourCharCode("psys"), 21, &device) == kSyncErrNone &&
            (device == fourCharCode("grnd") || device == fourCharCode("tldo")))
            return dirEntryEnumerateBulkAlternate(dirRef, outData);
    }
    MonitorConnection *proxy = transportProxy();
    if (!proxy)
        return kSyncErrNone;
    QByteArray data;
    uint32_t iterator = 0;
    uint32_t result = kSyncErrNone;
    for (;;) {
        const Kx::BusReply reply = proxy->call("vfsDirEntryEnumerate:entry:info:", {dword(dirRef), dword(iterator)}, 3);
        result = resultOf(reply);
        // Same step past an unlistable entry as in firstChunk, but here it can happen in the
        // middle of a listing.
        if (result == kSyncErrBadParameter) {
            if (iterator > kEndIterator - kIteratorStep)
                break;
            iterator += kIteratorStep;
            result = kSyncErrNone;
            continue;
        }
        if (result != kSyncErrNone)
            break;
        const QByteArray chunk = reply.value<QByteArray>(2);
        // An empty chunk ends the listing even if no end iterator came with it; otherwise the loop
        // could go on without progress.
        if (chunk.isEmpty())
            break;
        data += chunk;
        // Value 1 is where the next request continues.
        iterator = reply.value<uint>(1);
        if (iterator == kEndIterator)
            break;
    }
    *outData = data;
    // When an error ended the loop, the chunks gathered up to then have already been handed over
    // along with the error code.
    return result;
}

// Builds the same bulk form entry by entry through the handheld application: open the folder, ask
// for entries, close it. The first parameter is unused, since the application finds the folder by
// the volume and path from the last fileOpen.
uint32_t VFSManager::dirEntryEnumerateBulkAlternate(uint32_t, QByteArray *outData)
{
    if (!outData)
        return kSyncErrArgMissing;
    SyncManager *sync = SyncManager::manager();
    QByteArray path = encoding().convertToCString(mLastFileOpened);
    // Cuts at the first NUL, so that the one appended below is the only terminator.
    path.truncate(static_cast<qsizetype>(qstrnlen(path.constData(), path.size())));

    // The block is a big-endian u16 volume, the path and a NUL. Volume 1 with "/DCIM" gives 2 + 5
    // + 1 = 8 bytes: 00 01 2F 44 43 49 4D 00.
    QByteArray open(2, '\0');
    qToBigEndian(mLastVolumeRef, open.data());
    open += path;
    open += '\0';
    char result[kModuleResultSize] = {};
    CCallModuleParams params{};
    params.m_Creator = kHandheldApplication;
    params.m_Type = kApplicationType;
    params.m_ActionCode = kActionOpenFolder;
    params.m_ParamSize = static_cast<uint32_t>(open.size());
    // Taken only after the last append, because appending may move the bytes. `open` must live
    // until the call returns.
    params.m_pParam = open.data();
    params.m_ResultBufSize = kModuleResultSize;
    params.m_pResultBuf = result;
    // Three things must hold: the call got through, the application reported success, and it sent
    // the four bytes of the folder reference.
    if (!sync || sync->callRemoteModule(&params) != kSyncErrNone || params.m_ResultCode != 0 ||
        params.m_ActualResultSize < 4)
        return 0xFFFFFFFF;

    QByteArray data;
    const uint32_t folder = qFromBigEndian<uint32_t>(result);
    // A reference of 0 gives an empty listing with kSyncErrNone, and then there is nothing to
    // close.
    if (folder != 0) {
        uint32_t iterator = 0;
        char name[kAlternateNameBuffer];
        for (;;) {
            FileInfoTag info{0, name, kAlternateNameBuffer};
            // Any failure simply ends the listing, and the entries read so far are kept.
            if (dirEntryEnumerateAlternate(folder, &iterator, &info) != kSyncErrNone)
                break;
            const qsizetype length = static_cast<qsizetype>(qstrnlen(name, sizeof name));
            data += bigEndian32(info.attributes);
            data += QByteArray(name, length);
            data += '\0';
            // Four attribute bytes, the name and its NUL are odd in total when the name's length
            // is even: "ab" makes 7 and gets a pad byte, "abc" makes 8 and gets none. The parser
            // skips by the same rule.
            if (length % 2 == 0)
                data += '\0';
            if (iterator == kEndIterator)
                break;
        }
    }
    *outData = data;
    if (folder != 0) {
        // Closing takes only the low 16 bits, sent as four bytes: 0x00010005 goes out as 00 00 00
        // 05. Entry requests send the reference in full.
        QByteArray close = bigEndian32(folder & 0xFFFF);
        CCallModuleParams closing{};
        closing.m_Creator = kHandheldApplication;
        closing.m_Type = kApplicationType;
        closing.m_ActionCode = kActionCloseFolder;
        closing.m_ParamSize = 4;
        closing.m_pParam = close.data();
        closing.m_ResultBufSize = kModuleResultSize;
        closing.m_pResultBuf = result;
        // The outcome is not checked, as the listing is already complete.
        sync->callRemoteModule(&closing);
    }
    return kSyncErrNone;
}

// Asks the handheld application for one entry. `dirRef` is the reference its open action returned,
// not one from fileOpen.
uint32_t VFSManager::dirEntryEnumerateAlternate(uint32_t dirRef, uint32_t *pui32DirEntryIterator,
                                                FileInfoTag *pFileInfo)
{
    if (!pui32DirEntryIterator || !pFileInfo)
        return kSyncErrArgMissing;
    SyncManager *sync = SyncManager::manager();
    if (!sync)
        return kSyncErrNoConnection;
    // Eight bytes, the reference and then the iterator, matching m_ParamSize below.
    QByteArray parameters = bigEndian32(dirRef) + bigEndian32(*pui32DirEntryIterator);
    char result[kModuleResultSize] = {};
    CCallModuleParams params{};
    params.m_Creator = kHandheldApplication;
    params.m_Type = kApplicationType;
    params.m_ActionCode = kActionEntry;
    params.m_ParamSize = 8;
    params.m_pParam = parameters.data();
    params.m_ResultBufSize = kModuleResultSize;
    params.m_pResultBuf = result;
    const uint32_t code = sync->callRemoteModule(&params);
    // Two levels of failure: `code` says whether the call reached the application, m_ResultCode
    // what the application made of it.
    if (code != kSyncErrNone)
        return code;
    if (params.m_ResultCode != 0)
        return params.m_ResultCode;
    // Only the bytes the application sent count; the rest of the buffer is zero.
    const std::size_t received = std::min<std::size_t>(params.m_ActualResultSize, kModuleResultSize);
    // The answer starts with the next iterator in bytes 0 to 3 and the attributes in bytes 4 to 7.
    // The name follows, and exactly 8 bytes mean an empty name.
    if (received < 8)
        return kSyncErrArgMissing;
    // The name need not be terminated; copyName stops at its end or at a NUL, whichever comes
    // first.
    const QByteArray name(result + 8, static_cast<qsizetype>(received - 8));
    if (pFileInfo->nameBuffer)
        copyName(name, pFileInfo->nameBuffer, pFileInfo->nameBufferSize);
    // The caller's iterator and record are written only after all checks, so a failed request can
    // be repeated with the same iterator.
    pFileInfo->attributes = qFromBigEndian<uint32_t>(result + 4);
    *pui32DirEntryIterator = qFromBigEndian<uint32_t>(result);
    return kSyncErrNone;
}

uint32_t VFSManager::volumeFormat(uint8_t flags, uint16_t fsLibRefNum, const VFSAnyMountParamTag *pVfsMountParam,
                                  uint16_t vfsMountParamLen)
{
    KX_TAKE_PROXY(proxy);
    // The mount record goes as it lies in memory, never past its end.
    const qsizetype length = pVfsMountParam ? std::min<qsizetype>(vfsMountParamLen, sizeof *pVfsMountParam) : 0;
    // Without a mount record the length is 0 and an empty array is sent. A shorter
    // `vfsMountParamLen` sends just the start of the record.
    const QByteArray params(reinterpret_cast<const char *>(pVfsMountParam), length);
    return resultOf(proxy->call("vfsVolumeFormat:lib:params:", {QVariant::fromValue(flags), word(fsLibRefNum), params}, 1));
}

// `pwNumVolumes` is the room in the list going in and the number of volumes coming out.
uint32_t VFSManager::volumeEnumerate(uint16_t *pwNumVolumes, uint16_t *pwVolRefList)
{
    KX_TAKE_PROXY(proxy);
    if (!pwNumVolumes)
        return 0xFFFFFFFF;
    const Kx::BusReply reply = proxy->call("vfsVolumeEnumerate:outVolumeList:", {word(*pwNumVolumes)}, 3);
    const uint32_t result = resultOf(reply);
    if (result != kSyncErrNone)
        return result;
    const uint16_t reported = reply.value<ushort>(1);
    const QByteArray list = reply.value<QByteArray>(2);
    // Without room or without a list, the total is reported instead; support() uses this to count
    // volumes.
    if (*pwNumVolumes != 0 && pwVolRefList) {
        // The smallest of the three bounds wins: 3 reported, 6 bytes of list and room for 2 store
        // 2 volumes. Each number takes two bytes, hence the division.
        const uint16_t count = static_cast<uint16_t>(
            std::min<qsizetype>({reported, list.size() / 2, *pwNumVolumes}));
        // The list arrives as big-endian 16-bit numbers and is converted to the host's order.
        for (uint16_t i = 0; i < count; ++i)
            pwVolRefList[i] = qFromBigEndian<uint16_t>(list.constData() + 2 * i);
        *pwNumVolumes = count;
    } else {
        *pwNumVolumes = reported;
    }
    return kSyncErrNone;
}

uint32_t VFSManager::volumeInfo(uint16_t volRefNum, VolumeInfoTag *pVolInfo)
{
    if (!pVolInfo)
        return kSyncErrArgMissing;
    KX_TAKE_PROXY(proxy);
    const Kx::BusReply reply = proxy->call("vfsVolumeInfo:outVolInfo:", {word(volRefNum)}, 2);
    const uint32_t result = resultOf(reply);
    if (result == kSyncErrNone) {
        // A reply that carries no record reaches fromWire as a null pointer, which keeps it apart
        // from an empty one.
        const Kx::OptionalData info = Kx::optionalDataFromBus(reply.arguments().value(1));
        KitLayout::fromWire(info ? &*info : nullptr, *pVolInfo);
    }
    return result;
}

uint32_t VFSManager::volumeGetLabel(uint16_t volRefNum, char *pszVolLabel, uint16_t *pwBufLen)
{
    // One byte would hold only the terminator, so at least 2 are demanded. This is checked before
    // the label pointer and decides the code when both are wrong.
    if (!pwBufLen || *pwBufLen <= 1)
        return kSyncErrBadParameter;
    if (!pszVolLabel)
        return kSyncErrArgMissing;
    KX_TAKE_PROXY(proxy);
    const Kx::BusReply reply = proxy->call("vfsVolumeGetLabel:name:", {word(volRefNum)}, 2);
    const uint32_t result = resultOf(reply);
    // A label that is too long is cut without an error, and the length variable keeps the buffer
    // size.
    if (result == kSyncErrNone)
        copyName(encoding().convertToCString(reply.value<QString>(1)), pszVolLabel, *pwBufLen);
    return result;
}

uint32_t VFSManager::volumeSetLabel(uint16_t volRefNum, const char *pszVolLabel)
{
    KX_TAKE_PROXY(proxy);
    return resultOf(proxy->call("vfsVolumeSetLabel:name:", {word(volRefNum), fromHandheld(pszVolLabel)}, 1));
}

uint32_t VFSManager::volumeSize(uint16_t volRefNum, uint32_t *pui32SizeUsed, uint32_t *pui32TotalCapacity)
{
    KX_TAKE_PROXY(proxy);
    const Kx::BusReply reply = proxy->call("vfsVolumeSize:used:total:", {word(volRefNum)}, 3);
    // Both outputs are optional and are written whatever the result.
    if (pui32SizeUsed)
        *pui32SizeUsed = reply.value<uint>(1);
    if (pui32TotalCapacity)
        *pui32TotalCapacity = reply.value<uint>(2);
    return resultOf(reply);
}

uint32_t VFSManager::getDefaultDirectory(uint16_t volRefNum, const char *pszFileType, char *pszDirPath,
                                         uint16_t *pwPathLen)
{
    if (!pszDirPath || !pwPathLen)
        return kSyncErrArgMissing;
    KX_TAKE_PROXY(proxy);
    // The file type is read as Latin-1, not converted from the handheld's encoding like the path
    // names.
    const QString type = pszFileType ? QString::fromLatin1(pszFileType) : QString();
    const Kx::BusReply reply = proxy->call("vfsGetDefaultDirectory:type:name:", {word(volRefNum), type}, 2);
    const uint32_t result = resultOf(reply);
    if (result == kSyncErrNone) {
        QByteArray path = encoding().convertToCString(reply.value<QString>(1));
        const std::size_t length = qstrnlen(path.constData(), path.size());
        const std::size_t capacity = *pwPathLen;
        // Clears the whole buffer, so the bytes after a short path are zero. Room for 8 and
        // "/DCIM" copy 6 bytes and report 5; a path of 14 characters copies 8 and reports 8, with
        // no terminator. Reading length + 1 bytes is possible because QByteArray keeps a NUL after
        // its data.
        std::memset(pszDirPath, 0, capacity);
        // With its terminator when it fits; a path of capacity bytes or
        // more stays unterminated, as callers of this form expect.
        std::memcpy(pszDirPath, path.constData(), std::min(length + 1, capacity));
        *pwPathLen = static_cast<uint16_t>(std::min(capacity, length));
    }
    return result;
}

uint32_t VFSManager::importDatabaseFromFile(uint16_t volRefNum, const char *pszPathName, uint16_t *pwCardNumber,
                                            uint32_t *pDbId)
{
    KX_TAKE_PROXY(proxy);
    const Kx::BusReply reply =
        proxy->call("vfsImportDatabase:name:cardNo:localID:", {word(volRefNum), fromHandheld(pszPathName)}, 3);
    // Both outputs are optional and also written on failure, so check the result before using
    // them.
    if (pwCardNumber)
        *pwCardNumber = reply.value<ushort>(1);
    if (pDbId)
        *pDbId = reply.value<uint>(2);
    return resultOf(reply);
}

uint32_t VFSManager::exportDatabaseToFile(uint16_t volRefNum, const char *pszPathName, uint16_t wCardNumber,
                                          uint32_t dbID)
{
    KX_TAKE_PROXY(proxy);
    return resultOf(proxy->call("vfsExportDatabase:name:cardNo:localID:",
                                {word(volRefNum), fromHandheld(pszPathName), word(wCardNumber), dword(dbID)}, 1));
}

// Shared by filePut and fileGet, which differ in the selector. `device` is in the handheld's
// encoding, `disk` in UTF-8.
uint32_t VFSManager::wholeFileCopy(const char *selector, uint16_t volRefNum, const char *device, const char *disk)
{
    KX_TAKE_PROXY(proxy);
    const QString devicePath = fromHandheld(device);
    const QString diskPath = disk ? QString::fromUtf8(disk) : QString();
    // The monitor resolves a relative desktop path against our folder, not its own.
    proxy->call("setCurrentPath:", {QDir::currentPath()}, 0);
    // Must follow setCurrentPath, which is sent again for each copy because the current folder may
    // have changed since the last one.
    return resultOf(proxy->call(selector, {word(volRefNum), devicePath, diskPath}, 1));
}

// A null disk path is passed on as a null string here, whereas fileGet refuses it.
uint32_t VFSManager::filePut(uint16_t volRefNum, const char *pszDevicePathName, const char *pszDiskPathName)
{
    return wholeFileCopy("vfsFilePut:devicePath:localPath:", volRefNum, pszDevicePathName, pszDiskPathName);
}

uint32_t VFSManager::fileGet(uint16_t volRefNum, const char *pszDevicePathName, const char *pszDiskPathName)
{
    if (!pszDevicePathName || !pszDiskPathName)
        return kSyncErrArgMissing;
    return wholeFileCopy("vfsFileGet:devicePath:localPath:", volRefNum, pszDevicePathName, pszDiskPathName);
}

uint32_t VFSManager::support(uint32_t *pdwVersion, uint32_t *dwVolumesAvailable)
{
    // Zeroed first, so every early return below, including the one for a missing connection,
    // leaves both numbers defined.
    if (pdwVersion)
        *pdwVersion = 0;
    if (dwVolumesAvailable)
        *dwVolumesAvailable = 0;
    KX_TAKE_PROXY(proxy);
    const Kx::BusReply reply =
        proxy->call("readFeature:wFtrNum:pdwFtrValue:", {dword(fourCharCode("expn")), word(0)}, 2);
    // A failed read and a version of 0 are treated alike: no VFS on the handheld, reported as
    // success with zeros.
    const uint32_t version = reply.value<uint>(1);
    if (resultOf(reply) != kSyncErrNone || version == 0)
        return kSyncErrNone;
    if (pdwVersion)
        *pdwVersion = version;
    // Starting from 0 with no list makes volumeEnumerate report the total. If that call fails, the
    // volume number stays 0 and the version is still returned.
    uint16_t count = 0;
    if (volumeEnumerate(&count, nullptr) == kSyncErrNone && dwVolumesAvailable)
        *dwVolumesAvailable = count;
    return kSyncErrNone;
}
