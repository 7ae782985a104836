// Corvane Menu Bar: the status item that shows whether a handheld is
// connected and in which mode, switches the handheld user and the conduit
// profile, and opens the main application and the conduits' helpers.

#include "MenuBarAlertServer.h"
#include "MenuBarController.h"

#include "CrashHooks.h"
#include "UserManager.h"

#include "Bundle.h"
#include "ProgramInformation.h"
#include "ProcessShutdown.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    Kx::chooseOffscreenForInformationOptions(argc, argv);
    QApplication app(argc, argv);
    Kx::ScopedProcessShutdown shutdown;
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.palmos.menubar"), QStringLiteral("Corvane Menu Bar"));
    QApplication::setApplicationName(QStringLiteral("Corvane Menu Bar"));
    QApplication::setApplicationVersion(Kx::suiteVersion());
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Corvane Menu Bar: a status item showing the handheld connection, with a menu to open\n"
        "Corvane for Palm OS, pick the handheld user and conduit profile, and start conduit helpers."));
    parser.addHelpOption();
    parser.addVersionOption();
    // For the screenshot script: shows the menu, saves it as a PNG and quits.
    QCommandLineOption screenshot(QStringLiteral("screenshot-menu"));
    screenshot.setValueName(QStringLiteral("png"));
    screenshot.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(screenshot);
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

    configureCrashReporter();
    Kx::TerminationSignals termination;
    QObject::connect(&termination, &Kx::TerminationSignals::terminationRequested, &app, [] { QCoreApplication::quit(); });

    // Stands in for a notification service without buttons: the monitor's
    // and the conduit hosts' alerts come here then. Its name is also what
    // tells the main application to hide its tray item, so it comes before
    // this program's item shows.
    MenuBarAlertServer alerts;
    if (!alerts.start())
        std::fprintf(stderr, "Corvane Menu Bar: cannot serve alerts: %s\n", qPrintable(alerts.errorString()));
    MenuBarController controller;
    controller.awakeFromNib();
    if (parser.isSet(screenshot)) {
        // Opens the menu and its profile submenu, then saves that part of
        // the screen.
        const QString path = parser.value(screenshot);
        QMenu *menu = controller.theMenu();
        menu->popup(QPoint(20, 20));
        QTimer::singleShot(300, &controller, [menu] {
            for (QAction *action : menu->actions()) {
                if (action->menu() && action->text() == QLatin1String("Conduit Profile")) {
                    menu->setActiveAction(action);
                    action->menu()->popup(menu->mapToGlobal(menu->actionGeometry(action).topRight()));
                }
            }
        });
        QTimer::singleShot(900, &controller, [menu, path] {
            QRect area = menu->geometry();
            for (QAction *action : menu->actions()) {
                if (action->menu() && action->menu()->isVisible())
                    area = area.united(action->menu()->geometry());
            }
            QScreen *screen = QGuiApplication::primaryScreen();
            const QPixmap shot = screen ? screen->grabWindow(0, area.x() - 10, area.y() - 10, area.width() + 20, area.height() + 20)
                                        : menu->grab();
            const bool saved = shot.save(path, "PNG");
            std::fprintf(saved ? stdout : stderr, saved ? "saved %s\n" : "could not save %s\n", qPrintable(path));
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    const int status = app.exec();
    terminateCrashReporter();
    UserManager::releaseManager();
    return status;
}
