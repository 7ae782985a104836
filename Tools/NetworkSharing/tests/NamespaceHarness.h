#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

// Runs the staged tools, directly or inside a throw-away network and mount
// namespace (unshare -n -m) that never touches the machine's own network.
namespace NetworkSharingTest {

struct ProgramRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

QString toolPath(const char *tool);

ProgramRun runProgram(const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// Why namespace tests cannot run here (not root, no unshare, no tun
// devices, no packet filter), or nothing when they can.
std::optional<std::string> namespaceUnavailableReason();

// Runs `script` with bash inside a fresh namespace after a prologue that
// puts a tmpfs on /run, turns forwarding off (a namespace may copy the host's switch), brings lo
// up and makes the tun link "eth0" with `address`/24 the default route.
// TOOLS names the staged tools' folder in the script.
ProgramRun runInNetworkNamespace(const std::string &address, const std::string &script);

// A line of `text` starting with `prefix`, without the prefix.
std::optional<std::string> valueAfter(const std::string &text, const std::string &prefix);

} // namespace NetworkSharingTest
