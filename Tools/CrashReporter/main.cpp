// Corvane Crash Reporter: started by the crash hooks of the suite's programs,
// it stays in the background, one per user, and shows each new crash log of
// a suite program so the user can send it.

#include "KxCrashReporter.h"

#include "BusNames.h"
#include "Bundle.h"
#include "ProcessShutdown.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Kx::ScopedProcessShutdown shutdown;
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.palmos.crashreporter"),
                                     QStringLiteral("Corvane Crash Reporter"));
    QApplication::setApplicationName(QStringLiteral("Corvane Crash Reporter"));
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Corvane Crash Reporter: shows new crash logs of the suite's programs and sends them, with your\n"
        "description, to the maker. Started by the suite's programs; one runs per user."));
    parser.addHelpOption();
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "%s\nTry --help.\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "unexpected argument: %s\nTry --help.\n", qPrintable(parser.positionalArguments().first()));
        return 2;
    }

    // The crash hooks start the reporter at every program's start and again
    // on each crash: the first copy serves, a later one leaves at once.
    Kx::SingleInstance instance(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.palmos.crashreporter-%@")));
    if (instance.claim() == Kx::SingleInstance::Role::Secondary)
        return 0;

    Kx::TerminationSignals termination;
    QObject::connect(&termination, &Kx::TerminationSignals::terminationRequested, &app, [] { QCoreApplication::quit(); });

    KxCrashReporter reporter(Kx::UserDefaults::standardUserDefaults());
    reporter.awakeFromNib();
    // A log written while no reporter ran (the crash that started this one)
    // is shown at once.
    if (const auto log = reporter.findNewCrashLog())
        reporter.displayCrashWindow(*log);
    const int status = app.exec();
    reporter.applicationShouldTerminate();
    instance.stop();
    return status;
}
