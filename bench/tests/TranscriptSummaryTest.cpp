/*
 * Checks how TranscriptSummary::read turns a log of one JSON object per line into counts per
 * database, session counts, error tallies and times. Except for the missing file, each test writes
 * a small transcript through writeTranscript, reads it back by path and compares the result with
 * figures worked out by hand. A request that carries a name goes to that database; nameless ones
 * after an 0x17 go to the database it opened, until 0x19 closes it.
 */
#include "TranscriptSummary.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Lines in the simulator's form: requests by name, requests by handle,
// error replies and requests no database owns.
constexpr const char kTranscript[] = R"({"direction":"event","event":"connected"}
{"direction":"request","function":"0x10","arguments":[]}
{"direction":"request","function":"0x16","arguments":[{"id":"0x20","length":4}]}
{"direction":"reply","function":"0x96","request":"0x16","error":"0x0000","arguments":[]}
{"direction":"request","function":"0x39","arguments":[],"name":"Alpha"}
{"direction":"request","function":"0x17","arguments":[],"name":"Alpha"}
{"direction":"request","function":"0x2b","arguments":[]}
{"direction":"request","function":"0x1b","arguments":[]}
{"direction":"request","function":"0x1d","arguments":[]}
{"direction":"reply","function":"0x9d","request":"0x1d","error":"0x0005","arguments":[]}
{"direction":"request","function":"0x20","arguments":[]}
{"direction":"request","function":"0x20","arguments":[]}
{"direction":"request","function":"0x19","arguments":[]}
{"direction":"request","function":"0x2a","arguments":[]}
{"direction":"request","function":"0x17","arguments":[],"name":"Beta"}
{"direction":"request","function":"0x23","arguments":[]}
{"direction":"request","function":"0x19","arguments":[]}
{"direction":"request","function":"0x17","arguments":[],"name":"Beta"}
{"direction":"request","function":"0x19","arguments":[]}
{"direction":"request","function":"0x2f","arguments":[]}
)";

// The path is handed on only after the local QFile is destroyed, which flushes and closes it, so
// read() finds the whole text. A second call with the same folder replaces the file.
QString writeTranscript(const QTemporaryDir &folder, const QByteArray &text)
{
    const QString path = folder.filePath(QStringLiteral("t.jsonl"));
    QFile file(path);
    // EXPECT, not ASSERT: a fatal assertion returns void and cannot stand in a function with a
    // result.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
}

TEST(TranscriptSummary, requestsByHandleBelongToTheDatabaseOpenAtTheTime)
{
    QTemporaryDir folder;
    const auto summary = TranscriptSummary::read(writeTranscript(folder, kTranscript));
    ASSERT_TRUE(summary) << qPrintable(summary.message());
    // Eight for Alpha, five for Beta and four of the session make 17; events and replies are not
    // counted.
    EXPECT_EQ(summary->requests(), 17);
    EXPECT_TRUE(summary->endsWithEndOfSync());

    const TranscriptSummary::Database alpha = summary->databases().value(QStringLiteral("Alpha"));
    // The 0x39 request counts for Alpha by its name, although it comes before the 0x17 that opens
    // it. The other seven run from that 0x17 to the 0x19.
    EXPECT_EQ(alpha.requests, 8);
    EXPECT_EQ(alpha.opens, 1);
    EXPECT_EQ(alpha.closes, 1);
    EXPECT_EQ(alpha.recordReads, 2);
    EXPECT_EQ(alpha.byFunction.value(QStringLiteral("0x1d")), 1);

    const TranscriptSummary::Database beta = summary->databases().value(QStringLiteral("Beta"));
    EXPECT_EQ(beta.opens, 2);
    EXPECT_EQ(beta.closes, 2);
    // Beta is opened twice, but only its first opening holds a read, the 0x23.
    EXPECT_EQ(beta.recordReads, 1);

    // The log entry between the databases is the session's, not Alpha's.
    const QMap<QString, int> session{{QStringLiteral("0x10"), 1}, {QStringLiteral("0x16"), 1},
                                     {QStringLiteral("0x2a"), 1}, {QStringLiteral("0x2f"), 1}};
    // Whole maps are compared, so an extra function in the result fails as well as a wrong count.
    // The error is filed under the request's 0x1d, not the reply's 0x9d, and the reply with error
    // 0x0000 is left out.
    EXPECT_EQ(summary->sessionRequests(), session);
    EXPECT_EQ(summary->errorReplies(), (QMap<QString, int>{{QStringLiteral("0x1d"), 1}}));
}

TEST(TranscriptSummary, phasesSplitAtTheFirstAndLastDatabaseRequest)
{
    QTemporaryDir folder;
    const auto summary = TranscriptSummary::read(writeTranscript(folder, R"({"direction":"event","event":"connected","ms":5}
{"direction":"request","function":"0x10","arguments":[],"ms":600}
{"direction":"request","function":"0x17","arguments":[],"name":"Alpha","ms":700}
{"direction":"request","function":"0x19","arguments":[],"ms":950}
{"direction":"request","function":"0x2f","arguments":[],"ms":1000}
{"direction":"reply","function":"0xaf","request":"0x2f","error":"0x0000","arguments":[],"ms":1010}
)"));
    ASSERT_TRUE(summary) << qPrintable(summary.message());
    EXPECT_EQ(summary->sessionRequestCount(), 2);
    const auto phases = summary->phases();
    ASSERT_TRUE(phases);
    // The start runs from stamp zero to the first 0x17 at 700, not from the connected event at 5.
    EXPECT_EQ(phases->startMs, 700);
    EXPECT_EQ(phases->databasesMs, 250);
    // The last phase ends at the last stamped line, here a reply: 1010 - 950 = 60. Ending at the
    // 0x2f request would give 50.
    EXPECT_EQ(phases->afterMs, 60);

    // Overwrites the stamped transcript, whose summary has already been read.
    const auto unstamped = TranscriptSummary::read(writeTranscript(folder, kTranscript));
    ASSERT_TRUE(unstamped);
    EXPECT_FALSE(unstamped->phases()) << "no stamps, no phases";
}

TEST(TranscriptSummary, aDatabasesTimeRunsFromEachOpenToItsClose)
{
    QTemporaryDir folder;
    // Alpha is open from 200 to 300 and again from 1500 to 1510, so its two spans add up to 110.
    // Beta has the one span from 1000 to 1040.
    const auto summary = TranscriptSummary::read(writeTranscript(folder, R"({"direction":"request","function":"0x10","arguments":[],"ms":100}
{"direction":"request","function":"0x17","arguments":[],"name":"Alpha","ms":200}
{"direction":"request","function":"0x13","arguments":[],"ms":230}
{"direction":"request","function":"0x19","arguments":[],"ms":300}
{"direction":"request","function":"0x2a","arguments":[],"ms":900}
{"direction":"request","function":"0x17","arguments":[],"name":"Beta","ms":1000}
{"direction":"request","function":"0x19","arguments":[],"ms":1040}
{"direction":"request","function":"0x17","arguments":[],"name":"Alpha","ms":1500}
{"direction":"request","function":"0x19","arguments":[],"ms":1510}
)"));
    ASSERT_TRUE(summary) << qPrintable(summary.message());
    // Keep-alive requests while it is open count; the gaps between
    // databases count for nobody.
    EXPECT_EQ(summary->databases().value(QStringLiteral("Alpha")).openMs, 110);
    EXPECT_EQ(summary->databases().value(QStringLiteral("Beta")).openMs, 40);
}

TEST(TranscriptSummary, aBrokenLineIsAnErrorNamingIt)
{
    QTemporaryDir folder;
    // The first line is whole and the second breaks off inside a string, so the 2 in the message
    // shows that lines are numbered from one.
    const auto summary = TranscriptSummary::read(
        writeTranscript(folder, "{\"direction\":\"request\",\"function\":\"0x10\"}\n{\"direction\":\"requ\n"));
    ASSERT_FALSE(summary);
    EXPECT_TRUE(summary.message().contains(QLatin1String("t.jsonl:2"))) << qPrintable(summary.message());
}

TEST(TranscriptSummary, aMissingTranscriptIsAnError)
{
    // A file that cannot be opened must give a false result, not an empty summary.
    EXPECT_FALSE(TranscriptSummary::read(QStringLiteral("/nonexistent/t.jsonl")));
}

} // namespace
