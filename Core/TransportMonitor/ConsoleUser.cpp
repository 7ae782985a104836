/*
 * Finds a user name by asking logind over the system bus and falls back to the process's own user.
 * The seat's active session is read first, then that session's name, both through one property
 * getter that yields an invalid QVariant on failure. Each failed step ends in the same fallback,
 * so callers get no error.
 */
#include "ConsoleUser.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int kLogindTimeoutMs = 1000;

QVariant logindProperty(const QDBusConnection &bus, const QString &path, const QString &interface,
                        const QString &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), path,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << interface << name;
    // Blocks for at most a second; the lookup makes two such calls, so a silent logind can hold
    // the caller for about two.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kLogindTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

} // namespace

QString processUsername()
{
    // A user id without a passwd entry leaves USER, and with that unset the name is empty.
    if (const passwd *entry = getpwuid(getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::fromLocal8Bit(qgetenv("USER"));
}

QString currentConsoleUsername()
{
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        // ActiveSession is a (so) structure: session id and object path.
        const QVariant active = logindProperty(bus, QStringLiteral("/org/freedesktop/login1/seat/seat0"),
                                               QStringLiteral("org.freedesktop.login1.Seat"),
                                               QStringLiteral("ActiveSession"));
        if (active.canConvert<QDBusArgument>()) {
            QString id;
            QDBusObjectPath path;
            // Const picks QDBusArgument's reading overloads; on a non-const object
            // beginStructure() would start writing.
            const QDBusArgument argument = active.value<QDBusArgument>();
            argument.beginStructure();
            argument >> id >> path;
            argument.endStructure();
            if (!id.isEmpty()) {
                const QString name = logindProperty(bus, path.path(), QStringLiteral("org.freedesktop.login1.Session"),
                                                    QStringLiteral("Name"))
                                         .toString();
                if (!name.isEmpty())
                    return name;
            }
        }
    }
    return processUsername();
}
