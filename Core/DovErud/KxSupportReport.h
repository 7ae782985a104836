#pragma once

#include "KxArchiveWriter.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Kx {
class Bundle;
}

// The pieces of a support report: the text gathered about this computer,
// the archive's entries, the request document posted to the support
// service and the reading of its reply. Free of windows, so any thread may
// call them.
namespace KxSupportReport {

// Log files above this size are listed without content and left out.
inline constexpr qint64 kMaximumLogBytes = 3 * 1024 * 1024;

struct Contact
{
    QString name;
    QString email;
    QString ticketNumber;
};

// A line of 88 "-".
QString separator();

// Runs a program (an argument list, never a shell) and answers its output
// read as ASCII; empty when it cannot run.
QString toolOutput(const QString &program, const QStringList &arguments);

// "<name> - <path>" for each autostart entry of the user.
QString loginItems();

// The whole report text: contact, system profile, processes, open files,
// login items and the user's journal.
QString gatherReport(const Contact &contact);

// The text the report panel shows: the report, then each log file (content
// only below the size limit) and each preference file's dictionary.
QString reportWithFiles(const QString &report, const QStringList &logFiles, const QStringList &prefsFiles);

// What goes into the archive: the report, the logs below the size limit
// and the preference files that exist. Names repeated among them (every
// handheld's "Sync Log") get their folder's name in front ("<user> - Sync
// Log"), so each entry keeps a name of its own.
QList<KxArchiveWriter::Entry> archiveEntries(const QString &reportPath, const QStringList &logFiles,
                                             const QStringList &prefsFiles);

struct RequestInfo
{
    QString version;
    std::optional<QString> osVersion;
    std::optional<QString> language;
    QString architecture;
    Contact contact;
};

// The values this process reports about itself.
RequestInfo currentRequestInfo(const Kx::Bundle *bundle = nullptr);

// "XACT=" and the XML document; the archive as Base64 in 72-column lines,
// left out when there is none.
QByteArray requestDocument(const RequestInfo &info, const std::optional<QByteArray> &archive);

struct Reply
{
    bool success = false;
    QString detail;
};
Reply parseReply(const QByteArray &reply);

} // namespace KxSupportReport
