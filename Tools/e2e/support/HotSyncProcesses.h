#pragma once

// What a test of whole HotSyncs needs to drive the staged programs from
// outside: where they are, a free port, whether the monitor listens, and
// which of the running programs are this test's.

#include <QList>
#include <QString>

#include <functional>

namespace HotSyncTest {

// The staged install tree; CORVANE_STAGE_DIR in the environment overrides
// the build's own.
QString stageDir();

// Polls `condition` every 50 ms; false once `milliseconds` have passed.
bool waitFor(const std::function<bool()> &condition, int milliseconds);

// A port nobody listens on right now (0 if none could be had).
quint16 freePort();

// Whether something listens on the TCP port, without connecting to it (a
// connection would start a HotSync).
bool listeningOn(quint16 port);

// A UTF-16 (little-endian) text file without its byte-order mark; empty if
// it does not read.
QString readUtf16(const QString &path);

// Conduitor and the main application detach from the monitor; they are a
// test's when they run from the stage on this process's session bus with
// the test's home. With `executableName`, only the programs of that name;
// `except` is left out (the monitor, which the test ends itself).
QList<qint64> ourPrograms(const QString &home, const QString &executableName = {}, qint64 except = 0);

} // namespace HotSyncTest
