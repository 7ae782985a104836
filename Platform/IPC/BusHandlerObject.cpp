/*
 * Runs the stored handler for each incoming call and sends back its reply, or an error reply if it
 * threw.
 */
#include "BusHandlerObject.h"

#include <exception>

namespace Kx {

BusHandlerObject::BusHandlerObject(Handler handler) : mHandler(std::move(handler)) {}

bool BusHandlerObject::handleMessage(const QDBusMessage &call, const QDBusConnection &connection)
{
    static const QString failure = QStringLiteral("com.kestrix.corvane.Error.Failed");
    QDBusMessage reply;
    try {
        reply = mHandler(call);
    } catch (const std::exception &e) {
        reply = call.createErrorReply(failure, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        reply = call.createErrorReply(failure, QStringLiteral("the handler failed"));
    }
    // Checked after the handler has run, so one-way calls still take effect.
    if (!call.isReplyRequired())
        return true;
    // A handler with nothing to return may give a default-made message; the caller then gets an
    // empty reply instead of waiting.
    if (reply.type() == QDBusMessage::InvalidMessage)
        reply = call.createReply();
    connection.send(reply);
    return true;
}

} // namespace Kx
