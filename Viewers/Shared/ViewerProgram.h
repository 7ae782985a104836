#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What a viewer's command line asks for, and how a second start hands it
// to the running viewer: the cache files (with the search text of a
// desktop search) through the single-instance name, the export through
// the running viewer's Export(s, b).
struct ViewerRequest {
    QString searchText;
    QStringList files;
    QString exportPath;
    bool exportSelected = false;

    // As forwarded to the running viewer: "--search-text" TEXT, then the files.
    QStringList forwardedArguments() const;
    static ViewerRequest fromForwardedArguments(const QStringList &arguments);
};

struct ViewerProgramNames {
    QString command;     // "calltrail"
    QString name;        // "Calltrail"
    QString identifier;  // the bundle identifier, also the single-instance name
    QString description; // one line for --help
    QString fileKind;    // the cache files, for --help
};

namespace ViewerProgram {

// The bus name the viewer's export command is served under.
QString exportServiceName(const QString &identifier);

// Reads the command line before the application object exists. Answers an
// exit status when the program should stop (help printed, or a mistake
// reported), else none with the request filled in.
std::optional<int> parseCommandLine(const ViewerProgramNames &names, int argc, char **argv, ViewerRequest *request);

// In a second start: hands the request to the running viewer. The exit
// status: 0 once delivered.
int forwardToRunningViewer(const ViewerProgramNames &names, const ViewerRequest &request,
                           const std::function<bool(const QStringList &)> &forward);

} // namespace ViewerProgram
