#pragma once

#include "Result.h"

#include <QMap>
#include <QString>

#include <optional>

// What one session's transcript (the simulator's JSON lines) says about
// the desktop's requests: how many, of which kind, and for which database.
// Requests on an open database are the database's; the simulator names a
// database only where the request carries its name, so a request by handle
// goes to the database opened last and not yet closed.
class TranscriptSummary
{
public:
    struct Database {
        int requests = 0;
        int opens = 0;
        int closes = 0;
        int recordReads = 0;
        QMap<QString, int> byFunction; // function ("0x20") -> requests
        // Milliseconds from each open of the database to its close: the
        // time its conduits held it, the desktop's work and the keep-alive
        // requests in between included.
        qint64 openMs = 0;

        bool operator==(const Database &) const = default;
    };

    [[nodiscard]] static Kx::Result<TranscriptSummary> read(const QString &path);

    int requests() const { return mRequests; }
    // Requests no database owns (user, system, list, log, end of sync).
    const QMap<QString, int> &sessionRequests() const { return mSessionRequests; }
    const QMap<QString, Database> &databases() const { return mDatabases; }
    // Replies that answered an error, by the function of their request.
    const QMap<QString, int> &errorReplies() const { return mErrorReplies; }
    bool endsWithEndOfSync() const { return mLastRequest == QLatin1String("0x2f"); }
    int sessionRequestCount() const;

    // Where the session's time went, from the lines' "ms" stamps: up to
    // the first request a database owns (connecting, the conduit host's
    // start, the session requests before it), from there to the last
    // such request, and after it to the last line. Nothing without stamps
    // or without a database request.
    struct Phases {
        qint64 startMs = 0;
        qint64 databasesMs = 0;
        qint64 afterMs = 0;
    };
    std::optional<Phases> phases() const;

    // "ReadRecord" for "0x20", or the function itself when unknown.
    static QString functionName(const QString &function);

private:
    // True when a database owns the request.
    bool addRequest(const QString &function, const QString &name);

    int mRequests = 0;
    QMap<QString, int> mSessionRequests;
    QMap<QString, Database> mDatabases;
    QMap<QString, int> mErrorReplies;
    QString mOpenDatabase;
    QString mLastRequest;
    qint64 mOpenedMs = -1; // when the open database was opened
    qint64 mFirstDatabaseMs = -1;
    qint64 mLastDatabaseMs = -1;
    qint64 mLastMs = -1;
};
