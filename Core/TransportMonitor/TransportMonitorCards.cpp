// Card file-system and expansion-slot operations: raw Desktop Link requests
// built by function number, big-endian fields, card results converted with
// the card flag set.

#include "TransportMonitorCards.h"

#include "ConvertPilotLinkError.h"
#include "DesktopLink.h"
#include "DeviceLayer.h"
#include "KxEncodingUtilities.h"
#include "MonitorLog.h"
#include "SyncErrorCodes.h"
#include "TransportMonitorController.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// Marks the end of a folder listing: an empty reply sets it, and when the handheld sends it, it
// reaches the caller unchanged.
constexpr uint32_t kEndIterator = 0xFFFFFFFF;
// Added to the iterator the handheld returns before the caller gets it, unless that is the end
// value.
constexpr uint32_t kIteratorAdvance = 64;
// The reply room asked for in a folder listing, sent as the last field of the request.
constexpr uint32_t kEntryReplyRoom = 65436;
// The one handheld failure that vfsVolumeEnumerate() returns without a log line.
constexpr uint32_t kVolumeEnumerateQuiet = 0x290D;
// The first size refused: the length travels in 16 bits, so 65535 bytes still fit.
constexpr qsizetype kCustomControlLimit = 65536;
// The least size of the buffer that vfsFileRead() reads into, however small its chunks are.
constexpr qsizetype kRawReadBuffer = 32900;

QString hex(uint32_t value)
{
    return QString::number(value, 16);
}

// A request, its reply and the reply's first argument, freed together.
struct Exchange {
    // Null until made, and the destructor frees what is there, so an early return leaks nothing.
    // Use one Exchange for one request and do not copy it: a second request would overwrite these
    // pointers unfreed, and a copy would free them twice.
    dlpRequest *request = nullptr;
    dlpResponse *response = nullptr;
    ~Exchange()
    {
        if (request)
            dlp_request_free(request);
        if (response)
            dlp_response_free(response);
    }
    // The data of argument 0x20, or nothing.
    const dlpArg *first() const
    {
        if (!response)
            return nullptr;
        for (int i = 0; i < response->argc; ++i) {
            // The mask drops the two top bits of the low byte, so an ID of 0x20, 0x60 or 0xA0
            // matches alike.
            if ((response->argv[i]->id & 0x3F) == 0x20)
                return response->argv[i];
        }
        return nullptr;
    }
    // Gives a copy, which outlives the Exchange; the pointer from first() does not. A missing
    // argument and an empty one look the same here, so a caller that needs data checks the size.
    QByteArray firstData() const
    {
        const dlpArg *a = first();
        return a ? QByteArray(a->data, static_cast<qsizetype>(a->len)) : QByteArray();
    }
    // True for no reply as well as for a reply without arguments.
    bool isEmpty() const { return !response || response->argc == 0; }
};

// Request argument bytes, built big-endian.
class Argument
{
public:
    // The appenders return the object itself, so a request is written as one chain in wire order:
    // u16(1).u8(2) gives the bytes 00 01 02.
    Argument &u16(uint16_t v)
    {
        char b[2];
        qToBigEndian(v, b);
        mBytes.append(b, 2);
        return *this;
    }
    Argument &u32(uint32_t v)
    {
        char b[4];
        qToBigEndian(v, b);
        mBytes.append(b, 4);
        return *this;
    }
    Argument &u8(uint8_t v)
    {
        mBytes.append(char(v));
        return *this;
    }
    Argument &text(const QByteArray &cString)
    {
        // Stops at the first NUL inside the text and then adds one, so the field has exactly one
        // terminator and the next field starts right after it. An empty text gives a single zero
        // byte.
        mBytes.append(cString.constData(), static_cast<qsizetype>(qstrnlen(cString.constData(), cString.size())));
        mBytes.append('\0');
        return *this;
    }
    // Adds neither a length nor a terminator; the caller sends the length in a field of its own.
    Argument &bytes(const QByteArray &b)
    {
        mBytes.append(b);
        return *this;
    }
    const QByteArray &data() const { return mBytes; }

private:
    QByteArray mBytes;
};

// Has no bounds check: the caller must already know that four bytes lie at `offset`.
uint32_t be32(const QByteArray &data, qsizetype offset)
{
    return qFromBigEndian<quint32>(data.constData() + offset);
}

// Needs two bytes at `offset`, under the same rule as be32().
uint16_t be16(const QByteArray &data, qsizetype offset)
{
    return qFromBigEndian<quint16>(data.constData() + offset);
}

} // namespace

TransportMonitorCards::TransportMonitorCards(TransportMonitorController &controller) : mController(controller) {}

// The gate that operations pass, through KX_CHECK, before they send. The order decides the code: a
// closed port or a caller outside the session counts as no connection, and a cancel is reported
// just to a caller that holds the session. The closed port alone is logged.
uint32_t TransportMonitorCards::check(const char *operation) const
{
    if (mController.pilotLinkPortID() == -1) {
        MonitorLog::log(QStringLiteral("%1 error: device not open").arg(QLatin1String(operation)));
        return kSyncErrNoConnection;
    }
    if (!mController.callerHoldsSession())
        return kSyncErrNoConnection;
    if (mController.isCancelled())
        return kSyncErrCancelled;
    return kSyncErrNone;
}

QByteArray TransportMonitorCards::cardText(const QString &text) const
{
    KxEncodingUtilities *encoding = KxEncodingUtilities::sharedUtilities();
    // The converter is shared, so other code may have left it on another encoding. It is set again
    // when its number differs from the handheld's or when it reports a device encoding of 0.
    if (encoding->palmEncodingNumber() != mController.deviceEncoding() || encoding->deviceEncoding() == 0)
        encoding->setDeviceEncoding(mController.deviceEncoding());
    return encoding->convertToCString(text);
}

QString TransportMonitorCards::textFromCard(const char *bytes, std::size_t length) const
{
    // Bounded by what came, terminated or not.
    const QByteArray text(bytes, static_cast<qsizetype>(qstrnlen(bytes, length)));
    // Brings the shared converter to the handheld's encoding, as cardText() does for the other
    // direction.
    KxEncodingUtilities *encoding = KxEncodingUtilities::sharedUtilities();
    if (encoding->palmEncodingNumber() != mController.deviceEncoding() || encoding->deviceEncoding() == 0)
        encoding->setDeviceEncoding(mController.deviceEncoding());
    // The copy ends in the NUL that QByteArray adds, so reading it as a C string stays within the
    // text even if the reply had no terminator.
    return encoding->convertFromCString(text.constData());
}

namespace {

// Sends `function` with one argument (none when `argument` is null): the
// library's result with the handheld's own error, or nothing when no
// request could be made.
std::optional<SessionAnswers::Answer> execute(int socket, int function, const QByteArray *argument, Exchange &exchange)
{
    // An empty argument still goes out as one argument of size 0; only a null pointer sends none.
    exchange.request = argument ? dlp_request_new(function, 1, static_cast<size_t>(argument->size()))
                                : dlp_request_new(function, 0);
    if (!exchange.request)
        return std::nullopt;
    if (argument && !argument->isEmpty())
        std::memcpy(DLP_REQUEST_DATA(exchange.request, 0, 0), argument->constData(), static_cast<size_t>(argument->size()));
    const int result = dlp_exec(socket, exchange.request, &exchange.response);
    // The handheld's own error is read at once, while the socket still holds the one from this
    // call. Other results carry 0 in its place.
    return SessionAnswers::Answer{result, result == PI_ERR_DLP_PALMOS ? pi_palmos_error(socket) : 0, {}};
}

// The library's negative result converted, else 0.
uint32_t send(TransportMonitorController &controller, int function, const QByteArray *argument, Exchange &exchange,
              bool cardFlag)
{
    // Without a request there was no exchange, so nothing is noted for the session in that case.
    const auto answer = execute(controller.pilotLinkPortID(), function, argument, exchange);
    if (!answer)
        return kSyncErrDesktopOutOfMemory;
    // Failures are noted as well as successes, and before the conversion, so the session gets the
    // raw result.
    controller.sessionAnswers().noteCardAnswer(answer->result, answer->handheldError);
    return ConvertHandheldAnswer(answer->result, cardFlag, answer->handheldError);
}

// As `send`, for a question whose answer holds for the session: asked of
// the handheld once, its reply's first argument in `reply`.
uint32_t sendOnce(TransportMonitorController &controller, SessionAnswers::Kind kind, int function,
                  const QByteArray *argument, QByteArray &reply, bool cardFlag)
{
    // The key is the function byte followed by the argument bytes: the media type of slot 1 is
    // kept under 5D 00 01. Another slot or another function therefore cannot pick up its answer.
    QByteArray key(1, static_cast<char>(function));
    if (argument)
        key += *argument;
    // Cleared when no request could be made, which the answer alone cannot tell from a memory
    // error reported by the library. It stays true when the lambda does not run.
    bool madeRequest = true;
    const SessionAnswers::Answer answer = controller.sessionAnswers().answer(kind, key, [&] {
        Exchange exchange;
        const auto asked = execute(controller.pilotLinkPortID(), function, argument, exchange);
        if (!asked) {
            madeRequest = false;
            return SessionAnswers::Answer{PI_ERR_GENERIC_MEMORY, 0, {}};
        }
        SessionAnswers::Answer kept = *asked;
        // Copied before the Exchange frees the reply. A failed call keeps its result and error but
        // no data.
        if (kept.result >= 0)
            kept.data = exchange.firstData();
        return kept;
    });
    if (!madeRequest)
        return kSyncErrDesktopOutOfMemory;
    // Noted on each call, whether or not the handheld was asked this time.
    controller.sessionAnswers().noteCardAnswer(answer.result, answer.handheldError);
    reply = answer.data;
    return ConvertHandheldAnswer(answer.result, cardFlag, answer.handheldError);
}

} // namespace

// Leaves the calling method with check()'s code when that is not zero, so it relies on
// kSyncErrNone being 0. Clear the outputs before it, because the return skips everything after it.
// Its `code` lives in the `if` alone, so a method can still declare its own.
#define KX_CHECK(operation)                                                                                          \
    if (const uint32_t code = check(operation))                                                                      \
    return code

// ---- slots and cards -------------------------------------------------------

uint32_t TransportMonitorCards::slotEnumerate(QByteArray &out)
{
    // Cleared ahead of the check, so a refused call does not leave an old list with the caller.
    out.clear();
    KX_CHECK("slotEnumerate");
    QByteArray reply;
    const uint32_t code = sendOnce(mController, SessionAnswers::Kind::Slots, 0x3C, nullptr, reply, false);
    // The list goes out just as it came; no size is checked, so an empty reply counts as success.
    if (code == kSyncErrNone)
        out = reply;
    return code;
}

uint32_t TransportMonitorCards::slotMediaType(uint16_t slot, uint32_t &mediaType)
{
    mediaType = 0;
    KX_CHECK("slotMediaType");
    // The slot's own kind, kept with the slot list.
    const QByteArray argument = Argument().u16(slot).data();
    QByteArray reply;
    const uint32_t code = sendOnce(mController, SessionAnswers::Kind::Slots, 0x5D, &argument, reply, false);
    if (code != kSyncErrNone)
        return code;
    // be32() reads four bytes, so a shorter reply must be turned away first.
    if (reply.size() < 4)
        return kSyncErrArgMissing;
    mediaType = be32(reply, 0);
    return kSyncErrNone;
}

// The code is the whole answer and the reply's data is dropped. It is kept under a kind of its
// own, apart from the slot list.
uint32_t TransportMonitorCards::cardPresent(uint16_t slot)
{
    KX_CHECK("cardPresent");
    QByteArray reply;
    const QByteArray argument = Argument().u16(slot).data();
    return sendOnce(mController, SessionAnswers::Kind::CardPresent, 0x3D, &argument, reply, false);
}

uint32_t TransportMonitorCards::cardInfo(uint16_t slot, QByteArray &out)
{
    out.clear();
    KX_CHECK("cardInfo");
    Exchange exchange;
    const QByteArray argument = Argument().u16(slot).data();
    // Goes through send(), so the card is asked again on each call and nothing is kept for the
    // session.
    const uint32_t code = send(mController, 0x3E, &argument, exchange, false);
    if (code != kSyncErrNone)
        return code;
    const QByteArray reply = exchange.firstData();
    // Seven bytes is the least accepted. The record is passed on whole, without being decoded.
    if (reply.size() <= 6)
        return kSyncErrArgMissing;
    out = reply;
    return kSyncErrNone;
}

// ---- volumes ---------------------------------------------------------------

uint32_t TransportMonitorCards::vfsVolumeEnumerate(uint16_t &count, QByteArray &volumes)
{
    volumes.clear();
    // `count` brings in the number to ask for and takes out the number found. It is saved before
    // it is zeroed, so that a failure reports no volumes.
    const uint16_t asked = count;
    count = 0;
    KX_CHECK("vfsVolumeEnumerate");
    QByteArray reply;
    // The number asked for becomes part of the key, so a call with another number is a new
    // question to the handheld.
    const QByteArray argument = Argument().u16(asked).data();
    const uint32_t code = sendOnce(mController, SessionAnswers::Kind::Volumes, 0x55, &argument, reply, false);
    if (code != kSyncErrNone) {
        if (code != kVolumeEnumerateQuiet)
            MonitorLog::log(QStringLiteral("VFSVolumeEnumerate error %1").arg(hex(code)));
        return code;
    }
    if (reply.size() < 2)
        return kSyncErrArgMissing;
    const uint16_t n = be16(reply, 0);
    // The count is the handheld's word and must fit the bytes that came: 3 volumes need 2 + 6 = 8.
    // Otherwise neither output is filled.
    if (reply.size() < 2 * qsizetype(n) + 2)
        return kSyncErrArgMissing;
    count = n;
    // Two bytes for each volume, still in big-endian order; the caller converts them.
    volumes = reply.mid(2, 2 * qsizetype(n));
    return kSyncErrNone;
}

uint32_t TransportMonitorCards::vfsVolumeInfo(uint16_t volume, Kx::OptionalData &out)
{
    // A whole record goes out on every path, zero unless filled.
    QByteArray info(28, '\0');
    out = info;
    KX_CHECK("vfsVolumeInfo");
    QByteArray reply;
    const QByteArray argument = Argument().u16(volume).data();
    const uint32_t code = sendOnce(mController, SessionAnswers::Kind::VolumeInfo, 0x56, &argument, reply, true);
    if (code != kSyncErrNone)
        return code;
    if (reply.size() < 28)
        return kSyncErrArgMissing;
    // Cut to size, so the record has 28 bytes even when the handheld sends more.
    out = reply.left(28);
    return kSyncErrNone;
}

uint32_t TransportMonitorCards::vfsVolumeSize(uint16_t volume, uint32_t &used, uint32_t &total)
{
    used = total = 0;
    KX_CHECK("vfsVolumeSize");
    Exchange exchange;
    const QByteArray argument = Argument().u16(volume).data();
    // A new exchange each time, unlike vfsVolumeInfo(), so the figures follow what is written to
    // the card.
    const uint32_t code = send(mController, 0x59, &argument, exchange, true);
    if (code != kSyncErrNone)
        return code;
    const QByteArray reply = exchange.firstData();
    if (reply.size() < 8)
        return kSyncErrArgMissing;
    used = be32(reply, 0);
    total = be32(reply, 4);
    return kSyncErrNone;
}

uint32_t TransportMonitorCards::vfsVolumeGetLabel(uint16_t volume, QString &label)
{
    label.clear();
    KX_CHECK("vfsVolumeGetLabel");
    Exchange exchange;
    const QByteArray argument = Argument().u16(volume).data();
    const uint32_t code = send(mController, 0x57, &argument, exchange, true);
    if (code != kSyncErrNone)
        return code;
    const QByteArray reply = exchange.firstData();
    // No bytes at all is an error, while a lone NUL is a valid reply and gives an empty label.
    if (reply.isEmpty())
        return kSyncErrArgMissing;
    label = textFromCard(reply.constData(), std::size_t(reply.size()));
    return kSyncErrNone;
}

uint32_t TransportMonitorCards::vfsVolumeSetLabel(uint16_t volume, const QString &label)
{
    // Refused before the check, so an empty label gives this code even when no device is open.
    if (label.isEmpty())
        return kSyncErrArgMissing;
    KX_CHECK("vfsVolumeSetLabel");
    Exchange exchange;
    const QByteArray argument = Argument().u16(volume).text(cardText(label)).data();
    return send(mController, 0x58, &argument, exchange, true);
}

uint32_t TransportMonitorCards::vfsVolumeFormat(uint8_t flags, uint16_t library, const QByteArray &parameters)
{
    KX_CHECK("vfsVolumeFormat");
    // The size is sent in 16 bits; 65536 bytes would go out with a length of 0.
    if (parameters.size() > 0xFFFF)
        return kSyncErrBadParameter;
    Exchange exchange;
    // Library, size, flags and one zero byte make six bytes ahead of the parameters.
    const QByteArray argument =
        Argument().u16(library).u16(uint16_t(parameters.size())).u8(flags).u8(0).bytes(parameters).data();
    return send(mController, 0x54, &argument, exchange, true);
}

uint32_t TransportMonitorCards::vfsGetDefaultDirectory(uint16_t volume, const QString &type, QString &path)
{
    path.clear();
    if (type.isEmpty())
        return kSyncErrArgMissing;
    KX_CHECK("vfsGetDefaultDirectory");
    Exchange exchange;
    // The type goes out as Latin-1, while paths and labels take the handheld's encoding through
    // cardText().
    const QByteArray argument = Argument().u16(volume).text(type.toLatin1()).data();
    const uint32_t code = send(mController, 0x40, &argument, exchange, true);
    if (code != kSyncErrNone)
        return code;
    const QByteArray reply = exchange.firstData();
    if (reply.size() <= 1)
        return kSyncErrArgMissing;
    // The path starts after two leading bytes, which are not read. A reply of just those two gives
    // an empty path and still succeeds.
    path = textFromCard(reply.constData() + 2, std::size_t(std::max<qsizetype>(0, reply.size() - 2)));
    return kSyncErrNone;
}

// ---- folders and files -----------------------------------------------------

namespace {

// Volume and path, for the operations that take just those.
QByteArray volumeAndPath(uint16_t volume, const QByteArray &path)
{
    // `path` must already be in the handheld's encoding, so callers pass it through cardText()
    // first.
    return Argument().u16(volume).text(path).data();
}

} // namespace

uint32_t TransportMonitorCards::vfsDirCreate(uint16_t volume, const QString &path)
{
    MonitorLog::log(QStringLiteral("vfsDirCreate: \"%1\"").arg(path));
    if (path.isEmpty())
        return kSyncErrArgMissing;
    KX_CHECK("vfsDirCreate");
    Exchange exchange;
    const QByteArray argument = volumeAndPath(volume, cardText(path));
    return send(mController, 0x50, &argument, exchange, true);
}

// Fetches one batch of entries and moves the iterator on. To list a whole folder, the caller
// passes the same iterator back until it becomes kEndIterator. A failure does not return early
// once the request is sent, so the log line at the end covers it too.
uint32_t TransportMonitorCards::vfsDirEntryEnumerate(uint32_t folder, uint32_t &iterator, QByteArray &entries)
{
    entries.clear();
    // Kept for the log, which shows how far the iterator moved.
    const uint32_t inIterator = iterator;
    KX_CHECK("vfsDirEntryEnumerate");
    Exchange exchange;
    const QByteArray argument = Argument().u32(folder).u32(iterator).u32(kEntryReplyRoom).data();
    uint32_t code = send(mController, 0x51, &argument, exchange, true);
    uint32_t count = 0;
    if (code == kSyncErrNone) {
        // Success without any argument means there are no more entries, not a broken reply.
        if (exchange.isEmpty()) {
            iterator = kEndIterator;
        } else {
            const QByteArray reply = exchange.firstData();
            if (reply.size() < 8) {
                code = kSyncErrArgMissing;
            } else {
                iterator = be32(reply, 0);
                count = be32(reply, 4);
                // The end value must stay as it is: adding 64 would wrap it round to 63, and the
                // caller would go on listing.
                if (iterator != kEndIterator)
                    iterator += kIteratorAdvance;
                // An entry takes at least six bytes after the eight of the header, so 10 entries
                // need 68. The sum is done in 64 bits, since a huge count times six would wrap in
                // 32 and pass the test.
                if (uint64_t(reply.size()) >= 6 * uint64_t(count) + 8)
                    entries = reply.mid(8);
                else
                    code = kSyncErrArgMissing;
            }
        }
    }
    MonitorLog::log(QStringLiteral("vfsDirEntryEnumerate result: %1, entries: %2, dirIterator: 0x%3 inIterator: 0x%4 "
                                   "diff: %5 size: %6")
                        .arg(hex(code))
                        .arg(count)
                        .arg(hex(iterator), hex(inIterator))
                        .arg(int(iterator - inIterator))
                        .arg(entries.size()));
    return code;
}

uint32_t TransportMonitorCards::vfsFileCreate(uint16_t volume, const QString &path)
{
    if (path.isEmpty())
        return kSyncErrArgMissing;
    KX_CHECK("vfsFileCreate");
    Exchange exchange;
    const QByteArray argument = volumeAndPath(volume, cardText(path));
    // Success brings no file reference; the caller gets one from vfsFileOpen().
    const uint32_t code = send(mController, 0x43, &argument, exchange, true);
    if (code != kSyncErrNone)
        MonitorLog::log(QStringLiteral("vfsfilecreate error %1").arg(hex(code)));
    return code;
}

uint32_t TransportMonitorCards::vfsFileDelete(uint16_t volume, const QString &path)
{
    if (path.isEmpty())
        return kSyncErrArgMissing;
    KX_CHECK("vfsFileDelete");
    Exchange exchange;
    // The path must name the file in full on its volume, as no open file reference is involved.
    const QByteArray argument = volumeAndPath(volume, cardText(path));
    const uint32_t code = send(mController, 0x48, &argument, exchange, true);
    if (code != kSyncErrNone)
        MonitorLog::log(QStringLiteral("vfsFileDelete error %1").arg(hex(code)));
    return code;
}

uint32_t TransportMonitorCards::vfsFileRename(uint16_t volume, const QString &path, const QString &newName)
{
    MonitorLog::log(QStringLiteral("vfsFileRename: \"%1\" -> \"%2\"").arg(path, newName));
    if (path.isEmpty() || newName.isEmpty())
        return kSyncErrArgMissing;
    KX_CHECK("vfsFileRename");
    Exchange exchange;
    // The two names lie end to end, and the NUL that text() puts after the first is what parts
    // them.
    const QByteArray argument = Argument().u16(volume).u16(2).text(cardText(path)).text(cardText(newName)).data();
    return send(mController, 0x49, &argument, exchange, true);
}

uint32_t TransportMonitorCards::vfsFileOpen(uint16_t volume, const QString &path, uint16_t mode, uint32_t &fileRef)
{
    fileRef = 0;
    MonitorLog::log(QStringLiteral("vfsFileOpen: %1 (%2)").arg(path, hex(mode)));
    if (path.isEmpty())
        return kSyncErrArgMissing;
    KX_CHECK("vfsFileOpen");
    // Writing needs reading too on the handheld.
    if (mode & 0x4)
        mode |= 0x2;
    Exchange exchange;
    // Sends the widened mode: 0x4 goes out as 0x6, while 0x1 is unchanged. The log line above
    // shows the mode as the caller gave it.
    const QByteArray argument = Argument().u16(volume).u16(mode).text(cardText(path)).data();
    uint32_t code = send(mController, 0x44, &argument, exchange, true);
    if (code == kSyncErrNone) {
        const QByteArray reply = exchange.firstData();
        // Success without a full reference is made an error, so the caller does not take 0 for an
        // open file.
        if (reply.size() < 4)
            code = kSyncErrArgMissing;
        else
            fileRef = be32(reply, 0);
    }
    if (code == kSyncErrNone)
        MonitorLog::log(QStringLiteral("VFSFileOpen success, id=$%1").arg(hex(fileRef)));
    else
        MonitorLog::log(QStringLiteral("vfsFileOpen error %1").arg(hex(code)));
    return code;
}

uint32_t TransportMonitorCards::vfsFileClose(uint32_t fileRef)
{
    MonitorLog::log(QStringLiteral("vfsFileClose on file $%1").arg(hex(fileRef)));
    KX_CHECK("vfsFileClose");
    Exchange exchange;
    const QByteArray argument = Argument().u32(fileRef).data();
    return send(mController, 0x45, &argument, exchange, true);
}

namespace {

// A file operation answering one u32 at [0].
uint32_t fileValue(TransportMonitorController &controller, int function, uint32_t fileRef, uint32_t &value)
{
    // `value` is written on success alone, so the callers set it to 0 beforehand.
    Exchange exchange;
    const QByteArray argument = Argument().u32(fileRef).data();
    const uint32_t code = send(controller, function, &argument, exchange, true);
    if (code != kSyncErrNone)
        return code;
    const QByteArray reply = exchange.firstData();
    if (reply.size() < 4)
        return kSyncErrArgMissing;
    value = be32(reply, 0);
    return kSyncErrNone;
}

} // namespace

uint32_t TransportMonitorCards::vfsFileSize(uint32_t fileRef, uint32_t &size)
{
    size = 0;
    KX_CHECK("vfsFileSize");
    const uint32_t code = fileValue(mController, 0x5C, fileRef, size);
    // Logged after a failed request too, and then shows 0.
    MonitorLog::log(QStringLiteral("vfsFileSize: %1").arg(size));
    return code;
}

uint32_t TransportMonitorCards::vfsFileResize(uint32_t fileRef, uint32_t size)
{
    KX_CHECK("vfsFileResize");
    Exchange exchange;
    const QByteArray argument = Argument().u32(fileRef).u32(size).data();
    return send(mController, 0x5B, &argument, exchange, true);
}

uint32_t TransportMonitorCards::vfsFileSeek(uint32_t fileRef, uint16_t origin, int32_t offset)
{
    KX_CHECK("vfsFileSeek");
    Exchange exchange;
    // A negative offset keeps its two's-complement bits: -2 is sent as FF FF FF FE.
    const QByteArray argument = Argument().u32(fileRef).u16(origin).u32(uint32_t(offset)).data();
    return send(mController, 0x5A, &argument, exchange, true);
}

uint32_t TransportMonitorCards::vfsFileTell(uint32_t fileRef, uint32_t &position)
{
    position = 0;
    KX_CHECK("vfsFileTell");
    const uint32_t code = fileValue(mController, 0x4B, fileRef, position);
    if (code != kSyncErrNone)
        MonitorLog::log(QStringLiteral("vfsFileTell error $%1").arg(hex(code)));
    return code;
}

uint32_t TransportMonitorCards::vfsFileEOF(uint32_t fileRef, bool &isEOF)
{
    isEOF = false;
    KX_CHECK("vfsFileEOF");
    Exchange exchange;
    const QByteArray argument = Argument().u32(fileRef).data();
    const uint32_t code = send(mController, 0x4A, &argument, exchange, true);
    if (code != kSyncErrNone)
        return code;
    const QByteArray reply = exchange.firstData();
    // Any nonzero first byte means the end was reached. A reply without data reads as not at the
    // end, and is no error.
    isEOF = !reply.isEmpty() && reply.at(0) != 0;
    return kSyncErrNone;
}

uint32_t TransportMonitorCards::vfsFileGetAttributes(uint32_t fileRef, uint32_t &attributes)
{
    attributes = 0;
    KX_CHECK("vfsFileGetAttributes");
    return fileValue(mController, 0x4C, fileRef, attributes);
}

uint32_t TransportMonitorCards::vfsFileSetAttributes(uint32_t fileRef, uint32_t attributes)
{
    KX_CHECK("vfsFileSetAttributes");
    Exchange exchange;
    const QByteArray argument = Argument().u32(fileRef).u32(attributes).data();
    return send(mController, 0x4D, &argument, exchange, true);
}

uint32_t TransportMonitorCards::vfsFileGetDate(uint32_t fileRef, uint16_t whichDate, uint32_t &date)
{
    date = 0;
    KX_CHECK("vfsFileGetDate");
    Exchange exchange;
    // `whichDate` is sent on unchecked, so a value the handheld does not know comes back as its
    // error.
    const QByteArray argument = Argument().u32(fileRef).u16(whichDate).data();
    const uint32_t code = send(mController, 0x4E, &argument, exchange, true);
    if (code != kSyncErrNone)
        return code;
    const QByteArray reply = exchange.firstData();
    if (reply.size() < 4)
        return kSyncErrArgMissing;
    // The handheld's own number, not converted to desktop time; vfsFileSetDate() sends one back in
    // the same form.
    date = be32(reply, 0);
    return kSyncErrNone;
}

uint32_t TransportMonitorCards::vfsFileSetDate(uint32_t fileRef, uint16_t whichDate, uint32_t date)
{
    KX_CHECK("vfsFileSetDate");
    Exchange exchange;
    const QByteArray argument = Argument().u32(fileRef).u16(whichDate).u32(date).data();
    return send(mController, 0x4F, &argument, exchange, true);
}

// Reads in chunks through vfsRawFileRead() and joins them. `data` is filled on success and at the
// end of the file, and the latter keeps its own code, so a caller must accept kSyncErrEndOfFile as
// a short but good read. Any other error leaves `data` empty, even when some chunks had arrived.
uint32_t TransportMonitorCards::vfsFileRead(uint32_t fileRef, uint32_t count, QByteArray &data)
{
    data.clear();
    KX_CHECK("vfsFileRead");
    QByteArray collected;
    // A hint that saves regrowing. It stops at 64 MB, so a huge count does not claim its memory up
    // front, and the array still grows if more arrives.
    collected.reserve(qsizetype(std::min<uint64_t>(uint64_t(count) + 100, 1u << 26)));
    // At least 1, as chunks of 0 bytes would get nowhere. Loaded once, so a change of the setting
    // during the read cannot make a chunk outgrow the buffer.
    const uint32_t chunkSize = std::max<uint32_t>(1, gVFSReadBufferSize.load());
    // Always has 100 bytes beyond a chunk: chunks of 40000 give 40100, while chunks of 4096 give
    // the minimum of 32900.
    QByteArray buffer(std::max<qsizetype>(kRawReadBuffer, qsizetype(chunkSize) + 100), '\0');
    uint32_t remaining = count;
    uint32_t code = kSyncErrNone;
    while (remaining > 0) {
        const uint32_t chunk = std::min(remaining, chunkSize);
        uint32_t read = 0;
        code = vfsRawFileRead(fileRef, buffer.data(), chunk, read);
        // The end of the file does not stop here, because bytes that came with it must be added
        // first.
        if (code != kSyncErrNone && code != kSyncErrEndOfFile)
            break;
        collected.append(buffer.constData(), qsizetype(read));
        remaining -= read;
        if (code == kSyncErrEndOfFile)
            break;
    }
    if (code != kSyncErrNone && code != kSyncErrEndOfFile)
        return code;
    data = collected;
    return code;
}

uint32_t TransportMonitorCards::vfsFileWrite(uint32_t fileRef, const QByteArray &data, uint32_t &written)
{
    written = 0;
    MonitorLog::log(QStringLiteral("vfsFileWrite %1 bytes").arg(data.size()));
    KX_CHECK("vfsFileWrite");
    // Kept at 1 or more, as in vfsFileRead(), so that the loop moves forward.
    const uint32_t chunkSize = std::max<uint32_t>(1, gVFSWriteBufferSize.load());
    uint32_t code = kSyncErrNone;
    // With chunks of 4096, 10000 bytes go out as 4096, 4096 and 1808. `written` grows after a
    // chunk succeeds, so after a failure it counts the chunks that went through before. Empty data
    // sends nothing and succeeds.
    while (written < uint32_t(data.size()) && code == kSyncErrNone) {
        const uint32_t chunk = std::min<uint32_t>(uint32_t(data.size()) - written, chunkSize);
        code = vfsRawFileWrite(fileRef, data.constData() + written, chunk);
        if (code == kSyncErrNone)
            written += chunk;
    }
    return code;
}

uint32_t TransportMonitorCards::vfsImportDatabase(uint16_t volume, const QString &path, uint16_t &cardNo,
                                                  uint32_t &localId)
{
    cardNo = 0;
    localId = 0;
    if (path.isEmpty())
        return kSyncErrArgMissing;
    KX_CHECK("vfsImportDatabase");
    Exchange exchange;
    const QByteArray argument = volumeAndPath(volume, cardText(path));
    const uint32_t code = send(mController, 0x41, &argument, exchange, true);
    if (code != kSyncErrNone)
        return code;
    const QByteArray reply = exchange.firstData();
    // Two bytes of card number and four of local ID make six; with fewer, both outputs stay 0.
    if (reply.size() < 6)
        return kSyncErrArgMissing;
    cardNo = be16(reply, 0);
    localId = be32(reply, 2);
    return kSyncErrNone;
}

uint32_t TransportMonitorCards::vfsExportDatabase(uint16_t volume, const QString &path, uint16_t cardNo,
                                                  uint32_t localId)
{
    if (path.isEmpty())
        return kSyncErrArgMissing;
    KX_CHECK("vfsExportDatabase");
    Exchange exchange;
    // The three fixed fields take eight bytes, and the path follows with its terminator.
    const QByteArray argument = Argument().u16(volume).u16(cardNo).u32(localId).text(cardText(path)).data();
    return send(mController, 0x42, &argument, exchange, true);
}

uint32_t TransportMonitorCards::vfsCustomControl(uint32_t fsCreator, uint32_t apiCreator, uint16_t selector,
                                                 const QByteArray &in, QByteArray &out)
{
    out.clear();
    KX_CHECK("vfsCustomControl");
    // Checked before the size is narrowed to 16 bits for the request, where it would wrap.
    if (in.size() >= kCustomControlLimit)
        return kSyncErrLimitExceeded;
    Exchange exchange;
    // Twelve bytes of fixed fields, the last of them the input's length, and then the input as it
    // is. An empty input is sent with length 0.
    const QByteArray argument =
        Argument().u32(fsCreator).u32(apiCreator).u16(selector).u16(uint16_t(in.size())).bytes(in).data();
    const uint32_t code = send(mController, 0x3F, &argument, exchange, true);
    if (code != kSyncErrNone)
        return code;
    const QByteArray reply = exchange.firstData();
    // The length field needs two bytes. If it holds 0, the call succeeds with an empty `out`.
    if (reply.size() <= 1)
        return kSyncErrArgMissing;
    const uint16_t length = be16(reply, 0);
    // The stated length must be covered by the bytes that came: 10 needs a reply of 12. Anything
    // beyond that is left off.
    if (reply.size() < 2 + qsizetype(length))
        return kSyncErrArgMissing;
    out = reply.mid(2, length);
    return kSyncErrNone;
}
