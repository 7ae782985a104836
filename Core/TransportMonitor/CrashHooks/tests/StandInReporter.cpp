// Stands in for the crash reporter in tests: notes each start, and stays
// running until ended when asked to. Plain C++, so a copy of it runs from
// any folder.

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

int main()
{
    if (const char *marker = std::getenv("CRASHHOOKS_MARKER")) {
        const int fd = open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const char line[] = "started\n";
            (void)!write(fd, line, std::strlen(line));
            close(fd);
        }
    }
    if (std::getenv("CRASHHOOKS_REPORTER_STAYS")) {
        for (;;)
            pause();
    }
    return 0;
}
