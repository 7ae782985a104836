// Raw card-file transfers, whole-file copies between desktop and card, and
// the creation of card folder chains.

#include "TransportMonitorCards.h"

#include "ConvertPilotLinkError.h"
#include "DesktopLink.h"
#include "DeviceLayer.h"
#include "MonitorLog.h"
#include "SyncErrorCodes.h"
#include "TransportMonitorController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The desktop file system's own codes, answered as they are.
constexpr int32_t kParamErr = -50;
// These are kept signed, as the desktop knows them, and pass through code() on their way out.
constexpr int32_t kFileNotFound = -43;
constexpr int32_t kFolderInTheWay = -48;
constexpr int32_t kFolderNotFound = -120;
constexpr int32_t kIOErr = -36;

// Stands in where a transfer breaks off without a more exact code of its own.
constexpr uint32_t kCardGenericError = kSyncErrCardFileSystemBase + 0x02;
constexpr uint32_t kCardNoDefaultFolder = kSyncErrCardFileSystemBase + 0x08;
constexpr uint32_t kCardFileTooLarge = kSyncErrCardFileSystemBase + 0x0F;
constexpr uint32_t kCardFolderExists = kSyncErrCardFileSystemBase + 0x06;
constexpr uint32_t kCardNameShortened = kSyncErrCardFileSystemBase + 0x15;
constexpr uint16_t kModeRead = 0x2;
constexpr uint16_t kModeReadWrite = 0x7;

// The cast wraps modulo 2^32, so -43 becomes 0xFFFFFFD5. Casting back to int32_t, as the log lines
// do, gives -43 again.
uint32_t code(int32_t desktopError)
{
    return static_cast<uint32_t>(desktopError);
}

QString hex(uint32_t value)
{
    return QString::number(value, 16);
}

// Lets a unique_ptr hold a pilot-link buffer and free it on every return.
struct BufferFree {
    void operator()(pi_buffer_t *buffer) const { pi_buffer_free(buffer); }
};

// Raw reads on for the data after a read request; off on every way out.
struct RawReads {
    RawReads() { DoPadpHack(1); }
    ~RawReads() { DoPadpHack(0); }
};

// Owns the request and up to two replies of one exchange and frees whichever were set. Only the
// raw write fills `second`. It must not be copied, as both copies would free the same pointers.
struct ExchangePair {
    dlpRequest *request = nullptr;
    dlpResponse *response = nullptr;
    dlpResponse *second = nullptr;
    ~ExchangePair()
    {
        if (request)
            dlp_request_free(request);
        if (response)
            dlp_response_free(response);
        if (second)
            dlp_response_free(second);
    }
    // Finds the reply's first argument. The top two bits of the id tell only the size form of the
    // argument, so they are masked off: 0x20 and 0xA0 both match. Without a reply, or without such
    // an argument, the answer is null.
    const dlpArg *first() const
    {
        for (int i = 0; response && i < response->argc; ++i) {
            if ((response->argv[i]->id & 0x3F) == 0x20)
                return response->argv[i];
        }
        return nullptr;
    }
};

// Resolves one level of symbolic link, as the link holds it.
QString ResolvedPathForPath(const QString &path)
{
    // A path that is no link comes back unchanged even if nothing exists there, which a new copy
    // target needs. With a link to a second link, the answer is the second link, not its target.
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    return info.symLinkTarget();
}

} // namespace

// ---- raw transfers ---------------------------------------------------------

uint32_t TransportMonitorCards::vfsRawFileRead(uint32_t fileRef, char *bytes, uint32_t maxBytes, uint32_t &actualBytes)
{
    // The read has two stages: a normal request, whose reply announces a byte count, and then the
    // bytes themselves, which follow outside the request protocol and are collected with
    // pi_read().
    MonitorLog::log(QStringLiteral("vfsRawFileRead"));
    actualBytes = 0;
    gUSBBytesToRead = 0;
    // A zero count succeeds before the pointer and the session are looked at, so it may come with
    // a null `bytes`.
    if (maxBytes == 0)
        return kSyncErrNone;
    if (!bytes)
        return kSyncErrArgMissing;
    if (const uint32_t c = check("vfsRawFileRead"))
        return c;
    MonitorLog::log(QStringLiteral("vfsRawFileRead: asking for %1 bytes").arg(maxBytes));
    const int socket = mController.pilotLinkPortID();
    ExchangePair exchange;
    // One argument of eight bytes: the file reference at offset 0 and the count at offset 4, both
    // big-endian. A count of 4096 is sent as 00 00 10 00. The length is cast because variadic
    // arguments are not converted to the type the callee reads.
    exchange.request = dlp_request_new(0x47, 1, size_t(8));
    if (!exchange.request)
        return kSyncErrDesktopOutOfMemory;
    char *argument = DLP_REQUEST_DATA(exchange.request, 0, 0);
    qToBigEndian(fileRef, argument);
    qToBigEndian(maxBytes, argument + 4);
    const int result = dlp_exec(socket, exchange.request, &exchange.response);
    if (result < 0) {
        const uint32_t c = ConvertPilotLinkError(result, true, socket);
        MonitorLog::log(QStringLiteral("vfsRawFileRead error %1").arg(hex(c)));
        return c;
    }
    const dlpArg *reply = exchange.first();
    // The count is read as 32 bits, so a shorter argument cannot be used.
    if (!reply || reply->len < 4) {
        MonitorLog::log(QStringLiteral("vfsRawFileRead error %1").arg(hex(kSyncErrArgMissing)));
        return kSyncErrArgMissing;
    }
    // The handheld says how much it sends; never more than the caller's room.
    const uint32_t announced = std::min(qFromBigEndian<quint32>(reply->data), maxBytes);
    // The buffer has at least one byte even when zero is announced. In that case the loop does not
    // run and the call succeeds with `actualBytes` 0, which callers have to tell from progress.
    std::unique_ptr<pi_buffer_t, BufferFree> buffer(pi_buffer_new(std::max<uint32_t>(announced, 1)));
    if (!buffer)
        return kSyncErrDesktopOutOfMemory;
    uint32_t status = kSyncErrNone;
    {
        // The inner block ends raw mode as soon as the loop is left, by `break` as well, so that
        // the next ordinary request does not run with it on.
        RawReads raw;
        // One pi_read() may bring only part of the data. With 5000 announced and 4096 received,
        // the next round asks for the remaining 904.
        while (actualBytes < announced) {
            const uint32_t remaining = announced - actualBytes;
            gUSBBytesToRead = remaining;
            // The copy below takes bytes from the start of the buffer, so what the last round left
            // must be dropped first.
            pi_buffer_clear(buffer.get());
            const ssize_t got = pi_read(socket, buffer.get(), remaining);
            if (got <= 0) {
                // Nothing more will come: a short transfer is an error, never a whole one.
                status = got < 0 ? ConvertPilotLinkError(int32_t(got), true, socket) : kCardGenericError;
                // An error that converts to "none" would make a broken transfer look whole, so it
                // is replaced.
                if (status == kSyncErrNone)
                    status = kCardGenericError;
                MonitorLog::log(QStringLiteral("vfsRawFileRead error %1").arg(hex(status)));
                break;
            }
            // Limited by what was reported, what is still wanted and what the buffer holds, so the
            // copy cannot run past the caller's room or the buffer's contents.
            const size_t taken = std::min({size_t(got), size_t(remaining), buffer->used});
            std::memcpy(bytes + actualBytes, buffer->data, taken);
            actualBytes += uint32_t(taken);
        }
    }
    // Reached after a failure too. `actualBytes` then still counts the bytes delivered before it.
    gUSBBytesToRead = 0;
    return status;
}

uint32_t TransportMonitorCards::vfsRawFileWrite(uint32_t fileRef, const char *bytes, uint32_t length)
{
    MonitorLog::log(QStringLiteral("vfsRawFileWrite"));
    gUSBBytesToRead = 0;
    if (length == 0)
        return kSyncErrNone;
    if (!bytes)
        return kSyncErrArgMissing;
    if (const uint32_t c = check("vfsRawFileWrite"))
        return c;
    const int socket = mController.pilotLinkPortID();
    ExchangePair exchange;
    // Same argument layout as the raw read. The order is fixed: request, first reply, raw bytes,
    // second reply.
    exchange.request = dlp_request_new(0x46, 1, size_t(8));
    if (!exchange.request)
        return kSyncErrDesktopOutOfMemory;
    char *argument = DLP_REQUEST_DATA(exchange.request, 0, 0);
    qToBigEndian(fileRef, argument);
    qToBigEndian(length, argument + 4);
    const int result = dlp_exec(socket, exchange.request, &exchange.response);
    uint32_t status = result < 0 ? ConvertPilotLinkError(result, true, socket) : kSyncErrNone;
    if (status == kSyncErrNone) {
        // The bytes go out only after the handheld has accepted the request. After a refusal,
        // nothing is sent and no second reply is awaited.
        const ssize_t written = pi_write(socket, bytes, length);
        int failing = written < 0 ? int(written) : 0;
        if (failing == 0) {
            // This reply belongs to the same exchange and has to be taken off the connection here,
            // or the next request would find it in place of its own.
            const int second = dlp_response_read(&exchange.second, socket);
            failing = second < 0 ? second : 0;
            // The handheld's own result of the write rides in the second reply.
            for (int i = 0; failing == 0 && exchange.second && i < exchange.second->argc; ++i) {
                // The result is the 16-bit value at offset 2, hence the minimum length of 4. A
                // value of 5 makes `failing` -5.
                const dlpArg *a = exchange.second->argv[i];
                if ((a->id & 0x3F) == 0x20 && a->len >= 4 && qFromBigEndian<quint16>(a->data + 2) != 0)
                    failing = -int(qFromBigEndian<quint16>(a->data + 2));
            }
        }
        // The caller gets the generic card error for every failure after the first reply. The
        // exact cause is only in the log.
        if (failing != 0) {
            status = kCardGenericError;
            MonitorLog::log(QStringLiteral("vfsRawFileWrite initial error %1").arg(hex(uint32_t(failing))));
        }
    }
    if (status != kSyncErrNone)
        MonitorLog::log(QStringLiteral("vfsRawFileWrite error %1").arg(hex(status)));
    return status;
}

// ---- desktop paths ---------------------------------------------------------

void TransportMonitorCards::setCurrentPath(const QString &path)
{
    // Stored without a check. A folder that does not exist shows up only when a copy uses it.
    mCurrentPath = path;
}

QString TransportMonitorCards::localPathFor(const QString &path) const
{
    // With the current path "/data/out", "a.pdb" becomes "/data/out/a.pdb", while "/tmp/a.pdb"
    // stays as it is. With no current path set, a relative name is left to the process's working
    // directory.
    if (QDir::isRelativePath(path) && !mCurrentPath.isEmpty())
        return ResolvedPathForPath(mCurrentPath + QLatin1Char('/') + path);
    return ResolvedPathForPath(path);
}

// ---- whole-file copies -----------------------------------------------------

uint32_t TransportMonitorCards::vfsFileGet(uint16_t volume, const QString &devicePath, const QString &localPath)
{
    if (devicePath.isEmpty() || localPath.isEmpty())
        return code(kParamErr);
    MonitorLog::log(QStringLiteral("vfsFileGet %1 (%2) -> %3").arg(devicePath, devicePath, localPath));
    if (const uint32_t c = check("vfsFileGet"))
        return c;
    uint32_t fileRef = 0;
    uint32_t error = vfsFileOpen(volume, devicePath, kModeRead, fileRef);
    if (error != kSyncErrNone) {
        MonitorLog::log(QStringLiteral("vfsFileGet: Can't open device file %1. (%2)").arg(devicePath).arg(int32_t(error)));
        return error;
    }
    uint32_t size = 0;
    // The card file is open from here on, so later failures are kept in `error` and the following
    // steps skipped, instead of returning early. Every path then reaches vfsFileClose() at the
    // end.
    error = vfsFileSize(fileRef, size);
    if (error != kSyncErrNone)
        MonitorLog::log(QStringLiteral("vfsFileGet: Can't get file size for %1. %2").arg(devicePath).arg(int32_t(error)));

    const QString target = localPathFor(localPath);
    const QFileInfo targetInfo(target);
    // Only the parent folder is tested, and a missing one is not created.
    if (error == kSyncErrNone && !targetInfo.dir().exists()) {
        error = code(kFolderNotFound);
        MonitorLog::log(QStringLiteral("vfsFileGet: Can't get file path %1. %2").arg(localPath).arg(int32_t(error)));
    }
    // Tested before opening, so that a folder gets its own code and not the general I/O error.
    if (error == kSyncErrNone && targetInfo.isDir()) {
        error = code(kFolderInTheWay);
        MonitorLog::log(QStringLiteral("vfsFileGet: Can't replace directory with file \"%1\".").arg(localPath));
    }

    // The copy goes to a file beside the target and replaces it only once
    // complete: a failed or dropped copy keeps the previous desktop file.
    QSaveFile out(target);
    // If no temporary file can be made in the folder, open() fails. With the fallback on, Qt would
    // write straight into the target, and a failed copy would damage it.
    out.setDirectWriteFallback(false);
    if (error == kSyncErrNone && !out.open(QIODevice::WriteOnly)) {
        error = code(kIOErr);
        MonitorLog::log(QStringLiteral("vfsFileGet: Can't create file \"%1\". %2").arg(localPath).arg(int32_t(error)));
    }
    // Loaded once, so a change of the setting during the copy cannot ask for more than the buffer
    // holds. At least 1, because a request for zero bytes makes no progress.
    const uint32_t chunkSize = std::max<uint32_t>(1, gVFSReadBufferSize.load());
    QByteArray buffer(qsizetype(chunkSize) + 100, '\0');
    uint32_t remaining = size;
    // A file of 10000 bytes with chunks of 4096 takes reads of 4096, 4096 and 1808. An empty file
    // skips the loop and is still committed.
    while (error == kSyncErrNone && remaining > 0) {
        uint32_t read = 0;
        error = vfsRawFileRead(fileRef, buffer.data(), std::min(remaining, chunkSize), read);
        // A success without bytes would leave `remaining` unchanged and the loop endless.
        if (error == kSyncErrNone && read == 0)
            error = kCardGenericError;
        if (error == kSyncErrNone && out.write(buffer.constData(), read) != qint64(read))
            error = code(kIOErr);
        // Subtracts what really came, so a short but successful read is completed by the next
        // round. The min() keeps the unsigned count from wrapping below zero.
        remaining -= std::min(remaining, read);
    }
    uint32_t closing = kSyncErrNone;
    if (out.isOpen()) {
        MonitorLog::log(QStringLiteral("closing fork"));
        if (error == kSyncErrNone) {
            // The rename into place happens in commit(), so the copy can still fail here.
            if (!out.commit())
                closing = code(kIOErr);
        } else {
            MonitorLog::log(QStringLiteral("deleting file"));
            // After cancelWriting(), commit() discards the temporary file and leaves the target
            // alone. Its false result is expected.
            out.cancelWriting();
            out.commit();
        }
    }
    vfsFileClose(fileRef);
    MonitorLog::log(QStringLiteral("err: %1 err2: %2").arg(int32_t(error)).arg(int32_t(closing)));
    // The first failure wins. The result of closing the card file is not reported.
    return error != kSyncErrNone ? error : closing;
}

uint32_t TransportMonitorCards::createDevicePath(uint16_t volume, const QString &path)
{
    // Through the handheld's encoding and back, so the folders made are
    // the ones the handheld will name.
    QByteArray bytes = cardText(path);
    // Cuts the path at the first null byte or at 1024 bytes, whichever comes first, counted in the
    // handheld's encoding and not in characters.
    bytes.truncate(std::min<qsizetype>(qstrnlen(bytes.constData(), bytes.size()), 1024));
    const QString walked = textFromCard(bytes.constData(), std::size_t(bytes.size()));
    // The answers after which the walk goes on. An existing folder is the normal case, since every
    // parent is tried from the top.
    auto there = [](uint32_t c) {
        return c == kSyncErrNone || c == kCardFolderExists || c == kCardNameShortened || c == kSyncErrNoDatabaseOpen;
    };
    uint32_t result = kSyncErrNone;
    // Starts at 1 to pass over the leading slash. "/A/B/C" makes "/A" at index 2 and "/A/B" at
    // index 4, and the call after the loop makes the full path. Parents must come first.
    for (qsizetype i = 1; i < walked.size() && there(result); ++i) {
        if (walked.at(i) == QLatin1Char('/'))
            result = vfsDirCreate(volume, walked.left(i));
    }
    if (there(result))
        result = vfsDirCreate(volume, walked);
    return there(result) ? kSyncErrNone : result;
}

uint32_t TransportMonitorCards::vfsFilePut(uint16_t volume, const QString &devicePath, const QString &localPath)
{
    MonitorLog::log(QStringLiteral("vfsFilePut %1 -> %2").arg(localPath, devicePath));
    if (localPath.isEmpty())
        return kSyncErrBadParameter;
    if (const uint32_t c = check("vfsFilePut"))
        return c;
    const QString source = localPathFor(localPath);
    const QFileInfo sourceInfo(source);
    // A folder and a missing file both end here with the same code.
    if (!sourceInfo.isFile()) {
        MonitorLog::log(QStringLiteral("vfsFilePut: error opening %1 (%2)").arg(localPath).arg(kFileNotFound));
        return code(kFileNotFound);
    }
    QString cardPath = devicePath;
    // suffix() is the part after the last dot, so "a.tar.gz" asks for the default folder of ".gz".
    if (cardPath.isEmpty()) {
        QString folder;
        if (vfsGetDefaultDirectory(volume, QLatin1Char('.') + sourceInfo.suffix(), folder) != kSyncErrNone)
            return kCardNoDefaultFolder;
        // The result is not used. If the folder could not be made, creating the file below has to
        // report it.
        createDevicePath(volume, folder);
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        // The name comes from the path as given, so a file reached through a link keeps the link's
        // name on the card, while the extension above was taken from the link's target.
        cardPath = folder + QFileInfo(localPath).fileName();
        MonitorLog::log(QStringLiteral("new devicePath: %1").arg(cardPath));
    }
    MonitorLog::log(QStringLiteral("vfsFilePut modified %1 -> %2").arg(localPath, cardPath));
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        MonitorLog::log(QStringLiteral("vfsFilePut: error opening %1").arg(localPath));
        return code(kIOErr);
    }
    const qint64 size = in.size();
    // Sizes on the card are 32-bit: 4294967295 bytes still pass, one more is refused. This comes
    // before the delete, so a file that is too large leaves the old card file in place.
    if (size >= (qint64(1) << 32)) {
        MonitorLog::log(QStringLiteral("vfsFilePut: file %1 is too large").arg(localPath));
        return kCardFileTooLarge;
    }

    // A file that is not there is no obstacle, so the result is ignored. Unlike in vfsFileGet(),
    // the previous file is gone from this point, whatever happens next.
    vfsFileDelete(volume, cardPath);
    uint32_t error = vfsFileCreate(volume, cardPath);
    if (error != kSyncErrNone) {
        MonitorLog::log(QStringLiteral("vfsFilePut: error creating file \"%1\" (%2)").arg(cardPath).arg(int32_t(error)));
        return error;
    }
    uint32_t fileRef = 0;
    error = vfsFileOpen(volume, cardPath, kModeReadWrite, fileRef);
    // Remembered apart from `error`, which later steps overwrite, so that the file is closed
    // exactly when it was opened.
    const bool opened = error == kSyncErrNone;
    if (error == kSyncErrNone) {
        // The full size is set before any data goes out, so a refused size ends the copy without a
        // transfer.
        error = vfsFileResize(fileRef, uint32_t(size));
        if (error != kSyncErrNone)
            MonitorLog::log(QStringLiteral("vfsFilePut: error resizing file %1 (%2)").arg(cardPath).arg(int32_t(error)));
    }
    // At least 1: with a chunk of zero, both the read and the raw write would succeed with nothing
    // and the loop would never end.
    const uint32_t chunkSize = std::max<uint32_t>(1, gVFSWriteBufferSize.load());
    uint32_t remaining = uint32_t(size);
    while (error == kSyncErrNone && remaining > 0) {
        const uint32_t chunk = std::min(remaining, chunkSize);
        MonitorLog::log(QStringLiteral("writing: %1 / %2").arg(chunk).arg(remaining));
        const QByteArray bytes = in.read(chunk);
        // The file may have shrunk since its size was taken. The partial chunk is not sent, and
        // the copy ends with the I/O error.
        if (bytes.size() != qsizetype(chunk)) {
            error = code(kIOErr);
            MonitorLog::log(QStringLiteral("vfsFilePut: error reading %1").arg(localPath));
            break;
        }
        error = vfsRawFileWrite(fileRef, bytes.constData(), chunk);
        if (error == kSyncErrNone)
            MonitorLog::log(QStringLiteral("vfsFilePut: no error writing %1").arg(cardPath));
        else
            MonitorLog::log(QStringLiteral("vfsFilePut: error writing %1 (%2)").arg(cardPath).arg(int32_t(error)));
        remaining -= chunk;
    }
    if (opened) {
        // An error from closing counts only when nothing failed before it, so the first cause is
        // the one reported.
        const uint32_t closing = vfsFileClose(fileRef);
        if (error == kSyncErrNone)
            error = closing;
    }
    return error;
}
