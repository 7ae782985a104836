#pragma once

#include "DlpServer.h"

#include "PacketIo.h"

#include <QString>

#include <functional>
#include <memory>

namespace HandheldSim {

class SessionRecorder;

// One HotSync from the handheld's side over a byte pipe: the opening
// exchange, then requests answered by the DLP server until EndOfSync or the
// link ends. Runs on the calling thread and blocks until the session ends.
class HandheldSession
{
public:
    enum class Transport {
        NetSync, // TCP, and USB on Palm OS 4 and later
        Serial,  // serial link frames: cradles, Bluetooth, older USB
    };
    enum class Outcome {
        Completed,        // EndOfSync answered
        LinkLost,         // the pipe failed or closed before EndOfSync
        DroppedByFault,   // a fault plan dropped the link
        HandshakeFailed,
    };

    HandheldSession(DlpServer &server, DesktopLink::PacketIo &io, Transport transport);
    ~HandheldSession();

    // Sends a PPP LCP frame before the hello, as a handheld asking the
    // desktop for network sharing does first on USB and Bluetooth.
    void setSendsPppFrameFirst(bool sends) { mSendsPppFirst = sends; }
    // How NetSync datagrams go to the pipe: whole, or with the 6-byte header
    // as a write of its own, as USB handhelds send it.
    enum class DatagramWrites { Whole, HeaderApart };
    void setDatagramWrites(DatagramWrites writes) { mDatagramWrites = writes; }
    // Writes one JSON line per request and reply to this file, and the raw
    // datagrams in the recordings' JSON form to the other (either empty).
    void setTranscriptPaths(const QString &transcript, const QString &rawLog, bool timed = false);
    // Receives progress lines (for the tool's standard error).
    void setLogger(std::function<void(const QString &)> logger) { mLogger = std::move(logger); }

    Outcome run();
    QString errorString() const { return mError; }

private:
    int receive(DesktopLink::Bytes &message);
    int send(const DesktopLink::Bytes &message);
    int sendRawData(const DesktopLink::Bytes &data);
    int sendTickle(DesktopLink::PacketIo &io);
    void log(const QString &line) const;

    DlpServer &mServer;
    DesktopLink::PacketIo &mRawIo;
    Transport mTransport;
    bool mSendsPppFirst = false;
    // Requests received this session, for --drop-at-request.
    int mRequestCount = 0;
    // Of those, the ones that change a database, for --drop-at-write.
    int mWriteCount = 0;
    DatagramWrites mDatagramWrites = DatagramWrites::Whole;
    std::unique_ptr<SessionRecorder> mRecorder;
    std::unique_ptr<DesktopLink::PacketIo> mRecordingIo;
    struct Links;
    std::unique_ptr<Links> mLinks;
    quint8 mRequestTxid = 0;
    std::function<void(const QString &)> mLogger;
    QString mError;
};

// The bytes of a PPP frame carrying an LCP configure request, in the
// framing a handheld sends.
DesktopLink::Bytes pppLcpFrame();

} // namespace HandheldSim
