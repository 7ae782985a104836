#pragma once

// Crash reporting for the suite's programs (the main application, the
// monitor, Conduitor and the menu bar), compiled into each of them.
//
// configureCrashReporter() runs once near the start of main(), after the
// main bundle is set: it deletes this program's old crash logs, starts the
// suite's crash reporter ("Corvane Crash Reporter.app", in the main
// application's SharedSupport folder, or beside the calling program's own
// bundle) unless it runs already, and installs a handler for the crash
// signals. On a crash the handler writes one crash log
// "<executable>_<YYYY-MM-DD-HHMMSS>_<host>.crash" into the Logs folder's
// "CrashReporter" folder, starts the reporter again (it finds the log
// there) and ends the process with status 255. A missing reporter is
// written to the debug log; crash logs are written all the same.
//
// terminateCrashReporter() runs as the program ends: it ends the reporter
// unless another of the four programs still runs.

#include <QString>
#include <QStringList>

// The names a program's copy of the hooks works with. The suite's programs
// use suiteCrashReporterNames(); a program with a reporter of its own (the
// call-log viewer) passes its own.
struct CrashReporterNames
{
    QString reporterName;              // the reporter's bundle name, without ".app"
    QString reporterIdentifier;        // the reporter's bundle identifier
    QString mainApplicationIdentifier; // a caller with this identifier finds it in SharedSupport
    QString domain;                    // the defaults domain the reporter keeps its values in
    QStringList keepAlivePrograms;     // programs (executable names) the reporter stays running for
};
CrashReporterNames suiteCrashReporterNames();

// Whether the (emulated) system is at least 10.4, and at least 10.5.
bool RunningUnderTiger();
bool RunningUnderLeopard();

void configureCrashReporter();
void terminateCrashReporter();
void configureCrashReporter(const CrashReporterNames &names);
void terminateCrashReporter(const CrashReporterNames &names);

// The handler configureCrashReporter() installs; it does not return.
extern "C" void Corvane_HandleCrashSignal(int signalNumber);
