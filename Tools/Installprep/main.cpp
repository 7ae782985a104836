// Installprep: run while the suite is installed, removes older copies of the
// main application from the other installation prefixes. It reads what to
// remove from "RemoveOldApplication.plist" in its bundle and ends with
// status 0 without a report.

#include "Bundle.h"
#include "InstallationLayout.h"
#include "OldApplicationRemover.h"
#include "PropertyList.h"

#include <QDir>
#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs("usage: Installprep\n"
                   "Removes older copies of the main application that lie in other installation\n"
                   "prefixes (/usr/local, /opt/corvane, ~/.local, those of $XDG_DATA_DIRS), as\n"
                   "its bundle's RemoveOldApplication.plist describes; never on mounted disks.\n",
                   stdout);
        return 0;
    }
    if (argc != 1) {
        std::fputs("Installprep: takes no arguments (see --help)\n", stderr);
        return 2;
    }
    const Kx::Bundle bundle = Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.installprep"),
                                                               QStringLiteral("Installprep"));
    const QString resource = bundle.pathForResource(QStringLiteral("RemoveOldApplication"), QStringLiteral("plist"));
    if (resource.isEmpty())
        return 0;
    const auto plist = Kx::readPropertyListFile(resource);
    std::optional<Kx::RemoveOldApplication> request =
        plist ? Kx::RemoveOldApplication::fromPropertyList(*plist) : std::nullopt;
    if (!request)
        return 0;
    // Our own list names the copy being installed relative to the prefix
    // this program was installed into.
    if (QDir::isRelativePath(request->pathToMainApp)) {
        const auto layout = Kx::InstallationLayout::forRunningProgram(
            Kx::InstallationLayout::bundleRootFromPrefix() + QStringLiteral("/Installprep.bundle/Contents/Linux"));
        if (!layout)
            return 0;
        request->pathToMainApp = layout->prefix() + QLatin1Char('/') + request->pathToMainApp;
    }
    Kx::removeOldCopies(Kx::applicationsInPrefixes(Kx::knownInstallationPrefixes()), *request);
    return 0;
}
