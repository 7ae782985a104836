#include "KxProgress.h"

#include "BusCall.h"
#include "BusNames.h"
#include "DebugLog.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QVariant>

#include <atomic>

namespace {

constexpr char kStatusNameFormat[] = "com.kestrix.corvane.conduitstatus-%@";
constexpr char kStatusProtocol[] = "ConduitStatusProtocol";

// An optional text travels as "(bs)": the presence flag, then the text.
QVariant optionalText(const QString *text)
{
    QDBusArgument argument;
    argument.beginStructure();
    argument << (text != nullptr) << (text ? *text : QString());
    argument.endStructure();
    return QVariant::fromValue(argument);
}

// Once the status object has been found, this process's calls go to its
// name without asking again: the bus hands each to whoever holds the name
// then, and drops it while nobody does. Until then each call asks, so a
// window that comes later in the sync is still found.
std::atomic<bool> gStatusObjectSeen{false};

void sendToStatus(const char *selector, const QVariantList &arguments)
{
    if (!gStatusObjectSeen.load(std::memory_order_relaxed)) {
        if (!KxProgress().uiProxy()) {
            debugLog(QStringLiteral("KxProgress: no status window for %1").arg(QLatin1String(selector)));
            return;
        }
        gStatusObjectSeen = true;
    }
    // Queued, not waited for: the sync's end flushes the connection once,
    // after the last of them.
    if (!Kx::sendOneWay(KxProgress::statusBusName(), Kx::interfaceForProtocol(QLatin1String(kStatusProtocol)),
                        Kx::memberForSelector(QLatin1String(selector)), arguments))
        debugLog(QStringLiteral("KxProgress: could not send %1").arg(QLatin1String(selector)));
}

void sendProgress(float fraction, const QString *text)
{
    // Single precision as the conduit computed it, so 0.5 arrives as 50.
    const float percent = fraction * 100.0f;
    sendToStatus("setStatusTextWithProgress:currentValue:maxValue:",
                 {optionalText(text), static_cast<double>(percent), 100.0});
}

} // namespace

QString KxProgress::statusBusName()
{
    return Kx::busNameFor(QLatin1String(kStatusNameFormat));
}

bool KxProgress::uiProxy() const
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(statusBusName()).value();
}

void KxProgress::setProgressMessage(const QString &text) const
{
    sendToStatus("setStatusText:", {optionalText(&text)});
}

void KxProgress::setPercentDone(float fraction) const
{
    sendProgress(fraction, nullptr);
}

void KxProgress::setPercentDone(float fraction, const QString &text) const
{
    sendProgress(fraction, &text);
}
