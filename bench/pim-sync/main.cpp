// Measures the PIM path as a user with a full handheld meets it: the
// contacts, events and tasks conduits beside the backup and install
// conduits, through the staged suite, on a simulated handheld holding N
// records of each kind. Three syncs: the first, an unchanged second, and a
// third after 1% of the records changed on each side. Prints the figures;
// exits non-zero only when a run fails, not when a figure misses its goal.

#include "BenchOutput.h"
#include "FullStackRun.h"
#include "PimHandheld.h"
#include "TranscriptSummary.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "PropertyList.h"

#include <cstdio>
#include <optional>

namespace {

// Scripts can tell a failed run from a wrong call: 1 means a sync or a check went wrong, 2 that
// the options or the staged build were unusable and nothing was run.
enum ExitCode {
    ExitSuccess = 0,
    ExitRunFailed = 1,
    ExitUsage = 2,
};

constexpr int kGrowthSmall = 5000;
constexpr int kGrowthLarge = 20000;
// A database the sync must read: open, its info, its app-info block and a
// close beside one request per record. One that is only looked at for
// changes: open, one read of the modified records, close.
constexpr int kRequestsToReadADatabase = 4;
constexpr int kRequestsToLookAtADatabase = 3;

// The names are handed to FullStackRun as the conduits of the run. The expected floor counts on
// the backup among them, since it adds whole copies of changed databases.
const QStringList kConduits{
    QStringLiteral("Safestow Conduit.plugin"),
    QStringLiteral("Handover Conduit.plugin"),
    QStringLiteral("KestrixSyncServicesContactsConduit.plugin"),
    QStringLiteral("KestrixSyncServicesEventsConduit.plugin"),
    QStringLiteral("KestrixSyncServicesTasksConduit.plugin"),
};

// Maps the handheld's kinds to the entity names that the truth's dump prints. It serves both to
// count records there and to pick those to edit, so a kind missing here would be counted as none.
const QMap<QString, QString> kEntityOfKind{
    {QStringLiteral("contacts"), QStringLiteral("com.apple.contacts.Contact")},
    {QStringLiteral("events"), QStringLiteral("com.apple.calendars.Event")},
    {QStringLiteral("tasks"), QStringLiteral("com.apple.calendars.Task")},
};

using BenchOutput::megabytes;
using BenchOutput::readUtf16;
using BenchOutput::say;
using BenchOutput::seconds;

int failure(const QString &message, ExitCode code = ExitRunFailed)
{
    return BenchOutput::failure(message, code);
}

// The transactions each program committed to the truth since the folder
// was last emptied, from the preloaded counter's files ("Conduitor.1234").
QMap<QString, qint64> commitsByProgram(const QString &folder)
{
    // The base name drops only the last suffix, the pid, so several processes of one program add
    // up under one name. A file too short to hold a count, as from a process stopped before it was
    // sized, is skipped. The bytes are read in the machine's own order, as the counter's mapping
    // leaves them.
    QMap<QString, qint64> commits;
    for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files)) {
        QFile f(file.filePath());
        qint64 count = 0;
        if (!f.open(QIODevice::ReadOnly) || f.read(reinterpret_cast<char *>(&count), sizeof count) != sizeof count)
            continue;
        commits[file.completeBaseName()] += count;
    }
    return commits;
}

// Removes the files but keeps the folder, because its path was given to the suite in the
// environment at the start and the counter does not create it.
void emptyFolder(const QString &folder)
{
    for (const QString &name : QDir(folder).entryList(QDir::Files))
        QFile::remove(folder + QLatin1Char('/') + name);
}

// What one sync must move at the least: per database, the records that
// must cross the link and whether it must be read whole (a first sync, or
// the backup of a database that changed).
struct Floor {
    int requests = 0;
    QString explanation;
};

// Chooses one of three cases: a first sync, a sync with nothing changed, or one with changes. The
// result is a lower bound to compare with, not a forecast. With 1000 records the unchanged case
// needs 3 * 3 = 9 requests beside the session's own.
Floor floorOf(const TranscriptSummary &summary, int records, int otherDatabaseRecords, int otherDatabases,
              bool first, int handheldChanges, int desktopChanges)
{
    Floor floor;
    const int session = summary.sessionRequestCount();
    const int pimDatabases = int(PimHandheld::databases().size());
    int databases = 0;
    if (first) {
        // For 1000 records of each kind and two other databases with 10 records between them, this
        // is 3 * (4 + 1000) + 2 * 4 + 10 = 3030.
        databases = pimDatabases * (kRequestsToReadADatabase + records) + otherDatabases * kRequestsToReadADatabase +
                    otherDatabaseRecords;
        floor.explanation = QStringLiteral("each record read once");
    } else if (handheldChanges == 0 && desktopChanges == 0) {
        databases = pimDatabases * kRequestsToLookAtADatabase;
        floor.explanation = QStringLiteral("each PIM database looked at, nothing read or written");
    } else {
        // The changed records read, the desktop's written, and the backup
        // of each changed database copied whole.
        databases = pimDatabases * (kRequestsToReadADatabase + records) + handheldChanges + desktopChanges;
        floor.explanation = QStringLiteral("%1 handheld changes read, %2 desktop changes written, the changed "
                                           "databases backed up")
                                .arg(handheldChanges)
                                .arg(desktopChanges);
    }
    floor.requests = session + databases;
    floor.explanation = QStringLiteral("%1 session requests + %2 (%3)").arg(session).arg(databases).arg(floor.explanation);
    return floor;
}

// All that is printed about one sync, gathered by Run::syncOnce. Memory peaks are in kilobytes.
// The monitor runs on across the syncs, so its peak is the highest so far and not that of this
// sync alone.
struct SyncFigures {
    QString name;
    double seconds = 0;
    int requests = 0;
    Floor floor;
    QMap<QString, TranscriptSummary::Database> byKind;
    QMap<QString, qint64> commits;
    qint64 monitorPeak = 0;
    qint64 conduitorPeak = 0;
    qint64 mainApplicationPeak = 0;
};

QString functionsLine(const TranscriptSummary::Database &db)
{
    QStringList parts;
    for (auto f = db.byFunction.begin(); f != db.byFunction.end(); ++f)
        parts << QStringLiteral("%1 %2").arg(TranscriptSummary::functionName(f.key())).arg(f.value());
    return parts.join(QStringLiteral(", "));
}

// Prints one sync. A kind missing from the figures is shown from a default entry, so each sync
// prints the same lines and two outputs can be compared.
void report(const SyncFigures &figures)
{
    say(QStringLiteral("%1: %2 s; handheld requests %3 against a floor of %4 (%5x; floor: %6)")
            .arg(figures.name)
            .arg(figures.seconds, 0, 'f', 2)
            .arg(figures.requests)
            .arg(figures.floor.requests)
            .arg(figures.floor.requests ? double(figures.requests) / figures.floor.requests : 0.0, 0, 'f', 2)
            .arg(figures.floor.explanation));
    for (const PimHandheld::Database &database : PimHandheld::databases()) {
        const TranscriptSummary::Database db = figures.byKind.value(database.kind);
        say(QStringLiteral("  %1 (%2): open %3 s, %4 requests: %5")
                .arg(database.kind, QString::fromLatin1(database.name))
                .arg(db.openMs / 1000.0, 0, 'f', 2)
                .arg(db.requests)
                .arg(functionsLine(db)));
    }
    // The time with no PIM database open is what remains of the wall time after the open times of
    // the three are taken off. With 10 s in all and 2, 3 and 1 s open, it is 4 s.
    qint64 openMs = 0;
    for (const TranscriptSummary::Database &db : figures.byKind)
        openMs += db.openMs;
    say(QStringLiteral("  with no PIM database open: %1 s (the start, the other databases, between conduits)")
            .arg(figures.seconds - openMs / 1000.0, 0, 'f', 2));
    QStringList commits;
    qint64 total = 0;
    for (auto it = figures.commits.begin(); it != figures.commits.end(); ++it) {
        commits << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
        total += it.value();
    }
    say(QStringLiteral("  truth transactions: %1%2")
            .arg(total)
            .arg(commits.isEmpty() ? QString() : QStringLiteral(" (") + commits.join(QStringLiteral(", ")) + QLatin1Char(')')));
    say(QStringLiteral("  peak memory: Conduitor %1 MB, main application %2 MB, monitor %3 MB (so far)")
            .arg(megabytes(figures.conduitorPeak), megabytes(figures.mainApplicationPeak), megabytes(figures.monitorPeak)));
}

struct Options {
    QString stage;
    QString commitCounter; // the preloaded counter, or empty
    bool debugLog = false;
};

// The records of `entity` in the dump whose text ends in a number that
// `choose` takes, with that text's property: the desktop's side of an edit
// that the handheld's side cannot touch in the same round.
QMap<QString, QVariantMap> desktopEdits(const QByteArray &dump, int round, int records, int &count)
{
    // The pattern takes exactly two words after "record". A header that ends in " deleted"
    // therefore does not match, and the lines below it are passed over because the entity is
    // cleared.
    const QRegularExpression header(QStringLiteral("^record (\\S+) (\\S+)$"));
    // The first group is greedy, so the last number in the text is the one captured: "Car service
    // 51" splits into "Car service" and 51. Text that ends otherwise, such as a title the handheld
    // has marked as moved, is not matched.
    const QRegularExpression property(QStringLiteral("^\\s+(last name|summary) = \"(.*) (\\d+)\"$"));
    QMap<QString, QVariantMap> edits;
    QString entity;
    QString id;
    // Must be worked out as in PimHandheld::changeOnePercent, or the two sides no longer pick
    // different records.
    const int step = std::max(1, std::min(100, records));
    for (const QByteArray &raw : dump.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (const auto m = header.match(line); m.hasMatch()) {
            entity = m.captured(1);
            id = m.captured(2);
            continue;
        }
        // A line that is empty or not indented ends the record, so a property is not credited to
        // the record before it.
        if (line.isEmpty() || !line.startsWith(QLatin1Char(' ')))
            entity.clear();
        const auto m = property.match(line);
        if (entity.isEmpty() || !m.hasMatch() || !kEntityOfKind.values().contains(entity))
            continue;
        const int number = m.captured(3).toInt();
        // The handheld edits the records at `round` modulo its step.
        if (number % step != (round + step / 2) % step)
            continue;
        // The new text keeps the number at its end, "Castro 51" becoming "Castro desk1 51", so a
        // later search by number still finds the record.
        edits.insert(id, QVariantMap{{QStringLiteral("com.apple.syncservices.RecordEntityName"), entity},
                                     {m.captured(1),
                                      m.captured(2) + QStringLiteral(" desk%1 ").arg(round) + m.captured(3)}});
        ++count;
        // Clearing the entity stops further properties of this record from matching, so each
        // record gives at most one edit and is counted once.
        entity.clear();
    }
    return edits;
}

struct RunFigures {
    int records = 0;
    QList<SyncFigures> syncs;
};

// One benchmark run at one size, with its own work folder, handheld and suite. go drives it: it
// makes the handheld, starts the suite and calls syncOnce three times, with the edits before the
// last. Any failure ends the run and comes back as an error text.
class Run
{
public:
    Run(const Options &options, int records) : mOptions(options), mRecords(records) {}

    std::optional<RunFigures> go(QString &error);

private:
    std::optional<SyncFigures> syncOnce(const QString &name, bool first, int handheldChanges, int desktopChanges,
                                        QString &error);
    QByteArray tool(const QStringList &arguments, QString &error);
    bool checkCounts(QString &error);

    // Held by reference, so the options must outlive the run; main keeps them for its whole
    // length.
    const Options &mOptions;
    int mRecords;
    // Declared before mRun, so it is destroyed after it: the suite object is gone before the
    // folder with its files is removed.
    QTemporaryDir mWork{QDir::tempPath() + QStringLiteral("/pim-sync.XXXXXX")};
    std::unique_ptr<FullStackRun> mRun;
    QString mHandheld;
    QString mCommits;
    // Counts the syncs begun. It names the transcripts and is also the number of completed syncs
    // that the log must show.
    int mSyncs = 0;
};

// Runs the staged tool in the suite's environment, so it works on the run's own truth, and waits
// up to ten minutes. Callers must look at error and not at the result, since an empty output is no
// sign of failure. Needs mRun to be set.
QByteArray Run::tool(const QStringList &arguments, QString &error)
{
    QProcess tool;
    QProcessEnvironment environment = mRun->environment();
    // Without the preloaded counter, the tool's own commits for dumping and seeding stay out of
    // the figures.
    environment.remove(QStringLiteral("LD_PRELOAD"));
    tool.setProcessEnvironment(environment);
    tool.start(mOptions.stage + QStringLiteral("/bin/kxsync-tool"), arguments);
    if (!tool.waitForFinished(600000) || tool.exitCode() != 0) {
        error = QStringLiteral("kxsync-tool %1 failed: %2")
                    .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(tool.readAllStandardError()).trimmed());
        return {};
    }
    return tool.readAllStandardOutput();
}

// Every record once on each side.
bool Run::checkCounts(QString &error)
{
    const QByteArray dump = tool({QStringLiteral("dump")}, error);
    if (!error.isEmpty())
        return false;
    for (const PimHandheld::Database &database : PimHandheld::databases()) {
        const auto live = PimHandheld::liveRecords(mHandheld, database);
        if (!live) {
            error = live.message();
            return false;
        }
        // The trailing space ends the entity name, so a longer name that begins the same is not
        // counted.
        const QByteArray prefix = "record " + kEntityOfKind.value(database.kind).toUtf8() + ' ';
        int inTruth = 0;
        for (const QByteArray &line : dump.split('\n'))
            inTruth += line.startsWith(prefix) && !line.endsWith(" deleted") ? 1 : 0;
        if (*live != mRecords) {
            error = QStringLiteral("after sync %1 the handheld holds %2 %3, not %4").arg(mSyncs).arg(*live).arg(database.kind).arg(mRecords);
            return false;
        }
        if (inTruth != mRecords) {
            error = QStringLiteral("after sync %1 the truth holds %2 %3, not %4").arg(mSyncs).arg(inTruth).arg(database.kind).arg(mRecords);
            return false;
        }
    }
    return true;
}

// Runs one sync and turns it into figures, which are returned only if the simulator, the log, the
// transcript and the record counts all agree that it worked. The two change counts do not steer
// the sync; they serve only to work out the floor.
std::optional<SyncFigures> Run::syncOnce(const QString &name, bool first, int handheldChanges, int desktopChanges,
                                         QString &error)
{
    // Counted up first, because the transcript's name, the log check and the messages of
    // checkCounts all use the number of the current sync.
    ++mSyncs;
    emptyFolder(mCommits);
    const QString transcript = mWork.filePath(QStringLiteral("sync-%1.jsonl").arg(mSyncs));
    const auto sync = mRun->sync(mHandheld, transcript);
    if (!sync) {
        error = mRun->errorString();
        return std::nullopt;
    }
    if (sync->simulatorExitCode != 0) {
        error = QStringLiteral("%1: handheld-sim ended with %2: %3")
                    .arg(name)
                    .arg(sync->simulatorExitCode)
                    .arg(QString::fromLocal8Bit(sync->simulatorErrors).trimmed());
        return std::nullopt;
    }
    const QString log = readUtf16(mRun->home() + QStringLiteral("/Documents/Palm/Users/Pat Garner/Sync Log"));
    // The log is expected to keep the entries of earlier syncs, so the third sync needs three
    // success lines. A clean simulator exit alone would not show that the suite finished.
    if (log.count(QLatin1String("Sync completed successfully at ")) != mSyncs) {
        error = QStringLiteral("%1 did not complete; the Sync Log says:\n%2").arg(name, log.trimmed());
        return std::nullopt;
    }
    const auto summary = TranscriptSummary::read(transcript);
    if (!summary) {
        error = summary.message();
        return std::nullopt;
    }
    SyncFigures figures;
    figures.name = name;
    figures.seconds = seconds(sync->elapsed);
    figures.requests = summary->requests();
    // The stock memos and the suite's handheld application beside the PIM
    // databases.
    int otherRecords = 0;
    int otherDatabases = 0;
    for (auto it = summary->databases().begin(); it != summary->databases().end(); ++it) {
        bool pim = false;
        for (const PimHandheld::Database &database : PimHandheld::databases())
            pim = pim || it.key() == QLatin1String(database.name);
        // A database that was listed but not opened cost no read, so it stays out of the floor.
        if (!pim && it->opens > 0) {
            ++otherDatabases;
            otherRecords += it->recordReads;
        }
    }
    figures.floor = floorOf(*summary, mRecords, otherRecords, otherDatabases, first, handheldChanges, desktopChanges);
    for (const PimHandheld::Database &database : PimHandheld::databases())
        figures.byKind.insert(database.kind, summary->databases().value(QString::fromLatin1(database.name)));
    // Taken before checkCounts starts the tool, so the figures describe the sync alone.
    figures.commits = commitsByProgram(mCommits);
    figures.monitorPeak = mRun->monitorPeakKilobytes();
    figures.conduitorPeak = sync->conduitorPeakKilobytes;
    figures.mainApplicationPeak = sync->mainApplicationPeakKilobytes;
    if (!checkCounts(error))
        return std::nullopt;
    return figures;
}

// Carries out the whole run. The order matters: the handheld is created before the suite starts,
// and the edits come after the second sync, which must find nothing changed.
std::optional<RunFigures> Run::go(QString &error)
{
    if (!mWork.isValid()) {
        error = QStringLiteral("cannot make a work folder: %1").arg(mWork.errorString());
        return std::nullopt;
    }
    // Called on failures once the work folder exists: it stops the folder from being deleted and
    // adds its path to the message. A run that succeeds leaves nothing behind.
    const auto keep = [this](QString &message) {
        mWork.setAutoRemove(false);
        message += QStringLiteral("\n(the run's files are kept in %1)").arg(mWork.path());
    };
    mHandheld = mWork.filePath(QStringLiteral("handheld"));
    const auto created = PimHandheld::create(mHandheld, mRecords);
    if (!created) {
        error = QStringLiteral("cannot make the handheld: %1").arg(created.message());
        keep(error);
        return std::nullopt;
    }
    mCommits = mWork.filePath(QStringLiteral("commits"));
    // The counter creates its files but not their folder, so this must exist before any program
    // starts.
    QDir().mkpath(mCommits);
    QProcessEnvironment extra;
    // Both variables go together: the first loads the counter, the second tells it where to write.
    // Without a counter neither is set, and the transactions are reported as 0.
    if (!mOptions.commitCounter.isEmpty()) {
        extra.insert(QStringLiteral("LD_PRELOAD"), mOptions.commitCounter);
        extra.insert(QStringLiteral("CORVANE_BENCH_COMMIT_DIR"), mCommits);
    }
    mRun = std::make_unique<FullStackRun>(mOptions.stage, mWork.filePath(QStringLiteral("home")), mOptions.debugLog,
                                          kConduits);
    if (!mRun->start(extra)) {
        error = QStringLiteral("the suite did not start: %1").arg(mRun->errorString());
        keep(error);
        return std::nullopt;
    }
    say(QStringLiteral("handheld: %1 contacts, %1 events (a quarter repeating, a third with alarms), %1 tasks")
            .arg(mRecords));

    RunFigures run;
    run.records = mRecords;
    const auto first = syncOnce(QStringLiteral("first sync"), true, 0, 0, error);
    if (!first) {
        keep(error);
        return std::nullopt;
    }
    report(*first);
    run.syncs << *first;
    const auto second = syncOnce(QStringLiteral("unchanged second sync"), false, 0, 0, error);
    if (!second) {
        keep(error);
        return std::nullopt;
    }
    report(*second);
    run.syncs << *second;

    // The round is 1 here and in desktopEdits below. The two must be equal, because the desktop's
    // choice of records is an offset from the handheld's.
    const auto handheldChanges = PimHandheld::changeOnePercent(mHandheld, 1);
    if (!handheldChanges) {
        error = handheldChanges.message();
        keep(error);
        return std::nullopt;
    }
    int desktopChanges = 0;
    // From here to the seeding, each step runs only while error is empty, and a single check at
    // the end handles them all. A failed dump gives no edits and so does no harm before that
    // check.
    const QByteArray dump = tool({QStringLiteral("dump")}, error);
    const QMap<QString, QVariantMap> edits = desktopEdits(dump, 1, mRecords, desktopChanges);
    QVariantMap seed;
    for (auto it = edits.begin(); it != edits.end(); ++it)
        seed.insert(it.key(), it.value());
    const QString seedFile = mWork.filePath(QStringLiteral("desktop-edits.plist"));
    if (error.isEmpty() && !Kx::writePropertyListFile(seedFile, seed, Kx::PropertyListFormat::Xml))
        error = QStringLiteral("cannot write %1").arg(seedFile);
    if (error.isEmpty())
        tool({QStringLiteral("seed"), seedFile}, error);
    if (!error.isEmpty()) {
        keep(error);
        return std::nullopt;
    }
    // The change counts from both sides go in only to set the floor. Unlike in the second sync,
    // they make floorOf take the case with changes.
    const auto third = syncOnce(QStringLiteral("1% changed on each side"), false, *handheldChanges, desktopChanges, error);
    if (!third) {
        keep(error);
        return std::nullopt;
    }
    report(*third);
    run.syncs << *third;
    return run;
}

// Pairs the syncs of the two runs by position, so both must have made them in the same order. Each
// figure is the large run's value over the small one's, to be read against the factor of the
// record counts: at 4x, 2 s growing to 9 s prints as 4.50x, more than proportional.
void reportGrowth(const RunFigures &small, const RunFigures &large)
{
    const double factor = double(large.records) / small.records;
    for (qsizetype s = 0; s < small.syncs.size() && s < large.syncs.size(); ++s) {
        QStringList parts;
        for (const PimHandheld::Database &database : PimHandheld::databases()) {
            const qint64 a = small.syncs[s].byKind.value(database.kind).openMs;
            const qint64 b = large.syncs[s].byKind.value(database.kind).openMs;
            // A time of zero in the small run gives no ratio, so a dash is printed in place of a
            // division by zero.
            parts << QStringLiteral("%1 %2").arg(database.kind, a > 0 ? QString::number(double(b) / a, 'f', 2) + QLatin1Char('x')
                                                                      : QStringLiteral("-"));
        }
        const double whole = small.syncs[s].seconds > 0 ? large.syncs[s].seconds / small.syncs[s].seconds : 0;
        const double memory = small.syncs[s].conduitorPeak > 0
                                  ? double(large.syncs[s].conduitorPeak) / small.syncs[s].conduitorPeak
                                  : 0;
        say(QStringLiteral("growth: %1, %2 -> %3 records (%4x): whole sync %5x; %6; Conduitor memory %7x")
                .arg(small.syncs[s].name)
                .arg(small.records)
                .arg(large.records)
                .arg(factor, 0, 'f', 0)
                .arg(whole, 0, 'f', 2)
                .arg(parts.join(QStringLiteral(", ")))
                .arg(memory, 0, 'f', 2));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pim-sync"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Syncs one simulated handheld holding N contacts, N events (repeats, alarms) and N tasks through the\n"
        "whole suite (Corvane Monitor over TCP on a private session bus, Conduitor, the contacts, events and\n"
        "tasks conduits beside the backup and install conduits) three times: the first sync, an unchanged\n"
        "second sync, and a sync after 1% of the records changed on the handheld and 1% in the truth. For\n"
        "each it prints the wall time, the handheld's requests against the floor a sync must make, the time\n"
        "each database took at the handheld, the transactions each program committed to the truth, and the\n"
        "peak memory of Conduitor, the main application and the monitor. With --growth it runs at 5,000 and\n"
        "20,000 records and prints the growth from one to the other (\"growth:\"). Exits 1 when a run fails\n"
        "(a sync that does not complete, or records lost or doubled on either side), 2 on bad options."));
    parser.addHelpOption();
    const QCommandLineOption stageOption(QStringLiteral("stage"), QStringLiteral("The staged build to run (default: %1).")
                                                                      .arg(QStringLiteral(CORVANE_STAGE_DIR)),
                                         QStringLiteral("DIR"), QStringLiteral(CORVANE_STAGE_DIR));
    const QCommandLineOption recordsOption(QStringLiteral("records"),
                                           QStringLiteral("Records of each kind on the handheld (default 1000)."),
                                           QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption growthOption(QStringLiteral("growth"),
                                          QStringLiteral("Run at 5000 and at 20000 records of each kind (minutes)."));
    const QCommandLineOption debugLogOption(QStringLiteral("debug-log"),
                                            QStringLiteral("Run the suite with its \"Logging\" setting on (default off)."));
    parser.addOptions({stageOption, recordsOption, growthOption, debugLogOption});
    // parse is used, and not process, because process would itself exit with 1 on a bad option,
    // and 1 here means a failed run. For the same reason the help option is handled by hand below.
    if (!parser.parse(QCoreApplication::arguments()))
        return failure(parser.errorText() + QStringLiteral(" (see --help)"), ExitUsage);
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return ExitSuccess;
    }
    if (!parser.positionalArguments().isEmpty())
        return failure(QStringLiteral("unexpected argument \"%1\" (see --help)").arg(parser.positionalArguments().first()),
                       ExitUsage);
    bool ok = false;
    const int records = parser.value(recordsOption).toInt(&ok);
    // A handheld database holds at most 0xFFFF records.
    if (!ok || records < 1 || records > 0xFFFF)
        return failure(QStringLiteral("--records wants a number from 1 to 65535"), ExitUsage);
    // isSet is true only for an option given on the command line, not for its default, so --growth
    // alone passes.
    if (parser.isSet(growthOption) && parser.isSet(recordsOption))
        return failure(QStringLiteral("--growth picks its own sizes; leave --records out"), ExitUsage);

    Options options;
    // Made absolute so that programs started in other folders still find the stage.
    options.stage = QDir(parser.value(stageOption)).absolutePath();
    options.debugLog = parser.isSet(debugLogOption);
    options.commitCounter = QStringLiteral(CORVANE_BENCH_COMMIT_COUNTER);
    // A missing counter is no error: the path is cleared, the run goes on without counting, and a
    // line below says so.
    if (!options.commitCounter.isEmpty() && !QFileInfo::exists(options.commitCounter))
        options.commitCounter.clear();
    // Checked before any work, so a missing program is reported as a usage error and not halfway
    // through a run. The + 5 skips "/bin/" and leaves the bare program name for the message.
    for (const char *program : {"/bin/handheld-sim", "/bin/corvane-monitor", "/bin/kxsync-tool"}) {
        if (!QFileInfo(options.stage + QLatin1String(program)).isExecutable())
            return failure(QStringLiteral("%1 is not staged under %2; build the suite first")
                               .arg(QLatin1String(program + 5), options.stage),
                           ExitUsage);
    }
    if (options.commitCounter.isEmpty())
        say(QStringLiteral("(truth transactions are not counted: the counter is not built in a sanitizer tree)"));

    const QList<int> sizes = parser.isSet(growthOption) ? QList<int>{kGrowthSmall, kGrowthLarge} : QList<int>{records};
    QList<RunFigures> runs;
    // The run lives inside the loop, so its suite and work folder are gone before the next size
    // starts and the two sizes do not share state. The first failure ends the program, without
    // running the sizes left.
    for (const int size : sizes) {
        QString error;
        Run run(options, size);
        const auto figures = run.go(error);
        if (!figures)
            return failure(error);
        runs << *figures;
    }
    // Two runs exist only with --growth, the small size first, as reportGrowth expects.
    if (runs.size() == 2)
        reportGrowth(runs[0], runs[1]);
    return ExitSuccess;
}
