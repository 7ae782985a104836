// pppkick: starts pppd with the handheld's peers file for a caller that
// proves itself by two environment variables.

#include "PppkickCookie.h"
#include "SharingSession.h"
#include "ToolEnvironment.h"
#include "ToolStart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

using namespace Kx::NetworkSharing;

namespace {

constexpr const char *kPPPD = "/usr/sbin/pppd";
// pppd itself lets only root and this group use its privileged options.
constexpr const char *kPPPGroup = "dip";

[[noreturn]] void refuse(const char *message)
{
    std::fprintf(stderr, "pppkick - %s \n", message);
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    if (isHelpRequest(argc, argv)) {
        std::fputs("usage: pppkick\n"
                   "Starts " "/usr/sbin/pppd 115200 call CorvanePalm" " for a caller that sets\n"
                   "CV_MAGIC_COOKIE to the cookie of the network sharing its Corvane Monitor runs\n"
                   "(in $XDG_RUNTIME_DIR/corvane/sharing-session) and CV_MAGIC_PID to its own\n"
                   "process ID. Only root, and the active seat0 user in the group dip, may run it.\n",
                   stdout);
        return 0;
    }
    if (argc != 1) {
        std::fputs("pppkick: takes no arguments (see --help)\n", stderr);
        return 1;
    }
    const std::optional<std::string> cookie = environmentVariable("CV_MAGIC_COOKIE");
    const std::optional<std::string> parent = environmentVariable("CV_MAGIC_PID");
    const std::optional<std::string> runtimeFolder = environmentVariable("XDG_RUNTIME_DIR");
    const uid_t caller = ::getuid();
    if (!startPrivilegedTool(CallerPolicy::ActiveSeatUser) || (caller != 0 && !callerHoldsGroup(kPPPGroup))) {
        std::fprintf(stderr, "pppkick: user %u may not start pppd (it takes root, or the active seat0 user in the "
                             "group %s)\n",
                     static_cast<unsigned>(caller), kPPPGroup);
        return 1;
    }

    // The number is the sharing session's own, made by the caller's monitor
    // when it started sharing: no number opens pppd without one.
    const std::optional<std::uint32_t> expected =
        readSharingSession(sharingSessionPath(runtimeFolder, caller), caller, ::getgid());
    if (!expected || !cookieMatches(cookie, *expected))
        refuse("credentials incorrect");
    if (!parentMatches(parent, ::getppid()))
        refuse("parent process incorrect");

    // pppd sees its parent's ID there, and nothing else of the caller's.
    const std::string ownId = "CV_MAGIC_PID=" + std::to_string(::getpid());
    char *environment[] = {const_cast<char *>(ownId.c_str()), nullptr};

    // pppd outlives pppkick: its output goes nowhere rather than into a pipe
    // nobody reads once pppkick has ended, whose first write would kill it.
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0) {
        std::perror("pppkick");
        return 1;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("pppkick");
        return 1;
    }
    if (child == 0) {
        ::dup2(nowhere, STDOUT_FILENO);
        char *arguments[] = {const_cast<char *>("pppd"), const_cast<char *>("115200"), const_cast<char *>("call"),
                             const_cast<char *>("CorvanePalm"), nullptr};
        ::execve(kPPPD, arguments, environment);
        static const char failure[] = "pppkick - launch failure \n";
        [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, failure, sizeof failure - 1);
        ::_exit(1);
    }
    ::close(nowhere);
    return 0;
}
