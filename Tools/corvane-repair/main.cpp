// corvane-repair: the main application's privileged helper, started through
// pkexec. It sets the rights the installation checks expect on the network
// tools and on the global conduit folders of the installation it belongs
// to, and on nothing else.

#include "RepairTargets.h"
#include "UdevRulesInstall.h"

#include <QStringList>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

void usage(std::FILE *to)
{
    std::fputs("usage: corvane-repair tools <tool path>...\n"
               "       corvane-repair folders <group> <conduit folder>...\n"
               "       corvane-repair udev-rules <vendor>:<product>...\n"
               "Sets root:root 4755 on the network tools of this installation, gives\n"
               "the group read and write on its global conduit folders, or installs\n"
               "/etc/udev/rules.d/60-corvane-handhelds.rules for the USB handhelds given\n"
               "(decimal vendor and product numbers, 1 to 65535). Runs as root, started\n"
               "by the main application through pkexec.\n",
               to);
}

// Validates the whole list before anything is written: one bad entry
// leaves the rule in force as it was.
int installUdevRules(int count, char **pairs)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QString::fromLocal8Bit(pairs[i]);
    QString error;
    const std::optional<QVariantMap> devices = CorvaneRepair::deviceListFromPairs(list, &error);
    if (!devices || !CorvaneRepair::writeUdevRules(QLatin1String(CorvaneRepair::kUdevRulesFolder), *devices, &error)) {
        std::fprintf(stderr, "corvane-repair: %s; the udev rule is unchanged\n", qPrintable(error));
        return 1;
    }
    // udev reads the new rule for devices that arrive from now on.
    for (const char *udevadm : {"/usr/bin/udevadm", "/bin/udevadm"}) {
        if (::access(udevadm, X_OK) != 0)
            continue;
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl(udevadm, udevadm, "control", "--reload", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (child > 0)
            ::waitpid(child, &status, 0);
        break;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc < 3) {
        usage(stderr);
        return 2;
    }
    const std::string verb = argv[1];
    if (verb != "tools" && verb != "folders" && verb != "udev-rules") {
        std::fprintf(stderr, "corvane-repair: unknown verb \"%s\"\n", argv[1]);
        usage(stderr);
        return 2;
    }
    if (verb == "folders" && argc < 4) {
        usage(stderr);
        return 2;
    }
    if (::geteuid() != 0) {
        std::fputs("corvane-repair: must run as root (through pkexec)\n", stderr);
        return 1;
    }
    if (verb == "udev-rules")
        return installUdevRules(argc - 2, argv + 2);
    // The installation is where this program lies, never where the caller
    // says it is.
    char self[PATH_MAX];
    if (!::realpath("/proc/self/exe", self)) {
        std::perror("corvane-repair: /proc/self/exe");
        return 1;
    }
    std::string helperFolder = self;
    helperFolder.erase(helperFolder.rfind('/'));
    const CorvaneRepair::Installation installation =
        CorvaneRepair::installationForHelper(helperFolder, CORVANE_REPAIR_DATA_FROM_HELPER);

    std::string error;
    int status = 0;
    if (verb == "tools") {
        status = CorvaneRepair::repairTools(installation, std::vector<std::string>(argv + 2, argv + argc), 0, 0, error);
    } else {
        status = CorvaneRepair::repairConduitFolders(installation, argv[2],
                                                     std::vector<std::string>(argv + 3, argv + argc), error);
    }
    if (status != 0)
        std::fprintf(stderr, "corvane-repair: %s\n", error.c_str());
    return status;
}
