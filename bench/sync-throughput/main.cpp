// Measures how fast a full backup runs through the suite against how fast
// the Desktop Link library alone reads the same handheld, and what the
// backup costs in requests, opens and memory. Prints the figures; exits
// non-zero only when a run fails, not when a figure misses its goal.

#include "BenchHandheld.h"
#include "BenchOutput.h"
#include "FullStackRun.h"
#include "LibraryReader.h"
#include "TranscriptSummary.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

namespace {

using namespace std::chrono_literals;

// ExitUsage covers bad options and a stage that lacks the programs; from the making of the work
// folder on, failures end with ExitRunFailed.
enum ExitCode {
    ExitSuccess = 0,
    ExitRunFailed = 1,
    ExitUsage = 2,
};

// In kilobytes, the unit of the kernel's peak figures: 51200 here and 153600 for Conduitor. The
// peak has to stay below them.
constexpr qint64 kMonitorGoalKilobytes = 50 * 1024;
constexpr qint64 kConduitorGoalKilobytes = 150 * 1024;
// Database info, open, app-info block and close, beside one read per record.
constexpr int kRequestsPerDatabaseBesideRecords = 4;
// An inclusive limit, applied to each of the two syncs and not to their sum.
constexpr int kSessionRequestGoal = 30;

using BenchOutput::readUtf16;
using BenchOutput::say;
using BenchOutput::seconds;

int failure(const QString &message, ExitCode code = ExitRunFailed)
{
    return BenchOutput::failure(message, code);
}

QString goal(bool reached)
{
    return reached ? QStringLiteral("reached") : QStringLiteral("MISSED");
}

struct Options {
    QString stage;
    BenchHandheld::Size size;
    bool debugLog = false;
};

// Accepts whole numbers from 1 to `maximum`. Text, zero, negative numbers and values too large for
// an int all give nothing, so the caller needs only one check per option.
std::optional<int> positive(const QCommandLineParser &parser, const QCommandLineOption &option, int maximum)
{
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < 1 || value > maximum)
        return std::nullopt;
    return value;
}

// The per-database figures of one transcript, against the goal.
struct RequestFigures {
    int databases = 0;      // databases the desktop opened
    int requests = 0;       // requests those databases took
    int overLimit = 0;      // databases with more than the goal allows
    // The most opens any single database took, not a sum; the closes below are counted the same
    // way.
    int maxOpens = 0;
    int maxCloses = 0;
    QString worst;          // the database furthest over, with its requests
};

// Goes through the databases the benchmark created, by name, rather than those in the transcript,
// so that other databases the suite touches do not distort the figures.
RequestFigures requestFigures(const TranscriptSummary &summary, const BenchHandheld::Size &size)
{
    RequestFigures figures;
    int worstExcess = 0;
    for (int d = 0; d < size.databases; ++d) {
        const QString name = QString::fromLatin1(BenchHandheld::databaseName(d));
        const auto it = summary.databases().constFind(name);
        if (it == summary.databases().constEnd())
            continue;
        const TranscriptSummary::Database &db = it.value();
        figures.maxOpens = std::max(figures.maxOpens, db.opens);
        figures.maxCloses = std::max(figures.maxCloses, db.closes);
        // A database can have requests without being opened, for example when a request only
        // carries its name. It stays out of the totals, which would otherwise lower the average
        // per opened database.
        if (db.opens == 0)
            continue;
        ++figures.databases;
        figures.requests += db.requests;
        // The limit follows each database's own size: with 100 records it is 104 requests, so 106
        // requests are an excess of 2.
        const int excess = db.requests - (BenchHandheld::recordsIn(d, size) + kRequestsPerDatabaseBesideRecords);
        if (excess > 0)
            ++figures.overLimit;
        // The first opened database is taken whatever its excess, so the report has an example
        // even when all are within the limit. After that only a larger excess replaces it, and a
        // tie keeps the earlier one.
        if (figures.worst.isEmpty() || excess > worstExcess) {
            worstExcess = excess;
            QStringList parts;
            for (auto f = db.byFunction.begin(); f != db.byFunction.end(); ++f)
                parts << QStringLiteral("%1 %2").arg(TranscriptSummary::functionName(f.key())).arg(f.value());
            figures.worst = QStringLiteral("%1 (%2 records): %3").arg(name).arg(BenchHandheld::recordsIn(d, size)).arg(parts.join(QStringLiteral(", ")));
        }
    }
    return figures;
}

// Lists the requests no database owns as name and count, in the order of their function codes.
QString sessionLine(const TranscriptSummary &summary)
{
    QStringList parts;
    for (auto f = summary.sessionRequests().begin(); f != summary.sessionRequests().end(); ++f)
        parts << QStringLiteral("%1 %2").arg(TranscriptSummary::functionName(f.key())).arg(f.value());
    return parts.join(QStringLiteral(", "));
}

// The session requests of one sync and where its time went.
QString phaseLine(const char *which, const TranscriptSummary &summary)
{
    QString line = QStringLiteral("%1 sync: %2 session requests").arg(QLatin1String(which)).arg(summary.sessionRequestCount());
    // The times are left out when the transcript has no stamps or no database request; the request
    // count is printed either way.
    if (const auto phases = summary.phases())
        line += QStringLiteral("; fixed start %1 s, databases %2 s, after them %3 s")
                    .arg(phases->startMs / 1000.0, 0, 'f', 3)
                    .arg(phases->databasesMs / 1000.0, 0, 'f', 3)
                    .arg(phases->afterMs / 1000.0, 0, 'f', 3);
    return line;
}

QString errorLine(const TranscriptSummary &summary)
{
    QStringList parts;
    for (auto f = summary.errorReplies().begin(); f != summary.errorReplies().end(); ++f)
        parts << QStringLiteral("%1 %2").arg(TranscriptSummary::functionName(f.key())).arg(f.value());
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
}

// The library alone against the simulator's process, over loopback TCP.
struct LibraryFigures {
    // Runs from just before the simulator's process is started until it has ended, so the
    // process's own start-up is included.
    std::chrono::nanoseconds elapsed{};
    LibraryReader::Counts counts;
};

// Starts the simulator as a client of a LibraryReader in this process and returns only when both
// have finished. On failure the result is empty and `error` says why, with the simulator's error
// output added where it helps.
std::optional<LibraryFigures> runLibrary(const Options &options, const QString &handheld, const QString &transcript,
                                         QString &error)
{
    LibraryReader reader;
    // The port must be open before the simulator starts: its number goes on the command line, and
    // a connection made before accept waits in the queue.
    if (!reader.listen()) {
        error = reader.errorString();
        return std::nullopt;
    }
    QProcess simulator;
    // Standard output is thrown away, while standard error stays readable for the messages below.
    simulator.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    simulator.start(options.stage + QStringLiteral("/bin/handheld-sim"),
                    {QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(reader.port()),
                     QStringLiteral("--handheld"), handheld, QStringLiteral("--timeout"), QStringLiteral("120"),
                     QStringLiteral("--transcript-times"), QStringLiteral("--transcript"), transcript});
    if (!simulator.waitForStarted(10000)) {
        error = QStringLiteral("cannot start handheld-sim: %1").arg(simulator.errorString());
        return std::nullopt;
    }
    // Blocks this thread for the whole session; the simulator runs in its own process and needs
    // nothing from here meanwhile.
    const auto counts = reader.acceptAndReadEverything(60s);
    // After a failed read the handheld would wait out its time-out.
    if (!counts)
        simulator.terminate();
    // A simulator that outlasts two minutes is killed. It then has no normal exit, so the check of
    // its exit status below turns this into a failed run.
    if (!simulator.waitForFinished(120000)) {
        simulator.kill();
        simulator.waitForFinished(5000);
    }
    LibraryFigures figures;
    figures.elapsed = std::chrono::nanoseconds(clock.nsecsElapsed());
    // Checked before the simulator's exit status: a failed read terminates the simulator, and its
    // abnormal end would otherwise hide the real cause.
    if (!counts) {
        error = counts.message() + QStringLiteral("; handheld-sim said: ") +
                QString::fromLocal8Bit(simulator.readAllStandardError()).trimmed();
        return std::nullopt;
    }
    // An exit code means something only after a normal exit, hence both tests.
    if (simulator.exitStatus() != QProcess::NormalExit || simulator.exitCode() != 0) {
        error = QStringLiteral("handheld-sim ended with %1: %2")
                    .arg(simulator.exitCode())
                    .arg(QString::fromLocal8Bit(simulator.readAllStandardError()).trimmed());
        return std::nullopt;
    }
    figures.counts = *counts;
    return figures;
}

// A full-stack sync that must complete with every database backed up.
std::optional<FullStackRun::Sync> runFullSync(FullStackRun &run, const QString &handheld, const QString &transcript,
                                              const QString &userFolder, int syncNumber, QString &error)
{
    // A result here says only that the session ran to its end. The exit code, the Sync Log and the
    // backup files are each checked below before the time is accepted as a measurement.
    const auto sync = run.sync(handheld, transcript);
    if (!sync) {
        error = run.errorString();
        return std::nullopt;
    }
    if (sync->simulatorExitCode != 0) {
        error = QStringLiteral("sync %1: handheld-sim ended with %2: %3")
                    .arg(syncNumber)
                    .arg(sync->simulatorExitCode)
                    .arg(QString::fromLocal8Bit(sync->simulatorErrors).trimmed());
        return std::nullopt;
    }
    const QString log = readUtf16(userFolder + QStringLiteral("/Sync Log"));
    // The log is expected to gather one such line per sync in this account, so the count has to
    // equal the sync's number: after the second sync, a count of 1 means that only the first one
    // succeeded.
    if (log.count(QLatin1String("Sync completed successfully at ")) != syncNumber) {
        error = QStringLiteral("sync %1 did not complete; the Sync Log says:\n%2").arg(syncNumber).arg(log.trimmed());
        return std::nullopt;
    }
    // Compares the backups with the handheld after both syncs, so a second sync that damaged what
    // the first one saved would fail here.
    const auto verified = BenchHandheld::verifyBackups(handheld, userFolder + QStringLiteral("/Backups"));
    if (!verified) {
        error = QStringLiteral("sync %1: %2").arg(syncNumber).arg(verified.message());
        return std::nullopt;
    }
    return sync;
}

} // namespace

// Checks the options, makes a handheld in a temporary folder, reads it once with the library and
// syncs it twice through the suite, then prints the figures and goals. The three runs follow one
// another, so they do not compete for the machine.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sync-throughput"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Backs up one simulated handheld twice: first with the Desktop Link library alone, reading every record,\n"
        "then through the whole suite (Corvane Monitor over TCP on a private session bus, Conduitor, the conduit\n"
        "framework and the backup conduit), first and second sync. Prints records per second for both and their\n"
        "ratio, the handheld's requests and opens per database, the time of the second sync against the first,\n"
        "and the peak resident memory of the monitor and Conduitor. Exits 1 when a run fails, 2 on bad options."));
    parser.addHelpOption();
    const QCommandLineOption stageOption(QStringLiteral("stage"), QStringLiteral("The staged build to run (default: %1).")
                                                                      .arg(QStringLiteral(CORVANE_STAGE_DIR)),
                                         QStringLiteral("DIR"), QStringLiteral(CORVANE_STAGE_DIR));
    const QCommandLineOption databasesOption(QStringLiteral("databases"), QStringLiteral("RAM databases on the handheld (default 100)."),
                                             QStringLiteral("N"), QStringLiteral("100"));
    const QCommandLineOption recordsOption(QStringLiteral("records"), QStringLiteral("Records on the handheld in all (default 10000)."),
                                           QStringLiteral("N"), QStringLiteral("10000"));
    const QCommandLineOption recordBytesOption(QStringLiteral("record-bytes"), QStringLiteral("Bytes in each record (default 100)."),
                                               QStringLiteral("N"), QStringLiteral("100"));
    const QCommandLineOption debugLogOption(QStringLiteral("debug-log"),
                                            QStringLiteral("Run the suite with its \"Logging\" setting on (default off), as scripts/demo-sync does."));
    parser.addOptions({stageOption, databasesOption, recordsOption, recordBytesOption, debugLogOption});
    // parse() rather than process(), which would print the error and leave the program with its
    // own exit code instead of ExitUsage. For the same reason the help option is handled by hand
    // below.
    if (!parser.parse(QCoreApplication::arguments()))
        return failure(parser.errorText() + QStringLiteral(" (see --help)"), ExitUsage);
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return ExitSuccess;
    }
    if (!parser.positionalArguments().isEmpty())
        return failure(QStringLiteral("unexpected argument \"%1\" (see --help)").arg(parser.positionalArguments().first()),
                       ExitUsage);

    Options options;
    // A handheld holds at most 0xFFFF databases and as many records each.
    const auto databases = positive(parser, databasesOption, 0xFFFF);
    const auto records = positive(parser, recordsOption, 10'000'000);
    const auto recordBytes = positive(parser, recordBytesOption, 0xFFF0);
    // The three values may be used only after these checks; the first bad option is the one
    // reported.
    if (!databases)
        return failure(QStringLiteral("--databases wants a number from 1 to 65535"), ExitUsage);
    if (!records)
        return failure(QStringLiteral("--records wants a number from 1 to 10000000"), ExitUsage);
    if (!recordBytes)
        return failure(QStringLiteral("--record-bytes wants a number from 1 to 65520"), ExitUsage);
    options.size = {*databases, *records, *recordBytes};
    if (*records / *databases + 1 > 0xFFFF)
        return failure(QStringLiteral("--records allows at most 65535 records a database"), ExitUsage);
    options.stage = QDir(parser.value(stageOption)).absolutePath();
    options.debugLog = parser.isSet(debugLogOption);
    for (const char *program : {"/bin/handheld-sim", "/bin/corvane-monitor"}) {
        // Checked before any work is done, so that an unbuilt stage is reported as a usage error.
        // Adding 5 skips "/bin/", which leaves "handheld-sim" for the message.
        if (!QFileInfo(options.stage + QLatin1String(program)).isExecutable())
            return failure(QStringLiteral("%1 is not staged under %2; build the suite first")
                               .arg(QLatin1String(program + 5), options.stage),
                           ExitUsage);
    }

    // The folder and everything in it are deleted when this object goes, unless failed() below has
    // turned that off.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/sync-throughput.XXXXXX"));
    if (!work.isValid())
        return failure(QStringLiteral("cannot make a work folder: %1").arg(work.errorString()));
    // Keep what a failed run leaves, so its logs can be read.
    const auto failed = [&work](const QString &message) {
        work.setAutoRemove(false);
        return failure(message + QStringLiteral("\n(the run's files are kept in %1)").arg(work.path()));
    };

    const QString handheld = work.filePath(QStringLiteral("handheld"));
    const auto created = BenchHandheld::create(handheld, options.size);
    if (!created)
        return failed(QStringLiteral("cannot make the handheld: %1").arg(created.message()));
    say(QStringLiteral("handheld: %1 databases, %2 records of %3 bytes (backup bits set, never backed up); debug log %4")
            .arg(options.size.databases)
            .arg(options.size.records)
            .arg(options.size.recordBytes)
            .arg(options.debugLog ? QStringLiteral("on") : QStringLiteral("off")));

    QString error;
    const QString libraryTranscript = work.filePath(QStringLiteral("library.jsonl"));
    // The library goes first and opens the databases for reading only; the full backup then works
    // on the same handheld folder.
    const auto library = runLibrary(options, handheld, libraryTranscript, error);
    if (!library)
        return failed(QStringLiteral("the library run failed: %1").arg(error));
    // The rates below divide the requested number of records by the time. A library that read
    // fewer would look faster than it is, so a difference ends the run.
    if (library->counts.databases != options.size.databases || library->counts.records != options.size.records)
        return failed(QStringLiteral("the library read %1 databases and %2 records, not %3 and %4")
                          .arg(library->counts.databases)
                          .arg(library->counts.records)
                          .arg(options.size.databases)
                          .arg(options.size.records));

    const QString home = work.filePath(QStringLiteral("home"));
    // Declared after the work folder and therefore destroyed before it: the programs are stopped
    // before the home they write to is removed.
    FullStackRun run(options.stage, home, options.debugLog);
    if (!run.start())
        return failed(QStringLiteral("the suite did not start: %1").arg(run.errorString()));
    // Both syncs write here, which is what lets runFullSync() compare the success lines in the log
    // with the sync's number.
    const QString userFolder = home + QStringLiteral("/Documents/Palm/Users/Pat Garner");
    const QString firstTranscript = work.filePath(QStringLiteral("first-sync.jsonl"));
    const auto first = runFullSync(run, handheld, firstTranscript, userFolder, 1, error);
    if (!first)
        return failed(error);
    // A peak can only rise, so it is noted between the syncs; the difference from the final figure
    // shows what the second sync added.
    const qint64 monitorAfterFirst = run.monitorPeakKilobytes();
    const QString secondTranscript = work.filePath(QStringLiteral("second-sync.jsonl"));
    // The same handheld folder in the same account, with nothing changed in between: this measures
    // a sync that finds its backups already made.
    const auto second = runFullSync(run, handheld, secondTranscript, userFolder, 2, error);
    if (!second)
        return failed(error);

    // The transcripts are parsed once all runs are over, so none of this work falls into the
    // measured times.
    const auto librarySummary = TranscriptSummary::read(libraryTranscript);
    const auto firstSummary = TranscriptSummary::read(firstTranscript);
    const auto secondSummary = TranscriptSummary::read(secondTranscript);
    for (const auto *summary : {&librarySummary, &firstSummary, &secondSummary}) {
        if (!*summary)
            return failed(summary->message());
    }

    const double recordCount = double(options.size.records);
    const double libraryRate = recordCount / seconds(library->elapsed);
    const double fullRate = recordCount / seconds(first->elapsed);
    // 10000 records in 2 s by the library are 5000 a second, and in 4 s through the suite 2500,
    // which makes the ratio 0.5. A higher ratio means less overhead in the suite.
    const double ratio = fullRate / libraryRate;
    // Below 1 when the second sync is quicker: 1 s after a first sync of 4 s gives 0.25.
    const double secondShare = seconds(second->elapsed) / seconds(first->elapsed);
    const RequestFigures libraryRequests = requestFigures(*librarySummary, options.size);
    const RequestFigures firstRequests = requestFigures(*firstSummary, options.size);
    const RequestFigures secondRequests = requestFigures(*secondSummary, options.size);
    // The average allowance, for print only: 10000 records in 100 databases give 104. Whether a
    // database is over is judged in requestFigures() by its own record count.
    const double perDatabaseLimit =
        double(options.size.records) / options.size.databases + kRequestsPerDatabaseBesideRecords;
    // Averages over the databases that were opened, and gives 0 instead of dividing by zero when
    // none was.
    const auto perDatabase = [](const RequestFigures &figures) {
        return figures.databases ? double(figures.requests) / figures.databases : 0.0;
    };
    const qint64 monitorPeak = run.monitorPeakKilobytes();
    // Conduitor is measured for each sync, so the larger of the two peaks is reported. The monitor
    // has a single figure that covers both.
    const qint64 conduitorPeak = std::max(first->conduitorPeakKilobytes, second->conduitorPeakKilobytes);

    say(QStringLiteral("(a) Desktop Link library alone: %1 records in %2 s = %3 records/s")
            .arg(options.size.records)
            .arg(seconds(library->elapsed), 0, 'f', 3)
            .arg(libraryRate, 0, 'f', 0));
    say(QStringLiteral("(b) full backup (monitor, Conduitor, framework, backup conduit): %1 records in %2 s = %3 records/s")
            .arg(options.size.records)
            .arg(seconds(first->elapsed), 0, 'f', 3)
            .arg(fullRate, 0, 'f', 0));
    // Rounded for print only. The goal below compares the exact value, so 0.597 shows as 0.60 and
    // still misses a goal of 0.6.
    say(QStringLiteral("ratio: %1").arg(ratio, 0, 'f', 2));
    say(QStringLiteral("DLP requests per database: library %1, full backup %2 (goal at most %3: database info, open, "
                       "app info, one read per record, close); %4 of %5 backed-up databases over")
            .arg(perDatabase(libraryRequests), 0, 'f', 1)
            .arg(perDatabase(firstRequests), 0, 'f', 1)
            .arg(perDatabaseLimit, 0, 'f', 1)
            .arg(firstRequests.overLimit)
            .arg(firstRequests.databases));
    // The opened database with the largest excess, or the least margin when none is over the
    // limit, broken down by kind of request.
    say(QStringLiteral("  one database of the full backup: %1").arg(firstRequests.worst));
    say(QStringLiteral("  requests in all: library %1, first sync %2, second sync %3")
            .arg(librarySummary->requests())
            .arg(firstSummary->requests())
            .arg(secondSummary->requests()));
    say(QStringLiteral("  first sync, beside the databases: %1").arg(sessionLine(*firstSummary)));
    say(QStringLiteral("  second sync, beside the databases: %1").arg(sessionLine(*secondSummary)));
    say(QStringLiteral("  ") + phaseLine("first", *firstSummary));
    say(QStringLiteral("  ") + phaseLine("second", *secondSummary));
    say(QStringLiteral("  first sync, error replies: %1").arg(errorLine(*firstSummary)));
    say(QStringLiteral("opens per database: at most %1 (first sync), %2 (second sync); closes: at most %3, %4")
            .arg(firstRequests.maxOpens)
            .arg(secondRequests.maxOpens)
            .arg(firstRequests.maxCloses)
            .arg(secondRequests.maxCloses));
    say(QStringLiteral("second sync (unchanged handheld): %1 s = %2 of the first (%3 requests, %4 databases opened)")
            .arg(seconds(second->elapsed), 0, 'f', 3)
            .arg(secondShare, 0, 'f', 3)
            .arg(secondSummary->requests())
            .arg(secondRequests.databases));
    say(QStringLiteral("peak resident memory: monitor %1 MB (%2 MB after the first sync), Conduitor %3 MB")
            .arg(BenchOutput::megabytes(monitorPeak), BenchOutput::megabytes(monitorAfterFirst),
                 BenchOutput::megabytes(conduitorPeak)));

    // The number of requests is held to the limit in the first sync alone, which copies
    // everything. The rule of one open and one close applies to both syncs.
    const bool requestsWithinGoal = firstRequests.overLimit == 0 && firstRequests.maxOpens <= 1 &&
                                    firstRequests.maxCloses <= 1 && secondRequests.maxOpens <= 1 &&
                                    secondRequests.maxCloses <= 1;
    // Larger databases leave the per-sync costs less room.
    const bool largeDatabases = options.size.records / options.size.databases >= 1000;
    // The default 10000 records in 100 databases are 100 each, so the goal is 0.6; with 100000
    // records they are 1000 each and it becomes 0.85.
    const double ratioGoal = largeDatabases ? 0.85 : 0.6;
    say(QStringLiteral("goals:"));
    say(QStringLiteral("  ratio at least %1: %2").arg(ratioGoal, 0, 'f', 2).arg(goal(ratio >= ratioGoal)));
    say(QStringLiteral("  at most %1 session requests in each sync: %2")
            .arg(kSessionRequestGoal)
            .arg(goal(firstSummary->sessionRequestCount() <= kSessionRequestGoal &&
                      secondSummary->sessionRequestCount() <= kSessionRequestGoal)));
    // An unchanged handheld has nothing to copy: its sync should be little
    // more than what every sync spends before its first database (the
    // first sync's fixed start, Conduitor's half-second delay the most of it).
    const auto firstPhases = firstSummary->phases();
    // The first sync's start stands in for the fixed cost of any sync: 900 ms of it against a
    // second sync of 1.2 s is a share of 0.75 and reaches the goal. Without phases the share is 0
    // and the goal counts as missed.
    const double secondFixedShare =
        firstPhases ? firstPhases->startMs / 1000.0 / seconds(second->elapsed) : 0.0;
    say(QStringLiteral("  second sync mostly the fixed start (%1 of it): %2")
            .arg(secondFixedShare, 0, 'f', 2)
            .arg(goal(secondFixedShare > 0.5)));
    say(QStringLiteral("  at most one open and close per database, no request beyond the backup's: %1")
            .arg(goal(requestsWithinGoal)));
    // A peak of 0 means that no sample was taken. It must not pass for a small footprint, so both
    // memory goals ask for more than 0.
    say(QStringLiteral("  monitor under 50 MB: %1").arg(goal(monitorPeak > 0 && monitorPeak < kMonitorGoalKilobytes)));
    say(QStringLiteral("  Conduitor under 150 MB: %1")
            .arg(goal(conduitorPeak > 0 && conduitorPeak < kConduitorGoalKilobytes)));
    // Missing a goal does not fail the run, but a peak that was never measured does. The test
    // comes last so that the other figures are printed before the run is reported as failed and
    // its files are kept.
    if (conduitorPeak == 0)
        return failed(QStringLiteral("Conduitor was never seen running during the syncs"));
    return ExitSuccess;
}
