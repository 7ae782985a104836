/*
 * Subscribes to logind's sleep signal once, at construction, and turns it into one of two Qt
 * signals; apart from that, it takes or drops a sleep inhibitor on request. Both halves share the
 * bus and the active flag in Private: without a working subscription no lock is asked for. The
 * lock is an open file descriptor, so keeping it is what blocks sleep.
 */
#include "SleepWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

namespace {
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
constexpr int kLogindTimeoutMs = 2000;
} // namespace

struct SleepWatcher::Private {
    explicit Private(const QDBusConnection &connection) : bus(connection) {}
    QDBusConnection bus;
    bool active = false;
    QDBusUnixFileDescriptor inhibitor;
};

SleepWatcher::SleepWatcher(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>(bus))
{
    if (!d->bus.isConnected())
        return;
    d->active = d->bus.connect(kLogind, kLogindPath, kManager, QStringLiteral("PrepareForSleep"), this,
                            SLOT(prepareForSleep(bool)));
}

// Private must be complete here for unique_ptr to delete it; a lock still held goes with its
// descriptor.
SleepWatcher::~SleepWatcher() = default;

bool SleepWatcher::isActive() const
{
    return d->active;
}

bool SleepWatcher::isSleepInhibited() const
{
    return d->inhibitor.isValid();
}

void SleepWatcher::setSleepInhibited(bool held)
{
    if (!held) {
        // Dropping the last copy of the descriptor releases the lock.
        d->inhibitor = QDBusUnixFileDescriptor();
        return;
    }
    // A repeated request keeps the lock already held instead of asking logind for another.
    if (!d->active || d->inhibitor.isValid())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kLogind, kLogindPath, kManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Corvane Monitor") << QStringLiteral("A handheld is connected")
         << QStringLiteral("block");
    // Blocks the calling thread for up to two seconds. An error or an empty reply leaves the
    // descriptor invalid, so isSleepInhibited() stays false and a later request tries again.
    const QDBusMessage reply = d->bus.call(call, QDBus::Block, kLogindTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        d->inhibitor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
}

void SleepWatcher::prepareForSleep(bool start)
{
    if (start)
        emit systemWillSleep();
    else
        emit systemHasPoweredOn();
}
