// Stands in for Conduitor in the music conduit tests against the simulated
// handheld: takes Conduitor's identity, runs the music conduit once
// for the current handheld user and ends the session. Prints "result N".

#include "Bundle.h"
#include "BusCall.h"
#include "BusNames.h"
#include "iTunesConduit.h"
#include "MonitorConnection.h"
#include "SyncManager.h"
#include "UserManager.h"
#include "VFSManager.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Conduitor"));
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: iTunesSimProgram\n");
            return 0;
        } else {
            std::fprintf(stderr, "iTunesSimProgram: unknown argument %s\n", argv[i]);
            return 2;
        }
    }

    int32_t result = 0;
    {
        iTunesConduit conduit;
        result = conduit.openConduitWithProgress(nullptr, nullptr);
        // Conduitor writes the user's settings when the sync ends.
        UserManager::defaultManager()->writePreferences();
    }
    std::printf("result %d\n", result);
    std::fflush(stdout);
    VFSManager::releaseManager();
    // Only a caller that joined the session may end it.
    (void)claimMonitorSession(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@")));
    (void)Kx::callMember(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@")),
                         QStringLiteral("com.kestrix.corvane.TransportMonitorProtocol"), QStringLiteral("StopSync"), {},
                         std::chrono::seconds(30));
    SyncManager::releaseManager();
    UserManager::releaseManager();
    return 0;
}
