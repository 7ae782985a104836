/*
 * These tests play the desktop against a simulated handheld and check both the replies on the wire
 * and what is left in the handheld's folder afterwards. The Session tests run the handheld on a
 * thread over a socket pair, the Tool tests run the handheld-sim program as a child process, and
 * the SimulatedHandheld tests use the class that wraps such a thread. A test sets its faults and
 * log paths, starts the handheld, completes a handshake, exchanges encoded requests and decoded
 * replies, and ends the session. Outcomes and database files are read after the thread or process
 * has ended, because saving happens after the link closes. The recorded-session tests skip the
 * link and hand stored requests straight to the server.
 */
#include "SimulatorTestSupport.h"

#include "FileDescriptorPipe.h"
#include "HandheldSession.h"
#include "PacketSocketPipe.h"
#include "SimulatedHandheld.h"

#include "DesktopLink.h"
#include "NetSyncHandshake.h"
#include "NetSyncLink.h"
#include "PadpLink.h"
#include "Recording.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtEndian>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

using namespace HandheldSim;
using namespace HandheldSim::Test;
using DesktopLink::Bytes;
using DesktopLink::DlpReply;
using DesktopLink::DlpRequest;

namespace {

// Requests are encoded at this version, and replies decoded at it unless a test passes {1, 2} to
// check the older form.
constexpr DesktopLink::DlpVersion kDesktopVersion{1, 4};

// The handheld runs a session on its own thread over one end of a socket
// pair; the test is the desktop on the other end.
class Session : public CreatedHandheld
{
protected:
    // A failed ASSERT leaves the test body early with the thread still running, and destroying a
    // joinable std::thread ends the whole process. After a normal finish() the thread is no longer
    // joinable and nothing happens here.
    void TearDown() override
    {
        if (mThread.joinable())
            finish();
    }

    // Pipe wraps the desktop's descriptor for the C++ link classes. RawDescriptor leaves it bare
    // for the device callbacks that the C interface uses.
    enum class DesktopEnd { Pipe, RawDescriptor };

    // Sets up the socket pair, the server and the handheld's thread. Faults, log paths and
    // mPppFirst must be set before this call: the server takes the faults here, and the thread
    // reads the other settings at a moment the test can't predict.
    void start(HandheldSession::Transport transport = HandheldSession::Transport::NetSync,
               DesktopEnd end = DesktopEnd::Pipe)
    {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        if (end == DesktopEnd::Pipe)
            mDesktopPipe = std::make_unique<FileDescriptorPipe>(fds[1], std::chrono::seconds(20));
        else
            mDesktopFd = fds[1];
        // This end belongs to the thread, which wraps it in a pipe of its own; finish() touches
        // the desktop's end and not this one.
        mHandheldFd = fds[0];
        mServer = std::make_unique<DlpServer>(*mState, mFaults);
        // The transport is captured by value because start() returns while the thread still runs.
        // The fixture is captured by pointer, so the thread has to be joined before the fixture
        // goes away.
        mThread = std::thread([this, transport] {
            FileDescriptorPipe pipe(mHandheldFd, std::chrono::seconds(20));
            HandheldSession session(*mServer, pipe, transport);
            session.setSendsPppFrameFirst(mPppFirst);
            session.setTranscriptPaths(mTranscript, mRawLog);
            mOutcome = session.run();
            // The link closes before the databases are closed and saved, so the desktop can see
            // the hang-up while the files are still old. A test therefore calls finish() before it
            // reads them.
            pipe.close();
            mServer->closeAll();
            // mOutcome and mSaved are written here without a lock. That works because the tests
            // read them after the join in finish().
            mSaved = bool(mState->save());
        });
    }

    // Starts the handheld and completes the desktop's side of the handshake. The form has to agree
    // with mFaults.headerlessHello, which decides how the handheld sends its hello.
    void startNetSync(DesktopLink::NetSyncLink::HelloForm form = DesktopLink::NetSyncLink::HelloForm::WithHeader)
    {
        start();
        mNet = std::make_unique<DesktopLink::NetSyncLink>(*mDesktopPipe, DesktopLink::NetSyncLink::Role::Desktop);
        ASSERT_EQ(mNet->acceptHandshake(form), 0);
    }

    // One full round trip over NetSync, so startNetSync() must have succeeded first. The checks
    // are EXPECT because ASSERT can't be used in a function that returns a value; after a failure
    // the caller gets whatever the reply holds, by default an empty one. A request the handheld is
    // meant to drop can't go through here, since a reply is expected.
    DlpReply exec(quint8 function, std::vector<std::pair<quint8, QByteArray>> arguments = {})
    {
        Bytes encoded;
        EXPECT_EQ(request(function, std::move(arguments)).encode(encoded, kDesktopVersion), 0);
        DlpReply reply;
        EXPECT_EQ(mNet->send(encoded), 0);
        Bytes answer;
        EXPECT_EQ(mNet->receive(answer), 0);
        EXPECT_EQ(DlpReply::decode(answer, kDesktopVersion, reply), 0);
        return reply;
    }

    // Hangs up and waits for the handheld to save. Dropping the desktop's end comes before the
    // join, so a session still waiting for a request sees the link end instead of holding up the
    // join. mNet was built over the pipe released here, so exec() can't be used again until
    // another start.
    void finish()
    {
        mDesktopPipe.reset();
        if (mDesktopFd >= 0) {
            ::close(mDesktopFd);
            // Marks the descriptor as closed, so that a later finish() doesn't close a number that
            // the system may have given to another file by then.
            mDesktopFd = -1;
        }
        mThread.join();
    }

    // Faults are keyed by function number or by a count of writes, and are filled in before
    // start().
    FaultPlan mFaults;
    bool mPppFirst = false;
    QString mTranscript;
    QString mRawLog;
    std::unique_ptr<DlpServer> mServer;
    std::unique_ptr<FileDescriptorPipe> mDesktopPipe;
    std::unique_ptr<DesktopLink::NetSyncLink> mNet;
    int mHandheldFd = -1;
    // Stays -1 unless the test asked for RawDescriptor; finish() closes it.
    int mDesktopFd = -1;
    std::thread mThread;
    // Starts as a failure, and mSaved as false, so a thread that ended without setting them can't
    // pass for a completed session.
    HandheldSession::Outcome mOutcome = HandheldSession::Outcome::HandshakeFailed;
    bool mSaved = false;
};

// One request from the desktop's end of the serial stack, and its reply
// with the transaction ID it went under.
std::pair<DlpReply, uint8_t> execOverSerial(DesktopLink::PadpLink &link, quint8 function,
                                            std::vector<std::pair<quint8, QByteArray>> arguments)
{
    Bytes encoded;
    EXPECT_EQ(request(function, std::move(arguments)).encode(encoded, kDesktopVersion), 0);
    // The ID is fixed before sending because the same one must match the reply. It is also handed
    // back to the caller, since raw card data that follows a reply arrives under it.
    const uint8_t txid = link.nextTxid();
    EXPECT_EQ(link.send(encoded, txid), 0);
    Bytes answer;
    uint8_t got = 0;
    EXPECT_EQ(link.receive(answer, got, txid), 0);
    DlpReply reply;
    EXPECT_EQ(DlpReply::decode(answer, kDesktopVersion, reply), 0);
    return {reply, txid};
}

// Reads four bytes, most significant first: 00 00 07 D0 gives 2000. There is no bounds check, so
// the array must hold at least at + 4 bytes.
quint32 be32(const QByteArray &b, int at)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(b.constData() + at));
}

} // namespace

// A whole sync from handshake to saved file: the record ID the handheld chose comes back in the
// write's reply and is then looked for in the PDB on disk.
TEST_F(Session, hotSyncWritesARecordIntoThePdb)
{
    mTranscript = mDir.filePath(QStringLiteral("transcript.jsonl"));
    startNetSync();
    EXPECT_EQ(exec(0x12, {{0x20, hexThen("00010004")}}).error, 0);
    EXPECT_EQ(exec(0x10).error, 0);
    EXPECT_EQ(exec(0x16, {{0x20, hexThen("a0000000")}}).error, 0);
    const DlpReply opened = exec(0x17, {{0x20, hexThen("00c0", "MemoDB")}});
    ASSERT_EQ(opened.error, 0);
    const QByteArray handle = argumentData(opened);
    // The length 14 is given explicitly to keep the final zero byte: 13 characters and the
    // terminator. Built from the bare literal, the array would stop before that zero and the
    // comparison with the file would fail.
    const DlpReply written = exec(0x21, {{0x20, handle + hexThen("80000000004000") + QByteArray("Over the wire\0", 14)}});
    ASSERT_EQ(written.error, 0);
    // The reply's argument begins with the ID given to the new record.
    const quint32 id = be32(argumentData(written), 0);
    EXPECT_EQ(exec(0x19, {{0x20, handle}}).error, 0);
    EXPECT_EQ(exec(0x2F, {{0x20, hexThen("0000")}}).error, 0);
    finish();

    EXPECT_EQ(mOutcome, HandheldSession::Outcome::Completed);
    EXPECT_TRUE(mSaved);
    const auto memo = PalmDatabaseFile::readFile(mFolder + QStringLiteral("/RAM/MemoDB.pdb"));
    ASSERT_TRUE(memo) << memo.message().toStdString();
    // The ID and the bytes must match in the same record, so a memo that happens to have the same
    // text doesn't satisfy the test.
    const bool found = std::any_of(memo->records.begin(), memo->records.end(), [&](const PalmRecordEntry &r) {
        return r.uniqueId == id && r.data == QByteArray("Over the wire\0", 14);
    });
    EXPECT_TRUE(found);

    QFile transcript(mTranscript);
    ASSERT_TRUE(transcript.open(QIODevice::ReadOnly));
    QStringList functions;
    // An empty line, such as the piece after a final newline, parses to an empty object. It has no
    // direction and is passed over.
    for (const QByteArray &line : transcript.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value(QStringLiteral("direction")) == QLatin1String("request"))
            functions.append(o.value(QStringLiteral("function")).toString());
    }
    EXPECT_TRUE(functions.contains(QStringLiteral("0x12")));
    EXPECT_TRUE(functions.contains(QStringLiteral("0x10")));
    // The transcript writes function numbers in lower case, so the request sent as 0x2F is looked
    // up as 0x2f.
    EXPECT_TRUE(functions.contains(QStringLiteral("0x2f")));
}

TEST_F(Session, droppedLinkStillSavesWhatWasApplied)
{
    // The handheld hangs up when request 0x19 arrives, after the record has been written but
    // before the database is closed.
    mFaults.dropAtFunction = 0x19;
    startNetSync();
    const QByteArray handle = argumentData(exec(0x17, {{0x20, hexThen("00c0", "ToDoDB")}}));
    // Three leading bytes, four letters and two zeros make 9. Both zeros belong to the record, so
    // the length has to be spelled out.
    const DlpReply written = exec(0x21, {{0x20, handle + hexThen("80000000004001") + QByteArray("\xff\xff\x01Kept\0\0", 9)}});
    ASSERT_EQ(written.error, 0);
    // Sent by hand rather than through exec(), which would report the missing reply as a failure.
    Bytes encoded;
    ASSERT_EQ(request(0x19, {{0x20, handle}}).encode(encoded, kDesktopVersion), 0);
    ASSERT_EQ(mNet->send(encoded), 0);
    Bytes nothing;
    EXPECT_LT(mNet->receive(nothing), 0); // the handheld hung up
    finish();

    EXPECT_EQ(mOutcome, HandheldSession::Outcome::DroppedByFault);
    EXPECT_TRUE(mSaved);
    const auto todo = PalmDatabaseFile::readFile(mFolder + QStringLiteral("/RAM/ToDoDB.pdb"));
    ASSERT_TRUE(todo);
    // The new record is expected last in the file, under the ID the desktop was told before the
    // link dropped.
    EXPECT_EQ(todo->records.back().uniqueId, be32(argumentData(written), 0));
    // Every database file of the handheld is still whole.
    EXPECT_TRUE(HandheldState::load(mFolder)) << "a file of the handheld folder no longer loads";
}

// Reads and the opening and closing of databases are not writes: the link
// drops at the second record written, and the first one stays.
TEST_F(Session, dropAtWriteCountsOnlyTheRequestsThatChangeADatabase)
{
    // Traced through the test: 0x17 and 0x2B leave the count at 0, the first 0x21 makes it 1 and
    // is answered, and the second makes it 2 and drops the link.
    mFaults.dropAtWrite = 2;
    startNetSync();
    const QByteArray handle = argumentData(exec(0x17, {{0x20, hexThen("00c0", "ToDoDB")}}));
    // This request sits between the open and the first write on purpose: if it counted, the link
    // would drop one record too early and the next assertion would fail.
    ASSERT_EQ(exec(0x2B, {{0x20, handle + hexThen("00")}}).error, 0);
    const DlpReply written = exec(0x21, {{0x20, handle + hexThen("80000000004001") + QByteArray("\xff\xff\x01One\0\0", 8)}});
    ASSERT_EQ(written.error, 0);
    Bytes encoded;
    ASSERT_EQ(request(0x21, {{0x20, handle + hexThen("80000000004001") + QByteArray("\xff\xff\x01Two\0\0", 8)}})
                  .encode(encoded, kDesktopVersion),
              0);
    ASSERT_EQ(mNet->send(encoded), 0);
    Bytes nothing;
    EXPECT_LT(mNet->receive(nothing), 0);
    finish();

    EXPECT_EQ(mOutcome, HandheldSession::Outcome::DroppedByFault);
    const auto todo = PalmDatabaseFile::readFile(mFolder + QStringLiteral("/RAM/ToDoDB.pdb"));
    ASSERT_TRUE(todo);
    EXPECT_EQ(todo->records.back().uniqueId, be32(argumentData(written), 0));
    // The request that triggers the drop must not have been applied; had it been, "Two" would be
    // in the last record.
    EXPECT_FALSE(todo->records.back().data.contains("Two"));
}

TEST_F(Session, failFaultReachesTheDesktopAsTheHandheldsError)
{
    // Maps a function number to the error its reply carries. The link stays up, unlike with the
    // drop faults.
    mFaults.failures[0x17] = 5;
    startNetSync();
    const DlpReply reply = exec(0x17, {{0x20, hexThen("00c0", "MemoDB")}});
    EXPECT_EQ(reply.error, 5);
    // The session goes on after a failed request and can still be ended in the normal way.
    EXPECT_EQ(exec(0x2F, {{0x20, hexThen("0000")}}).error, 0);
    finish();
}

TEST_F(Session, headerlessHelloAndTicklesAreSurvivable)
{
    // The handheld leaves out the header of its hello, so the desktop must be told to expect the
    // headerless form a few lines below.
    mFaults.headerlessHello = true;
    // Two tickles come ahead of a reply. The receive in exec() has to pass over them, or it would
    // return a tickle in place of the answer.
    mFaults.ticklesBeforeReply = 2;
    startNetSync(DesktopLink::NetSyncLink::HelloForm::Headerless);
    EXPECT_EQ(exec(0x13).arguments.size(), 1u);
    EXPECT_EQ(exec(0x2F, {{0x20, hexThen("0000")}}).error, 0);
    finish();
    EXPECT_EQ(mOutcome, HandheldSession::Outcome::Completed);
}

TEST_F(Session, longArgumentBelowDlp14IsRefusedByTheDesktop)
{
    // Makes the handheld use the long argument form in its reply to 0x13, whatever version the two
    // sides work at.
    mFaults.longArgumentReplies.insert(0x13);
    startNetSync();
    // The exchange is done by hand because exec() decodes at 1.4. Here the bytes must arrive
    // intact and then be refused by a decoder told that the version is 1.2.
    Bytes encoded;
    ASSERT_EQ(request(0x13).encode(encoded, kDesktopVersion), 0);
    ASSERT_EQ(mNet->send(encoded), 0);
    Bytes answer;
    ASSERT_EQ(mNet->receive(answer), 0);
    DlpReply reply;
    EXPECT_EQ(DlpReply::decode(answer, {1, 2}, reply), PI_ERR_DLP_DATASIZE);
    // The refusal happens in the desktop's decoder alone, so the link is still in step and the
    // next request works.
    EXPECT_EQ(exec(0x2F, {{0x20, hexThen("0000")}}).error, 0);
    finish();
}

TEST_F(Session, serialStackCarriesRequestsTicklesAndRawCardReads)
{
    // The folder Cards/1/SIMCARD stands for the root of the card: the request below names this
    // file as /Documents/two-k.bin. It is written before the session starts.
    QFile file(mFolder + QStringLiteral("/Cards/1/SIMCARD/Documents/two-k.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2000, 'z'));
    file.close();

    mFaults.ticklesBeforeReply = 1;
    start(HandheldSession::Transport::Serial);
    DesktopLink::PadpLink link(*mDesktopPipe);
    DesktopLink::CmpPacket wakeup;
    // Blocks until the handheld's wakeup packet has come and been answered. Requests can't be sent
    // before this.
    ASSERT_EQ(link.acceptConnection(&wakeup), 0);
    EXPECT_EQ(wakeup.type, DesktopLink::CmpPacket::kTypeWakeup);

    const auto serialExec = [&](quint8 function, std::vector<std::pair<quint8, QByteArray>> arguments) {
        return execOverSerial(link, function, std::move(arguments));
    };
    EXPECT_EQ(serialExec(0x12, {{0x20, hexThen("00010004")}}).first.error, 0);
    const auto opened = serialExec(0x44, {{0x20, hexThen("00010002", "/Documents/two-k.bin")}});
    ASSERT_EQ(opened.first.error, 0);
    // The request, its reply and the raw data after it share one transaction ID. Numbering stays
    // frozen until the data is in, and is released before the next ordinary request.
    link.setFrozenTxid(true);
    // The last four bytes ask for 0x8000, or 32,768 bytes, while the file has 2000. The reply
    // announces what will really follow.
    const auto [readReply, txid] = serialExec(0x47, {{0x20, argumentData(opened.first) + hexThen("00008000")}});
    ASSERT_EQ(readReply.error, 0);
    EXPECT_EQ(be32(argumentData(readReply), 0), 2000u);
    Bytes data;
    uint8_t got = 0;
    // The file's bytes come as a separate transmission without a reply header, so they are
    // received directly from the link and not decoded as a reply.
    ASSERT_EQ(link.receive(data, got, txid), 0);
    link.setFrozenTxid(false);
    EXPECT_EQ(qbytes(data), QByteArray(2000, 'z'));
    EXPECT_EQ(serialExec(0x2F, {{0x20, hexThen("0000")}}).first.error, 0);
    finish();
    EXPECT_EQ(mOutcome, HandheldSession::Outcome::Completed);
}

// Runs two complete sessions in one test. finish() joins the first thread before start() makes the
// next pipe, server and thread, and both sessions work on the same mState.
TEST_F(Session, serialCardReadsOfSixtyFourKilobytesOrMoreArriveWhole)
{
    // A short-form serial packet announces at most 65,535 bytes: the data
    // after a read's reply must come in pieces the desktop joins up.
    for (const int size : {65536, 200000}) {
        SCOPED_TRACE(size);
        QByteArray content(size, Qt::Uninitialized);
        // Multiples of 7 repeat every 256 bytes, so i / 256 shifts each block by one: byte 0 is 0
        // and byte 256 is 1793 & 0xFF = 1. A lost or swapped neighbouring block therefore shows up
        // in the comparison.
        for (int i = 0; i < size; ++i)
            content[i] = char((i * 7 + i / 256) & 0xFF);
        QFile file(mFolder + QStringLiteral("/Cards/1/SIMCARD/Documents/big.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();

        start(HandheldSession::Transport::Serial);
        // The link is built anew for each session because the previous pipe is gone.
        DesktopLink::PadpLink link(*mDesktopPipe);
        ASSERT_EQ(link.acceptConnection(nullptr), 0);
        const auto serialExec = [&](quint8 function, std::vector<std::pair<quint8, QByteArray>> arguments) {
            return execOverSerial(link, function, std::move(arguments));
        };
        const auto opened = serialExec(0x44, {{0x20, hexThen("00010002", "/Documents/big.bin")}});
        ASSERT_EQ(opened.first.error, 0);
        QByteArray read;
        // The outer loop issues read requests until the file is complete, and the inner one
        // gathers the pieces of a single read. One request asks for 0x40000, or 262,144 bytes,
        // more than either size, but the handheld may announce less and be asked again.
        while (read.size() < size) {
            link.setFrozenTxid(true);
            const auto [reply, txid] = serialExec(0x47, {{0x20, argumentData(opened.first) + hexThen("00040000")}});
            ASSERT_EQ(reply.error, 0);
            const quint32 announced = be32(argumentData(reply), 0);
            // An announcement of zero would add nothing to read and keep the outer loop going for
            // ever, so it ends the test.
            ASSERT_GT(announced, 0u);
            QByteArray data;
            // Pieces are joined until the announced length is reached, however the handheld cut
            // them. They arrive under the ID of the request.
            while (quint32(data.size()) < announced) {
                Bytes piece;
                uint8_t got = 0;
                ASSERT_EQ(link.receive(piece, got, txid), 0) << "after " << read.size() + data.size() << " bytes";
                data += qbytes(piece);
            }
            link.setFrozenTxid(false);
            // The loop stops at or beyond the announced length, so this catches a last piece that
            // brought too much.
            ASSERT_EQ(quint32(data.size()), announced);
            read += data;
        }
        // Comparing inside EXPECT_TRUE keeps a failure from printing up to 200,000 bytes twice.
        EXPECT_TRUE(read == content);
        EXPECT_EQ(serialExec(0x2F, {{0x20, hexThen("0000")}}).first.error, 0);
        finish();
        EXPECT_EQ(mOutcome, HandheldSession::Outcome::Completed);
    }
}

// The monitor's calls, through the Desktop Link library's C interface, over
// a device layer on the socket pair.
namespace {

// The library's callbacks are plain functions with no pointer to the fixture, so the descriptor
// reaches them through this global. It must be set after start() and before PLConnect(), and
// serves one session at a time.
int gDeviceFd = -1;

// The library wants a descriptor of its own for the socket, so it gets one on /dev/null. The
// traffic itself goes through gDeviceFd in the read and write callbacks below.
int deviceOpen(pi_socket_t *ps, struct sockaddr *, size_t)
{
    return pi_socket_setsd(ps, ::open("/dev/null", O_RDWR | O_CLOEXEC));
}
// Leaves the socket open: the fixture owns it, and finish() closes it.
int deviceClose(pi_socket_t *) { return 0; }
// Waits up to 20 seconds, then appends what has come to the buffer. It returns the number of
// bytes, which may be less than asked for, 0 when nothing came in time, and -1 on an error or a
// hang-up.
ssize_t deviceRead(pi_socket_t *, pi_buffer_t *buffer, size_t length, int flags)
{
    pollfd p{gDeviceFd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0)
        return 0;
    // Room is made before buffer->data is used as the target, because growing the buffer may move
    // it.
    if (!pi_buffer_expect(buffer, length))
        return -1;
    const ssize_t n = ::recv(gDeviceFd, buffer->data + buffer->used, length, (flags & 1) ? MSG_PEEK : 0);
    // recv() gives 0 when the other side has closed. It is turned into -1, since 0 already means a
    // timeout here.
    if (n <= 0)
        return -1;
    // A peek leaves the bytes in the socket for the next read.
    buffer->used += size_t(n);
    return n;
}
// With MSG_NOSIGNAL, writing to a handheld that has hung up gives an error return. Without it the
// SIGPIPE signal would by default kill the test program.
ssize_t deviceWrite(pi_socket_t *, const unsigned char *bytes, size_t length, int)
{
    return ::send(gDeviceFd, bytes, length, MSG_NOSIGNAL);
}
// Reports the device as ready at once; the real wait is in deviceRead().
int devicePoll(pi_socket_t *, int) { return 1; }
int deviceFlush(pi_socket_t *, int) { return 0; }

} // namespace

// One row of the table below: the name labels failures, and run makes the library calls on the
// connected socket.
struct MonitorCall {
    const char *name;
    std::function<void(int sd)> run;
};

// The rows form one session and depend on their order. OpenDB sets the handles that later rows
// use, RecordWrites sets the ID that DeleteRecord removes, CloseDB comes after the last use of the
// handles, and EndOfSync has to be last because it ends the session.
TEST_F(Session, everyMonitorCallIsServed)
{
    start(HandheldSession::Transport::NetSync, DesktopEnd::RawDescriptor);
    gDeviceFd = mDesktopFd;
    // The callbacks are registered before PLConnect(), which does its handshake through them.
    PLInitialize(deviceOpen, deviceClose, deviceRead, deviceWrite, devicePoll, deviceFlush);
    const int sd = PLConnect();
    ASSERT_GE(sd, 0);

    // These variables are shared by the rows that capture by reference. The handles start at -1,
    // so a row run before OpenDB would not hit a valid database by chance.
    int memo = -1;
    int app = -1;
    int created = -1;
    recordid_t newId = 0;
    // Reused by several rows, which clear it before a read so that earlier bytes don't count in
    // the length.
    pi_buffer_t *buffer = pi_buffer_new(0xFFFF);
    const std::vector<MonitorCall> calls{
        {"ReadSysInfo", [](int sd) {
             SysInfo info{};
             EXPECT_GE(dlp_ReadSysInfo(sd, &info), 0);
             EXPECT_EQ(info.romVersion, 0x05403017u);
             EXPECT_EQ(info.dlpMinorVersion, 2);
             EXPECT_EQ(info.maxRecSize, 0xFFE1u);
         }},
        {"ReadUserInfo", [](int sd) {
             PilotUser user{};
             EXPECT_GE(dlp_ReadUserInfo(sd, &user), 0);
             EXPECT_STREQ(user.username, "Pat Garner");
             EXPECT_EQ(user.userID, 0x2B1C0D0Eu);
         }},
        {"WriteUserInfo", [](int sd) {
             // The user information is read first and sent back with one field changed, so the
             // write doesn't blank the others. A second, fresh structure then proves that the
             // value came from the handheld.
             PilotUser user{};
             ASSERT_GE(dlp_ReadUserInfo(sd, &user), 0);
             user.lastSyncPC = 0x1234;
             EXPECT_GE(dlp_WriteUserInfo(sd, &user), 0);
             PilotUser back{};
             ASSERT_GE(dlp_ReadUserInfo(sd, &back), 0);
             EXPECT_EQ(back.lastSyncPC, 0x1234u);
         }},
        {"ReadFeature", [](int sd) {
             unsigned long value = 0;
             EXPECT_GE(dlp_ReadFeature(sd, fourCharCode("psys"), 11, &value), 0);
             // A refusal by the handheld comes in two steps: the call returns PI_ERR_DLP_PALMOS,
             // and pi_palmos_error() gives the handheld's own code, here 5.
             EXPECT_EQ(dlp_ReadFeature(sd, fourCharCode("zzzz"), 1, &value), PI_ERR_DLP_PALMOS);
             EXPECT_EQ(pi_palmos_error(sd), 5);
         }},
        {"GetSetSysDateTime", [](int sd) {
             time_t now = 0;
             EXPECT_GE(dlp_GetSysDateTime(sd, &now), 0);
             EXPECT_GE(dlp_SetSysDateTime(sd, now + 3600), 0);
             time_t later = 0;
             EXPECT_GE(dlp_GetSysDateTime(sd, &later), 0);
             // The clock runs on between the calls, so the difference may be off by up to five
             // seconds from the hour that was set.
             EXPECT_NEAR(double(later - now), 3600.0, 5.0);
         }},
        {"OpenConduitAndLog", [](int sd) {
             EXPECT_GE(dlp_OpenConduit(sd), 0);
             EXPECT_GE(dlp_AddSyncLogEntry(sd, "Synced by the table test"), 0);
         }},
        {"CallApplication", [](int sd) {
             // Starts at 99 so that the 0 expected below must have been written by the call.
             unsigned long code = 99;
             pi_buffer_t *result = pi_buffer_new(256);
             EXPECT_GE(dlp_CallApplication(sd, fourCharCode("CORV"), fourCharCode("appl"), 1, 0, nullptr, &code, result), 0);
             EXPECT_EQ(code, 0u);
             EXPECT_EQ(result->used, 2u);
             pi_buffer_free(result);
         }},
        {"NetSyncInfo", [](int sd) {
             NetSyncInfo info{};
             EXPECT_GE(dlp_ReadNetSyncInfo(sd, &info), 0);
             EXPECT_STREQ(info.hostName, "localhost");
             std::snprintf(info.hostName, sizeof info.hostName, "%s", "desk");
             EXPECT_GE(dlp_WriteNetSyncInfo(sd, &info), 0);
             NetSyncInfo back{};
             EXPECT_GE(dlp_ReadNetSyncInfo(sd, &back), 0);
             EXPECT_STREQ(back.hostName, "desk");
         }},
        {"ReadDBList", [](int sd) {
             int total = 0;
             // Pages through the list: each round asks from the index after the last entry it got,
             // so a reply that ends at index 2 is followed by a request from 3. A negative result
             // is taken as the end of the list, and the total shows whether that came too early.
             for (int start = 0;;) {
                 pi_buffer_t *list = pi_buffer_new(0);
                 const int r = dlp_ReadDBList(sd, 0, dlpDBListRAM | dlpDBListMultiple, start, list);
                 if (r < 0) {
                     pi_buffer_free(list);
                     break;
                 }
                 const auto *entries = reinterpret_cast<const DBInfo *>(list->data);
                 // The library fills the buffer with an array of DBInfo, so bytes divided by the
                 // structure's size give the entry count. Taking entries[n - 1] below relies on a
                 // successful reply having at least one entry.
                 const size_t n = list->used / sizeof(DBInfo);
                 total += int(n);
                 start = int(entries[n - 1].index) + 1;
                 pi_buffer_free(list);
             }
             EXPECT_EQ(total, 5);
         }},
        {"OpenDB", [&](int sd) {
             // Both databases stay open together until the CloseDB row, so the handheld has to
             // keep two handles apart.
             EXPECT_GE(dlp_OpenDB(sd, 0, dlpOpenReadWrite | dlpOpenSecret, "MemoDB", &memo), 0);
             EXPECT_GE(dlp_OpenDB(sd, 0, dlpOpenReadWrite, "Corvane", &app), 0);
         }},
        {"ReadOpenDBInfo", [&](int sd) {
             int records = 0;
             EXPECT_GE(dlp_ReadOpenDBInfo(sd, memo, &records), 0);
             EXPECT_EQ(records, 12);
         }},
        {"AppAndSortBlocks", [&](int sd) {
             pi_buffer_clear(buffer);
             // A length of -1 asks for the rest of the block, and the return value must agree with
             // what was put into the buffer.
             const int delivered = dlp_ReadAppBlock(sd, memo, 0, -1, buffer);
             EXPECT_EQ(delivered, int(buffer->used));
             EXPECT_GT(buffer->used, 276u);
             EXPECT_GE(dlp_WriteSortBlock(sd, memo, "\x00\x01", 2), 0);
             pi_buffer_clear(buffer);
             EXPECT_EQ(dlp_ReadSortBlock(sd, memo, 0, -1, buffer), 2);
             // The buffer now holds the two bytes of the sort block, so the app block is replaced
             // by those two. Rows after this one can't count on the original app block of MemoDB.
             EXPECT_GE(dlp_WriteAppBlock(sd, memo, buffer->data, buffer->used), 0);
         }},
        {"RecordReads", [&](int sd) {
             recordid_t id = 0;
             int attr = 0;
             int category = 0;
             int index = -1;
             pi_buffer_clear(buffer);
             // The ID found at index 0 is used for the read by ID, which must lead back to index
             // 0. index starts at -1 so that an untouched value fails.
             EXPECT_GT(dlp_ReadRecordByIndex(sd, memo, 0, buffer, &id, &attr, &category), 0);
             pi_buffer_clear(buffer);
             EXPECT_GT(dlp_ReadRecordById(sd, memo, id, buffer, &index, &attr, &category), 0);
             EXPECT_EQ(index, 0);
             pi_buffer_clear(buffer);
             EXPECT_GT(dlp_ReadNextModifiedRec(sd, memo, buffer, &id, &index, &attr, &category), 0);
             pi_buffer_clear(buffer);
             EXPECT_GT(dlp_ReadNextRecInCategory(sd, memo, 1, buffer, &id, &index, &attr), 0);
             pi_buffer_clear(buffer);
             EXPECT_GT(dlp_ReadNextModifiedRecInCategory(sd, memo, 2, buffer, &id, &index, &attr), 0);
             // The calls above move the handheld's reading position in the database, and this puts
             // it back to the start.
             EXPECT_GE(dlp_ResetDBIndex(sd, memo), 0);
             recordid_t ids[4] = {};
             int count = 0;
             // At most four IDs are asked for, which is the size of the array. The database holds
             // more, so the count must be exactly 4.
             EXPECT_GE(dlp_ReadRecordIDList(sd, memo, 1, 0, 4, ids, &count), 0);
             EXPECT_EQ(count, 4);
         }},
        {"RecordWrites", [&](int sd) {
             // The length 11 takes in the final zero. An ID of 0 asks the handheld to choose one,
             // and newId carries it to the DeleteRecord row.
             EXPECT_GE(dlp_WriteRecord(sd, memo, 0x40, 0, 1, "Table test\0", 11, &newId), 0);
             EXPECT_NE(newId, 0u);
             // The new record was written in category 1 and moves to 2 here. Deleting category 0
             // on the next line therefore leaves it in place, as the DeleteRecord row needs.
             EXPECT_GE(dlp_MoveCategory(sd, memo, 1, 2), 0);
             EXPECT_GE(dlp_DeleteCategory(sd, memo, 0), 0);
             EXPECT_GE(dlp_ResetSyncFlags(sd, memo), 0);
             EXPECT_GE(dlp_CleanUpDatabase(sd, memo), 0);
         }},
        {"DeleteRecord", [&](int sd) {
             EXPECT_GE(dlp_DeleteRecord(sd, memo, 0, newId), 0);
             // The same ID a second time must be refused, which shows that the first call really
             // removed the record.
             EXPECT_EQ(dlp_DeleteRecord(sd, memo, 0, newId), PI_ERR_DLP_PALMOS);
         }},
        {"Resources", [&](int sd) {
             unsigned long type = 0;
             int id = 0;
             pi_buffer_clear(buffer);
             EXPECT_GT(dlp_ReadResourceByIndex(sd, app, 5, buffer, &type, &id), 0);
             EXPECT_EQ(type, fourCharCode("tver"));
             EXPECT_GE(dlp_WriteResource(sd, app, fourCharCode("tstr"), 1000, "hi", 2), 0);
             EXPECT_GE(dlp_DeleteResource(sd, app, 0, fourCharCode("tstr"), 1000), 0);
             // The first deletion named one resource by type and ID. This one has the delete-all
             // argument set to 1 and leaves the database empty, as the count of 0 confirms.
             EXPECT_GE(dlp_DeleteResource(sd, app, 1, 0, 0), 0);
             int left = -1;
             EXPECT_GE(dlp_ReadOpenDBInfo(sd, app, &left), 0);
             EXPECT_EQ(left, 0);
         }},
        {"Preferences", [](int sd) {
             EXPECT_GE(dlp_WriteAppPreference(sd, fourCharCode("memo"), 1, 1, 3, "abcd", 4), 0);
             char prefs[16] = {};
             size_t size = 0;
             int version = 0;
             // The preference is read back with room for 16 bytes; the return value and size must
             // both be the 4 that were written.
             EXPECT_EQ(dlp_ReadAppPreference(sd, fourCharCode("memo"), 1, 1, sizeof prefs, prefs, &size, &version), 4);
             EXPECT_EQ(version, 3);
             EXPECT_EQ(size, 4u);
         }},
        {"CreateAndDeleteDB", [&](int sd) {
             EXPECT_GE(dlp_CreateDB(sd, fourCharCode("CORV"), fourCharCode("DATA"), 0, 0x0008, 1, "TableTestDB", &created), 0);
             recordid_t id = 0;
             EXPECT_GE(dlp_WriteRecord(sd, created, 0x40, 0, 0, "one", 3, &id), 0);
             EXPECT_GE(dlp_WriteRecord(sd, created, 0x40, 0, 0, "two", 3, &id), 0);
             // With the delete-all argument at 1 the ID is 0 and both records go.
             EXPECT_GE(dlp_DeleteRecord(sd, created, 1, 0), 0);
             int records = -1;
             EXPECT_GE(dlp_ReadOpenDBInfo(sd, created, &records), 0);
             EXPECT_EQ(records, 0);
             // The database is closed before it is deleted. The second deletion then has to fail
             // because the name is gone.
             EXPECT_GE(dlp_CloseDB(sd, created), 0);
             EXPECT_GE(dlp_DeleteDB(sd, 0, "TableTestDB"), 0);
             EXPECT_EQ(dlp_DeleteDB(sd, 0, "TableTestDB"), PI_ERR_DLP_PALMOS);
         }},
        {"CloseDB", [&](int sd) {
             EXPECT_GE(dlp_CloseDB(sd, memo), 0);
             EXPECT_GE(dlp_CloseDB(sd, app), 0);
         }},
        {"ResetSystem", [](int sd) { EXPECT_GE(dlp_ResetSystem(sd), 0); }},
        {"EndOfSync", [](int sd) { EXPECT_GE(dlp_EndOfSync(sd, dlpEndCodeNormal), 0); }},
    };
    // An ASSERT that fails inside a row leaves that row's lambda and not the test, so the
    // following rows still run and the session still reaches its end.
    for (const MonitorCall &call : calls) {
        SCOPED_TRACE(call.name);
        call.run(sd);
    }
    pi_buffer_free(buffer);
    // The library lets go of its socket while the descriptor is still open; finish() closes it
    // afterwards.
    pi_close(sd);
    finish();
    EXPECT_EQ(mOutcome, HandheldSession::Outcome::Completed);
    // The reset request leaves a mark in the profile, and the log entry from OpenConduitAndLog is
    // there too. mState is read now that the handheld's thread has been joined.
    EXPECT_TRUE(mState->profile.isResetPending);
    EXPECT_TRUE(mState->profile.syncLog.contains(QStringLiteral("Synced by the table test")));
}

TEST_F(Session, failFaultGivesThePalmOsErrorThroughTheLibrary)
{
    mFaults.failures[0x17] = 5;
    start(HandheldSession::Transport::NetSync, DesktopEnd::RawDescriptor);
    gDeviceFd = mDesktopFd;
    PLInitialize(deviceOpen, deviceClose, deviceRead, deviceWrite, devicePoll, deviceFlush);
    const int sd = PLConnect();
    ASSERT_GE(sd, 0);
    int handle = -1;
    // The same fault as in the NetSync test, seen through the C interface: the 5 in the reply
    // turns into a general error from the call, with the number kept for pi_palmos_error().
    EXPECT_EQ(dlp_OpenDB(sd, 0, dlpOpenReadWrite, "MemoDB", &handle), PI_ERR_DLP_PALMOS);
    EXPECT_EQ(pi_palmos_error(sd), 5);
    // A refused open doesn't harm the link, and the session still ends as completed.
    EXPECT_GE(dlp_EndOfSync(sd, dlpEndCodeNormal), 0);
    pi_close(sd);
    finish();
    EXPECT_EQ(mOutcome, HandheldSession::Outcome::Completed);
}

namespace {

// A database list reply: its entries, each sized by its first byte with the
// name from byte 44, fill the argument exactly and match the count.
bool walksAsDatabaseList(const Bytes &list)
{
    // The four bytes before the entries must be present, since the last of them is read as the
    // count.
    if (list.size() < 4)
        return false;
    size_t at = 4;
    int count = 0;
    while (at < list.size()) {
        const size_t size = list[at];
        // The entry has 44 bytes before its name. For "MemoDB" with its zero that makes 51, so the
        // smallest even size is 52. The lower limit also rules out a size of 0, which would keep
        // the loop from advancing, and the last test keeps the entry inside the list.
        if (size < 46 || size % 2 || size > list.size() - at)
            return false;
        // The name must have its closing zero within its own entry; a zero found in the next entry
        // doesn't count.
        const auto name = std::find(list.begin() + qsizetype(at + 44), list.begin() + qsizetype(at + size), 0);
        if (name == list.begin() + qsizetype(at + size))
            return false;
        at += size;
        ++count;
    }
    // For entries of 52 and 48 bytes, at goes 4, 56, 104 and count reaches 2. The list passes if
    // it is 104 bytes long and its fourth byte is 2.
    return count == list[3];
}

} // namespace

// Fed the desktop's requests of real sessions, the simulator answers with
// the functions, errors and arguments the real handheld answered with.
class RecordedSession : public CreatedHandheld, public ::testing::WithParamInterface<QString> {};

// Requests are replayed in order against one server and one state, so an open or a write affects
// the answers to later requests, as it did in the recording.
TEST_P(RecordedSession, repliesHaveTheRealHandheldsShape)
{
    DesktopLink::Test::Recording recording;
    ASSERT_TRUE(recording.load(GetParam())) << recording.errorString().toStdString();
    DlpServer server(*mState);
    const auto &entries = recording.entries();
    int compared = 0;
    int differing = 0;
    // Entries alternate from the hello; the first five are the opening exchange.
    for (size_t i = 5; i + 1 < entries.size(); i += 2) {
        ASSERT_EQ(entries[i].direction, DesktopLink::Test::RecordedEntry::Direction::Write);
        const Bytes &written = entries[i].data;
        const Bytes &answered = entries[i + 1].data;
        // The first six bytes are the datagram header, which is cut off before decoding. A shorter
        // entry would put the subspan outside the data.
        ASSERT_GE(written.size(), 6u);
        DlpRequest request;
        ASSERT_EQ(DlpRequest::decode(std::span(written).subspan(6), server.version(), request), 0) << "entry " << i;
        DlpReply real;
        // The recorded reply is decoded as version 1.2, while the request above follows the
        // version of the simulated server.
        ASSERT_EQ(DlpReply::decode(std::span(answered).subspan(6), {1, 2}, real), 0) << "entry " << i + 1;
        const DlpReply ours = server.handle(request).reply;
        SCOPED_TRACE(QStringLiteral("entry %1, function 0x%2").arg(i).arg(request.function, 2, 16).toStdString());
        EXPECT_EQ(ours.function, real.function);
        if (real.error != ours.error) {
            // The recorded handheld held other databases; where one of us
            // could not find what was asked for, the shapes differ by right.
            EXPECT_TRUE(real.error == 5 || ours.error == 5) << real.error << " vs " << ours.error;
            ++differing;
            // With different errors there are no matching arguments to compare, so this pair
            // counts as differing and not as compared.
            continue;
        }
        // This must stop the test on a mismatch, because the loop below uses one index for both
        // lists.
        ASSERT_EQ(ours.arguments.size(), real.arguments.size());
        for (size_t a = 0; a < real.arguments.size(); ++a) {
            EXPECT_EQ(ours.arguments[a].id, real.arguments[a].id);
            // Fixed-size replies must match in size too.
            switch (request.function) {
            case 0x12: case 0x13: case 0x17: case 0x18: case 0x21: case 0x2B: case 0x15:
                // For 0x15 just the second argument, index 1, has its size compared; for the other
                // functions in this list the check covers each argument.
                if (request.function != 0x15 || a == 1) {
                    EXPECT_EQ(ours.arguments[a].data.size(), real.arguments[a].data.size()) << "argument " << a;
                }
                break;
            default: break;
            }
        }
        // The lists may name different databases and so differ in length. Their structure is
        // checked instead, and the recorded list goes through the same check to show that the
        // check itself fits real data.
        if (request.function == 0x16) {
            EXPECT_TRUE(walksAsDatabaseList(real.arguments.front().data)) << "the recording's own list";
            EXPECT_TRUE(walksAsDatabaseList(ours.arguments.front().data));
        }
        ++compared;
    }
    // Guards against a recording that yields no comparison at all and would otherwise pass.
    EXPECT_GT(compared, 0);
    // Differences of state stay the exception.
    EXPECT_LE(differing, compared / 4) << differing << " of " << compared + differing << " replies differ in error";
}

INSTANTIATE_TEST_SUITE_P(Recordings, RecordedSession, ::testing::ValuesIn(DesktopLink::Test::Recording::realSessionFiles()),
                         [](const ::testing::TestParamInfo<QString> &info) {
                             // GoogleTest accepts letters, digits and underscores in the name of a
                             // test, so the hyphens of the file name are replaced.
                             QString name = QFileInfo(info.param).completeBaseName();
                             name.replace(QLatin1Char('-'), QLatin1Char('_'));
                             return name.toStdString();
                         });

// The tool itself, as the demo and end-to-end tests run it.
namespace {

// Each test gets a temporary folder of its own, which is removed together with the fixture.
class Tool : public ::testing::Test
{
protected:
    // CORVANE_STAGE_DIR has to be a string literal set at build time, since it is joined to the
    // path by the compiler.
    static QString program() { return QStringLiteral(CORVANE_STAGE_DIR "/bin/handheld-sim"); }

    // Runs the tool to its end and returns its exit code, with -1 for a crash so that it can't be
    // confused with a real code. It suits runs that end by themselves; the sync tests keep their
    // own QProcess to talk to while it runs.
    int run(const QStringList &arguments, QString *errors = nullptr)
    {
        QProcess process;
        process.start(program(), arguments);
        EXPECT_TRUE(process.waitForFinished(60000)) << process.errorString().toStdString();
        if (errors)
            *errors = QString::fromLocal8Bit(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // A listener on a free loopback port, as the desktop's TCP server.
    int listenOnLoopback(quint16 &port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the zeroed address is 0, so the system picks a free one, and getsockname()
        // then finds out which. Parallel tests don't collide on a fixed number this way.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        // The socket is listening before the tool is started, so a connection made ahead of the
        // accept waits in the queue.
        EXPECT_EQ(::listen(fd, 1), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        // The caller owns the descriptor and closes it after accepting the connection.
        return fd;
    }

    QTemporaryDir mDir;
};

} // namespace

TEST_F(Tool, createThenConnectSyncsARecordIntoThePdb)
{
    const QString hh = mDir.filePath(QStringLiteral("HH"));
    ASSERT_EQ(run({QStringLiteral("--create"), hh}), 0);

    quint16 port = 0;
    const int listener = listenOnLoopback(port);
    QProcess process;
    const QString dump = mDir.filePath(QStringLiteral("state.json"));
    process.start(program(), {QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--handheld"), hh,
                              QStringLiteral("--state-dump"), dump, QStringLiteral("--fail"), QStringLiteral("0x1A=5")});
    ASSERT_TRUE(process.waitForStarted());
    pollfd p{listener, POLLIN, 0};
    // Waiting with a limit makes a tool that never connects fail the test, where a bare accept
    // would block for ever.
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    FileDescriptorPipe pipe(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), std::chrono::seconds(20));
    ::close(listener);
    DesktopLink::NetSyncLink link(pipe, DesktopLink::NetSyncLink::Role::Desktop);
    ASSERT_EQ(link.acceptHandshake(DesktopLink::NetSyncLink::HelloForm::WithHeader), 0);
    // The same round trip as in the Session fixture, over the link to the child process.
    auto exec = [&](quint8 function, std::vector<std::pair<quint8, QByteArray>> arguments) {
        Bytes encoded;
        EXPECT_EQ(request(function, std::move(arguments)).encode(encoded, kDesktopVersion), 0);
        EXPECT_EQ(link.send(encoded), 0);
        Bytes answer;
        EXPECT_EQ(link.receive(answer), 0);
        DlpReply reply;
        EXPECT_EQ(DlpReply::decode(answer, kDesktopVersion, reply), 0);
        return reply;
    };
    EXPECT_EQ(exec(0x12, {{0x20, hexThen("00010004")}}).error, 0);
    EXPECT_EQ(exec(0x10, {}).error, 0);
    EXPECT_EQ(exec(0x16, {{0x20, hexThen("a0000000")}}).error, 0);
    EXPECT_EQ(exec(0x1A, {{0x20, hexThen("0000", "MemoDB")}}).error, 5); // the --fail fault
    // The fault set for 0x1A leaves 0x17 alone, so the same database still opens.
    const QByteArray handle = argumentData(exec(0x17, {{0x20, hexThen("00c0", "MemoDB")}}));
    const DlpReply written = exec(0x21, {{0x20, handle + hexThen("80000000004000") + QByteArray("Demo sync\0", 10)}});
    ASSERT_EQ(written.error, 0);
    EXPECT_EQ(exec(0x19, {{0x20, handle}}).error, 0);
    EXPECT_EQ(exec(0x2F, {{0x20, hexThen("0000")}}).error, 0);
    // The tool exits once the session is over. The PDB and the state dump are read after that,
    // when they are complete.
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

    const auto memo = PalmDatabaseFile::readFile(hh + QStringLiteral("/RAM/MemoDB.pdb"));
    ASSERT_TRUE(memo);
    const quint32 id = be32(argumentData(written), 0);
    EXPECT_TRUE(std::any_of(memo->records.begin(), memo->records.end(),
                            [&](const PalmRecordEntry &r) { return r.uniqueId == id && r.data == QByteArray("Demo sync\0", 10); }));
    QFile dumpFile(dump);
    ASSERT_TRUE(dumpFile.open(QIODevice::ReadOnly));
    const QJsonObject state = QJsonDocument::fromJson(dumpFile.readAll()).object();
    // One record was written, so one write is listed; the refused 0x1A doesn't add to it.
    EXPECT_EQ(state.value(QStringLiteral("writes")).toArray().size(), 1);
    EXPECT_FALSE(state.value(QStringLiteral("user")).toObject().contains(QStringLiteral("password")));
}

TEST_F(Tool, refusesBadInputWithAClearMessage)
{
    QString errors;
    // Bad arguments give exit code 1 and a message that names the missing option.
    EXPECT_EQ(run({QStringLiteral("--connect"), QStringLiteral("127.0.0.1:1")}, &errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("--handheld"))) << errors.toStdString();
    // The value of --fail lacks its =CODE part, and the message has to show the expected form.
    EXPECT_EQ(run({QStringLiteral("--handheld"), mDir.path(), QStringLiteral("--connect"), QStringLiteral("x"), QStringLiteral("--fail"), QStringLiteral("0x17")}, &errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("FUNCTION=CODE"))) << errors.toStdString();

    const QString hh = mDir.filePath(QStringLiteral("HH"));
    ASSERT_EQ(run({QStringLiteral("--create"), hh}), 0);
    QFile broken(hh + QStringLiteral("/RAM/Broken.pdb"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // A hundred bytes that don't form a database make the folder unloadable. The tool reports this
    // with code 2, apart from the 1 for bad arguments, and names the file.
    broken.write(QByteArray(100, '\x01'));
    broken.close();
    EXPECT_EQ(run({QStringLiteral("--handheld"), hh, QStringLiteral("--connect"), QStringLiteral("127.0.0.1:1")}, &errors), 2);
    EXPECT_TRUE(errors.contains(QStringLiteral("Broken.pdb"))) << errors.toStdString();
}

TEST_F(Tool, bluetoothOptionsAreCheckedAndNeedABusOfTheirOwn)
{
    const QString hh = mDir.filePath(QStringLiteral("HH"));
    ASSERT_EQ(run({QStringLiteral("--create"), hh}), 0);
    // The first three rows are wrong combinations or values and end with 1. The last one has valid
    // options but can't get its service on the bus, and ends with 3.
    const struct {
        QStringList arguments;
        int exitCode;
        const char *says;
    } cases[] = {
        {{QStringLiteral("--bluetooth"), QStringLiteral("--connect"), QStringLiteral("127.0.0.1:1")}, 1, "exactly one of"},
        {{QStringLiteral("--connect"), QStringLiteral("127.0.0.1:1"), QStringLiteral("--unpaired")}, 1, "go with --bluetooth"},
        {{QStringLiteral("--bluetooth"), QStringLiteral("--bluetooth-channel"), QStringLiteral("31")}, 1, "from 1 to 30"},
        // The test's system bus leads nowhere: no BlueZ can be played there.
        {{QStringLiteral("--bluetooth"), QStringLiteral("--timeout"), QStringLiteral("2")}, 3, "cannot serve org.bluez"},
    };
    for (const auto &c : cases) {
        QString errors;
        EXPECT_EQ(run(QStringList{QStringLiteral("--handheld"), hh} + c.arguments, &errors), c.exitCode)
            << c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(errors.contains(QLatin1String(c.says))) << errors.toStdString();
    }
}

TEST_F(Session, pppFrameComesFirstAndTheRawLogHasTheRecordingsForm)
{
    mPppFirst = true;
    mRawLog = mDir.filePath(QStringLiteral("raw.json"));
    // start() is used rather than startNetSync(), because the handshake would meet the PPP frame
    // where it expects the hello.
    start();
    // The frame, up to its closing flag byte, before any Desktop Link byte.
    Bytes frame;
    // The frame begins with the same 0x7E that closes it, so a single byte must not end the loop.
    // Reading one byte at a time stops exactly at the closing flag and leaves the hello in the
    // pipe.
    while (frame.size() < 2 || frame.back() != 0x7E) {
        ASSERT_GT(mDesktopPipe->read(frame, 1), 0);
        // Gives up if no closing flag turns up, instead of eating into the data that follows.
        ASSERT_LT(frame.size(), 64u);
    }
    EXPECT_EQ(qbytes(frame).left(5), QByteArray::fromHex("7eff03c021"));
    mNet = std::make_unique<DesktopLink::NetSyncLink>(*mDesktopPipe, DesktopLink::NetSyncLink::Role::Desktop);
    ASSERT_EQ(mNet->acceptHandshake(DesktopLink::NetSyncLink::HelloForm::WithHeader), 0);
    EXPECT_EQ(exec(0x2F, {{0x20, hexThen("0000")}}).error, 0);
    finish();

    DesktopLink::Test::Recording recording;
    ASSERT_TRUE(recording.load(mRawLog)) << recording.errorString().toStdString();
    const auto &entries = recording.entries();
    // One PPP frame, five entries of the opening exchange, then the request and its reply. The
    // frame is at index 0, the hello at 1 and the reply at 7.
    ASSERT_EQ(entries.size(), 1u + 5u + 2u);
    EXPECT_EQ(entries[0].data, frame);
    // The header's last four bytes are the length: 0x16, or 22 bytes, of which the first two are
    // 90 01.
    EXPECT_EQ(qbytes(entries[1].data).left(8).toHex(), QByteArray("01ff000000169001"));
    EXPECT_EQ(entries[2].direction, DesktopLink::Test::RecordedEntry::Direction::Write);
    EXPECT_EQ(entries[2].data.size(), 6u + 50u); // one whole datagram per entry
    // Skips the six-byte header. The reply's function is the request's with the top bit set: 0x2F
    // + 0x80 = 0xAF.
    EXPECT_EQ(qbytes(entries[7].data).mid(6, 1), QByteArray::fromHex("af"));
}

TEST_F(Tool, serialSyncOverAPseudoTerminal)
{
    const QString hh = mDir.filePath(QStringLiteral("HH"));
    ASSERT_EQ(run({QStringLiteral("--create"), hh}), 0);
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test program.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    // The other side of the pair can be opened by the tool once it has been granted and unlocked.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname() returns a pointer to storage that a later call may overwrite, so the name is
    // copied right away.
    const QString terminal = QString::fromLocal8Bit(::ptsname(master));

    QProcess process;
    process.start(program(), {QStringLiteral("--serial"), terminal, QStringLiteral("--handheld"), hh});
    ASSERT_TRUE(process.waitForStarted());
    FileDescriptorPipe pipe(master, std::chrono::seconds(20));
    DesktopLink::PadpLink link(pipe);
    ASSERT_EQ(link.acceptConnection(), 0);
    auto exec = [&](quint8 function, std::vector<std::pair<quint8, QByteArray>> arguments) {
        Bytes encoded;
        EXPECT_EQ(request(function, std::move(arguments)).encode(encoded, kDesktopVersion), 0);
        const uint8_t txid = link.nextTxid();
        EXPECT_EQ(link.send(encoded, txid), 0);
        Bytes answer;
        uint8_t got = 0;
        EXPECT_EQ(link.receive(answer, got, txid), 0);
        DlpReply reply;
        EXPECT_EQ(DlpReply::decode(answer, kDesktopVersion, reply), 0);
        return reply;
    };
    EXPECT_EQ(exec(0x16, {{0x20, hexThen("e0000000")}}).error, 0);
    // A request and a reply larger than one serial fragment.
    const QByteArray handle = argumentData(exec(0x17, {{0x20, hexThen("00c0", "MemoDB")}}));
    // 1999 letters and a zero make 2000 bytes, which have to be split and joined again in both
    // directions.
    const QByteArray text = QByteArray(1999, 'm') + QByteArray(1, '\0');
    const DlpReply written = exec(0x21, {{0x20, handle + hexThen("80000000004000") + text}});
    ASSERT_EQ(written.error, 0);
    // The ID from the write's reply is used to read the same record back, with a length limit of
    // 0xffff that is well above 2000.
    const DlpReply read = exec(0x20, {{0x20, handle + hexThen("00") + argumentData(written) + hexThen("0000ffff")}});
    // The record's own bytes begin after ten bytes of description.
    EXPECT_EQ(argumentData(read).mid(10), text);
    EXPECT_EQ(exec(0x2F, {{0x20, hexThen("0000")}}).error, 0);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

TEST_F(Tool, interruptedSessionStillSavesWhatWasApplied)
{
    const QString hh = mDir.filePath(QStringLiteral("HH"));
    ASSERT_EQ(run({QStringLiteral("--create"), hh}), 0);
    quint16 port = 0;
    const int listener = listenOnLoopback(port);
    QProcess process;
    process.start(program(), {QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--handheld"), hh});
    ASSERT_TRUE(process.waitForStarted());
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    FileDescriptorPipe pipe(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), std::chrono::seconds(20));
    ::close(listener);
    DesktopLink::NetSyncLink link(pipe, DesktopLink::NetSyncLink::Role::Desktop);
    ASSERT_EQ(link.acceptHandshake(DesktopLink::NetSyncLink::HelloForm::WithHeader), 0);
    auto exec = [&](quint8 function, std::vector<std::pair<quint8, QByteArray>> arguments) {
        Bytes encoded;
        EXPECT_EQ(request(function, std::move(arguments)).encode(encoded, kDesktopVersion), 0);
        EXPECT_EQ(link.send(encoded), 0);
        Bytes answer;
        EXPECT_EQ(link.receive(answer), 0);
        DlpReply reply;
        EXPECT_EQ(DlpReply::decode(answer, kDesktopVersion, reply), 0);
        return reply;
    };
    const QByteArray handle = argumentData(exec(0x17, {{0x20, hexThen("00c0", "MemoDB")}}));
    const DlpReply written = exec(0x21, {{0x20, handle + hexThen("80000000004000") + QByteArray("Interrupted\0", 12)}});
    // The reply is in before the signal is sent, so the write has already been applied when the
    // tool is interrupted.
    ASSERT_EQ(written.error, 0);
    process.terminate(); // SIGTERM while the session waits for the next request
    ASSERT_TRUE(process.waitForFinished(30000));
    // The tool catches the signal and ends by itself. Had SIGTERM killed it, this would be a crash
    // exit and nothing could have been saved.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // The 3 tells the caller that the sync did not complete, although the record is on disk.
    EXPECT_EQ(process.exitCode(), 3) << process.readAllStandardError().toStdString();
    const auto memo = PalmDatabaseFile::readFile(hh + QStringLiteral("/RAM/MemoDB.pdb"));
    ASSERT_TRUE(memo);
    const quint32 id = be32(argumentData(written), 0);
    EXPECT_TRUE(std::any_of(memo->records.begin(), memo->records.end(), [&](const PalmRecordEntry &r) { return r.uniqueId == id; }));
}

TEST(SimulatedHandheld, servesADesktopOnItsOwnThreadAndSaves)
{
    QTemporaryDir dir;
    const QString hh = dir.filePath(QStringLiteral("HH"));
    ASSERT_TRUE(HandheldCreator::create(hh));
    SimulatedHandheld handheld;
    SimulatedHandheld::Options options;
    // The header and the body of a datagram go out in separate writes, which the reads below look
    // at one after the other.
    options.datagramWrites = HandheldSession::DatagramWrites::HeaderApart;
    ASSERT_TRUE(handheld.start(hh, options)) << handheld.errorString().toStdString();
    {
        FileDescriptorPipe pipe(handheld.takeDesktopDescriptor(), std::chrono::seconds(20));
        // A USB handheld sends the datagram header as a packet of its own.
        Bytes header;
        ASSERT_EQ(pipe.read(header, 6), 6);
        // The length field holds 0x16, so 22 bytes of hello follow, the number the loop below
        // waits for.
        EXPECT_EQ(qbytes(header).toHex(), QByteArray("01ff00000016"));
        Bytes hello;
        // A stream may deliver the hello in parts, so each read asks for what is still missing and
        // leaves later data alone.
        while (hello.size() < 22)
            ASSERT_GT(pipe.read(hello, 22 - hello.size()), 0);
        // acceptHandshake() can't be used on this link, as it would wait for a hello that has
        // already been read.
        DesktopLink::NetSyncLink link(pipe, DesktopLink::NetSyncLink::Role::Desktop);
        // The hello is consumed; answer the rest of the exchange by hand.
        ASSERT_EQ(link.send(DesktopLink::NetSyncHandshake::desktopHello()), 0);
        Bytes reply;
        ASSERT_EQ(link.receive(reply), 0);
        ASSERT_EQ(link.send(DesktopLink::NetSyncHandshake::desktopAck()), 0);
        // The order is fixed: desktop hello, handheld's answer, desktop's acknowledgement,
        // handheld's last answer. Requests are accepted after that.
        ASSERT_EQ(link.receive(reply), 0);
        Bytes encoded;
        ASSERT_EQ(request(0x2F, {{0x20, hexThen("0000")}}).encode(encoded, kDesktopVersion), 0);
        ASSERT_EQ(link.send(encoded), 0);
        ASSERT_EQ(link.receive(reply), 0);
        EXPECT_EQ(reply.front(), 0xAF);
    }
    // The pipe has gone out of scope by now. wait() gives the outcome once the session is over,
    // and wasSaved() is asked after it.
    EXPECT_EQ(handheld.wait(), HandheldSession::Outcome::Completed);
    EXPECT_TRUE(handheld.wasSaved()) << handheld.errorString().toStdString();
}

TEST(SimulatedHandheld, packetLinkDeliversEachWriteAsOnePacket)
{
    QTemporaryDir dir;
    const QString hh = dir.filePath(QStringLiteral("HH"));
    ASSERT_TRUE(HandheldCreator::create(hh));
    SimulatedHandheld handheld;
    SimulatedHandheld::Options options;
    // Uses a link that keeps the borders between packets, where the default one of the test above
    // is read as a plain stream.
    options.link = SimulatedHandheld::Link::Packets;
    options.datagramWrites = HandheldSession::DatagramWrites::HeaderApart;
    ASSERT_TRUE(handheld.start(hh, options)) << handheld.errorString().toStdString();
    {
        PacketSocketPipe pipe(handheld.takeDesktopDescriptor(), std::chrono::seconds(20));
        // Asked for more than came, each read still stops at the packet's end;
        // asked for less, the rest waits for the next read.
        Bytes header;
        ASSERT_EQ(pipe.read(header, 4096), 6);
        EXPECT_EQ(qbytes(header).toHex(), QByteArray("01ff00000016"));
        Bytes hello;
        // 5 bytes and then the remaining 17 make up the 22 of the hello. The second read asks for
        // 4096 and still gets 17, as nothing from a later packet is added.
        ASSERT_EQ(pipe.read(hello, 5), 5);
        ASSERT_EQ(pipe.read(hello, 4096), 17);
        DesktopLink::NetSyncLink link(pipe, DesktopLink::NetSyncLink::Role::Desktop);
        ASSERT_EQ(link.send(DesktopLink::NetSyncHandshake::desktopHello()), 0);
        Bytes reply;
        ASSERT_EQ(link.receive(reply), 0);
        ASSERT_EQ(link.send(DesktopLink::NetSyncHandshake::desktopAck()), 0);
        ASSERT_EQ(link.receive(reply), 0);
        Bytes encoded;
        ASSERT_EQ(request(0x2F, {{0x20, hexThen("0000")}}).encode(encoded, kDesktopVersion), 0);
        ASSERT_EQ(link.send(encoded), 0);
        ASSERT_EQ(link.receive(reply), 0);
        EXPECT_EQ(reply.front(), 0xAF);
    }
    EXPECT_EQ(handheld.wait(), HandheldSession::Outcome::Completed);
    EXPECT_TRUE(handheld.wasSaved()) << handheld.errorString().toStdString();
}
