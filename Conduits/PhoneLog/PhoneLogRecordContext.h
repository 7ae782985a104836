#pragma once

#include <QByteArrayView>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>

// What the record readers need besides the record's bytes: the handheld
// user's name, the handheld's text encoding and the desktop's time zone.
struct PhoneLogRecordContext {
    // "device"; absent when the user's name cannot be read.
    std::optional<QString> deviceName;
    // Text from the handheld's encoding; Latin-1 when unset.
    std::function<QString(QByteArrayView)> fromDeviceEncoding;
    QTimeZone timeZone = QTimeZone::utc();

    QString decode(QByteArrayView bytes) const
    {
        return fromDeviceEncoding ? fromDeviceEncoding(bytes) : QString::fromLatin1(bytes);
    }
};

// The bytes of `bytes` up to its first NUL, or all of them; `terminated`
// says whether a NUL was found.
inline QByteArrayView cStringIn(QByteArrayView bytes, bool *terminated = nullptr)
{
    const qsizetype end = bytes.indexOf('\0');
    if (terminated)
        *terminated = end >= 0;
    return end < 0 ? bytes : bytes.first(end);
}
