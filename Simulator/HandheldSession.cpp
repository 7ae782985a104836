#include "HandheldSession.h"

#include "SessionRecorder.h"

#include "CmpPacket.h"
#include "NetSyncLink.h"
#include "PadpFrame.h"
#include "PadpLink.h"
#include "SlpFrame.h"

#include <algorithm>
#include <thread>

namespace HandheldSim {

using DesktopLink::Bytes;

struct HandheldSession::Links {
    std::unique_ptr<DesktopLink::NetSyncLink> net;
    std::unique_ptr<DesktopLink::PadpLink> serial;
};

namespace {

constexpr quint32 kSerialRate = 57600;
// The most a short-form serial packet's 16-bit size field can announce.
constexpr size_t kMaxShortMessage = 0xFFFF;

// The frame check sequence of PPP's HDLC-like framing.
quint16 pppFcs(const Bytes &bytes)
{
    quint16 fcs = 0xFFFF;
    for (const uint8_t b : bytes) {
        fcs ^= b;
        for (int i = 0; i < 8; ++i)
            fcs = (fcs & 1) ? quint16((fcs >> 1) ^ 0x8408) : quint16(fcs >> 1);
    }
    return quint16(~fcs);
}

// A reply whose first argument has the long flag but no length, as
// handhelds below DLP 1.4 were seen to send.
void dropLongLength(Bytes &encoded)
{
    constexpr size_t kFirstArgument = DesktopLink::DlpReply::kHeaderSize;
    if (encoded.size() < kFirstArgument + 2)
        return;
    uint8_t &id = encoded[kFirstArgument];
    size_t headerSize = 2;
    if (id & DesktopLink::DlpArgument::kShortFlag)
        headerSize = 4;
    else if (id & DesktopLink::DlpArgument::kLongFlag)
        headerSize = 6;
    const uint8_t bareId = id & DesktopLink::DlpArgument::kIdMask;
    encoded.erase(encoded.begin() + kFirstArgument, encoded.begin() + qsizetype(kFirstArgument + headerSize));
    const uint8_t header[] = {uint8_t(bareId | DesktopLink::DlpArgument::kLongFlag), 0};
    encoded.insert(encoded.begin() + kFirstArgument, header, header + 2);
}

} // namespace

Bytes pppLcpFrame()
{
    // Address, control, protocol, then a configure request (code 1, id 1)
    // asking for an async control character map of zero.
    Bytes body{0xFF, 0x03, 0xC0, 0x21, 0x01, 0x01, 0x00, 0x0A, 0x02, 0x06, 0x00, 0x00, 0x00, 0x00};
    const quint16 fcs = pppFcs(body);
    body.push_back(uint8_t(fcs & 0xFF));
    body.push_back(uint8_t(fcs >> 8));
    Bytes frame{0x7E};
    for (size_t i = 0; i < body.size(); ++i) {
        const uint8_t b = body[i];
        // The address and control bytes go plain, the rest escaped as the
        // default control character map asks.
        if (i >= 2 && (b < 0x20 || b == 0x7E || b == 0x7D)) {
            frame.push_back(0x7D);
            frame.push_back(uint8_t(b ^ 0x20));
        } else {
            frame.push_back(b);
        }
    }
    frame.push_back(0x7E);
    return frame;
}

HandheldSession::HandheldSession(DlpServer &server, DesktopLink::PacketIo &io, Transport transport)
    : mServer(server), mRawIo(io), mTransport(transport), mLinks(std::make_unique<Links>())
{
}

HandheldSession::~HandheldSession() = default;

void HandheldSession::setTranscriptPaths(const QString &transcript, const QString &rawLog, bool timed)
{
    if (transcript.isEmpty() && rawLog.isEmpty())
        return;
    mRecorder = std::make_unique<SessionRecorder>(transcript, rawLog,
                                                  mTransport == Transport::NetSync
                                                      ? SessionRecorder::Framing::NetSyncDatagrams
                                                      : SessionRecorder::Framing::AsTransferred);
    mRecorder->setTimed(timed);
}

void HandheldSession::log(const QString &line) const
{
    if (mLogger)
        mLogger(line);
    if (mRecorder)
        mRecorder->event(line);
}

int HandheldSession::receive(Bytes &message)
{
    if (mLinks->net)
        return mLinks->net->receive(message);
    uint8_t txid = 0;
    const int status = mLinks->serial->receive(message, txid, std::nullopt);
    if (status == 0)
        mRequestTxid = txid;
    return status;
}

int HandheldSession::send(const Bytes &message)
{
    if (mLinks->net)
        return mLinks->net->send(message);
    // Replies and the raw data after them carry the request's ID.
    return mLinks->serial->send(message, mRequestTxid);
}

int HandheldSession::sendRawData(const Bytes &data)
{
    // Raw data following a reply may be larger than one short-form serial
    // packet can carry: it goes in pieces, and the desktop reads until it
    // has the count the reply announced.
    if (!mLinks->serial || mLinks->serial->usesLongFormat() || data.size() <= kMaxShortMessage)
        return send(data);
    for (size_t offset = 0; offset < data.size(); offset += kMaxShortMessage) {
        const size_t count = std::min(kMaxShortMessage, data.size() - offset);
        if (const int status = send(Bytes(data.begin() + qsizetype(offset), data.begin() + qsizetype(offset + count)));
            status < 0)
            return status;
    }
    return 0;
}

int HandheldSession::sendTickle(DesktopLink::PacketIo &io)
{
    if (mLinks->net)
        return mLinks->net->sendTickle();
    // A serial tickle is a packet of its own that gets no acknowledgement.
    DesktopLink::PadpFrame tickle;
    tickle.type = DesktopLink::PadpFrame::kTypeTickle;
    const Bytes packet = tickle.encode();
    DesktopLink::SlpHeader header;
    header.length = uint16_t(packet.size());
    header.txid = mRequestTxid;
    const Bytes frame = DesktopLink::SlpFrame::encode(header, packet);
    return io.write(frame.data(), frame.size());
}

HandheldSession::Outcome HandheldSession::run()
{
    if (mRecorder && !mRecorder->isOpen()) {
        mError = mRecorder->errorString();
        return Outcome::HandshakeFailed;
    }
    DesktopLink::PacketIo *io = &mRawIo;
    if (mRecorder) {
        mRecordingIo = mRecorder->wrap(mRawIo);
        io = mRecordingIo.get();
    }
    auto finish = [this](Outcome outcome) {
        if (mRecorder)
            mRecorder->finish();
        return outcome;
    };

    if (mSendsPppFirst) {
        const Bytes frame = pppLcpFrame();
        if (io->write(frame.data(), frame.size()) < 0) {
            mError = QStringLiteral("the link failed while sending the PPP frame");
            return finish(Outcome::HandshakeFailed);
        }
    }

    const FaultPlan &faults = mServer.faults();
    int status = 0;
    if (mTransport == Transport::NetSync) {
        mLinks->net = std::make_unique<DesktopLink::NetSyncLink>(*io, DesktopLink::NetSyncLink::Role::Handheld);
        mLinks->net->setSplitWrites(mDatagramWrites == DatagramWrites::HeaderApart);
        mLinks->net->setWriteChunkSize(0);
        status = mLinks->net->openHandshake(faults.headerlessHello ? DesktopLink::NetSyncLink::HelloForm::Headerless
                                                                   : DesktopLink::NetSyncLink::HelloForm::WithHeader);
    } else {
        mLinks->serial = std::make_unique<DesktopLink::PadpLink>(*io);
        DesktopLink::CmpPacket wakeup;
        wakeup.baud = kSerialRate;
        DesktopLink::CmpPacket answer;
        status = mLinks->serial->openConnection(wakeup, answer);
        if (status == 0 && answer.type != DesktopLink::CmpPacket::kTypeInit) {
            mError = QStringLiteral("the desktop aborted the connection");
            return finish(Outcome::HandshakeFailed);
        }
        if (status == 0 && (answer.flags & DesktopLink::CmpPacket::kFlagLongPackets))
            mLinks->serial->setLongFormat(true);
    }
    if (status < 0) {
        mError = QStringLiteral("the opening exchange failed (%1)").arg(status);
        return finish(Outcome::HandshakeFailed);
    }
    log(QStringLiteral("connected"));

    for (;;) {
        Bytes message;
        status = receive(message);
        if (status < 0) {
            mError = QStringLiteral("the link ended before EndOfSync (%1)").arg(status);
            return finish(Outcome::LinkLost);
        }
        DesktopLink::DlpRequest request;
        if (DesktopLink::DlpRequest::decode(message, mServer.version(), request) < 0) {
            // A handheld answers what it cannot parse with an illegal-request
            // error for the function byte it got, and carries on.
            DesktopLink::DlpReply bad;
            bad.function = uint8_t((message.empty() ? 0 : message[0]) | DesktopLink::DlpReply::kReplyFlag);
            bad.error = DlpErrorIllegalRequest;
            Bytes encoded;
            (void)bad.encode(encoded, mServer.version());
            if (mRecorder)
                mRecorder->event(QStringLiteral("undecodable request"));
            if (send(encoded) < 0) {
                mError = QStringLiteral("the link failed while replying");
                return finish(Outcome::LinkLost);
            }
            continue;
        }
        if (mRecorder)
            mRecorder->request(request);

        ++mRequestCount;
        if (faults.dropAtRequest && *faults.dropAtRequest == mRequestCount) {
            log(QStringLiteral("dropping the link at request %1 (function 0x%2)")
                    .arg(mRequestCount)
                    .arg(request.function, 2, 16, QLatin1Char('0')));
            return finish(Outcome::DroppedByFault);
        }
        if (FaultPlan::changesADatabase(request.function))
            ++mWriteCount;
        if (faults.dropAtWrite && *faults.dropAtWrite == mWriteCount && FaultPlan::changesADatabase(request.function)) {
            log(QStringLiteral("dropping the link at write %1 (request %2, function 0x%3)")
                    .arg(mWriteCount)
                    .arg(mRequestCount)
                    .arg(request.function, 2, 16, QLatin1Char('0')));
            return finish(Outcome::DroppedByFault);
        }
        if (faults.dropAtFunction && *faults.dropAtFunction == request.function) {
            log(QStringLiteral("dropping the link at function 0x%1").arg(request.function, 2, 16, QLatin1Char('0')));
            return finish(Outcome::DroppedByFault);
        }

        DlpServer::Answer answer = mServer.handle(request);

        if (faults.delay.count() > 0 && (!faults.delayedFunction || *faults.delayedFunction == request.function))
            std::this_thread::sleep_for(faults.delay);
        for (int i = 0; i < faults.ticklesBeforeReply; ++i) {
            if (sendTickle(*io) < 0) {
                mError = QStringLiteral("the link failed while sending a tickle");
                return finish(Outcome::LinkLost);
            }
        }

        Bytes encoded;
        if (answer.reply.encode(encoded, mServer.version(), DesktopLink::DlpReply::Padding::EvenArguments) < 0) {
            // Too large for this DLP version: say so instead of sending it.
            answer.reply.arguments.clear();
            answer.reply.error = DlpErrorBadSize;
            encoded.clear();
            (void)answer.reply.encode(encoded, mServer.version());
        }
        if (faults.longArgumentReplies.contains(request.function))
            dropLongLength(encoded);
        if (mRecorder)
            mRecorder->reply(answer.reply, request.function);
        if (send(encoded) < 0) {
            mError = QStringLiteral("the link failed while replying");
            return finish(Outcome::LinkLost);
        }
        for (const Bytes &raw : answer.followUps) {
            if (const int sent = sendRawData(raw); sent < 0) {
                mError = QStringLiteral("the link failed while sending %1 bytes of raw data (%2)")
                             .arg(raw.size())
                             .arg(sent);
                return finish(Outcome::LinkLost);
            }
        }
        if (answer.expectsRawData) {
            Bytes data;
            if (const int received = receive(data); received < 0) {
                mError = QStringLiteral("the link ended while waiting for raw data (%1)").arg(received);
                return finish(Outcome::LinkLost);
            }
            const DesktopLink::DlpReply second = mServer.handleRawData(data);
            Bytes secondEncoded;
            (void)second.encode(secondEncoded, mServer.version());
            if (mRecorder)
                mRecorder->reply(second, request.function);
            if (send(secondEncoded) < 0) {
                mError = QStringLiteral("the link failed while replying");
                return finish(Outcome::LinkLost);
            }
        }
        if (answer.endsSession) {
            log(QStringLiteral("EndOfSync"));
            if (faults.noCloseAfterEndOfSync) {
                // Stay on the line until the desktop hangs up.
                Bytes ignored;
                while (receive(ignored) >= 0) {
                }
            }
            return finish(Outcome::Completed);
        }
    }
}

} // namespace HandheldSim
