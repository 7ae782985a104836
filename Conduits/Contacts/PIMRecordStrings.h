#pragma once

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <cstdint>

// The pieces the tasks and events record formats share: zero-terminated
// strings in the device encoding and big-endian words.

// The string at `at` into `out`, `at` moved past its zero byte; false when
// the zero byte is not within the record's `byteCount` bytes.
bool PIMReadRecordString(const uint8_t *bytes, uint16_t byteCount, qsizetype &at, QString &out);
// `text` in the device encoding and its zero byte.
void PIMAppendRecordString(QByteArray &out, const QString &text);

inline uint16_t PIMReadBE16(const uint8_t *bytes)
{
    return qFromBigEndian<uint16_t>(bytes);
}
