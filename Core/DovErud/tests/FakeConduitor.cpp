// Stands in for Conduitor in the main application's tests: serves the
// Conduitor name and the monitor's cancel name, then drives a sync through
// the main application's status name.
//
//   DovErudFakeConduitor drive <creator>   a whole sync, then exit 0
//   DovErudFakeConduitor obey-cancel       start, end the sync when cancelled
//   DovErudFakeConduitor ignore-cancel     start, then ignore every cancel
//   DovErudFakeConduitor drop-monitor      start, give up the monitor's
//                                          cancel name, exit when cancelled
//   DovErudFakeConduitor wait-for-ui       answer that the sync has not
//                                          started until told uiAvailable
//   DovErudFakeConduitor outcome <outcome> <cause> <error> <messages>
//                                          a sync that ends with that outcome
//                                          and then the two flags (0 or 1)

#include "BusCall.h"
#include "BusNames.h"
#include "BusServer.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QTimer>

#include <atomic>
#include <cstdio>

namespace {

QString statusName()
{
    return Kx::busNameFor(QStringLiteral("com.kestrix.corvane.conduitstatus-%@"));
}

QString statusInterface()
{
    return Kx::interfaceForProtocol(QStringLiteral("ConduitStatusProtocol"));
}

// Sends one call without waiting for a reply. A failed send is only noted on stderr and the script
// goes on, so the exit status does not show that a message was lost.
void send(const char *selector, const QVariantList &arguments = {})
{
    if (!Kx::callOneWay(statusName(), statusInterface(), Kx::memberForSelector(QString::fromLatin1(selector)),
                        arguments))
        std::fprintf(stderr, "fake conduitor: could not send %s\n", selector);
}

// Builds a D-Bus structure of a boolean and a string. The fields are marshalled in the order they
// are streamed, so the flag has to come before the text.
QVariant presentText(const QString &text)
{
    QDBusArgument argument;
    argument.beginStructure();
    argument << true << text;
    argument.endStructure();
    return QVariant::fromValue(argument);
}

// Builds a structure of a boolean and an unsigned integer. A D-Bus structure has no optional
// fields, so a number is written even when present is false; the drive script passes 0 there.
QVariant creator(bool present, uint value)
{
    QDBusArgument argument;
    argument.beginStructure();
    argument << present << value;
    argument.endStructure();
    return QVariant::fromValue(argument);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || args.at(1) == QLatin1String("--help")) {
        std::fprintf(stderr, "usage: DovErudFakeConduitor drive <creator> | obey-cancel | ignore-cancel\n");
        return args.size() < 2 ? 2 : 0;
    }
    const QString script = args.at(1);
    // The bus handler sets these flags on the server's own thread while timers on the main thread
    // read them, hence atomics.
    std::atomic<bool> cancelled{false};
    std::atomic<bool> uiAvailable{false};

    // Declared after script and the two flags because its handler holds them by reference: locals
    // are destroyed in reverse order, so the server goes before they do.
    Kx::BusServer conduitor(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.conduitor-%@")));
    if (!conduitor.serveOnOwnThread([&](const QDBusMessage &call) {
            // The answer is false for wait-for-ui and true for the other scripts.
            if (call.member() == QLatin1String("SyncStarted"))
                return call.createReply(QVariantList{script != QLatin1String("wait-for-ui")});
            if (call.member() == QLatin1String("UiAvailable"))
                uiAvailable = true;
            // Noted for every script; what follows from a cancel is decided by the poll timer
            // below. The flush matters because stdout to a pipe is buffered, and ignore-cancel
            // does not exit by itself to empty the buffer.
            if (call.member() == QLatin1String("CancelSync")) {
                std::fprintf(stdout, "cancelSync\n");
                std::fflush(stdout);
                cancelled = true;
            }
            return call.createReply();
        })) {
        std::fprintf(stderr, "fake conduitor: %s\n", qPrintable(conduitor.errorString()));
        return 3;
    }
    Kx::BusServer monitorCancel(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor.cancel-%@")));
    if (!monitorCancel.serveOnOwnThread([](const QDBusMessage &call) { return call.createReply(); })) {
        std::fprintf(stderr, "fake conduitor: %s\n", qPrintable(monitorCancel.errorString()));
        return 3;
    }

    // Branches off before StartSync, so this script starts no sync. The timer looks at the flag
    // every 10 ms and ends the event loop from the main thread.
    if (script == QLatin1String("wait-for-ui")) {
        QTimer waiting;
        QObject::connect(&waiting, &QTimer::timeout, &app, [&] {
            if (uiAvailable) {
                std::fprintf(stdout, "uiAvailable\n");
                std::fflush(stdout);
                QCoreApplication::exit(0);
            }
        });
        waiting.start(10);
        return app.exec();
    }

    // Unlike the calls made through send, this one waits for its reply, because the rest depends
    // on the answer. A failed call and a reply of false both end with status 4.
    const Kx::BusReply started = Kx::callMember(statusName(), statusInterface(), QStringLiteral("StartSync"), {},
                                                Kx::kWaitForCallee);
    if (!started || !started.value<bool>(0)) {
        std::fprintf(stderr, "fake conduitor: the sync was refused\n");
        return 4;
    }

    if (script == QLatin1String("drive")) {
        // A missing or non-numeric argument gives 0 here, since toUInt returns 0 on failure.
        const uint creatorCode = args.value(2).toUInt();
        send("setUserText:", {QStringLiteral("Sample")});
        send("setProgressMaximumValue:", {2});
        send("setConduitName:", {QStringLiteral("Contacts")});
        send("setStatusText:", {presentText(QStringLiteral("%%3%%10%%Copying"))});
        send("setProgressCurrentValue:", {1});
        // Sends both forms of the structure in one sync: first with a creator, then with the flag
        // off.
        send("setLastSyncDateForConduit:", {creator(true, creatorCode)});
        send("setLastSyncDateForConduit:", {creator(false, 0)});
        send("endSync:conduitMessage:", {false, true});
        return 0;
    }

    if (script == QLatin1String("outcome")) {
        send("setUserText:", {QStringLiteral("Sample")});
        send("setSyncOutcome:", {args.value(2).toUInt(), args.value(3)});
        // Only the exact text "1" counts as true; a missing argument is an empty string and so
        // false. With the last two arguments 0 and 1 this sends false, true.
        send("endSync:conduitMessage:", {args.value(4) == QLatin1String("1"), args.value(5) == QLatin1String("1")});
        return 0;
    }

    // Done only after StartSync was accepted, so the name is still served while the sync starts
    // and disappears during it.
    if (script == QLatin1String("drop-monitor"))
        monitorCancel.stop();

    // Neither condition matches ignore-cancel, so that script stays in the event loop until it is
    // ended from outside.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (cancelled && script == QLatin1String("drop-monitor"))
            QCoreApplication::exit(0);
        if (cancelled && script == QLatin1String("obey-cancel")) {
            send("endSync:conduitMessage:", {true, false});
            QCoreApplication::exit(0);
        }
    });
    poll.start(10);
    return app.exec();
}
