/*
 * Runs external programs for the tests and hands back exit status and output as plain values. A
 * test first asks for the reason why namespaces cannot be used, then passes a script that runs
 * behind a fixed prologue in new network and mount namespaces, and finally picks lines out of the
 * captured output. Both the probe and the scripts go through the same process runner, so a program
 * that fails to start is reported the same way in either case.
 */
#include "NamespaceHarness.h"

#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

#include <sstream>

namespace NetworkSharingTest {

namespace {

// Applies to the start and to the finish separately, so one run can wait for up to twice this
// long.
constexpr int kRunTimeoutMs = 60000;

// /run gets a tmpfs of its own: natarm keeps its state there, and the
// seat and runtime folders a test makes must not reach the machine's.
const char *kPrologue = R"sh(set -e
mount -t tmpfs tmpfs /run
echo 0 > /proc/sys/net/ipv4/ip_forward
ip link set lo up
ip tuntap add dev eth0 mode tun
ip addr add "$ADDRESS/24" dev eth0
ip link set eth0 up
ip route add default dev eth0
set +e
)sh";

} // namespace

QString toolPath(const char *tool)
{
    return QStringLiteral(NETWORK_TOOLS_DIR "/") + QLatin1String(tool);
}

// The exit code stays -1 unless the program ends normally, which keeps a crash or a timeout apart
// from a tool's own status, as that is never negative.
ProgramRun runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProgramRun run;
    // After a timeout the process is killed and then waited for, so that it has ended before the
    // QProcess object is destroyed.
    if (!process.waitForStarted(kRunTimeoutMs) || !process.waitForFinished(kRunTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = "did not run: " + process.errorString().toStdString();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // QProcess buffers both streams while it waits, so a program that prints a lot does not block
    // on a full pipe before this read.
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

std::optional<std::string> namespaceUnavailableReason()
{
    // The cheapest test comes first; the probe further down could not succeed without the rights
    // and programs checked before it.
    if (::geteuid() != 0)
        return "namespace tests need root (they run the tools in unshare -n -m)";
    for (const char *program : {"unshare", "ip", "nft", "bash"}) {
        // The second search covers the sbin folders, which are often absent from PATH.
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()
            && QStandardPaths::findExecutable(QLatin1String(program), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                   .isEmpty())
            return std::string(program) + " is not installed";
    }
    // Finding the programs does not prove that the kernel allows their use, so a tun link and a
    // table are really made. Both vanish with the namespace when the shell ends.
    const ProgramRun probe = runProgram(QStringLiteral("unshare"),
                                        {QStringLiteral("-n"), QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                         QStringLiteral("ip tuntap add dev probe0 mode tun && nft add table ip probe")});
    if (probe.exitCode != 0)
        return "cannot make a network namespace with a tun link and a packet filter: " + probe.err;
    return std::nullopt;
}

// The prologue runs under "set -e", so a failed setup step ends the run before the script starts.
// It then switches that off, so a script can print a tool's nonzero status and carry on.
ProgramRun runInNetworkNamespace(const std::string &address, const std::string &script)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ADDRESS"), QString::fromStdString(address));
    environment.insert(QStringLiteral("TOOLS"), QStringLiteral(NETWORK_TOOLS_DIR));
    environment.insert(QStringLiteral("PATH"), environment.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
    return runProgram(QStringLiteral("unshare"),
                      {QStringLiteral("-n"), QStringLiteral("-m"), QStringLiteral("bash"), QStringLiteral("-c"),
                       QString::fromStdString(kPrologue + script)},
                      environment);
}

// Only the first matching line counts. A line that holds nothing but the prefix gives an empty
// string, which differs from no match at all.
std::optional<std::string> valueAfter(const std::string &text, const std::string &prefix)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    }
    return std::nullopt;
}

} // namespace NetworkSharingTest
