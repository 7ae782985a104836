#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>

// A byte count as the main window shows it: -1 "--", up to 1023 "%d
// bytes", then KB, MB and GB with one decimal.
QString StringForByteCount(int64_t count);

// The same behind a formatter's face: null for anything but a number.
class BytesFormatter
{
public:
    QString stringForObjectValue(const QVariant &value) const;
};
