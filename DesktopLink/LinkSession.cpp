/*
 * Runs one handheld connection from opening the device to closing it. connect detects the protocol
 * and creates either the NetSync or the PADP link; sending and receiving then go to whichever
 * exists, and fail as disconnected before that. execute builds a request and reply exchange on top
 * of these, while raw reads and writes use them directly. The peer version learned from one
 * exchange governs how later requests are encoded and replies decoded.
 */
#include "LinkSession.h"

#include "LinkLog.h"
#include "ProtocolDetector.h"

#include <unistd.h>

namespace DesktopLink {

namespace {

constexpr uint8_t kReadSysInfo = 0x12;

void logLine(const std::string &line)
{
    linkLog(PL_LOG_DEBUG, "%s", line.c_str());
}

} // namespace

// The socket starts without a descriptor and carries this session's address, which is one reason a
// session must not be copied.
LinkSession::LinkSession(const DeviceChannel::Callbacks &callbacks)
    : mCallbacks(callbacks), mSocket{-1, this}, mChannel(callbacks, &mSocket)
{
}

LinkSession::~LinkSession()
{
    disconnect();
}

// A failure after the device has opened does not close it here; the caller's disconnect or the
// destructor does.
int LinkSession::connect()
{
    if (!mCallbacks.open || !mCallbacks.read || !mCallbacks.write) {
        linkLog(PL_LOG_ERROR, "PLConnect: no device layer");
        return PI_ERR_SOCK_INVALID;
    }
    if (mCallbacks.open(&mSocket, nullptr, 0) < 0) {
        linkLog(PL_LOG_ERROR, "PLConnect: the device did not open");
        return PI_ERR_SOCK_IO;
    }
    // Set before detection, so that disconnect closes the device even when detection or the
    // handshake fails.
    mOpen = true;
    // The monitor skips exactly this flush, so a first packet that is
    // already queued survives it.
    if (mCallbacks.flush)
        mCallbacks.flush(&mSocket, PI_FLUSH_INPUT);

    ProtocolDetector::Protocol protocol;
    Bytes seen;
    if (const int status = ProtocolDetector::detect(mChannel, protocol, seen); status < 0) {
        linkLog(PL_LOG_ERROR, "PLConnect: no handheld protocol recognised (%d)", status);
        return status;
    }
    // Detection has consumed the first bytes. They go back so that the chosen link reads its
    // opening packet from the start.
    mChannel.pushBack(seen);
    if (protocol == ProtocolDetector::Protocol::Serial) {
        mStack = Stack::Serial;
        mPadp = std::make_unique<PadpLink>(mChannel);
        mPadp->setLogger(logLine);
        CmpPacket wakeup;
        const int status = mPadp->acceptConnection(&wakeup);
        if (status < 0) {
            linkLog(PL_LOG_ERROR, "PLConnect: serial connection failed (%d)", status);
            return status;
        }
        linkLog(PL_LOG_INFO, "PLConnect: serial link, CMP %u.%u, %u bit/s", unsigned(wakeup.version >> 8),
                unsigned(wakeup.version & 0xFF), unsigned(wakeup.baud));
        return 0;
    }
    mStack = Stack::NetSync;
    mNet = std::make_unique<NetSyncLink>(mChannel, NetSyncLink::Role::Desktop);
    mNet->setLogger(logLine);
    const auto form = protocol == ProtocolDetector::Protocol::NetSyncHeaderless ? NetSyncLink::HelloForm::Headerless
                                                                                : NetSyncLink::HelloForm::WithHeader;
    if (const int status = mNet->acceptHandshake(form); status < 0) {
        linkLog(PL_LOG_ERROR, "PLConnect: NetSync handshake failed (%d)", status);
        return status;
    }
    linkLog(PL_LOG_INFO, "PLConnect: NetSync link%s", form == NetSyncLink::HelloForm::Headerless ? " (headerless hello)" : "");
    return 0;
}

// Can be called repeatedly: PLConnect, pi_close and the destructor all end up here. The flag and
// the descriptor are reset, so a second call does nothing. The device's close callback runs while
// the descriptor is still open.
void LinkSession::disconnect()
{
    if (mOpen) {
        mOpen = false;
        if (mCallbacks.close)
            mCallbacks.close(&mSocket);
    }
    if (mSocket.sd >= 0) {
        ::close(mSocket.sd);
        mSocket.sd = -1;
    }
}

// Old input can wait in three places: the device, the bytes pushed back into the channel, and the
// PADP link. Missing one would let a stale reply through.
void LinkSession::discardInput()
{
    if (mCallbacks.flush)
        mCallbacks.flush(&mSocket, PI_FLUSH_INPUT);
    mChannel.discardPushedBack();
    if (mPadp)
        mPadp->discardPending();
}

int LinkSession::sendMessage(std::span<const uint8_t> message)
{
    if (mNet)
        return mNet->send(message);
    if (mPadp) {
        // Remembered so that receiveMessage can ask for the reply with the same transaction ID.
        mRequestTxid = mPadp->nextTxid();
        return mPadp->send(message, mRequestTxid);
    }
    return PI_ERR_SOCK_DISCONNECTED;
}

int LinkSession::receiveMessage(Bytes &message, Expect expect)
{
    if (mNet)
        return mNet->receive(message);
    if (mPadp) {
        uint8_t txid = 0;
        std::optional<uint8_t> wanted;
        // A raw read takes a message with any ID, unless the ID is frozen; then it too must match
        // the last one sent.
        if (expect == Expect::Reply || mPadp->hasFrozenTxid())
            wanted = mRequestTxid;
        return mPadp->receive(message, txid, wanted);
    }
    return PI_ERR_SOCK_DISCONNECTED;
}

int LinkSession::noteReply(const Bytes &bytes, DlpReply &reply)
{
    // A malformed reply leaves the last recorded Palm OS error as it was.
    if (const int status = DlpReply::decode(bytes, mPeerVersion, reply); status < 0) {
        linkLog(PL_LOG_ERROR, "DLP: malformed reply of %zu bytes (%d)", bytes.size(), status);
        return status;
    }
    mPalmOsError = reply.error;
    return 0;
}

int LinkSession::execute(const DlpRequest &request, DlpReply &reply, int waitsForReply)
{
    Bytes encoded;
    if (const int status = request.encode(encoded, mPeerVersion); status < 0)
        return status;
    // A reply that came too late for its request, or a tickle, must not be
    // taken for the answer to this one.
    discardInput();
    if (const int status = sendMessage(encoded); status < 0)
        return status;
    Bytes answer;
    mChannel.setWaitsForNextByte(waitsForReply);
    const int received = receiveMessage(answer, Expect::Reply);
    // Reset before the result is checked, so that a failed receive does not leave the longer wait
    // in force for later reads.
    mChannel.setWaitsForNextByte(1);
    if (received < 0)
        return received;
    if (const int status = noteReply(answer, reply); status < 0)
        return status;
    // By now the reply's error field has been recorded, even if the reply turns out to answer
    // something else.
    if (!DlpReply::answers(reply.function, request.function)) {
        linkLog(PL_LOG_ERROR, "DLP: reply 0x%02x to request 0x%02x", unsigned(reply.function),
                unsigned(request.function));
        return PI_ERR_DLP_COMMAND;
    }
    // The version is two 16-bit numbers at the start of argument 0x21: the bytes 00 01 00 04 give
    // {1, 4}. A successful reply without that argument, or with fewer than 4 bytes in it, counts
    // as 1.1. A reply carrying an error leaves the known version alone.
    if (request.function == kReadSysInfo && reply.error == 0) {
        DlpVersion version{1, 1};
        if (const DlpArgument *arg = reply.argument(0x21); arg && arg->data.size() >= 4)
            version = {readU16(arg->data.data()), readU16(arg->data.data() + 2)};
        mPeerVersion = version;
    }
    return 0;
}

// Unlike execute, this neither discards input first nor compares function numbers, since it has no
// request to compare with.
int LinkSession::readReply(DlpReply &reply)
{
    Bytes answer;
    if (const int status = receiveMessage(answer, Expect::Reply); status < 0)
        return status;
    return noteReply(answer, reply);
}

int LinkSession::setOption(int level, int option, int value)
{
    switch (level) {
    case PI_LEVEL_NET:
        // Without a NetSync link its options are accepted and have no effect, so a caller need not
        // know which link it got.
        if (!mNet)
            return option == PI_NET_SPLIT_WRITES || option == PI_NET_WRITE_CHUNKSIZE || option == PI_NET_TYPE
                ? 0 : PI_ERR_GENERIC_ARGUMENT;
        if (option == PI_NET_SPLIT_WRITES) {
            mNet->setSplitWrites(value != 0);
            return 0;
        }
        if (option == PI_NET_WRITE_CHUNKSIZE) {
            // 0 is allowed and means no chunking; a negative value would turn into a huge size.
            if (value < 0)
                return PI_ERR_GENERIC_ARGUMENT;
            mNet->setWriteChunkSize(size_t(value));
            return 0;
        }
        if (option == PI_NET_TYPE)
            return 0;
        break;
    case PI_LEVEL_PADP:
        if (option == PI_PADP_FREEZE_TXID) {
            setFrozenTxid(value != 0);
            return 0;
        }
        if (option == PI_PADP_USE_LONG_FORMAT) {
            // On a NetSync link the option succeeds without effect.
            if (mPadp)
                mPadp->setLongFormat(value != 0);
            return 0;
        }
        break;
    case PI_LEVEL_SOCK:
        if (option == PI_SOCK_HONOR_RX_TIMEOUT) {
            mHonorRxTimeout = value != 0;
            return 0;
        }
        break;
    default:
        break;
    }
    return PI_ERR_GENERIC_ARGUMENT;
}

void LinkSession::setFrozenTxid(bool frozen)
{
    if (mPadp)
        mPadp->setFrozenTxid(frozen);
}

} // namespace DesktopLink
