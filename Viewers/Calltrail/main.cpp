// Calltrail: one instance per user; a later start hands its cache files and
// its export to the running one.
#include "CalltrailController.h"
#include "CrashHooks.h"
#include "ViewerProgram.h"

#include "Bundle.h"
#include "ProcessShutdown.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"

#include <QApplication>

namespace {

const QString kIdentifier = QStringLiteral("com.kestrix.corvane.calltrail");

// Calltrail's own copy of the crash hooks: a reporter that is not part of
// this suite, and that none of the suite's programs keep running.
CrashReporterNames calltrailCrashReporterNames()
{
    return {QStringLiteral("Kestrix Calltrail Crash Reporter"),
            QStringLiteral("com.kestrix.corvane.calltrail.crashreporter"), kIdentifier,
            QStringLiteral("com.kestrix.corvane.calltrail.crashreporter"), {QStringLiteral("Calltrail")}};
}

void handle(CalltrailController &controller, const ViewerRequest &request)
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
    const ViewerProgramNames names{QStringLiteral("calltrail"), QStringLiteral("Calltrail"), kIdentifier,
                                   QStringLiteral("Calltrail: browse, search, annotate and export the calls of "
                                                  "your handheld."),
                                   QStringLiteral("Call files (.kestrixcall)")};
    ViewerRequest request;
    if (const auto status = ViewerProgram::parseCommandLine(names, argc, argv, &request))
        return *status;

    QApplication app(argc, argv);
    Kx::ScopedProcessShutdown shutdown;
    Kx::Bundle::initializeMainBundle(kIdentifier, QStringLiteral("Calltrail"));
    QApplication::setApplicationName(QStringLiteral("Calltrail"));
    QApplication::setQuitOnLastWindowClosed(false);

    Kx::SingleInstance instance(kIdentifier);
    if (instance.claim() == Kx::SingleInstance::Role::Secondary)
        return ViewerProgram::forwardToRunningViewer(names, request,
                                                     [&](const QStringList &a) { return instance.forward(a); });

    int status = 0;
    {
        CalltrailController controller(Kx::Bundle::mainBundle().resourcesPath());
        // Served before any event is handled, so a forwarded export finds it.
        controller.publishExportCommand(ViewerProgram::exportServiceName(kIdentifier));
        const CrashReporterNames crashNames = calltrailCrashReporterNames();
        controller.setCrashHooks([crashNames] { configureCrashReporter(crashNames); },
                                 [crashNames] { terminateCrashReporter(crashNames); });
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
        QObject::connect(&controller, &CalltrailController::terminateRequested, &app, quit);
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
