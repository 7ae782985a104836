#pragma once

#include "ConduitFixtures.h"

#include <QString>

// Installed copies of Archbridge's fixture conduits, and a stand-in host.
namespace ArchbridgeFixtures {

// The bundle that needs Archbridge's legacy window, with its description.
bool installBridgeBundle(const QString &path, const ConduitFixtures::Information &information);
// The single-file conduit without ConfigureConduit, marked 'Gld9', with
// its resource file beside it.
bool installBridgeFragment(const QString &path, const ConduitFixtures::Information &information);
// Any fixture .so as a single-file conduit.
bool installFragmentFrom(const QString &library, const QString &path, const ConduitFixtures::Information &information);

// A bundle identified `identifier` whose executable is a copy of
// /bin/sleep, so a process started from it counts as that program; the
// folder that holds it (a main application's SharedSupport) gets a link to
// the staged Archbridge. Answers the bundle's executable, or empty.
QString makeHostBundle(const QString &bundlePath, const QString &identifier);

// A file that begins with `header`.
bool writeExecutable(const QString &path, const QByteArray &header);

} // namespace ArchbridgeFixtures
