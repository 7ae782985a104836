/*
 * Turns a viewer's command line into a ViewerRequest and, in a second start, passes that request
 * to the running viewer. It travels by two routes: search text and files as an argument list
 * through the caller's forward function, the export as a D-Bus call to a service named after the
 * identifier. forwardedArguments and fromForwardedArguments are the two ends of the first route
 * and must agree on its form. The list goes first, and the export is sent only once the list was
 * accepted.
 */
#include "ViewerProgram.h"

#include "BusCall.h"
#include "ProgramInformation.h"

#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>

#include <cstdio>

namespace {
// The forwarding pair below spells this option out with its dashes, so rename it in all three
// places.
const QString kSearchText = QStringLiteral("search-text");
const QString kExport = QStringLiteral("export");
const QString kSelected = QStringLiteral("selected");
} // namespace

QStringList ViewerRequest::forwardedArguments() const
{
    QStringList arguments;
    // Null means no search text was given; a text that is empty but not null is still forwarded.
    // The export fields are left out because sendExport carries them.
    if (!searchText.isNull())
        arguments << QStringLiteral("--search-text") << searchText;
    arguments += files;
    return arguments;
}

ViewerRequest ViewerRequest::fromForwardedArguments(const QStringList &arguments)
{
    ViewerRequest request;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // "--search-text", "lee", "/tmp/a" gives the text "lee" and one file; the extra step of i
        // keeps "lee" out of the files. An option with nothing after it is taken as a file. Paths
        // from parseCommandLine are absolute, so none can look like the option.
        if (arguments.at(i) == QLatin1String("--search-text") && i + 1 < arguments.size())
            request.searchText = arguments.at(++i);
        else
            request.files.append(arguments.at(i));
    }
    return request;
}

namespace ViewerProgram {

namespace {

// No reply is awaited: true means the call was sent, not that the export succeeded.
bool sendExport(const QString &identifier, const ViewerRequest &request)
{
    QDBusMessage call = QDBusMessage::createMethodCall(exportServiceName(identifier), QStringLiteral("/ExportCommand"),
                                                       QStringLiteral("com.kestrix.corvane.ExportCommand"),
                                                       QStringLiteral("Export"));
    call << request.exportPath << request.exportSelected;
    // The call is meant for the viewer already running, so the bus must not start a service for
    // it.
    call.setAutoStartService(false);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Delivered to the bus daemon before this process leaves.
    return bus.send(call) && Kx::flushBus(bus);
}

} // namespace

// Both the publishing viewer and sendExport take the name from here, so the two cannot drift
// apart.
QString exportServiceName(const QString &identifier)
{
    return identifier + QStringLiteral(".ExportCommand");
}

std::optional<int> parseCommandLine(const ViewerProgramNames &names, int argc, char **argv, ViewerRequest *request)
{
    QStringList commandLine;
    // There is no application object yet to supply the arguments, so they are decoded from argv in
    // the local encoding.
    for (int i = 0; i < argc; ++i)
        commandLine.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    parser.setApplicationDescription(names.description);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(kSearchText,
                                        QStringLiteral("The desktop search's text: open the %1 and show it.")
                                            .arg(names.fileKind),
                                        QStringLiteral("text")));
    parser.addOption(QCommandLineOption(kExport,
                                        QStringLiteral("Export the records as comma-separated text to <file>, "
                                                       "after the sync at launch when %1 is not running yet.")
                                            .arg(names.name),
                                        QStringLiteral("file")));
    parser.addOption(QCommandLineOption(kSelected, QStringLiteral("With --export: only the selected records.")));
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("%1 to open (with --search-text).").arg(names.fileKind),
                                 QStringLiteral("[files...]"));
    const QByteArray command = names.command.toLocal8Bit();
    // parse() reports errors and leaves the exit to the caller, where process() would end the
    // program itself. Mistakes answer 2; help and version answer 0.
    if (!parser.parse(commandLine)) {
        std::fprintf(stderr, "%s: %s\nTry --help.\n", command.constData(), qUtf8Printable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        // Without an application object Qt prints a placeholder for the program's name, which is
        // replaced by the command.
        std::fputs(qUtf8Printable(parser.helpText().replace(QStringLiteral("<executable_name>"), names.command)),
                   stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qUtf8Printable(names.name), qUtf8Printable(Kx::suiteVersion()));
        return 0;
    }
    if (parser.isSet(kSelected) && !parser.isSet(kExport)) {
        std::fprintf(stderr, "%s: --selected goes with --export.\nTry --help.\n", command.constData());
        return 2;
    }
    // An empty exportPath stands for no export at all, so an empty name would otherwise be dropped
    // in silence.
    if (parser.isSet(kExport) && parser.value(kExport).isEmpty()) {
        std::fprintf(stderr, "%s: --export needs a file name.\nTry --help.\n", command.constData());
        return 2;
    }
    // The request is written only from here on, after all checks, so a run that stops early leaves
    // it untouched.
    if (parser.isSet(kSearchText))
        request->searchText = parser.value(kSearchText);
    // Made absolute because the running viewer may have another working directory: "a.db" given in
    // /home/u becomes "/home/u/a.db".
    for (const QString &file : parser.positionalArguments())
        request->files.append(QFileInfo(file).absoluteFilePath());
    if (parser.isSet(kExport)) {
        request->exportPath = QFileInfo(parser.value(kExport)).absoluteFilePath();
        request->exportSelected = parser.isSet(kSelected);
    }
    return std::nullopt;
}

int forwardToRunningViewer(const ViewerProgramNames &names, const ViewerRequest &request,
                           const std::function<bool(const QStringList &)> &forward)
{
    const QByteArray command = names.command.toLocal8Bit();
    // The activation answers once the running viewer serves its events, and
    // its export command is served from before that.
    if (!forward(request.forwardedArguments())) {
        std::fprintf(stderr, "%s: another %s is running but did not answer.\n", command.constData(),
                     qUtf8Printable(names.name));
        return 1;
    }
    // Without an export path the accepted list alone is success. If the export fails the status is
    // 1, although the files have already been handed over.
    if (!request.exportPath.isEmpty() && !sendExport(names.identifier, request)) {
        std::fprintf(stderr, "%s: the export could not be handed to the running %s.\n", command.constData(),
                     qUtf8Printable(names.name));
        return 1;
    }
    return 0;
}

} // namespace ViewerProgram
