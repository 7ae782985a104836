/*
 * Turns a property list on disk into a checked serial-port record. Loading stops at the first
 * thing that is wrong, and the caller then gets nothing plus a reason, if it passed somewhere to
 * put one.
 */
#include "SerialPortRecord.h"

#include "PropertyList.h"

#include <QUuid>
#include <QVariantMap>

namespace Kx {

std::optional<SerialPortRecord> loadSerialPortRecord(const QString &path, QString *error)
{
    const auto fail = [error](const QString &why) -> std::optional<SerialPortRecord> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const Result<QVariant> plist = readPropertyListFile(path);
    if (!plist)
        return fail(QStringLiteral("cannot read %1").arg(path));
    if (plist.value().typeId() != QMetaType::QVariantMap)
        return fail(QStringLiteral("%1 is not a dictionary").arg(path));
    const QVariantMap entries = plist.value().toMap();

    SerialPortRecord record;
    if (entries.contains(QStringLiteral("UUID"))) {
        const QUuid uuid = QUuid::fromString(entries.value(QStringLiteral("UUID")).toString());
        if (uuid.isNull())
            return fail(QStringLiteral("bad UUID in %1").arg(path));
        // QUuid prints lower case, so a file's "...34FB" is stored as "...34fb", the same form as
        // the default.
        record.uuid = uuid.toString(QUuid::WithoutBraces);
    }
    record.name = entries.value(QStringLiteral("Name")).toString();
    bool ok = false;
    // A missing key leaves `ok` false, so an absent channel is refused just like 0 or 31.
    const qint64 channel = entries.value(QStringLiteral("Channel")).toLongLong(&ok);
    // RFCOMM server channels are 1 to 30.
    if (!ok || channel < 1 || channel > 30)
        return fail(QStringLiteral("no RFCOMM channel (1 to 30) in %1").arg(path));
    record.channel = static_cast<uint8_t>(channel);
    return record;
}

} // namespace Kx
