#pragma once

#include "DeviceChannel.h"
#include "DlpArgument.h"
#include "DlpReply.h"
#include "DlpRequest.h"
#include "NetSyncLink.h"
#include "PadpLink.h"

#include <memory>

namespace DesktopLink {

// One connected handheld behind a descriptor pair: the device, the stack
// detected on it, and what the DLP calls remember between requests.
class LinkSession
{
public:
    enum class Stack { NetSync, Serial };

    LinkSession(const DeviceChannel::Callbacks &callbacks);
    ~LinkSession();
    LinkSession(const LinkSession &) = delete;
    LinkSession &operator=(const LinkSession &) = delete;

    // Opens the device, flushes its input once, detects and handshakes.
    [[nodiscard]] int connect();
    // Closes the device and its descriptor.
    void disconnect();

    [[nodiscard]] int sendMessage(std::span<const uint8_t> message);
    enum class Expect { Reply, AnyMessage };
    [[nodiscard]] int receiveMessage(Bytes &message, Expect expect);

    // Sends request and decodes its reply. waitsForReply: device time-outs
    // tolerated before the reply's first byte. Records the handheld's error
    // field (every reply) and its DLP version (ReadSysInfo replies).
    [[nodiscard]] int execute(const DlpRequest &request, DlpReply &reply, int waitsForReply = 1);
    // Decodes one more reply, as after a raw write.
    [[nodiscard]] int readReply(DlpReply &reply);

    int setOption(int level, int option, int value);
    void setFrozenTxid(bool frozen);

    pi_socket_t *socket() { return &mSocket; }
    Stack stack() const { return mStack; }
    DlpVersion peerVersion() const { return mPeerVersion; }
    void setPeerVersion(DlpVersion version) { mPeerVersion = version; }
    int palmOsError() const { return mPalmOsError; }
    bool hasEndedSync() const { return mEndedSync; }
    void setEndedSync() { mEndedSync = true; }
    Bytes &leftover() { return mLeftover; }

private:
    void discardInput();
    int noteReply(const Bytes &bytes, DlpReply &reply);

    DeviceChannel::Callbacks mCallbacks;
    pi_socket_t mSocket;
    DeviceChannel mChannel;
    Stack mStack = Stack::NetSync;
    std::unique_ptr<NetSyncLink> mNet;
    std::unique_ptr<PadpLink> mPadp;
    bool mOpen = false;
    DlpVersion mPeerVersion{1, 1};
    int mPalmOsError = 0;
    bool mEndedSync = false;
    bool mHonorRxTimeout = true;
    uint8_t mRequestTxid = 0;
    Bytes mLeftover;
};

} // namespace DesktopLink
