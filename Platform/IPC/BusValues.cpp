/*
 * Converts between D-Bus wire values and plain Qt values. The stream operators define how optional
 * data is written and read, and registerBusTypes makes them known to Qt. In the other direction
 * plainVariant and plainFromArgument call each other: the first unwraps a value by its type, the
 * second walks a container and sends each element back to the first, so nesting of any depth is
 * resolved. plainMap and plainList add a check of the resulting type.
 */
#include "BusValues.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusVariant>

#include <mutex>

// Both fields are written even when there is no data, because the signature has to stay "(bay)".
// Absent data travels as false with no bytes, empty data as true with no bytes.
QDBusArgument &operator<<(QDBusArgument &argument, const Kx::OptionalData &data)
{
    argument.beginStructure();
    argument << data.has_value() << data.value_or(QByteArray());
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Kx::OptionalData &data)
{
    bool present = false;
    QByteArray bytes;
    argument.beginStructure();
    // The bytes are read even when the flag is false, so the whole structure is consumed before it
    // is closed.
    argument >> present >> bytes;
    argument.endStructure();
    data = present ? Kx::OptionalData(bytes) : std::nullopt;
    return argument;
}

namespace Kx {

namespace {

QVariant plainFromArgument(const QDBusArgument &argument);

// Reads the argument's current element and moves past it.
QVariant readElement(const QDBusArgument &argument)
{
    return plainVariant(argument.asVariant());
}

// Reading moves the argument's cursor, so each begin call needs its matching end call, and a map
// entry must be read key first. A nested container comes out of asVariant as another QDBusArgument
// and returns here through plainVariant.
QVariant plainFromArgument(const QDBusArgument &argument)
{
    switch (argument.currentType()) {
    case QDBusArgument::BasicType:
    case QDBusArgument::VariantType:
        return readElement(argument);
    case QDBusArgument::MapType: {
        QVariantMap map;
        argument.beginMap();
        while (!argument.atEnd()) {
            argument.beginMapEntry();
            const QVariant key = readElement(argument);
            const QVariant value = readElement(argument);
            argument.endMapEntry();
            // Keys become text, so an integer key 7 is stored under "7".
            map.insert(key.toString(), value);
        }
        argument.endMap();
        return map;
    }
    case QDBusArgument::ArrayType: {
        QVariantList list;
        argument.beginArray();
        while (!argument.atEnd())
            list.append(readElement(argument));
        argument.endArray();
        return list;
    }
    case QDBusArgument::StructureType: {
        QVariantList fields;
        argument.beginStructure();
        while (!argument.atEnd())
            fields.append(readElement(argument));
        argument.endStructure();
        return fields;
    }
    case QDBusArgument::MapEntryType:
    case QDBusArgument::UnknownType:
        break;
    }
    return {};
}

} // namespace

void registerBusTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<OptionalData>();
        // Batches of records travel as arrays of bodies and of records.
        qDBusRegisterMetaType<QList<OptionalData>>();
        qDBusRegisterMetaType<QList<QByteArray>>();
    });
}

// Types are compared exactly, without conversion, so numbers, strings, byte arrays and string
// lists fall through to the last line unchanged.
QVariant plainVariant(const QVariant &value)
{
    const QMetaType type = value.metaType();
    if (type == QMetaType::fromType<QDBusArgument>())
        return plainFromArgument(value.value<QDBusArgument>());
    if (type == QMetaType::fromType<QDBusVariant>())
        return plainVariant(value.value<QDBusVariant>().variant());
    if (type == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    if (type == QMetaType::fromType<QDBusSignature>())
        return value.value<QDBusSignature>().signature();
    // A map or list that is already plain may still hold wrapped values, so its elements are
    // converted too.
    if (type == QMetaType::fromType<QVariantMap>()) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = plainVariant(it.value());
        return map;
    }
    if (type == QMetaType::fromType<QVariantList>()) {
        QVariantList list = value.toList();
        for (QVariant &element : list)
            element = plainVariant(element);
        return list;
    }
    return value;
}

// The type test keeps QVariant from converting some other type into a map.
QVariantMap plainMap(const QVariant &value)
{
    const QVariant plain = plainVariant(value);
    return plain.metaType() == QMetaType::fromType<QVariantMap>() ? plain.toMap() : QVariantMap();
}

QVariantList plainList(const QVariant &value)
{
    const QVariant plain = plainVariant(value);
    // Qt delivers an array of strings as a QStringList, which plainVariant leaves alone, so "a",
    // "b" is rebuilt here as two variants. A byte array is not treated as a list and gives an
    // empty one.
    if (plain.metaType() == QMetaType::fromType<QStringList>()) {
        QVariantList list;
        for (const QString &s : plain.toStringList())
            list.append(s);
        return list;
    }
    return plain.metaType() == QMetaType::fromType<QVariantList>() ? plain.toList() : QVariantList();
}

OptionalData optionalDataFromBus(const QVariant &value)
{
    // A value put in the variant by this process already has the type and needs no demarshalling.
    if (value.metaType() == QMetaType::fromType<OptionalData>())
        return value.value<OptionalData>();
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const auto argument = value.value<QDBusArgument>();
    // The signature is checked first because the stream operators report no error when the content
    // has another shape.
    if (argument.currentSignature() != QLatin1String("(bay)"))
        return std::nullopt;
    OptionalData data;
    argument >> data;
    return data;
}

// The flag is true even for an empty text, so the receiver can tell that from an absent one.
QVariant presentTextForBus(const QString &text)
{
    QDBusArgument argument;
    argument.beginStructure();
    argument << true << text;
    argument.endStructure();
    return QVariant::fromValue(argument);
}

} // namespace Kx
