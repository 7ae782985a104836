/*
 * Uses ownership of a bus name to decide which process of a program is the primary one. claim()
 * keeps its BusServer only if that got the name; a process that did not can call forward(), whose
 * Activate call the owner's handler answers at once and then turns into activated().
 */
#include "SingleInstance.h"

#include "BusNames.h"
#include "BusServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMetaObject>

namespace Kx {

SingleInstance::SingleInstance(QString busName, QObject *parent) : QObject(parent), mBusName(std::move(busName)) {}

SingleInstance::~SingleInstance()
{
    stop();
}

SingleInstance::Role SingleInstance::claim()
{
    // Frees a name held from an earlier claim, which would otherwise count as taken against the
    // new server.
    stop();
    auto server = std::make_unique<BusServer>(mBusName);
    const bool serving = server->serveOnCurrentThread([this](const QDBusMessage &call) {
        if (call.interface() != QLatin1String(kInterface) || call.member() != QLatin1String(kActivateMember) ||
            call.arguments().size() != 1 || call.arguments().first().typeId() != QMetaType::QStringList)
            return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                         QStringLiteral("Activate takes one list of strings."));
        const QStringList arguments = call.arguments().first().toStringList();
        // Answered first, handled after: the caller must not wait for the work.
        QMetaObject::invokeMethod(this, [this, arguments] { emit activated(arguments); }, Qt::QueuedConnection);
        return call.createReply();
    });
    if (serving) {
        mServer = std::move(server);
        return Role::Primary;
    }
    mErrorString = server->errorString();
    // Any failure other than a taken name gives NoBus, an invalid name included; errorString()
    // holds the details.
    return server->error() == BusServerError::NameTaken ? Role::Secondary : Role::NoBus;
}

bool SingleInstance::forward(const QStringList &arguments, std::chrono::milliseconds timeout) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(mBusName, QString::fromLatin1(kObjectPath),
                                                       QString::fromLatin1(kInterface),
                                                       QString::fromLatin1(kActivateMember));
    call << arguments;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, int(timeout.count()));
    // An error reply and a time-out both arrive as an error message, so only a true reply counts
    // as taken.
    return reply.type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::stop()
{
    if (mServer) {
        mServer->stop();
        mServer.reset();
    }
}

} // namespace Kx
