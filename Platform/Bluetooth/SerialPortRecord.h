#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace Kx {

// The serial-port service the monitor publishes for HotSync: its service
// class UUID, the name shown to handhelds and its RFCOMM channel (1..30).
struct SerialPortRecord {
    static constexpr const char *kSerialPortUUID = "00001101-0000-1000-8000-00805f9b34fb";
    QString uuid = QString::fromLatin1(kSerialPortUUID);
    QString name;
    uint8_t channel = 0;
};

// Reads a record from a property list with the keys "UUID" (optional, the
// Serial Port class by default), "Name" and "Channel". Nothing when the file
// is missing, malformed or names no usable channel; `error` says why.
std::optional<SerialPortRecord> loadSerialPortRecord(const QString &path, QString *error = nullptr);

} // namespace Kx
