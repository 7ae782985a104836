// A fake transport monitor in a process of its own, for tests that need the
// monitor to go away: it serves a small handheld on the session bus,
// prints "ready" once it does, and with --exit-on <selector> ends itself
// when that operation arrives.
#include "FakeMonitor.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.contains(QStringLiteral("--help"))) {
        std::printf("usage: %s [--exit-on <selector>]\n", argv[0]);
        return 0;
    }
    FakeMonitor monitor;
    FakeMonitor::Database memos;
    memos.name = "MemoDB";
    memos.type = fourCharCode("DATA");
    memos.creator = fourCharCode("memo");
    memos.records << FakeMonitor::Record{0x102, 0x40, 1, QByteArray(300, 'm')};
    monitor.addDatabase(memos);
    const qsizetype exitOn = arguments.indexOf(QStringLiteral("--exit-on"));
    QByteArray selector;
    if (exitOn >= 0) {
        if (exitOn + 1 >= arguments.size()) {
            std::fprintf(stderr, "--exit-on needs a selector\n");
            return 2;
        }
        selector = arguments.at(exitOn + 1).toLatin1();
        monitor.exitProcessOn(selector.constData());
    }
    if (!monitor.start()) {
        std::fprintf(stderr, "cannot serve: %s\n", qPrintable(monitor.errorString()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
