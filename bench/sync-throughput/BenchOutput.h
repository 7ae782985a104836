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
// Says what went wrong on standard error, after the program's name, and
// answers `code` for the program to exit with.
int failure(const QString &message, int code);
// Kilobytes as megabytes with one decimal.
QString megabytes(qint64 kilobytes);

} // namespace BenchOutput
