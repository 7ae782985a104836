// Conduitor: runs one HotSync that the transport monitor started, from the
// handheld user's identification through every conduit to the end of the
// session.

#include "Bundle.h"
#include "CarbonShims.h"
#include "CrashHooks.h"
#include "ProgramInformation.h"
#include "LargeAllocations.h"
#include "ProcessShutdown.h"
#include "ConduitorController.h"
#include "DesktopBridgeStart.h"
#include "LogManager.h"
#include "DesktopAlert.h"
#include "UnreadableSettingsAlert.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusError>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

bool openApplication(const QString &bundlePath)
{
    const Kx::Result<Kx::Bundle> bundle = Kx::Bundle::open(bundlePath);
    if (!bundle)
        return false;
    const QString executable = bundle.value().executablePath();
    if (executable.isEmpty())
        return false;
    // Started before Conduitor's name is on the bus, the main application
    // needs to know a Conduitor is coming (it waits for the name).
    QProcess process;
    process.setProgram(executable);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CORVANE_STARTED_FOR_SYNC"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    return process.startDetached();
}

} // namespace

int main(int argc, char **argv)
{
    // Conduits may ask the user (a restore asks before it overwrites the
    // handheld), so Conduitor is a widget application. The monitor can start
    // it where no display is reachable; it then runs on the offscreen
    // platform, where such a question goes unanswered and times out.
    Kx::keepLargeAllocationsMapped();
    Kx::chooseOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    Kx::ScopedProcessShutdown shutdown;
    QCoreApplication::setApplicationName(QStringLiteral("Conduitor"));
    QCoreApplication::setApplicationVersion(Kx::suiteVersion());
    // An alert closing is no reason to end the sync.
    QApplication::setQuitOnLastWindowClosed(false);
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Conduitor"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Conduitor runs one HotSync for the transport monitor, which starts it once a handheld has opened "
        "its session: it identifies the handheld user, runs the conduits, writes the sync log and ends the "
        "session. It takes no arguments and reports to Corvane for Palm OS, starting it when needed."));
    parser.addHelpOption();
    parser.addVersionOption();
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "Conduitor: %s\n", qPrintable(parser.errorText()));
        return 1;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "Conduitor: unexpected argument \"%s\"\n",
                     qPrintable(parser.positionalArguments().first()));
        return 1;
    }

    // Without the session bus there is no monitor to sync with and no main
    // application to report to: end at once, starting nothing.
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "Conduitor: no session bus (%s); a HotSync needs Corvane Monitor on it\n",
                     qPrintable(QDBusConnection::sessionBus().lastError().message()));
        return 1;
    }

    // A crash of Conduitor or of a conduit inside it reaches the suite's
    // crash reporter.
    configureCrashReporter();

    ConduitServer::Environment environment;
    environment.bundlePath = Kx::Bundle::mainBundle().path();
    environment.quit = [] { QCoreApplication::exit(0); };
    environment.forceQuit = [] { ::kill(::getpid(), SIGKILL); };
    environment.openApplication = openApplication;
    // A conduit's ExitToShell: the alert stays for the user as Conduitor ends.
    environment.showCriticalAlert = showCriticalDesktopAlert;
    environment.exitToShell = endHostProcess;
    Kx::DesktopAlert::setLogFunction([](const QString &line) { LogManager::logMessage(line); });
    Kx::alertOnUnreadableSettings();

    // The desktop's address book, calendar and task list follow what the
    // conduits changed, once the handheld's session is over.
    DesktopBridgeStart desktopBridge(environment.bundlePath);
    desktopBridge.noteTruthBeforeSync();

    ConduitorController controller(std::move(environment));
    controller.applicationDidFinishLaunching();
    const int status = app.exec();
    controller.applicationShouldTerminate();
    (void)desktopBridge.startIfTruthChanged();
    terminateCrashReporter();
    return status;
}
