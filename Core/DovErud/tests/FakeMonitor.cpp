// Stands in for Corvane Monitor in the main application's tests: owns the
// monitor's cancel name and notes in the file $FAKE_MONITOR_LOG, one line
// each, when it started ("start <pid>"), what it was asked ("quit",
// "reminder <days>") and when it exits ("exit <pid>"). It answers
// CurrentMode with $FAKE_MONITOR_MODE (0 when unset) and IsConnected with
// whether that is not 0, and leaves 0.1 seconds after Quit.

#include "BusNames.h"
#include "BusServer.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QFile>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <mutex>

#include <unistd.h>

namespace {

std::mutex gLogMutex;

void note(const QByteArray &line)
{
    std::lock_guard lock(gLogMutex);
    QFile file(qEnvironmentVariable("FAKE_MONITOR_LOG"));
    if (file.fileName().isEmpty() || !file.open(QIODevice::Append))
        return;
    file.write(line + '\n');
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--help"))) {
        std::printf("usage: DovErudFakeMonitor (no arguments; see the source for its environment)\n");
        return 0;
    }
    const int mode = qEnvironmentVariableIntValue("FAKE_MONITOR_MODE");
    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    Kx::BusServer cancel(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor.cancel-%@")));
    const bool serving = cancel.serveOnOwnThread([&app, mode](const QDBusMessage &call) {
        const QString member = call.member();
        if (member == QLatin1String("CurrentMode"))
            return call.createReply(QVariantList{mode});
        if (member == QLatin1String("IsConnected"))
            return call.createReply(QVariantList{mode != 0});
        if (member == QLatin1String("SetReminderTime")) {
            note("reminder " + QByteArray::number(call.arguments().value(0).toInt()));
            return call.createReply();
        }
        if (member == QLatin1String("Quit")) {
            note("quit");
            QMetaObject::invokeMethod(&app, [] {
                QTimer::singleShot(Kx::Timing::scaled(std::chrono::milliseconds(100)), [] {
                    QCoreApplication::quit();
                });
            });
        }
        return call.createReply();
    });
    if (!serving) {
        note("not serving " + pid);
        return 3;
    }
    note("start " + pid);
    const int status = app.exec();
    cancel.stop();
    note("exit " + pid);
    return status;
}
