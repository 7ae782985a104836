#pragma once

#include <QString>

#include <chrono>

// What the benchmarks print and read alike.
namespace BenchOutput {

// One line on standard output, flushed at once.
void say(const QString &line);
double seconds(std::chrono::nanoseconds elapsed);
// A UTF-16 text file as the suite writes its Sync Log; empty when it cannot
// be read.
QString readUtf16(const QString &path);

} // namespace BenchOutput
