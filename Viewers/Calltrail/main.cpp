// Calltrail: one instance per user; a later start hands its cache files and
// its export to the running one.
#include "CalltrailController.h"
#include "CrashHooks.h"
#include "ViewerMain.h"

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

} // namespace

int main(int argc, char *argv[])
{
    const ViewerProgramNames names{QStringLiteral("calltrail"), QStringLiteral("Calltrail"), kIdentifier,
                                   QStringLiteral("Calltrail: browse, search, annotate and export the calls of "
                                                  "your handheld."),
                                   QStringLiteral("Call files (.kestrixcall)")};
    return ViewerProgram::run<CalltrailController>(names, argc, argv, [](CalltrailController &controller) {
        const CrashReporterNames crashNames = calltrailCrashReporterNames();
        controller.setCrashHooks([crashNames] { configureCrashReporter(crashNames); },
                                 [crashNames] { terminateCrashReporter(crashNames); });
    });
}
