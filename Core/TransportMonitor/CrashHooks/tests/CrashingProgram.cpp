// A program of the suite that crashes on purpose: "segv" or "abort".

#include "CrashHooks.h"

#include "Bundle.h"

#include <QString>

#include <csignal>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.test.crashy"), QStringLiteral("Crashy"));
    configureCrashReporter();
    if (argc > 1 && std::strcmp(argv[1], "abort") == 0)
        std::abort();
    if (argc > 1 && std::strcmp(argv[1], "segv") == 0)
        std::raise(SIGSEGV);
    return 0;
}
