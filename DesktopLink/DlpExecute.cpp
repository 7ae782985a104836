// dlp_exec, dlp_response_read and the C request and response records.
#include "DlpExecute.h"

#include "DesktopLink.h"
#include "LinkLog.h"
#include "SocketTable.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace DesktopLink {

namespace {

// The size is capped at the largest int, because a bigger one could turn negative and be taken for
// an error code.
int firstArgumentLength(const DlpReply &reply)
{
    if (reply.arguments.empty())
        return 0;
    const size_t size = reply.arguments.front().data.size();
    return size > 0x7FFFFFFF ? 0x7FFFFFFF : int(size);
}

// The session status is checked first, so the reply counts only when the exchange worked. With
// status 0, a 12-byte first argument gives 12, but any nonzero reply error gives PI_ERR_DLP_PALMOS
// whatever the arguments hold.
int resultOf(int status, const DlpReply &reply)
{
    if (status < 0)
        return status;
    return reply.error ? PI_ERR_DLP_PALMOS : firstArgumentLength(reply);
}

struct dlpArg *newArgument(int id, size_t length)
{
    auto *arg = static_cast<struct dlpArg *>(std::calloc(1, sizeof(struct dlpArg)));
    if (!arg)
        return nullptr;
    arg->id = id;
    arg->len = length;
    // Never a null pointer, so DLP_..._DATA works on empty arguments too.
    arg->data = static_cast<char *>(std::calloc(length ? length : 1, 1));
    if (!arg->data) {
        std::free(arg);
        return nullptr;
    }
    return arg;
}

// Null entries are skipped, because a record whose construction failed halfway has one in its last
// counted slot.
void freeArguments(struct dlpArg **argv, int argc)
{
    if (!argv)
        return;
    for (int i = 0; i < argc; ++i) {
        if (argv[i]) {
            std::free(argv[i]->data);
            std::free(argv[i]);
        }
    }
    std::free(argv);
}

struct dlpRequest *newRequest(int cmd, int argid, int argc, va_list lengths)
{
    if (argc < 0 || argc > 0xFF)
        return nullptr;
    auto *request = static_cast<struct dlpRequest *>(std::calloc(1, sizeof(struct dlpRequest)));
    if (!request)
        return nullptr;
    request->cmd = cmd;
    if (argc) {
        request->argv = static_cast<struct dlpArg **>(std::calloc(size_t(argc), sizeof(struct dlpArg *)));
        if (!request->argv) {
            std::free(request);
            return nullptr;
        }
    }
    for (int i = 0; i < argc; ++i) {
        // va_arg reads exactly a size_t, so callers must pass each length as that type; a plain
        // int here is undefined behaviour. Ids count up from argid: three arguments from 40 get
        // 40, 41 and 42.
        const size_t length = va_arg(lengths, size_t);
        request->argv[i] = newArgument(argid + i, length);
        // Counted before the null check so that dlp_request_free sees each slot filled so far. If
        // the third of five allocations fails, argc is 3: two arguments are freed and the null one
        // is skipped.
        request->argc = i + 1;
        if (!request->argv[i]) {
            dlp_request_free(request);
            return nullptr;
        }
    }
    request->argc = argc;
    return request;
}

// Makes a deep copy, so the response stays valid after reply is gone. The caller owns it and
// releases it with dlp_response_free.
struct dlpResponse *toResponse(const DlpReply &reply)
{
    auto *response = static_cast<struct dlpResponse *>(std::calloc(1, sizeof(struct dlpResponse)));
    if (!response)
        return nullptr;
    // Drops the top bit of the reply's function byte, so 0x92 becomes 0x12, within the range
    // dlp_exec accepts for a request's cmd.
    response->cmd = reply.function & 0x7F;
    response->err = reply.error;
    const int argc = int(reply.arguments.size());
    if (argc) {
        response->argv = static_cast<struct dlpArg **>(std::calloc(size_t(argc), sizeof(struct dlpArg *)));
        if (!response->argv) {
            std::free(response);
            return nullptr;
        }
    }
    for (int i = 0; i < argc; ++i) {
        const DlpArgument &source = reply.arguments[size_t(i)];
        response->argv[i] = newArgument(source.id, source.data.size());
        response->argc = i + 1;
        if (!response->argv[i]) {
            dlp_response_free(response);
            return nullptr;
        }
        // An empty container may return a null data pointer, which memcpy must not be given even
        // for zero bytes.
        if (!source.data.empty())
            std::memcpy(response->argv[i]->data, source.data.data(), source.data.size());
    }
    return response;
}

} // namespace

// A handheld error is logged apart from a failed exchange, since in that case status itself is not
// negative; resultOf() then folds both into one return value.
int executeDlp(int sd, const DlpRequest &request, DlpReply &reply, int waitsForReply)
{
    const auto session = SocketTable::instance().session(sd);
    if (!session)
        return PI_ERR_SOCK_INVALID;
    const int status = session->execute(request, reply, waitsForReply);
    if (status < 0)
        linkLog(PL_LOG_DEBUG, "DLP request 0x%02x failed (%d)", unsigned(request.function), status);
    else if (reply.error)
        linkLog(PL_LOG_DEBUG, "DLP request 0x%02x: handheld error %u", unsigned(request.function),
                unsigned(reply.error));
    return resultOf(status, reply);
}

DlpVersion peerDlpVersion(int sd)
{
    const auto session = SocketTable::instance().session(sd);
    return session ? session->peerVersion() : DlpVersion{1, 1};
}

// Does nothing when sd has no session.
void noteEndOfSync(int sd)
{
    if (const auto session = SocketTable::instance().session(sd))
        session->setEndedSync();
}

} // namespace DesktopLink

using namespace DesktopLink;

extern "C" {

// One size_t length per argument follows argc. The data buffers start zeroed, for the caller to
// fill before dlp_exec.
struct dlpRequest *dlp_request_new(int cmd, int argc, ...)
{
    va_list lengths;
    va_start(lengths, argc);
    struct dlpRequest *request = newRequest(cmd, PI_DLP_ARG_FIRST_ID, argc, lengths);
    va_end(lengths);
    return request;
}

struct dlpRequest *dlp_request_new_with_argid(int cmd, int argid, int argc, ...)
{
    va_list lengths;
    va_start(lengths, argc);
    struct dlpRequest *request = newRequest(cmd, argid, argc, lengths);
    va_end(lengths);
    return request;
}

// Frees the argument buffers along with the record, so pointers taken from them end here too. Null
// is accepted.
void dlp_request_free(struct dlpRequest *request)
{
    if (!request)
        return;
    freeArguments(request->argv, request->argc);
    std::free(request);
}

void dlp_response_free(struct dlpResponse *response)
{
    if (!response)
        return;
    freeArguments(response->argv, response->argc);
    std::free(response);
}

// Translates the C record into a DlpRequest, runs it through executeDlp() and turns the reply back
// into a C record. The request is neither changed nor freed, so it stays the caller's.
int dlp_exec(int sd, struct dlpRequest *request, struct dlpResponse **response)
{
    // Cleared before any check, so after an error return the caller finds null and not a stale
    // pointer.
    if (response)
        *response = nullptr;
    // The command must fit in seven bits, since it is narrowed to a byte below: 0x112 would
    // otherwise go out as 0x12. A null argv is fine only when argc is 0.
    if (!request || request->cmd < 0 || request->cmd > 0x7F || request->argc < 0
        || (request->argc && !request->argv))
        return PI_ERR_GENERIC_ARGUMENT;
    DlpRequest encoded;
    encoded.function = uint8_t(request->cmd);
    for (int i = 0; i < request->argc; ++i) {
        const struct dlpArg *arg = request->argv[i];
        if (!arg || (arg->len && !arg->data))
            return PI_ERR_GENERIC_ARGUMENT;
        const auto *data = reinterpret_cast<const uint8_t *>(arg->data);
        encoded.arguments.push_back({uint8_t(arg->id), Bytes(data, data + arg->len)});
    }
    DlpReply reply;
    const int result = executeDlp(sd, encoded, reply);
    // A handheld error still yields a response, so the caller can read its err field; other
    // negative results leave it null.
    if (result >= 0 || result == PI_ERR_DLP_PALMOS) {
        // This failure comes after the request has run, so PI_ERR_GENERIC_MEMORY here doesn't mean
        // that the handheld did nothing.
        if (response && !(*response = toResponse(reply)))
            return PI_ERR_GENERIC_MEMORY;
    }
    return result;
}

// Sends nothing: it only reads a reply from the session, then reports it with the same return
// values as dlp_exec.
int dlp_response_read(struct dlpResponse **response, int sd)
{
    if (response)
        *response = nullptr;
    const auto session = SocketTable::instance().session(sd);
    if (!session)
        return PI_ERR_SOCK_INVALID;
    DlpReply reply;
    const int status = session->readReply(reply);
    const int result = resultOf(status, reply);
    // Tests status and not result, because result is also negative for a handheld error, whose
    // response must still be delivered.
    if (status >= 0 && response && !(*response = toResponse(reply)))
        return PI_ERR_GENERIC_MEMORY;
    return result;
}

} // extern "C"
