// Afterpurge: run by each user once before the suite is removed (the
// command goes with the package), takes the suite's programs out of the
// user's login items. There is no Dock here, so
// nothing else is changed and no other program is signalled.

#include "Bundle.h"
#include "ProgramInformation.h"
#include "LoginItemPurge.h"
#include "PropertyList.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs("usage: corvane-afterpurge\n"
                   "Removes the login items (autostart entries) of the programs its bundle's\n"
                   "AddToLoginItems.plist lists: Corvane Monitor, Corvane Menu Bar and the PIM bridge.\n"
                   "Run it once as each user before removing the suite (the command goes with it).\n"
                   "\n"
                   "  --help     show this text\n"
                   "  --version  print the suite's version\n",
                   stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("corvane-afterpurge %s\n", qPrintable(Kx::suiteVersion()));
        return 0;
    }
    if (argc != 1) {
        std::fputs("Afterpurge: takes no arguments (see --help)\n", stderr);
        return 2;
    }
    const Kx::Bundle bundle =
        Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.afterpurge"), QStringLiteral("Afterpurge"));
    const QString resource = bundle.pathForResource(QStringLiteral("AddToLoginItems"), QStringLiteral("plist"));
    if (resource.isEmpty())
        return 0;
    const auto plist = Kx::readPropertyListFile(resource);
    if (plist)
        Kx::purgeLoginItems(Kx::loginItemApplications(*plist));
    return 0;
}
