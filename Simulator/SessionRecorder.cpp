/*
 * Records a session in two separate outputs. Requests, replies and events become JSON objects that
 * writeLine puts in the transcript at once, while the link's bytes pass through the wrapped pipe
 * into a JSON array held in memory. Incoming bytes go by way of received, which may hold them back
 * until a datagram is whole; outgoing ones are logged directly. The raw log reaches the disk only
 * in finish, so that has to follow the last traffic. Either output is off when its path is empty.
 */
#include "SessionRecorder.h"

#include "AtomicFile.h"
#include "NetSyncFrame.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace HandheldSim {

namespace {

// Pads with zeros to at least the given number of digits: hex(0x5, 4) gives 0x0005, and a wider
// value is not cut.
QString hex(quint32 value, int digits)
{
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0'));
}

// Only the id and length of an argument are written, not its bytes; an empty argument shows as
// length 0.
QJsonArray argumentsOf(const std::vector<DesktopLink::DlpArgument> &arguments)
{
    QJsonArray list;
    for (const DesktopLink::DlpArgument &a : arguments)
        list.append(QJsonObject{{QStringLiteral("id"), hex(a.id, 2)}, {QStringLiteral("length"), qint64(a.data.size())}});
    return list;
}

// A name the request carries, for the transcript's reader.
QString nameIn(const DesktopLink::DlpRequest &r)
{
    const DesktopLink::DlpArgument *a = r.argument(DesktopLink::DlpArgument::kFirstId);
    size_t offset = 0;
    // The name starts at a fixed offset in the first argument, which depends on the function: for
    // 0x18, 14 bytes come before it, so an argument of 14 bytes or fewer yields no name.
    switch (r.function) {
    case 0x17: case 0x1A: case 0x39: offset = 2; break;
    case 0x18: offset = 14; break;
    default: return {};
    }
    if (!a || a->data.size() <= offset)
        return {};
    QByteArray name(reinterpret_cast<const char *>(a->data.data() + offset), qsizetype(a->data.size() - offset));
    const qsizetype end = name.indexOf('\0');
    // Without a NUL the bytes are not taken as a name, and request then leaves the field out.
    return end < 0 ? QString() : QString::fromLatin1(name.left(end));
}

} // namespace

// Holds references only, so the recorder and the wrapped pipe must both outlive it.
class SessionRecorder::RecordingIo : public DesktopLink::PacketIo
{
public:
    RecordingIo(SessionRecorder &recorder, DesktopLink::PacketIo &io) : mRecorder(recorder), mIo(io) {}

    int read(DesktopLink::Bytes &out, size_t maxBytes) override
    {
        // The buffer may already hold bytes from earlier reads; only those appended by this call
        // are logged.
        const size_t before = out.size();
        const int result = mIo.read(out, maxBytes);
        if (result > 0)
            mRecorder.received(out.data() + before, out.size() - before);
        return result;
    }

    int write(const uint8_t *data, size_t size) override
    {
        mRecorder.raw("read", DesktopLink::Bytes(data, data + size));
        return mIo.write(data, size);
    }

private:
    SessionRecorder &mRecorder;
    DesktopLink::PacketIo &mIo;
};

SessionRecorder::SessionRecorder(const QString &transcriptPath, const QString &rawLogPath, Framing framing)
    : mRawLogPath(rawLogPath), mFraming(framing)
{
    mClock.start();
    if (!transcriptPath.isEmpty()) {
        mTranscript.setFileName(transcriptPath);
        if (!mTranscript.open(QIODevice::WriteOnly | QIODevice::Truncate))
            mError = QStringLiteral("cannot write the transcript %1: %2").arg(transcriptPath, mTranscript.errorString());
    }
}

SessionRecorder::~SessionRecorder() = default;

void SessionRecorder::writeLine(const QJsonObject &line)
{
    if (!mTranscript.isOpen())
        return;
    QJsonObject stamped = line;
    if (mTimed)
        stamped.insert(QStringLiteral("ms"), mClock.elapsed());
    mTranscript.write(QJsonDocument(stamped).toJson(QJsonDocument::Compact) + '\n');
    mTranscript.flush();
}

void SessionRecorder::request(const DesktopLink::DlpRequest &request)
{
    QJsonObject line{{QStringLiteral("direction"), QStringLiteral("request")},
                     {QStringLiteral("function"), hex(request.function, 2)},
                     {QStringLiteral("arguments"), argumentsOf(request.arguments)}};
    const QString name = nameIn(request);
    if (!name.isEmpty())
        line.insert(QStringLiteral("name"), name);
    writeLine(line);
}

void SessionRecorder::reply(const DesktopLink::DlpReply &reply, quint8 requestFunction)
{
    writeLine({{QStringLiteral("direction"), QStringLiteral("reply")},
               {QStringLiteral("function"), hex(reply.function, 2)},
               {QStringLiteral("request"), hex(requestFunction, 2)},
               {QStringLiteral("error"), hex(reply.error, 4)},
               {QStringLiteral("arguments"), argumentsOf(reply.arguments)}});
}

void SessionRecorder::event(const QString &what)
{
    writeLine({{QStringLiteral("direction"), QStringLiteral("event")}, {QStringLiteral("event"), what}});
}

std::unique_ptr<DesktopLink::PacketIo> SessionRecorder::wrap(DesktopLink::PacketIo &io)
{
    return std::make_unique<RecordingIo>(*this, io);
}

void SessionRecorder::raw(const char *type, const DesktopLink::Bytes &bytes)
{
    if (mRawLogPath.isEmpty())
        return;
    mRaw.append(QJsonObject{{QStringLiteral("type"), QLatin1String(type)},
                            {QStringLiteral("data"),
                             QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                                            qsizetype(bytes.size())).toHex())}});
}

void SessionRecorder::received(const uint8_t *data, size_t size)
{
    if (mFraming == Framing::AsTransferred) {
        raw("write", DesktopLink::Bytes(data, data + size));
        return;
    }
    // Reads arrive as header and payload pieces; log whole datagrams.
    mIncoming.insert(mIncoming.end(), data, data + size);
    // One read may complete several datagrams or none, so this takes whole ones off the front
    // until too little is left. With a length field of 10, an entry needs kHeaderSize + 10 bytes.
    for (;;) {
        if (mIncoming.size() < DesktopLink::NetSyncFrame::kHeaderSize)
            return;
        const uint32_t length = DesktopLink::readU32(mIncoming.data() + 2);
        // The header check above keeps this subtraction from going below zero.
        if (mIncoming.size() - DesktopLink::NetSyncFrame::kHeaderSize < length)
            return;
        const size_t whole = DesktopLink::NetSyncFrame::kHeaderSize + length;
        raw("write", DesktopLink::Bytes(mIncoming.begin(), mIncoming.begin() + qsizetype(whole)));
        mIncoming.erase(mIncoming.begin(), mIncoming.begin() + qsizetype(whole));
    }
}

void SessionRecorder::finish()
{
    if (mRawLogPath.isEmpty())
        return;
    // A datagram cut off by the end of the session is still logged, as a last short entry.
    if (!mIncoming.empty()) {
        raw("write", mIncoming);
        mIncoming.clear();
    }
    const auto written = Kx::writeFileAtomically(mRawLogPath, QJsonDocument(mRaw).toJson(QJsonDocument::Indented));
    if (!written)
        mError = written.message();
}

} // namespace HandheldSim
