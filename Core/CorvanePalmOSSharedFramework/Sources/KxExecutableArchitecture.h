#pragma once

#include <QByteArray>
#include <QString>

// Whether a conduit's executable holds only PowerPC code, which nothing on
// this system can run: an ELF file for machine 20 or 21, a Mach-O file (or
// universal file with no slice of another type) of CPU type 18, or a
// classic 'Joy!' 'peff' 'pwpc' container. Read from the file's header.
bool KxIsPowerPCCode(const QString &path);
bool KxIsPowerPCHeader(const QByteArray &header);

// The debug-log line of a refused PowerPC executable.
QString KxPowerPCRefusal(const QString &path);
