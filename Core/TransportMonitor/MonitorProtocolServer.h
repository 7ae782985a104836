#pragma once

#include <QDBusMessage>
#include <QHash>
#include <QString>

#include <atomic>
#include <functional>

class TransportMonitorController;

// Turns monitor-protocol calls into controller operations and their results
// into replies. The main name's calls arrive on the main thread; the cancel
// name's on its own thread, where cancelSync, isConnected, currentMode,
// currentConnectionType and incomingIPAddressString are answered at once and
// every other call is carried out on the main thread (waiting for it).
class MonitorProtocolServer
{
public:
    explicit MonitorProtocolServer(TransportMonitorController &controller);

    // `caller` is who asks: the sender's unique bus name, or the name of a
    // direct connection, which carries no sender.
    QDBusMessage handleCall(const QDBusMessage &call, const QString &caller);
    QDBusMessage handleCancelThreadCall(const QDBusMessage &call);
    // Main thread, before the cancel name stops: later forwarded calls are
    // refused, and those already waiting for the main thread are served
    // first, so stopping the cancel thread cannot wait on the main thread.
    void finishForwardedCalls();

private:
    using Operation = std::function<QDBusMessage(const QDBusMessage &call)>;
    void addOperations();
    void add(const char *selector, Operation operation);

    TransportMonitorController &mController;
    QHash<QString, Operation> mOperations;
    QHash<QString, Operation> mCancelThreadOperations;
    std::atomic<bool> mClosing{false};
    std::atomic<int> mForwarding{0};
};
