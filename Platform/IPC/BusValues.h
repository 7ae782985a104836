#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace Kx {

// Data that may be absent, where an operation must tell "no data" from
// "empty data": it travels as the structure "(bay)", a presence flag and the
// bytes (empty when absent). Plain kit records and bodies travel as "ay".
using OptionalData = std::optional<QByteArray>;

// Registers the suite's own D-Bus types (OptionalData and the lists of it
// and of byte arrays that batches use). Idempotent and
// thread-safe; the call, serve and notification helpers call it themselves.
void registerBusTypes();

// A demarshalled value turned back into plain Qt values, recursively: a
// QDBusArgument holding a map becomes a QVariantMap (keys as text), an array
// or a structure a QVariantList, a QDBusVariant its content, an object path
// or signature its text. Plain values pass through unchanged.
QVariant plainVariant(const QVariant &value);

// plainVariant for a value that should be a dictionary ("a{sv}"); an empty
// map when it is not one.
QVariantMap plainMap(const QVariant &value);

// plainVariant for a value that should be an array; an empty list when it is
// not one.
QVariantList plainList(const QVariant &value);

// An OptionalData argument as received ("(bay)"); nullopt when the value is
// absent or of another type.
OptionalData optionalDataFromBus(const QVariant &value);

// A text that is there, as the structure "(bs)" that operations taking an
// optional text expect.
QVariant presentTextForBus(const QString &text);

} // namespace Kx

Q_DECLARE_METATYPE(Kx::OptionalData)

QDBusArgument &operator<<(QDBusArgument &argument, const Kx::OptionalData &data);
const QDBusArgument &operator>>(const QDBusArgument &argument, Kx::OptionalData &data);
