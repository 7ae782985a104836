// Texttrail: one instance per user; a later start hands its cache files and
// its export to the running one. Texttrail has no crash hooks.
#include "SMSController.h"
#include "ViewerProgram.h"

#include "Bundle.h"
#include "ProcessShutdown.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"

#include <QApplication>

namespace {

const QString kIdentifier = QStringLiteral("com.kestrix.corvane.sms");

void handle(SMSController &controller, const ViewerRequest &request)
{
    for (const QString &file : request.files)
        controller.applicationOpenFile(file, request.searchText);
    if (!request.exportPath.isEmpty()) {
        const QString path = request.exportPath;
        const bool selected = request.exportSelected;
        controller.afterLaunchSync([&controller, path, selected] { controller.exportToFile(path, selected); });
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const ViewerProgramNames names{QStringLiteral("texttrail"), QStringLiteral("Texttrail"), kIdentifier,
                                   QStringLiteral("Texttrail: browse, search, annotate and export the messages of "
                                                  "your handheld."),
                                   QStringLiteral("Message files (.kestrixsms)")};
    ViewerRequest request;
    if (const auto status = ViewerProgram::parseCommandLine(names, argc, argv, &request))
        return *status;

    QApplication app(argc, argv);
    Kx::ScopedProcessShutdown shutdown;
    Kx::Bundle::initializeMainBundle(kIdentifier, QStringLiteral("Texttrail"));
    QApplication::setApplicationName(QStringLiteral("Texttrail"));
    QApplication::setQuitOnLastWindowClosed(false);

    Kx::SingleInstance instance(kIdentifier);
    if (instance.claim() == Kx::SingleInstance::Role::Secondary)
        return ViewerProgram::forwardToRunningViewer(names, request,
                                                     [&](const QStringList &a) { return instance.forward(a); });

    int status = 0;
    {
        SMSController controller(Kx::Bundle::mainBundle().resourcesPath());
        // Served before any event is handled, so a forwarded export finds it.
        controller.publishExportCommand(ViewerProgram::exportServiceName(kIdentifier));
        controller.awakeFromNib();
        controller.mainWindow()->show();

        bool quitting = false;
        auto quit = [&] {
            if (quitting)
                return;
            quitting = true;
            if (controller.applicationShouldTerminate()) {
                controller.applicationWillTerminate();
                QCoreApplication::quit();
            }
            quitting = false;
        };
        QObject::connect(&controller, &SMSController::terminateRequested, &app, quit);
        Kx::TerminationSignals terminationSignals;
        QObject::connect(&terminationSignals, &Kx::TerminationSignals::terminationRequested, &app, quit);
        QObject::connect(&instance, &Kx::SingleInstance::activated, &controller, [&](const QStringList &forwarded) {
            controller.mainWindow()->show();
            controller.mainWindow()->raise();
            controller.mainWindow()->activateWindow();
            handle(controller, ViewerRequest::fromForwardedArguments(forwarded));
        });

        controller.applicationDidFinishLaunching();
        handle(controller, request);
        status = app.exec();
    }
    instance.stop();
    return status;
}
