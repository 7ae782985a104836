#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QList>
#include <QString>

#include <optional>

// The suite's programs detach from whoever started them; these find the
// ones a run started (same staged tree, same session bus, same HOME) and
// read what the kernel says of them.
namespace ProgramWatch {

struct Account {
    QString stage;
    QString home;
    QByteArray busAddress;
};

// Processes whose executable lies under the stage and is called
// `executableName`, running on the account's bus with its HOME. Reads the
// whole of /proc: for clearing up, not for sampling.
QList<qint64> programsOf(const Account &account, const QString &executableName);

// VmHWM, the peak resident set, in kilobytes; nothing once it has exited.
std::optional<qint64> peakResidentKilobytes(qint64 pid);

// One program of the run, found by the bus name it owns on the run's bus
// and from then on read from its own /proc entry alone, so that sampling
// costs the programs being measured next to nothing.
class OwnerWatch
{
public:
    OwnerWatch(const QDBusConnection &bus, QString busName);

    // Looks the owner up while none is known (at most every 100 ms), then
    // reads its peak.
    void sample();
    // Whether the program is still there: its process while one is known,
    // else whether anyone owns the name.
    bool running();
    qint64 peakKilobytes() const { return mPeak; }
    // Forgets the process and its peak: the next sync starts a new one.
    void startOver()
    {
        mPid.reset();
        mPeak = 0;
    }

private:
    std::optional<qint64> owner() const;

    QDBusConnection mBus;
    QString mBusName;
    std::optional<qint64> mPid;
    qint64 mLastLookUp = -1;
    qint64 mPeak = 0;
};

} // namespace ProgramWatch
