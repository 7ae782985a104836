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

// The framework's logs: the debug log (for now the Qt logging category
// "corvane.conduitor"), and a sync log appended to the
// user's "Sync Log" as UTF-16 lines in the byte order its mark gives.
//
// Stand-in until the framework's log manager can be linked: only entries
// written through this object count as warnings, not those a conduit
// writes through the kit's log functions.
class FrameworkSyncLogWriter final : public SyncLogWriter
{
public:
    void debug(const QString &line) override;
    void addEntry(uint32_t userID, const QString &entry, int32_t activity) override;
    void resetWarningCount() override;
    int32_t warningCount() const override;

private:
    int32_t mWarningCount = 0;
};

// A debug-log line from code without a log writer at hand.
void conduitorDebug(const QString &line);

// The activity codes that do not count as a warning.
bool isInformationActivity(int32_t activity);
