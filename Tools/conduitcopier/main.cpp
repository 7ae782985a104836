// conduitcopier <conduit> <folder>: copies one conduit into the global
// conduit folder. The main application runs it with administrator rights
// and does not wait for it, so it always ends with status 0 and says on
// standard error why it copied nothing.

#include "ConduitCopier.h"
#include "InstallationLayout.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <cstring>

namespace {

void printUsage()
{
    std::fputs("usage: conduitcopier <conduit> <conduit folder>\n"
               "Copies a conduit bundle, or a single conduit file of type 'Gld9', into the\n"
               "installation's global conduit folder, replacing one of the same name.\n",
               stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        printUsage();
        return 0;
    }
    if (argc != 3) {
        std::fputs("conduitcopier: expected a conduit and a conduit folder (see --help)\n", stderr);
        return 0;
    }
    const auto layout = Kx::InstallationLayout::forRunningProgram(Kx::InstallationLayout::sharedSupportFromPrefix());
    if (!layout) {
        std::fprintf(stderr, "conduitcopier: not run from an installation (%s)\n",
                     qPrintable(Kx::InstallationLayout::runningExecutable()));
        return 0;
    }
    const Kx::ConduitCopyResult result =
        Kx::copyConduit(QFile::decodeName(argv[1]), QFile::decodeName(argv[2]), *layout);
    if (result.outcome != Kx::ConduitCopyOutcome::Copied)
        std::fprintf(stderr, "conduitcopier: %s\n", qPrintable(result.message));
    return 0;
}
