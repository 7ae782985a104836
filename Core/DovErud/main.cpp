#include "AlertPresenter.h"
#include "ProcessShutdown.h"
#include "ConduitStatusController.h"
#include "KxDovErudController.h"

#include "Bundle.h"
#include "ProgramInformation.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

namespace {

// For the screenshot script: show a sync in progress, save the main window
// as a PNG and quit.
void takeSyncScreenshot(KxDovErudController &controller, const QString &path)
{
    ConduitStatusController *status = controller.conduitStatusController();
    controller.window()->show();
    status->startSync();
    status->setUserText(QStringLiteral("Sample Handheld"));
    status->setConduitName(QStringLiteral("Contacts"));
    status->setProgressMaximumValue(8);
    status->setProgressCurrentValue(3);
    status->setStatusText(QStringLiteral("%%42%%100%%Copying contacts to the handheld"));
    QTimer::singleShot(250, &controller, [&controller, path] {
        const bool saved = controller.window()->grab().save(path, "PNG");
        std::fprintf(saved ? stdout : stderr, saved ? "saved %s\n" : "could not save %s\n", qPrintable(path));
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    Kx::chooseOffscreenForInformationOptions(argc, argv);
    QApplication app(argc, argv);
    Kx::ScopedProcessShutdown shutdown;
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.palmos"),
                                     QStringLiteral("Corvane for Palm OS"));
    QApplication::setApplicationName(QStringLiteral("Corvane for Palm OS"));
    QApplication::setApplicationVersion(Kx::suiteVersion());
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Corvane for Palm OS: manage handheld users and conduits, and follow each HotSync."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption screenshot(QStringLiteral("screenshot-sync"));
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
        std::fprintf(stderr, "unexpected argument: %s\nTry --help.\n",
                     qPrintable(parser.positionalArguments().first()));
        return 2;
    }

    const int bundleVersion =
        Kx::Bundle::mainBundle().infoValue(QStringLiteral("CFBundleVersion")).toString().remove(QLatin1Char('.')).toInt();
    KxDovErudController::initializeDefaults(Kx::UserDefaults::standardUserDefaults(), bundleVersion);

    KxDovErudController controller;
    if (!controller.awakeFromNib())
        return 1;
    if (parser.isSet(screenshot)) {
        takeSyncScreenshot(controller, parser.value(screenshot));
        return app.exec();
    }
    controller.applicationDidFinishLaunching();
    controller.setQuitHandler([&controller] {
        if (controller.applicationShouldTerminate())
            QCoreApplication::quit();
    });
    return app.exec();
}
