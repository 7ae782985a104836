#pragma once

#include "Result.h"

#include <QMap>
#include <QString>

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

    // "ReadRecord" for "0x20", or the function itself when unknown.
    static QString functionName(const QString &function);

private:
    void addRequest(const QString &function, const QString &name);

    int mRequests = 0;
    QMap<QString, int> mSessionRequests;
    QMap<QString, Database> mDatabases;
    QMap<QString, int> mErrorReplies;
    QString mOpenDatabase;
    QString mLastRequest;
};
