// The batch read by index against a simulated handheld: it must be the
// single reads themselves, request for request and log line for log line.
#include "MonitorFixture.h"

#include "BusCall.h"
#include "BusNames.h"
#include "KitRecordLayout.h"
#include "RecordBatchWire.h"
#include "SyncErrorCodes.h"

#include <QCoreApplication>
#include <QDBusMetaType>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <future>

namespace {

constexpr uint8_t kReadOnly = 0x80;

// Builds the request in its wire form. The default of 0xFFFF, the largest value the 16-bit field
// holds, asks for whole bodies; a smaller value cuts them short.
QByteArray recordInfo(uint8_t handle, uint16_t index, uint16_t totalBytes = 0xFFFF)
{
    CRawRecordInfo r;
    // Clears the whole struct, so fields not set below go out as zero and two requests for the
    // same record are byte for byte the same. The comparison of the transcripts rests on that.
    std::memset(static_cast<void *>(&r), 0, sizeof r);
    r.m_FileHandle = handle;
    r.m_RecIndex = index;
    r.m_TotalBytes = totalBytes;
    r.m_ConduitId = 7; // echoed back in every answer
    return KitLayout::toWire(r);
}

// The packet dumps of the log with the frame's transaction number (its
// second byte) blanked: the only thing that differs from one exchange to
// the next when the same request goes out again.
QStringList withoutTransactionNumbers(QStringList lines)
{
    for (QString &line : lines) {
        // Picks the first line of a dump whose packet begins with 01; later lines of the same dump
        // have other offsets and stay as they are. The length check keeps the fixed positions
        // below within the line.
        if (line.startsWith(QLatin1String("00000  01 ")) && line.size() > 28) {
            // "00000  01 " is 10 characters long, so the second byte's two digits are at 10 and
            // 11.
            line.replace(10, 2, QStringLiteral(".."));
            // The line ends in 16 text characters, so the one 15 from the end is the second of
            // them, the same byte shown as text. It has to be blanked too, or a printable number
            // would still differ.
            line[line.size() - 15] = QLatin1Char('.');
        }
    }
    return lines;
}

// Three parallel lists: entry i of each belongs to the i-th read. A read that failed still has its
// entry, as the last one, and the defaulted comparison covers results, bodies and record
// information together.
struct Answers {
    QList<uint> results;
    QList<QByteArray> data;
    QList<Kx::OptionalData> records;
    bool operator==(const Answers &) const = default;
};

} // namespace

class RecordBatchTest : public MonitorFixture
{
protected:
    // The base fixture has to be set up first, then the monitor, then the handheld, and the
    // database can be opened only once the session is up.
    void SetUp() override
    {
        MonitorFixture::SetUp();
        startMonitor();
        startHandheld();
        ASSERT_TRUE(waitForSession());
        uint32_t handle = 0;
        ASSERT_EQ(mController->openDB("MemoDB", kReadOnly, handle), 0u);
        // openDB gives the handle as 32 bits, while the calls after it take a single byte.
        mHandle = static_cast<uint8_t>(handle);
        ASSERT_EQ(mController->getDBRecordCount(mHandle, mCount), 0u);
        // One case reads 4 records from the start and expects them all to exist.
        ASSERT_GE(mCount, 4);
    }

    // The requests the handheld received so far, whole.
    QStringList requests() const
    {
        QFile file(mDir.filePath(QStringLiteral("transcript.jsonl")));
        QStringList lines;
        // Without a transcript the list is empty. Two empty lists compare equal, so a test that
        // compares traffic must also check that there was some.
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (QJsonDocument::fromJson(line).object().value(QStringLiteral("direction")).toString() ==
                QLatin1String("request"))
                lines << QString::fromUtf8(line);
        }
        return lines;
    }

    // The reference for the batch: one call per record, stopping after the first failure but
    // keeping its answer.
    Answers singleReads(uint16_t first, uint16_t count, uint16_t totalBytes)
    {
        Answers answers;
        // Counts in 32 bits because first + count can pass 65535: with first 65535 and count 1 the
        // end is 65536, which would wrap to 0 in 16 bits and read nothing.
        for (uint32_t index = first; index < uint32_t(first) + count; ++index) {
            QByteArray data;
            Kx::OptionalData out;
            const uint32_t result = mController->readRecordByIndex(recordInfo(mHandle, uint16_t(index), totalBytes),
                                                                   data, out);
            answers.results << result;
            answers.data << data;
            answers.records << out;
            if (result != 0)
                break;
        }
        return answers;
    }

    Answers batchRead(uint16_t first, uint16_t count, uint16_t totalBytes)
    {
        Answers answers;
        // The call itself answers 0 even when a record can't be read or the sync was cancelled;
        // the failure is then the last entry in results.
        EXPECT_EQ(mController->readRecordsByIndex(recordInfo(mHandle, first, totalBytes), count, answers.results,
                                                  answers.data, answers.records),
                  0u);
        return answers;
    }

    // Runs `read` and answers the requests the handheld received and the
    // monitor's log lines meanwhile.
    template <typename Read>
    std::pair<QStringList, QStringList> traffic(Read read)
    {
        // Both sources only grow, so the counts taken before the call mark where its own requests
        // and log lines begin.
        const qsizetype requestsBefore = requests().size();
        const qsizetype logBefore = logLines().size();
        read();
        return {requests().mid(requestsBefore), withoutTransactionNumbers(logLines().mid(logBefore))};
    }

    uint8_t mHandle = 0;
    uint16_t mCount = 0;
};

TEST_F(RecordBatchTest, aBatchIsTheSingleReadsRequestForRequest)
{
    // Within the records, and over the end, where the read that fails ends
    // the batch; with whole bodies and with bodies cut short.
    const struct {
        uint16_t fromEnd;
        uint16_t count;
        uint16_t totalBytes;
    } cases[] = {{mCount, 4, 0xFFFF}, {2, 6, 0xFFFF}, {mCount, 3, 10}};
    for (const auto &c : cases) {
        // fromEnd counts back from the end: mCount starts at record 0, and 2 starts at the last
        // but one.
        const uint16_t first = uint16_t(mCount - c.fromEnd);
        SCOPED_TRACE(testing::Message() << "first " << first << " count " << c.count << " bytes " << c.totalBytes);
        Answers single, batch;
        // Both rounds run on the same open database, and reading leaves it unchanged, so
        // differences can come only from the way of reading.
        const auto singleTraffic = traffic([&] { single = singleReads(first, c.count, c.totalBytes); });
        const auto batchTraffic = traffic([&] { batch = batchRead(first, c.count, c.totalBytes); });
        EXPECT_FALSE(singleTraffic.first.isEmpty()) << "no transcript";
        EXPECT_EQ(batch, single);
        // Joined into one string so that a failure is printed as a line-by-line difference.
        EXPECT_EQ(batchTraffic.first.join(QLatin1Char('\n')).toStdString(),
                  singleTraffic.first.join(QLatin1Char('\n')).toStdString());
        EXPECT_EQ(batchTraffic.second.join(QLatin1Char('\n')).toStdString(),
                  singleTraffic.second.join(QLatin1Char('\n')).toStdString());
        // From fromEnd records before the end there are fromEnd good reads and one that fails. For
        // {2, 6} that is min(6, 3) = 3 results, the third being the error; for {mCount, 4} the
        // count is the smaller and all 4 succeed.
        EXPECT_EQ(batch.results.size(), std::min<int>(c.count, c.fromEnd + 1));
    }
}

TEST_F(RecordBatchTest, badBatchesAndCancelledOnesReadNothing)
{
    Answers answers;
    // Three requests are refused: a count of 0, one more than the maximum, and record information
    // cut to 20 bytes. All share one Answers, so a single check afterwards shows that none of them
    // added a result.
    const auto refused = traffic([&] {
        EXPECT_EQ(mController->readRecordsByIndex(recordInfo(mHandle, 0), 0, answers.results, answers.data,
                                                  answers.records),
                  kSyncErrBadParameter);
        EXPECT_EQ(mController->readRecordsByIndex(recordInfo(mHandle, 0), TransportMonitorController::kMaxRecordsPerBatch + 1,
                                                  answers.results, answers.data, answers.records),
                  kSyncErrBadParameter);
        EXPECT_EQ(mController->readRecordsByIndex(recordInfo(mHandle, 0).left(20), 2, answers.results, answers.data,
                                                  answers.records),
                  kSyncErrBadParameter);
    });
    EXPECT_TRUE(refused.first.isEmpty());
    EXPECT_TRUE(answers.results.isEmpty());

    mController->cancelSync();
    const auto cancelled = traffic([&] { answers = batchRead(0, 8, 0xFFFF); });
    // Of the 8 records asked for, only one result comes back: the batch ends at the first read the
    // cancellation stops, before a request goes out.
    EXPECT_EQ(answers.results, QList<uint>{kSyncErrCancelled});
    EXPECT_TRUE(cancelled.first.isEmpty());
}

// Opening with the information and the blocks in one call is the separate
// calls request for request, log line for log line and answer for answer.
TEST_F(RecordBatchTest, openingWithTheInformationIsTheSeparateCalls)
{
    using Opened = TransportMonitorController::OpenedDatabase;
    CDbGenInfo blockRequest;
    std::memset(static_cast<void *>(&blockRequest), 0, sizeof blockRequest);
    blockRequest.m_TotalBytes = 0xFFFE;
    const QByteArray blockIn = KitLayout::toWire(blockRequest);
    // The reference sequence: open, information, application block, sort block, close. The
    // combined call has to send its requests in this same order.
    const auto separately = [&](const QByteArray &name) {
        Opened opened;
        const uint32_t result = mController->openDB(name, kReadOnly, opened.handle);
        if (result == 0) {
            SyncReadOpenDbInfoParams params;
            std::memset(static_cast<void *>(&params), 0, sizeof params);
            // The sizes in the answer decide below which blocks are read at all.
            params.bOptFlags = kSyncFindDbSizes;
            params.bDbHandle = uint8_t(opened.handle);
            opened.infoResult = mController->readOpenDbInfo(KitLayout::toWire(params), opened.info);
            SyncDatabaseInfoType info;
            std::memset(static_cast<void *>(&info), 0, sizeof info);
            KitLayout::fromWire(&*opened.info, info);
            // A block of size 0 is not requested and its Block stays as constructed. The combined
            // call must leave it the same way, or the comparison of the blocks fails.
            const auto block = [&](bool appInfo, uint32_t size, Opened::Block &b) {
                if (size == 0)
                    return;
                QByteArray data;
                b.result = appInfo ? mController->readDBAppInfoBlock(uint8_t(opened.handle), blockIn, data, b.outInfo)
                                   : mController->readDBSortInfoBlock(uint8_t(opened.handle), blockIn, data, b.outInfo);
                b.data = data;
            };
            block(true, info.dwAppBlkSize, opened.appInfo);
            block(false, info.dwSortBlkSize, opened.sortInfo);
            EXPECT_EQ(mController->closeDB(uint8_t(opened.handle)), 0u);
        }
        return std::pair{result, opened};
    };
    const auto together = [&](const QByteArray &name) {
        Opened opened;
        const uint32_t result = mController->openDBReadingInfo(name, kReadOnly, kSyncFindDbSizes, blockIn, opened);
        if (result == 0) {
            // The combined call leaves the database open. Closing it inside the measured part
            // makes its traffic end like that of the separate calls.
            EXPECT_EQ(mController->closeDB(uint8_t(opened.handle)), 0u);
        }
        return std::pair{result, opened};
    };
    // NoSuchDB covers the open that fails: both ways must give the same error, and neither goes on
    // to a close.
    for (const char *name : {"AddressDB", "MemoDB", "NoSuchDB"}) {
        SCOPED_TRACE(name);
        std::pair<uint32_t, Opened> single, combined;
        const auto singleTraffic = traffic([&] { single = separately(name); });
        const auto combinedTraffic = traffic([&] { combined = together(name); });
        EXPECT_EQ(combined.first, single.first);
        EXPECT_EQ(combined.second.infoResult, single.second.infoResult);
        EXPECT_EQ(combined.second.info, single.second.info);
        for (const auto &[c, s] : {std::pair{&combined.second.appInfo, &single.second.appInfo},
                                   std::pair{&combined.second.sortInfo, &single.second.sortInfo}}) {
            EXPECT_EQ(c->result, s->result);
            EXPECT_EQ(c->data, s->data);
            EXPECT_EQ(c->outInfo, s->outInfo);
        }
        EXPECT_EQ(combinedTraffic.first.join(QLatin1Char('\n')).toStdString(),
                  singleTraffic.first.join(QLatin1Char('\n')).toStdString());
        // The handheld hands out a new handle at each open; the packet dumps
        // and the open's own line carry it.
        const auto withoutHandles = [](QStringList lines) {
            // The prefix 000 takes out dump offsets 00000 to 000f0, the first 256 bytes of a
            // packet. Dump lines from 00100 on are still compared.
            lines.removeIf([](const QString &line) {
                return line.startsWith(QLatin1String("000")) || line.startsWith(QLatin1String("DB Opened"));
            });
            return lines.join(QLatin1Char('\n')).toStdString();
        };
        EXPECT_EQ(withoutHandles(combinedTraffic.second), withoutHandles(singleTraffic.second));
        // Two missing blocks would also compare equal, so one database is required to have a real
        // one.
        if (QByteArray(name) == "AddressDB") {
            EXPECT_TRUE(combined.second.appInfo.data && !combined.second.appInfo.data->isEmpty())
                << "the address book's categories are in its application block";
        }
    }
}

// Through the bus as the core framework calls it: the answer's arrays must
// be marshalled, or the caller would wait for a reply that never comes.
TEST_F(RecordBatchTest, theBatchAnswersOverTheBus)
{
    // Read directly first, so the answers that come over the bus have something to be compared
    // with.
    const Answers expected = singleReads(0, 3, 0xFFFF);
    // Only a connection that joined the session reaches the handheld.
    const QString identity = mController->sessionIdentity();
    // callMember blocks until the reply or 20 seconds have passed, and the monitor that has to
    // reply lives in this process. The call therefore runs on another thread while this one stays
    // in waitFor.
    auto claim = std::async(std::launch::async, [&] {
        return Kx::callMember(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@")),
                              QStringLiteral("com.kestrix.corvane.TransportMonitorProtocol"),
                              QStringLiteral("ClaimSession"), {identity}, std::chrono::seconds(20));
    });
    // A wait of 0 seconds just asks whether the future is ready; calling get() before that would
    // block this thread.
    ASSERT_TRUE(waitFor([&] { return claim.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const Kx::BusReply claimed = claim.get();
    ASSERT_TRUE(claimed && claimed.value<uint>(0) == 0u);
    const QString member =
        Kx::memberForSelector(QStringLiteral("readRecordsByIndex:count:data:index:"));
    // The count is wrapped as ushort because the QVariant's type decides the D-Bus type sent; a
    // plain int would go out as a 32-bit argument.
    auto call = std::async(std::launch::async, [&] {
        return Kx::callMember(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@")),
                              QStringLiteral("com.kestrix.corvane.TransportMonitorProtocol"), member,
                              {recordInfo(mHandle, 0), QVariant::fromValue(ushort(3))}, std::chrono::seconds(20));
    });
    ASSERT_TRUE(waitFor([&] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const Kx::BusReply reply = call.get();
    ASSERT_TRUE(reply) << qPrintable(reply.errorString());
    // The reply has three parts: the call's result, the batch packed into one byte array, and the
    // list of numbers needed to unpack it.
    ASSERT_EQ(reply.count(), 3);
    EXPECT_EQ(reply.value<uint>(0), 0u);
    const auto batch = RecordBatchWire::unpack(reply.value<QByteArray>(1), reply.value<QList<uint>>(2));
    ASSERT_TRUE(batch);
    Answers received;
    // Sorted back into the three parallel lists, so that the same comparison serves the direct and
    // the bus answers.
    for (const RecordBatchWire::Answer &answer : batch->answers) {
        received.results << answer.result;
        received.data << answer.body;
        received.records << answer.record;
    }
    EXPECT_EQ(received, expected);
}
