// pppkick: starts pppd with the handheld's peers file for a caller that
// proves itself by two environment variables.

#include "PppkickCookie.h"
#include "ToolEnvironment.h"
#include "ToolStart.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#ifndef CORVANE_PPPKICK_COOKIE_FILE
#error "CORVANE_PPPKICK_COOKIE_FILE names the caller-number file"
#endif

using namespace Kx::NetworkSharing;

namespace {

constexpr const char *kPPPD = "/usr/sbin/pppd";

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
                   "CV_MAGIC_COOKIE to the number in " CORVANE_PPPKICK_COOKIE_FILE "\n"
                   "and CV_MAGIC_PID to its own process ID. Only root and the active seat0 user\n"
                   "may run it.\n",
                   stdout);
        return 0;
    }
    if (argc != 1) {
        std::fputs("pppkick: takes no arguments (see --help)\n", stderr);
        return 1;
    }
    const std::optional<std::string> cookie = environmentVariable("CV_MAGIC_COOKIE");
    const std::optional<std::string> parent = environmentVariable("CV_MAGIC_PID");
    if (!startPrivilegedTool(CallerPolicy::ActiveSeatUser)) {
        std::fprintf(stderr, "pppkick: user %u may not start pppd\n", static_cast<unsigned>(::getuid()));
        return 1;
    }

    const std::optional<std::uint32_t> expected = readCookieFile(CORVANE_PPPKICK_COOKIE_FILE, ::geteuid());
    if (!expected || !cookieMatches(cookie, *expected))
        refuse("credentials incorrect");
    if (!parentMatches(parent, ::getppid()))
        refuse("parent process incorrect");

    // pppd sees its parent's ID there, and nothing else of the caller's.
    const std::string ownId = "CV_MAGIC_PID=" + std::to_string(::getpid());
    char *environment[] = {const_cast<char *>(ownId.c_str()), nullptr};

    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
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
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        char *arguments[] = {const_cast<char *>("pppd"), const_cast<char *>("115200"), const_cast<char *>("call"),
                             const_cast<char *>("CorvanePalm"), nullptr};
        ::execve(kPPPD, arguments, environment);
        static const char failure[] = "pppkick - launch failure \n";
        [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, failure, sizeof failure - 1);
        ::_exit(1);
    }
    ::dup2(pipeEnds[0], STDIN_FILENO);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    return 0;
}
