/* The C interface of the Desktop Link library: the calls the transport
 * monitor makes, with the names, numbers and return conventions it expects.
 * All bytes pass through the device-layer callbacks given to PLInitialize;
 * the library opens nothing itself.
 *
 * Calls answer 0 or a positive count on success and one of the negative
 * PI_ERR_ codes below on failure. Calls are not thread-safe: one thread
 * drives a session at a time. */
#ifndef DESKTOPLINK_H
#define DESKTOPLINK_H

#include <stdarg.h>
#include <stddef.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error numbers. */
#define PI_ERR_PROT_ABORTED          (-100)
#define PI_ERR_PROT_INCOMPATIBLE     (-101)
#define PI_ERR_PROT_BADPACKET        (-102)
#define PI_ERR_SOCK_DISCONNECTED     (-200)
#define PI_ERR_SOCK_INVALID          (-201)
#define PI_ERR_SOCK_TIMEOUT          (-202)
#define PI_ERR_SOCK_CANCELED         (-203)
#define PI_ERR_SOCK_IO               (-204)
#define PI_ERR_SOCK_LISTENER         (-205)
#define PI_ERR_DLP_BUFSIZE           (-300)
#define PI_ERR_DLP_PALMOS            (-301)
#define PI_ERR_DLP_UNSUPPORTED       (-302)
#define PI_ERR_DLP_SOCKET            (-303)
#define PI_ERR_DLP_DATASIZE          (-304)
#define PI_ERR_DLP_COMMAND           (-305)
#define PI_ERR_FILE_INVALID          (-400)
#define PI_ERR_FILE_ERROR            (-401)
#define PI_ERR_FILE_ABORTED          (-402)
#define PI_ERR_FILE_NOT_FOUND        (-403)
#define PI_ERR_FILE_ALREADY_EXISTS   (-404)
#define PI_ERR_GENERIC_MEMORY        (-500)
#define PI_ERR_GENERIC_ARGUMENT      (-501)
#define PI_ERR_GENERIC_SYSTEM        (-502)

/* Socket option levels and options (pi_setsockopt). */
#define PI_LEVEL_DEV   0
#define PI_LEVEL_SLP   1
#define PI_LEVEL_PADP  2
#define PI_LEVEL_NET   3
#define PI_LEVEL_SYS   4
#define PI_LEVEL_CMP   5
#define PI_LEVEL_DLP   6
#define PI_LEVEL_SOCK  7

#define PI_NET_TYPE             0
#define PI_NET_SPLIT_WRITES     1
#define PI_NET_WRITE_CHUNKSIZE  2
#define PI_PADP_FREEZE_TXID     2
#define PI_PADP_USE_LONG_FORMAT 3
#define PI_SOCK_HONOR_RX_TIMEOUT 1

/* Device-layer flags. */
#define PI_MSG_PEEK      1
#define PI_FLUSH_INPUT   1

/* Log levels handed to the log function. */
#define PL_LOG_ERROR  1
#define PL_LOG_INFO   2
#define PL_LOG_DEBUG  4

/* A growing byte buffer: data holds used bytes of allocated. */
typedef struct pi_buffer_t {
    unsigned char *data;
    size_t allocated;
    size_t used;
} pi_buffer_t;

pi_buffer_t *pi_buffer_new(size_t capacity);
void pi_buffer_free(pi_buffer_t *buffer);
void pi_buffer_clear(pi_buffer_t *buffer);
/* Makes room for at least expect more bytes behind used; NULL when memory
 * runs out (the buffer is then unchanged). */
pi_buffer_t *pi_buffer_expect(pi_buffer_t *buffer, size_t expect);
pi_buffer_t *pi_buffer_append(pi_buffer_t *buffer, const void *data, size_t length);

/* The record the device-layer callbacks receive. sd is the device's own
 * descriptor, installed by the open callback through pi_socket_setsd and
 * -1 when none; the library closes it when the socket is released. */
typedef struct pi_socket_t {
    int sd;
    void *library; /* owned by the library */
} pi_socket_t;

struct sockaddr;

typedef int (*PLOpenFunction)(pi_socket_t *ps, struct sockaddr *address, size_t addressLength);
typedef int (*PLCloseFunction)(pi_socket_t *ps);
typedef ssize_t (*PLReadFunction)(pi_socket_t *ps, pi_buffer_t *buffer, size_t length, int flags);
typedef ssize_t (*PLWriteFunction)(pi_socket_t *ps, const unsigned char *bytes, size_t length, int flags);
typedef int (*PLPollFunction)(pi_socket_t *ps, int timeout);
typedef int (*PLFlushFunction)(pi_socket_t *ps, int flags);
typedef void (*PLLogFunction)(int level, int sublevel, const char *format, va_list arguments);

/* Installs fd as the socket's device descriptor: 0, or a negative code. */
int pi_socket_setsd(pi_socket_t *ps, int fd);

/* The four entry points. */
void PLInitialize(PLOpenFunction open, PLCloseFunction close, PLReadFunction read,
                  PLWriteFunction write, PLPollFunction poll, PLFlushFunction flush);
void PLSetLogFunction(PLLogFunction log);
/* Opens a socket over the device layer, flushes input once, detects the
 * handheld's protocol from its first bytes and runs the handshake. Returns
 * the accepted descriptor (>= 0; descriptor ^ 1 is its listener) or -1. */
int PLConnect(void);
/* 1 freezes the serial transaction ID of the last session connected, so
 * the raw data messages after a card-file read are accepted; 0 thaws it.
 * No effect on network sessions. */
void DoPadpHack(int freeze);

/* Sockets. */
int pi_close(int sd);
/* One transport message, at most length bytes of it appended to buffer
 * (the rest stays for the next call). Bytes appended, or a negative code. */
ssize_t pi_read(int sd, pi_buffer_t *buffer, size_t length);
/* One transport message: length, or a negative code. */
ssize_t pi_write(int sd, const void *bytes, size_t length);
int pi_setsockopt(int sd, int level, int option, const void *value, size_t *length);
/* The error field of the last reply read on the socket (0 for none). */
int pi_palmos_error(int sd);

/* DLP requests and replies. */
struct dlpArg {
    int id;
    size_t len;
    char *data;
};

struct dlpRequest {
    int cmd;
    int argc;
    struct dlpArg **argv;
};

struct dlpResponse {
    int cmd;
    int err;
    int argc;
    struct dlpArg **argv;
};

#define PI_DLP_ARG_FIRST_ID 0x20

#define DLP_REQUEST_DATA(req, arg, offset) (&(req)->argv[(arg)]->data[(offset)])
#define DLP_RESPONSE_DATA(res, arg, offset) (&(res)->argv[(arg)]->data[(offset)])

/* A request with argc arguments of the given lengths (ids from 0x20), or
 * with ids from argid; zero-filled; NULL when memory runs out. */
struct dlpRequest *dlp_request_new(int cmd, int argc, ...);
struct dlpRequest *dlp_request_new_with_argid(int cmd, int argid, int argc, ...);
void dlp_request_free(struct dlpRequest *request);
void dlp_response_free(struct dlpResponse *response);
/* Sends the request and reads its reply into *response (the caller frees
 * it). Returns the length of the reply's first argument (0 when it has
 * none) or a negative code; PI_ERR_DLP_PALMOS when the handheld answered
 * an error, which pi_palmos_error then gives. */
int dlp_exec(int sd, struct dlpRequest *request, struct dlpResponse **response);
/* Reads one more reply, as dlp_exec does after sending. */
int dlp_response_read(struct dlpResponse **response, int sd);

/* Handheld structures. */
typedef unsigned long recordid_t;

struct PilotUser {
    size_t passwordLength;
    char username[128];
    char password[128];
    unsigned long userID;
    unsigned long viewerID;
    unsigned long lastSyncPC;
    time_t successfulSyncDate;
    time_t lastSyncDate;
};

struct SysInfo {
    unsigned long romVersion;
    unsigned long locale;
    unsigned char prodIDLength;
    char prodID[128];
    unsigned short dlpMajorVersion;
    unsigned short dlpMinorVersion;
    unsigned short compatMajorVersion;
    unsigned short compatMinorVersion;
    unsigned long maxRecSize;
};

struct DBInfo {
    int more;
    char name[34];
    unsigned int flags;
    unsigned int miscFlags;
    unsigned int version;
    unsigned long type;
    unsigned long creator;
    unsigned long modnum;
    unsigned int index;
    time_t createDate;
    time_t modifyDate;
    time_t backupDate;
};

struct NetSyncInfo {
    int lanSync;
    char hostName[256];
    char hostAddress[40];
    char hostSubnetMask[40];
};

/* ReadDBList flags. */
#define dlpDBListRAM      0x80
#define dlpDBListROM      0x40
#define dlpDBListMultiple 0x20

/* OpenDB modes. */
#define dlpOpenRead      0x80
#define dlpOpenWrite     0x40
#define dlpOpenExclusive 0x20
#define dlpOpenSecret    0x10
#define dlpOpenReadWrite 0xC0

/* EndOfSync status. */
#define dlpEndCodeNormal  0
#define dlpEndCodeOutOfMemory 1
#define dlpEndCodeUserCan 2
#define dlpEndCodeOther   3

/* Desktop Link dates: 8 bytes of local wall-clock time. A date of year 0
 * (none) gives the time that maps to Mac date 0 at the current offset from
 * GMT, and that time is written back as year 0. */
time_t dlp_ptohdate(const unsigned char *data);
void dlp_htopdate(time_t time, unsigned char *data);

/* The calls. Record, resource, block and preference reads answer the data
 * bytes delivered; the others what dlp_exec answered. */
int dlp_EndOfSync(int sd, int status);
int dlp_OpenConduit(int sd);
int dlp_AddSyncLogEntry(int sd, const char *entry);
int dlp_ReadUserInfo(int sd, struct PilotUser *user);
int dlp_WriteUserInfo(int sd, const struct PilotUser *user);
int dlp_ReadSysInfo(int sd, struct SysInfo *info);
int dlp_ReadFeature(int sd, unsigned long creator, int number, unsigned long *feature);
int dlp_GetSysDateTime(int sd, time_t *time);
int dlp_SetSysDateTime(int sd, time_t time);
int dlp_ResetSystem(int sd);
/* retbuf receives the result data; retcode the application's result. */
int dlp_CallApplication(int sd, unsigned long creator, unsigned long type, int action,
                        size_t length, const void *data, unsigned long *retcode, pi_buffer_t *retbuf);
int dlp_ReadNetSyncInfo(int sd, struct NetSyncInfo *info);
int dlp_WriteNetSyncInfo(int sd, const struct NetSyncInfo *info);
/* Appends struct DBInfo entries to info (iterate by sizeof(struct DBInfo)). */
int dlp_ReadDBList(int sd, int cardno, int flags, int start, pi_buffer_t *info);
int dlp_OpenDB(int sd, int cardno, int mode, const char *name, int *dbhandle);
int dlp_CloseDB(int sd, int dbhandle);
int dlp_CreateDB(int sd, unsigned long creator, unsigned long type, int cardno, int flags,
                 unsigned int version, const char *name, int *dbhandle);
int dlp_DeleteDB(int sd, int cardno, const char *name);
int dlp_ReadOpenDBInfo(int sd, int dbhandle, int *records);
int dlp_ResetDBIndex(int sd, int dbhandle);
int dlp_CleanUpDatabase(int sd, int dbhandle);
int dlp_DeleteRecord(int sd, int dbhandle, int all, recordid_t recID);
int dlp_ResetSyncFlags(int sd, int dbhandle);
int dlp_DeleteCategory(int sd, int dbhandle, int category);
int dlp_MoveCategory(int sd, int dbhandle, int fromcat, int tocat);
int dlp_ReadRecordByIndex(int sd, int dbhandle, int index, pi_buffer_t *buffer,
                          recordid_t *recID, int *attr, int *category);
int dlp_ReadRecordById(int sd, int dbhandle, recordid_t recID, pi_buffer_t *buffer,
                       int *index, int *attr, int *category);
int dlp_ReadNextModifiedRec(int sd, int dbhandle, pi_buffer_t *buffer, recordid_t *recID,
                            int *index, int *attr, int *category);
int dlp_ReadNextRecInCategory(int sd, int dbhandle, int category, pi_buffer_t *buffer,
                              recordid_t *recID, int *index, int *attr);
int dlp_ReadNextModifiedRecInCategory(int sd, int dbhandle, int category, pi_buffer_t *buffer,
                                      recordid_t *recID, int *index, int *attr);
int dlp_WriteRecord(int sd, int dbhandle, int flags, recordid_t recID, int category,
                    const void *data, size_t length, recordid_t *newID);
/* sort: non-zero sorts the database first. */
int dlp_ReadRecordIDList(int sd, int dbhandle, int sort, int start, int max,
                         recordid_t *IDs, int *count);
int dlp_ReadResourceByIndex(int sd, int dbhandle, unsigned int index, pi_buffer_t *buffer,
                            unsigned long *type, int *resID);
int dlp_WriteResource(int sd, int dbhandle, unsigned long type, int resID,
                      const void *data, size_t length);
int dlp_DeleteResource(int sd, int dbhandle, int all, unsigned long type, int resID);
/* reqbytes -1 reads to the end. */
int dlp_ReadAppBlock(int sd, int dbhandle, int offset, int reqbytes, pi_buffer_t *buffer);
int dlp_WriteAppBlock(int sd, int dbhandle, const void *data, size_t length);
int dlp_ReadSortBlock(int sd, int dbhandle, int offset, int reqbytes, pi_buffer_t *buffer);
int dlp_WriteSortBlock(int sd, int dbhandle, const void *data, size_t length);
/* buffer (maxsize bytes) may be NULL; size receives the preference's whole
 * size, version its version; answers the bytes delivered into buffer. */
int dlp_ReadAppPreference(int sd, unsigned long creator, int prefID, int backup, int maxsize,
                          void *buffer, size_t *size, int *version);
int dlp_WriteAppPreference(int sd, unsigned long creator, int prefID, int backup, int version,
                           const void *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
