/*
 * Turns the outcome of one bus call into a value that holds either arguments or a classified
 * failure. Messages from the bus go through fromMessage, which picks a BusCallError from the
 * message type, then the D-Bus error name and, for one name, the error text. Both outcomes are
 * built by success and failure, so a successful reply has empty error fields and a failed one has
 * no arguments. errorString later joins the same three error fields into a log line.
 */
#include "BusReply.h"

namespace Kx {

namespace {

bool isOneOf(const QString &name, std::initializer_list<const char *> names)
{
    for (const char *candidate : names) {
        if (name == QLatin1String(candidate))
            return true;
    }
    return false;
}

} // namespace

BusReply BusReply::success(QVariantList arguments)
{
    BusReply reply;
    reply.mArguments = std::move(arguments);
    return reply;
}

BusReply BusReply::failure(BusCallError error, QString errorName, QString errorMessage)
{
    BusReply reply;
    reply.mError = error;
    reply.mErrorName = std::move(errorName);
    reply.mErrorMessage = std::move(errorMessage);
    return reply;
}

// The message type is tested before the error name, since only an error message has a name to
// classify. A message that is neither reply nor error gets a Disconnected error made up here.
BusReply BusReply::fromMessage(const QDBusMessage &message)
{
    if (message.type() == QDBusMessage::ReplyMessage)
        return success(message.arguments());
    if (message.type() != QDBusMessage::ErrorMessage)
        return failure(BusCallError::NoBus, QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
                       QStringLiteral("no reply message"));

    const QString name = message.errorName();
    const QString text = message.errorMessage();
    // This stays the answer for any name not listed below, so a callee's own errors keep their
    // name and text.
    BusCallError error = BusCallError::RemoteError;
    if (isOneOf(name, {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner"})) {
        error = BusCallError::NoSuchName;
    } else if (isOneOf(name, {"org.freedesktop.DBus.Error.NoReply"})) {
        // The bus daemon answers NoReply on the callee's behalf when it leaves
        // with the call pending; libdbus answers the same name when our own
        // time-out expires. Only the daemon's text speaks of disconnection.
        error = text.contains(QLatin1String("disconnected"), Qt::CaseInsensitive) ? BusCallError::CalleeGone
                                                                                    : BusCallError::TimedOut;
    } else if (isOneOf(name, {"org.freedesktop.DBus.Error.Timeout", "org.freedesktop.DBus.Error.TimedOut"})) {
        error = BusCallError::TimedOut;
    } else if (isOneOf(name, {"org.freedesktop.DBus.Error.Disconnected"})) {
        error = BusCallError::NoBus;
    }
    return failure(error, name, text);
}

// A timeout with name "E" and text "late" gives "timed out (E): late"; an empty name or text drops
// its part together with the punctuation.
QString BusReply::errorString() const
{
    const char *what = "";
    switch (mError) {
    case BusCallError::NoError:
        return {};
    case BusCallError::NoBus:
        what = "no session bus";
        break;
    case BusCallError::InvalidCall:
        what = "invalid call";
        break;
    case BusCallError::NoSuchName:
        what = "no such name";
        break;
    case BusCallError::TimedOut:
        what = "timed out";
        break;
    case BusCallError::CalleeGone:
        what = "callee left the bus";
        break;
    case BusCallError::RemoteError:
        what = "callee answered an error";
        break;
    }
    QString line = QLatin1String(what);
    if (!mErrorName.isEmpty())
        line += QLatin1String(" (") + mErrorName + QLatin1Char(')');
    if (!mErrorMessage.isEmpty())
        line += QLatin1String(": ") + mErrorMessage;
    return line;
}

} // namespace Kx
