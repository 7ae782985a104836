/*
 * Turns a transcript into counts and times, one JSON line after another. read() passes each
 * request to addRequest(), which decides whether a database or the session owns it and keeps track
 * of the open database; read() compares that state before and after the call to time how long a
 * database was held. One open database at a time is assumed, since a request without a name is
 * credited to the latest one opened.
 */
#include "TranscriptSummary.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

constexpr int kOpenDb = 0x17;
constexpr int kCloseDb = 0x19;

// Reads the hexadecimal text of the transcript, so "0x17" gives 23. Text that is no number gives
// -1, which matches none of the functions tested below.
int functionNumber(const QString &function)
{
    bool ok = false;
    const int number = function.toInt(&ok, 16);
    return ok ? number : -1;
}

// Requests that act on an open database through its handle.
bool actsOnOpenDatabase(int function)
{
    return function == kCloseDb || (function >= 0x1B && function <= 0x27) || function == 0x2B || function == 0x2C ||
           (function >= 0x30 && function <= 0x33) || function == 0x39 || function == 0x3A ||
           (function >= 0x60 && function <= 0x63);
}

// A subset of the requests above, with resources counted as records. 0x60 acts on an open database
// but is not counted as a read.
bool readsARecord(int function)
{
    return function == 0x1F || function == 0x20 || function == 0x23 || function == 0x32 || function == 0x33 ||
           (function >= 0x61 && function <= 0x63);
}

} // namespace

QString TranscriptSummary::functionName(const QString &function)
{
    // Keyed by number, so "0x2F" and "0x2f" find the same name. A function without an entry, such
    // as 0x60, is shown as the transcript wrote it.
    static const QMap<int, const char *> names{
        {0x10, "ReadUserInfo"},      {0x11, "WriteUserInfo"},   {0x12, "ReadSysInfo"},
        {0x13, "GetSysDateTime"},    {0x14, "SetSysDateTime"},  {0x15, "ReadStorageInfo"},
        {0x16, "ReadDBList"},        {0x17, "OpenDB"},          {0x18, "CreateDB"},
        {0x19, "CloseDB"},           {0x1A, "DeleteDB"},        {0x1B, "ReadAppBlock"},
        {0x1C, "WriteAppBlock"},     {0x1D, "ReadSortBlock"},   {0x1E, "WriteSortBlock"},
        {0x1F, "ReadNextModifiedRec"}, {0x20, "ReadRecord"},    {0x21, "WriteRecord"},
        {0x22, "DeleteRecord"},      {0x23, "ReadResource"},    {0x24, "WriteResource"},
        {0x25, "DeleteResource"},    {0x26, "CleanUpDatabase"}, {0x27, "ResetSyncFlags"},
        {0x28, "CallApplication"},   {0x29, "ResetSystem"},     {0x2A, "AddSyncLogEntry"},
        {0x2B, "ReadOpenDBInfo"},    {0x2C, "MoveCategory"},    {0x2E, "OpenConduit"},
        {0x2F, "EndOfSync"},         {0x30, "ResetRecordIndex"}, {0x31, "ReadRecordIDList"},
        {0x32, "ReadNextRecInCategory"}, {0x33, "ReadNextModifiedRecInCategory"},
        {0x34, "ReadAppPreference"}, {0x35, "WriteAppPreference"}, {0x36, "ReadNetSyncInfo"},
        {0x37, "WriteNetSyncInfo"},  {0x38, "ReadFeature"},     {0x39, "FindDB"},
        {0x3A, "SetDBInfo"},         {0x3C, "ExpSlotEnumerate"},
    };
    const auto it = names.constFind(functionNumber(function));
    return it == names.constEnd() ? function : QString::fromLatin1(it.value());
}

Kx::Result<TranscriptSummary> TranscriptSummary::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Kx::Result<TranscriptSummary>::failure(1, QStringLiteral("cannot read the transcript %1: %2")
                                                              .arg(path, file.errorString()));
    TranscriptSummary summary;
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Blank lines count too, so that the number in an error message is the line's place in the
        // file.
        ++lineNumber;
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonObject entry = QJsonDocument::fromJson(line, &error).object();
        // One malformed line fails the whole transcript, since figures from part of a session
        // would mislead. Code 2 tells this from code 1, a file that cannot be opened.
        if (error.error != QJsonParseError::NoError)
            return Kx::Result<TranscriptSummary>::failure(
                2, QStringLiteral("%1:%2: not a JSON line (%3)").arg(path).arg(lineNumber).arg(error.errorString()));
        const QString direction = entry.value(QStringLiteral("direction")).toString();
        // The stamp is optional: -1 marks a line without one, which still counts as a request but
        // leaves all the times alone.
        const qint64 ms = entry.contains(QStringLiteral("ms")) ? qint64(entry.value(QStringLiteral("ms")).toDouble()) : -1;
        if (ms >= 0)
            summary.mLastMs = ms;
        if (direction == QLatin1String("request")) {
            const QString function = entry.value(QStringLiteral("function")).toString();
            // Copied before addRequest(), which clears the open database on a close; without the
            // copy the time below would have no database to go to.
            const QString wasOpen = summary.mOpenDatabase;
            const bool ownedByADatabase = summary.addRequest(function, entry.value(QStringLiteral("name")).toString());
            if (ms >= 0 && functionNumber(function) == kOpenDb && !summary.mOpenDatabase.isEmpty())
                summary.mOpenedMs = ms;
            if (ms >= 0 && functionNumber(function) == kCloseDb && !wasOpen.isEmpty() && summary.mOpenedMs >= 0) {
                // Opened at 1200 ms and closed at 1450 ms adds 250 ms. Further opens of the same
                // database add to the sum.
                summary.mDatabases[wasOpen].openMs += ms - summary.mOpenedMs;
                summary.mOpenedMs = -1;
            }
            if (ownedByADatabase && ms >= 0) {
                if (summary.mFirstDatabaseMs < 0)
                    summary.mFirstDatabaseMs = ms;
                summary.mLastDatabaseMs = ms;
            }
        } else if (direction == QLatin1String("reply")) {
            // An error field that is missing or unreadable parses to -1 and therefore counts as an
            // error as well.
            if (functionNumber(entry.value(QStringLiteral("error")).toString()) != 0)
                ++summary.mErrorReplies[entry.value(QStringLiteral("request")).toString()];
        }
    }
    return summary;
}

int TranscriptSummary::sessionRequestCount() const
{
    int count = 0;
    for (const int requests : mSessionRequests)
        count += requests;
    return count;
}

std::optional<TranscriptSummary::Phases> TranscriptSummary::phases() const
{
    // There is nothing to split without a stamped request that a database owns.
    if (mFirstDatabaseMs < 0 || mLastMs < mLastDatabaseMs)
        return std::nullopt;
    // With database requests from 900 to 5000 ms and a last line at 5200 ms, the phases are 900,
    // 4100 and 200 ms.
    return Phases{mFirstDatabaseMs, mLastDatabaseMs - mFirstDatabaseMs, mLastMs - mLastDatabaseMs};
}

// Books one request. A name in the request wins; without one, a request that works through a
// handle goes to the open database, and whatever is left belongs to the session.
bool TranscriptSummary::addRequest(const QString &function, const QString &name)
{
    ++mRequests;
    mLastRequest = function;
    const int number = functionNumber(function);
    QString owner = name;
    if (owner.isEmpty() && actsOnOpenDatabase(number))
        owner = mOpenDatabase;
    if (owner.isEmpty()) {
        ++mSessionRequests[function];
        return false;
    }
    Database &db = mDatabases[owner];
    ++db.requests;
    ++db.byFunction[function];
    if (readsARecord(number))
        ++db.recordReads;
    // The open database changes with the request itself; the reply is not consulted.
    if (number == kOpenDb) {
        ++db.opens;
        mOpenDatabase = owner;
    } else if (number == kCloseDb) {
        ++db.closes;
        mOpenDatabase.clear();
    }
    return true;
}
