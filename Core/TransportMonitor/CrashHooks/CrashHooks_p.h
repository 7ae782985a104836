#pragma once

#include "ProcessList.h"

#include <QList>

// Not part of the API: terminateCrashReporter() over a given process
// listing, so tests can leave out the suite programs other tests run.
void terminateCrashReporterAmong(const QList<Kx::ProcessInfo> &processes);
struct CrashReporterNames;
void terminateCrashReporterAmong(const QList<Kx::ProcessInfo> &processes, const CrashReporterNames &names);
