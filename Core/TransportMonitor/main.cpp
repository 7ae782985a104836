// Corvane Monitor: the per-user background program that answers a
// handheld's HotSync and serves the handheld calls of a sync.

#include "Bundle.h"
#include "LargeAllocations.h"
#include "ProcessShutdown.h"
#include "TerminationSignals.h"
#include "CrashHooks.h"
#include "DesktopAlert.h"
#include "UnreadableSettingsAlert.h"
#include "LogFunctions.h"
#include "MonitorLog.h"
#include "ProgramInformation.h"
#include "TransportMonitorController.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Returns 1 for bad arguments, a bad port or a failed awakeFromNib(), and 0 for help, version or a
// quit during launch; otherwise it returns what the event loop returns.
int main(int argc, char **argv)
{
    Kx::keepLargeAllocationsMapped();
    QCoreApplication app(argc, argv);
    // Declared after app and before controller, so on return it is destroyed after the controller
    // and before app.
    Kx::ScopedProcessShutdown shutdown;
    QCoreApplication::setApplicationName(QStringLiteral("Corvane Monitor"));
    QCoreApplication::setApplicationVersion(Kx::suiteVersion());
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.monitor"), QStringLiteral("Corvane Monitor"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Corvane Monitor listens for handhelds starting a HotSync, opens the session and starts Conduitor, "
        "which runs the sync through the monitor. It takes its settings from the shared preferences domain "
        "com.kestrix.corvane.palmos. The environment variable CORVANE_MONITOR_PORT replaces the TCP port "
        "14238 (for tests)."));
    parser.addHelpOption();
    parser.addVersionOption();
    // parse() only reports errors, where process() would exit by itself; the cases below return
    // from main() instead, so the destructors of its locals run.
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "Corvane Monitor: %s\n", qPrintable(parser.errorText()));
        return 1;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("corvane-monitor %s\n", qPrintable(Kx::suiteVersion()));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "Corvane Monitor: unexpected argument \"%s\"\n",
                     qPrintable(parser.positionalArguments().first()));
        return 1;
    }

    // Help, version and argument errors have returned by now, so none of them starts crash
    // reporting or logging.
    configureCrashReporter();
    LogManagerSetupLogging();
    Kx::DesktopAlert::setLogFunction([](const QString &line) { MonitorLog::log(line); });
    // The monitor runs all the time and is often the first to read a broken
    // settings file: it tells the desktop, as the other programs do.
    Kx::alertOnUnreadableSettings();
    TransportMonitorController controller;
    const QByteArray port = qgetenv("CORVANE_MONITOR_PORT");
    // Unset and empty are treated alike: the controller keeps its default port.
    if (!port.isEmpty()) {
        bool ok = false;
        const uint value = port.toUInt(&ok);
        // Text that is no number, 0 and 65536 are all refused; 1 to 65535 pass, so the cast below
        // loses nothing.
        if (!ok || value == 0 || value > 65535) {
            std::fprintf(stderr, "Corvane Monitor: CORVANE_MONITOR_PORT \"%s\" is not a TCP port\n", port.constData());
            return 1;
        }
        controller.setNetworkPort(static_cast<uint16_t>(value));
    }

    // Two signals lead to terminate(); the flag makes the second request do nothing, and main()
    // reads it again before it enters the event loop.
    bool terminating = false;
    const auto terminate = [&] {
        if (terminating)
            return;
        terminating = true;
        controller.applicationShouldTerminate();
        terminateCrashReporter();
        QCoreApplication::exit(0);
    };
    // Both connections are made before awakeFromNib(), so a quit request during start-up is not
    // lost.
    QObject::connect(&controller, &TransportMonitorController::terminateRequested, &app, terminate);
    // A logout or a service manager stops the monitor with SIGTERM: it ends
    // the way its quit call does, with its settings written.
    Kx::TerminationSignals termination;
    QObject::connect(&termination, &Kx::TerminationSignals::terminationRequested, &app, terminate);
    // The clean-up is spelled out here because terminate() would ask for exit status 0 from an
    // event loop that has not started.
    if (!controller.awakeFromNib()) {
        std::fprintf(stderr, "Corvane Monitor: the installation is corrupt; run Corvane to repair it.\n");
        controller.applicationShouldTerminate();
        terminateCrashReporter();
        return 1;
    }
    controller.applicationDidFinishLaunching();
    // QCoreApplication::exit() has no effect before exec() runs, so a quit during launch must be
    // caught here or the monitor would stay.
    if (terminating)
        return 0;
    return QCoreApplication::exec();
}
