// DLP replies from a hostile handheld, through the codec and through every
// dlp_ call's reply parser on a connected session. Byte 0 picks the call;
// the rest is the reply.
#include "DesktopLink.h"
#include "DlpReply.h"
#include "DlpRequest.h"
#include "NetSyncFrame.h"
#include "NetSyncHandshake.h"

#include <algorithm>
#include <cstring>
#include <deque>

using namespace DesktopLink;

namespace {

// Packets still to be handed out, front first. The callbacks and the fuzz entry share it, so the
// order of pushes is the order the link sees.
std::deque<Bytes> gQueue;

int openDevice(pi_socket_t *, struct sockaddr *, size_t) { return 0; }
int closeDevice(pi_socket_t *) { gQueue.clear(); return 0; }
int pollDevice(pi_socket_t *, int) { return 1; }
int flushDevice(pi_socket_t *, int) { return 0; }

// Hands out part of one packet at a time: a 10-byte packet read with length 4 gives 4 bytes and
// keeps 6 at the front for the next call. An empty queue gives 0 at once, so a run does not wait
// for data.
ssize_t readDevice(pi_socket_t *, pi_buffer_t *buffer, size_t length, int)
{
    if (gQueue.empty())
        return 0;
    Bytes &front = gQueue.front();
    const size_t count = std::min<size_t>({length, front.size(), buffer->allocated - buffer->used});
    std::memcpy(buffer->data + buffer->used, front.data(), count);
    buffer->used += count;
    front.erase(front.begin(), front.begin() + count);
    if (front.empty())
        gQueue.pop_front();
    return ssize_t(count);
}

ssize_t writeDevice(pi_socket_t *, const unsigned char *, size_t length, int)
{
    // Claims the whole write was taken. The request bytes are dropped, because the answers are
    // queued beforehand and do not depend on them.
    return ssize_t(length);
}

void callOne(int sd, uint8_t which)
{
    pi_buffer_t *buffer = pi_buffer_new(0);
    recordid_t id = 0, ids[8];
    int a = 0, b = 0, c = 0;
    unsigned long value = 0;
    char preference[64];
    size_t size = 0;
    time_t t = 0;
    struct PilotUser user;
    struct SysInfo sys;
    struct NetSyncInfo net;
    // The remainder maps any byte to a call: 0 to 18 pick the named ones and 19 the default, so 39
    // also lands there (39 % 20 = 19).
    switch (which % 20) {
    case 0: dlp_ReadUserInfo(sd, &user); break;
    case 1: dlp_ReadSysInfo(sd, &sys); break;
    case 2: dlp_ReadFeature(sd, 0x70737973, 11, &value); break;
    case 3: dlp_GetSysDateTime(sd, &t); break;
    case 4: dlp_CallApplication(sd, 1, 2, 3, 0, nullptr, &value, buffer); break;
    case 5: dlp_ReadNetSyncInfo(sd, &net); break;
    case 6: dlp_ReadDBList(sd, 0, 0xA0, 0, buffer); break;
    case 7: dlp_OpenDB(sd, 0, 0x80, "MemoDB", &a); break;
    case 8: dlp_CreateDB(sd, 1, 2, 0, 0, 0, "x", &a); break;
    case 9: dlp_ReadOpenDBInfo(sd, 1, &a); break;
    case 10: dlp_ReadRecordByIndex(sd, 1, 0, buffer, &id, &a, &b); break;
    case 11: dlp_ReadRecordById(sd, 1, 5, buffer, &a, &b, &c); break;
    case 12: dlp_ReadNextModifiedRec(sd, 1, buffer, &id, &a, &b, &c); break;
    case 13: dlp_ReadNextRecInCategory(sd, 1, 2, buffer, &id, &a, &b); break;
    case 14: dlp_WriteRecord(sd, 1, 0, 0, 0, "ab", 2, &id); break;
    // The 8 is the element count of ids; change the two together.
    case 15: dlp_ReadRecordIDList(sd, 1, 1, 0, 8, ids, &a); break;
    case 16: dlp_ReadResourceByIndex(sd, 1, 0, buffer, &value, &a); break;
    case 17: dlp_ReadAppBlock(sd, 1, 0, -1, buffer); break;
    case 18: dlp_ReadAppPreference(sd, 1, 2, 1, sizeof preference, preference, &size, &a); break;
    default: {
        struct dlpRequest *request = dlp_request_new(0x39, 1, size_t(2));
        // Starts null because dlp_exec is skipped when no request could be made, while both frees
        // below still run.
        struct dlpResponse *response = nullptr;
        if (request)
            dlp_exec(sd, request, &response);
        dlp_response_free(response);
        dlp_request_free(request);
        break;
    }
    }
    pi_buffer_free(buffer);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The selector byte must exist; an input of one byte is still used, with an empty reply.
    if (size < 1)
        return 0;
    const std::span<const uint8_t> reply(data + 1, size - 1);
    for (const DlpVersion version : {DlpVersion{1, 2}, DlpVersion{1, 4}}) {
        DlpReply decoded;
        (void)DlpReply::decode(reply, version, decoded);
        DlpRequest request;
        (void)DlpRequest::decode(reply, version, request);
    }

    // A static initialiser runs once per process, so the callbacks are registered on the first
    // input that gets here and stay for later ones.
    static const bool initialized = [] {
        PLInitialize(openDevice, closeDevice, readDevice, writeDevice, pollDevice, flushDevice);
        return true;
    }();
    (void)initialized;
    // Packets an earlier input left unread must not answer this one's handshake.
    gQueue.clear();
    // All three handshake messages must be queued before PLConnect, since a read from an empty
    // queue returns 0 instead of waiting.
    gQueue.push_back(NetSyncFrame::encode(0xFF, NetSyncHandshake::handheldHello()));
    gQueue.push_back(NetSyncFrame::encode(1, NetSyncHandshake::handheldReply()));
    gQueue.push_back(NetSyncFrame::encode(2, NetSyncHandshake::handheldAck()));
    const int sd = PLConnect();
    if (sd < 0)
        return 0;
    // The reply goes into a well-formed frame, so the fuzzed bytes get past the framing to the DLP
    // parser. It is queued after the connection so that the handshake cannot consume it.
    gQueue.push_back(NetSyncFrame::encode(3, Bytes(reply.begin(), reply.end())));
    callOne(sd, data[0]);
    pi_close(sd);
    return 0;
}
