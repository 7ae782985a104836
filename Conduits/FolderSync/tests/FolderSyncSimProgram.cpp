// Stands in for Conduitor in the folder-sync tests against the simulated
// handheld: takes Conduitor's identity, runs the folder-sync conduit once
// for the current handheld user and ends the session. Prints "result N".
//   --cancel-after N   cancels the sync (as the main application's Cancel
//                      does) just before the conduit's N-th card call

#include "Bundle.h"
#include "BusCall.h"
#include "BusNames.h"
#include "FolderSyncConduit.h"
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
    long cancelAfter = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cancel-after") == 0 && i + 1 < argc) {
            cancelAfter = std::strtol(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: FolderSyncSimProgram [--cancel-after N]\n");
            return 0;
        } else {
            std::fprintf(stderr, "FolderSyncSimProgram: unknown argument %s\n", argv[i]);
            return 2;
        }
    }

    int32_t result = 0;
    {
        FolderSyncConduit conduit;
        long calls = 0;
        if (cancelAfter >= 0) {
            conduit.setCardCallObserver([&calls, cancelAfter] {
                if (calls++ != cancelAfter)
                    return;
                SyncManager::manager()->setStatusBits(1);
                (void)Kx::callMember(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor.cancel-%@")),
                                     QStringLiteral("com.kestrix.corvane.TransportMonitorProtocol"),
                                     QStringLiteral("CancelSync"), {}, std::chrono::seconds(10));
            });
        }
        result = conduit.openConduitWithProgress(nullptr, nullptr);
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
