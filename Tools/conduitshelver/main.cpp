// conduitshelver [move]: counts the handheld maker's and the system's
// conduits in the global conduit folder, or moves them into the disabled
// conduits. The installation package runs it; it always ends with status 0.

#include "ConduitShelver.h"
#include "InstallationLayout.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs("usage: conduitshelver [move]\n"
                   "Without an argument prints how many conduits of the handheld maker and of the\n"
                   "system lie in the global conduit folder; with \"move\" moves them into the\n"
                   "\"Disabled Conduits\" folder and records that this was done.\n",
                   stdout);
        return 0;
    }
    const bool move = argc == 2 && std::strcmp(argv[1], "move") == 0;
    if (argc > 2 || (argc == 2 && !move)) {
        std::fputs("conduitshelver: the only argument is \"move\" (see --help)\n", stderr);
        return 0;
    }
    const auto layout = Kx::InstallationLayout::forRunningProgram(Kx::InstallationLayout::bundleRootFromPrefix());
    if (!layout) {
        std::fprintf(stderr, "conduitshelver: not run from an installation (%s)\n",
                     qPrintable(Kx::InstallationLayout::runningExecutable()));
        return 0;
    }
    const int count = Kx::shelveConduits(move ? Kx::ShelverMode::Move : Kx::ShelverMode::Count, *layout);
    if (!move)
        std::printf("%d\n", count);
    return 0;
}
