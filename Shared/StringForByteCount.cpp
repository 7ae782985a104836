/*
 * Turns a byte count into a short translated text by dividing by 1024 until the value drops below
 * 1024 or GB is reached; the formatter class passes numeric variants to the same function.
 */
#include "StringForByteCount.h"

#include <QCoreApplication>

QString StringForByteCount(int64_t count)
{
    // Tested before the bytes branch, which would otherwise show "-1 bytes".
    if (count == -1)
        return QStringLiteral("--");
    if (count <= 1023)
        return QCoreApplication::translate("StringForByteCount", "%1 bytes").arg(count);
    // For example, 1536 / 1024 gives "1.5 KB".
    const float k = float(count) / 1024.0f;
    if (k < 1024.0f)
        return QCoreApplication::translate("StringForByteCount", "%1 KB").arg(double(k), 0, 'f', 1);
    const float m = k / 1024.0f;
    if (m < 1024.0f)
        return QCoreApplication::translate("StringForByteCount", "%1 MB").arg(double(m), 0, 'f', 1);
    // GB is the largest unit, so 2048 GB is still shown in GB.
    return QCoreApplication::translate("StringForByteCount", "%1 GB").arg(double(m / 1024.0f), 0, 'f', 1);
}

QString BytesFormatter::stringForObjectValue(const QVariant &value) const
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return StringForByteCount(value.toLongLong());
    default:
        return {};
    }
}
