#pragma once

// A viewer's main(): one instance per user; a later start hands its cache
// files and its export to the running one. Both viewers start the same way
// around their own controller, so the start-up is kept here once.
#include "ViewerProgram.h"

#include "Bundle.h"
#include "ProcessShutdown.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QMainWindow>

#include <functional>

namespace ViewerProgram {

namespace detail {
template <class Controller>
void handle(Controller &controller, const ViewerRequest &request)
{
    for (const QString &file : request.files)
        controller.applicationOpenFile(file, request.searchText);
    if (!request.exportPath.isEmpty()) {
        const QString path = request.exportPath;
        const bool selected = request.exportSelected;
        controller.afterLaunchSync([&controller, path, selected] { controller.exportToFile(path, selected); });
    }
}
} // namespace detail

// Runs the viewer named by `names` around a `Controller` made from the
// bundle's resources; `prepare` sees the controller before its window is
// built. Answers the exit status.
template <class Controller>
int run(const ViewerProgramNames &names, int argc, char *argv[],
        const std::function<void(Controller &)> &prepare = {})
{
    ViewerRequest request;
    if (const auto status = parseCommandLine(names, argc, argv, &request))
        return *status;

    QApplication app(argc, argv);
    Kx::ScopedProcessShutdown shutdown;
    Kx::Bundle::initializeMainBundle(names.identifier, names.name);
    QApplication::setApplicationName(names.name);
    QApplication::setQuitOnLastWindowClosed(false);

    Kx::SingleInstance instance(names.identifier);
    if (instance.claim() == Kx::SingleInstance::Role::Secondary)
        return forwardToRunningViewer(names, request, [&](const QStringList &a) { return instance.forward(a); });

    int status = 0;
    {
        Controller controller(Kx::Bundle::mainBundle().resourcesPath());
        // Served before any event is handled, so a forwarded export finds it.
        controller.publishExportCommand(exportServiceName(names.identifier));
        if (prepare)
            prepare(controller);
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
        QObject::connect(&controller, &Controller::terminateRequested, &app, quit);
        Kx::TerminationSignals terminationSignals;
        QObject::connect(&terminationSignals, &Kx::TerminationSignals::terminationRequested, &app, quit);
        QObject::connect(&instance, &Kx::SingleInstance::activated, &controller, [&](const QStringList &forwarded) {
            controller.mainWindow()->show();
            controller.mainWindow()->raise();
            controller.mainWindow()->activateWindow();
            detail::handle(controller, ViewerRequest::fromForwardedArguments(forwarded));
        });

        controller.applicationDidFinishLaunching();
        detail::handle(controller, request);
        status = app.exec();
    }
    instance.stop();
    return status;
}

} // namespace ViewerProgram
