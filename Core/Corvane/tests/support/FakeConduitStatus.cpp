/*
 * Serves a D-Bus name on its own thread and keeps what arrives, so a test can check which calls
 * were made. The handler turns each argument into a plain value, appends the call under the mutex,
 * then wakes waiting threads. Readers get copies of the list, which stay valid while more calls
 * arrive.
 */
#include "FakeConduitStatus.h"

#include "BusServer.h"
#include "BusValues.h"
#include "KxProgress.h"

#include <QDBusArgument>

#include <condition_variable>
#include <mutex>

struct FakeConduitStatus::Private {
    Kx::BusServer server{KxProgress::statusBusName()};
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    QList<Call> calls;
};

FakeConduitStatus::FakeConduitStatus() : d(std::make_unique<Private>()) {}

FakeConduitStatus::~FakeConduitStatus()
{
    // The server is declared first and so destroyed last; without this stop it would outlive the
    // mutex and list its handler uses.
    stop();
}

bool FakeConduitStatus::start(QString *error)
{
    Private *p = d.get();
    const bool serving = p->server.serveOnOwnThread([p](const QDBusMessage &message) {
        Call call{message.member(), {}};
        for (const QVariant &argument : message.arguments())
            call.arguments.append(Kx::plainVariant(argument));
        {
            const std::lock_guard lock(p->mutex);
            p->calls.append(call);
        }
        p->arrived.notify_all();
        const QString member = message.member();
        if (member == QLatin1String("StartSync") || member == QLatin1String("VerifyPasswordOsVersion")
            || member == QLatin1String("SelectUser"))
            return message.createReply(QVariantList{true});
        return message.createReply();
    });
    if (!serving && error)
        *error = p->server.errorString();
    return serving;
}

void FakeConduitStatus::stop()
{
    d->server.stop();
}

QList<FakeConduitStatus::Call> FakeConduitStatus::waitForCalls(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d->mutex);
    // After a time-out the list can hold fewer than count calls.
    d->arrived.wait_for(lock, timeout, [&] { return d->calls.size() >= count; });
    return d->calls;
}

QList<FakeConduitStatus::Call> FakeConduitStatus::calls() const
{
    const std::lock_guard lock(d->mutex);
    return d->calls;
}
