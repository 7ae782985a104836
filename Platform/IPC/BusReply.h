#pragma once

#include "BusValues.h"

#include <QDBusMessage>
#include <QString>
#include <QVariantList>

namespace Kx {

enum class BusCallError {
    NoError,
    NoBus,          // this process has no working session-bus connection
    InvalidCall,    // bad name, member or arguments; nothing was sent
    NoSuchName,     // no process owns the name
    TimedOut,       // the callee did not answer within the time-out
    CalleeGone,     // the callee left the bus (died) before answering
    RemoteError,    // the callee answered with an error (see errorName())
};

// The outcome of one call: the reply's arguments, or why there are none.
class BusReply
{
public:
    BusReply() = default;
    static BusReply success(QVariantList arguments);
    static BusReply failure(BusCallError error, QString errorName, QString errorMessage);
    // Classifies a reply or error message from the bus.
    static BusReply fromMessage(const QDBusMessage &message);

    bool isOk() const { return mError == BusCallError::NoError; }
    explicit operator bool() const { return isOk(); }
    BusCallError error() const { return mError; }
    // The D-Bus error name ("org.freedesktop.DBus.Error.ServiceUnknown", or
    // the callee's own) and its text; empty on success.
    const QString &errorName() const { return mErrorName; }
    const QString &errorMessage() const { return mErrorMessage; }
    // One line for a log: what failed and why.
    QString errorString() const;

    // The reply's arguments as they were demarshalled: dictionaries and
    // structures arrive as QDBusArgument; use value() or plainVariant().
    const QVariantList &arguments() const { return mArguments; }
    qsizetype count() const { return mArguments.size(); }

    // Argument `index` converted to T (registered D-Bus types included);
    // a default T when it is missing or of another type.
    template <typename T>
    T value(qsizetype index) const
    {
        if (index < 0 || index >= mArguments.size())
            return T();
        return qdbus_cast<T>(mArguments.at(index));
    }

private:
    BusCallError mError = BusCallError::NoError;
    QString mErrorName;
    QString mErrorMessage;
    QVariantList mArguments;
};

} // namespace Kx
