#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

// Logs when the scope it lives in begins and how long it took, nested
// guards showing their depth with ">" and "<". The notes build
// (KX_SHARED_NOTES_BUILD) logs nothing and keeps no count.
class KxTimeIt
{
public:
    explicit KxTimeIt(const QString &taskName);
    ~KxTimeIt();
    KxTimeIt(const KxTimeIt &) = delete;
    KxTimeIt &operator=(const KxTimeIt &) = delete;

    // Nesting depth of live guards, process-wide.
    static int level;
    // Where the lines go; __LogDebug unless a test installs another sink.
    static std::function<void(const QString &)> &sink();

private:
    QString mTaskName;
    QDateTime mStart;
    QDateTime mEnd;
};
