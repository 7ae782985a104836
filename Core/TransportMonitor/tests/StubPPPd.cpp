// Stands in for pppd in the monitor's tests: records its arguments and
// whether its standard input is a terminal, then echoes what it reads.
// STUB_PPPD_RECORD names the record file; with STUB_PPPD_IGNORE_SIGINT set
// it ignores SIGINT, else it notes SIGINT in the record and exits.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

int gRecord = -1;

void record(const std::string &line)
{
    if (gRecord >= 0)
        (void)!::write(gRecord, line.data(), line.size());
}

void interrupted(int)
{
    static const char line[] = "SIGINT\n";
    if (gRecord >= 0)
        (void)!::write(gRecord, line, sizeof line - 1);
    ::_exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    if (const char *path = std::getenv("STUB_PPPD_RECORD"))
        gRecord = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::string arguments;
    for (int i = 0; i < argc; ++i)
        arguments += (i ? " " : "") + std::string(argv[i]);
    record("args " + arguments + "\n");
    record(std::string("tty ") + (::isatty(STDIN_FILENO) ? "yes" : "no") + "\n");
    if (std::getenv("STUB_PPPD_IGNORE_SIGINT"))
        std::signal(SIGINT, SIG_IGN);
    else
        std::signal(SIGINT, interrupted);
    record("ready\n");
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(STDOUT_FILENO, buffer + done, size_t(n - done));
            if (w <= 0)
                return 0;
            done += w;
        }
    }
}
