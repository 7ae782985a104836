// Corvane Crash Reporter: started by the crash hooks of the suite's programs,
// it stays in the background, one per user, and shows each new crash log of
// a suite program so the user can send it.

#include "KxCrashReporter.h"

#include "BusNames.h"
#include "Bundle.h"
#include "ProgramInformation.h"
#include "ProcessShutdown.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"
#include "Timing.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    // Started by a program with no display (the monitor of a session
    // without one): there is nowhere to show a report, and no window
    // system to connect to.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
                std::fputs("usage: Corvane Crash Reporter\nShows new crash logs of the suite's programs; needs a display.\n", stdout);
            else if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0)
                std::printf("Corvane Crash Reporter %s\n", qUtf8Printable(Kx::suiteVersion()));
        }
        return 0;
    }
    QApplication app(argc, argv);
    Kx::ScopedProcessShutdown shutdown;
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.palmos.crashreporter"),
                                     QStringLiteral("Corvane Crash Reporter"));
    QApplication::setApplicationName(QStringLiteral("Corvane Crash Reporter"));
    QApplication::setApplicationVersion(Kx::suiteVersion());
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Corvane Crash Reporter: shows new crash logs of the suite's programs and sends them, with your\n"
        "description, to the maker. Started by the suite's programs; one runs per user."));
    parser.addHelpOption();
    parser.addVersionOption();
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "%s\nTry --help.\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "unexpected argument: %s\nTry --help.\n", qPrintable(parser.positionalArguments().first()));
        return 2;
    }

    // The crash hooks start the reporter at every program's start and again
    // on each crash: the first copy serves, a later one leaves at once.
    Kx::SingleInstance instance(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.palmos.crashreporter-%@")));
    if (instance.claim() == Kx::SingleInstance::Role::Secondary)
        return 0;

    // Started in the background by another program, the reporter must not
    // hold that program's output open (a caller waiting for its end of file
    // would wait for the reporter).
    if (!::isatty(STDOUT_FILENO)) {
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
                ::dup2(null, fd);
            ::close(null);
        }
    }

    Kx::TerminationSignals termination;
    QObject::connect(&termination, &Kx::TerminationSignals::terminationRequested, &app, [] { QCoreApplication::quit(); });

    KxCrashReporter reporter(Kx::UserDefaults::standardUserDefaults());
    reporter.awakeFromNib();
    // A log written while no reporter ran (the crash that started this one)
    // is shown at once.
    if (const auto log = reporter.findNewCrashLog())
        reporter.displayCrashWindow(*log);
    QTimer needCheck;
    needCheck.setInterval(Kx::Timing::scaled(KxCrashReporter::kNeedCheckInterval));
    QObject::connect(&needCheck, &QTimer::timeout, &reporter, [&reporter] {
        if (!reporter.isNeeded(Kx::runningProcesses()))
            QCoreApplication::quit();
    });
    needCheck.start();
    // The session ended: nobody is left to show a crash to.
    QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                                          QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"),
                                          &app, SLOT(quit()));
    const int status = app.exec();
    reporter.applicationShouldTerminate();
    instance.stop();
    return status;
}
