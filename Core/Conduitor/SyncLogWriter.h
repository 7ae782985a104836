#pragma once

#include <QString>

#include <cstdint>

// Where Conduitor's log lines go: the debug log, the sync log of a handheld
// user, and the sync log's warning count of the running conduit.
class SyncLogWriter
{
public:
    virtual ~SyncLogWriter();

    virtual void debug(const QString &line) = 0;
    // One sync-log line without a time stamp; user 0 is the current user.
    virtual void addEntry(uint32_t userID, const QString &entry, int32_t activity) = 0;
    virtual void resetWarningCount() = 0;
    virtual int32_t warningCount() const = 0;
};

// The framework's logs (the log manager), which conduits write as well.
class FrameworkSyncLogWriter final : public SyncLogWriter
{
public:
    void debug(const QString &line) override;
    void addEntry(uint32_t userID, const QString &entry, int32_t activity) override;
    void resetWarningCount() override;
    int32_t warningCount() const override;
};

// A debug-log line from code without a log writer at hand.
void conduitorDebug(const QString &line);

// The activity codes that do not count as a warning.
bool isInformationActivity(int32_t activity);
