#pragma once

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
// `executableName`, running on the account's bus with its HOME.
QList<qint64> programsOf(const Account &account, const QString &executableName);

// VmHWM, the peak resident set, in kilobytes; nothing once it has exited.
std::optional<qint64> peakResidentKilobytes(qint64 pid);

} // namespace ProgramWatch
