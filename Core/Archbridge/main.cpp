// Archbridge: the out-of-process conduit host. Conduitor, the main
// application and the menu-bar item hand it the conduits they cannot load
// themselves and call them through it; it quits once none of them runs.

#include "Bundle.h"
#include "ProgramInformation.h"
#include "MainController.h"
#include "ProcessShutdown.h"
#include "UserManager.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusError>

#include <cstdio>

int main(int argc, char **argv)
{
    // Started by another program, possibly where no display is reachable:
    // the settings windows then go to the offscreen platform.
    Kx::chooseOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    Kx::ScopedProcessShutdown shutdown;
    QCoreApplication::setApplicationName(QStringLiteral("Archbridge"));
    QCoreApplication::setApplicationVersion(Kx::suiteVersion());
    QApplication::setQuitOnLastWindowClosed(false);
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.palmos.Archbridge"),
                                     QStringLiteral("Archbridge"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Archbridge hosts conduits for Conduitor, Corvane for Palm OS and its menu-bar item when they cannot "
        "load them themselves: they start it, and it loads each conduit by path on first use, runs it and "
        "shows its settings. It takes no arguments and quits within seconds once none of those programs runs."));
    parser.addHelpOption();
    parser.addVersionOption();
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "Archbridge: %s\n", qPrintable(parser.errorText()));
        return 1;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "Archbridge: unexpected argument \"%s\"\n",
                     qPrintable(parser.positionalArguments().first()));
        return 1;
    }
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "Archbridge: no session bus (%s); its callers reach it there\n",
                     qPrintable(QDBusConnection::sessionBus().lastError().message()));
        return 1;
    }
    // Without the core framework there is nothing to host conduits with.
    if (!UserManager::defaultManager()) {
        std::fprintf(stderr, "Archbridge: the core sync framework is not available\n");
        return 1;
    }

    int status = 0;
    {
        MainController controller;
        QString error;
        if (!controller.awakeFromNib(MainController::QuitCheck::Run, &error)) {
            std::fprintf(stderr, "Archbridge: cannot serve its name: %s\n", qPrintable(error));
            return 1;
        }
        status = app.exec();
    }
    return status;
}
