// A second process for the IPC tests, on the bus DBUS_SESSION_BUS_ADDRESS
// names:
//   IpcTestPeer serve <bus name>      serves Echo (answers its arguments) and
//                                      Die (leaves without answering); prints
//                                      "ready" once the name is owned
//   IpcTestPeer post <name> <object>  posts one notification and exits
#include "BusServer.h"
#include "DistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: IpcTestPeer serve <bus name> | post <name> <object>\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 2 && args.at(1) == QLatin1String("--help")) {
        usage();
        return 0;
    }
    if (args.size() == 3 && args.at(1) == QLatin1String("serve")) {
        Kx::BusServer server(args.at(2));
        const bool served = server.serveOnOwnThread([](const QDBusMessage &call) {
            if (call.member() == QLatin1String("Die"))
                _exit(7);
            return call.createReply(call.arguments());
        });
        if (!served) {
            std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
            return 1;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        return app.exec();
    }
    if (args.size() == 4 && args.at(1) == QLatin1String("post")) {
        const QVariantMap userInfo{
            {QStringLiteral("Connected"), true},
            {QStringLiteral("Current Mode"), 2},
            {QStringLiteral("nested"), QVariantMap{{QStringLiteral("list"), QVariantList{1, QStringLiteral("two")}}}},
            {QStringLiteral("data"), QByteArray("\x00\x01\xff", 3)},
        };
        // Exits straight after posting: the notification must not be lost.
        return Kx::DistributedNotificationCenter::defaultCenter()->postNotification(args.at(2), args.at(3), userInfo)
                   ? 0
                   : 1;
    }
    return usage();
}
