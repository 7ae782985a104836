#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>

#include <functional>

namespace Kx {

// Hands every call at its path to a handler, on the thread the object lives
// in, and sends the handler's reply; an exception becomes an error reply,
// never an unwinding into the bus library's dispatch.
class BusHandlerObject : public QDBusVirtualObject
{
public:
    using Handler = std::function<QDBusMessage(const QDBusMessage &call)>;

    explicit BusHandlerObject(Handler handler);

    bool handleMessage(const QDBusMessage &call, const QDBusConnection &connection) override;
    QString introspect(const QString &) const override { return {}; }

private:
    Handler mHandler;
};

} // namespace Kx
