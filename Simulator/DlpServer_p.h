#pragma once

// Not part of the API: helpers shared by the handheld's request handlers.

#include "DlpServer.h"

#include "BigEndian.h"

#include <QByteArray>
#include <QDateTime>

#include <optional>

namespace HandheldSim::Detail {

// Fixed fields of a request argument, read by offset; every read checks
// the argument is long enough, so a short request is refused, never overrun.
class Fields
{
public:
    explicit Fields(const DesktopLink::DlpArgument *argument) : mArgument(argument) {}

    bool isPresent() const { return mArgument != nullptr; }
    size_t size() const { return mArgument ? mArgument->data.size() : 0; }
    bool has(size_t offset, size_t count) const { return mArgument && count <= size() && offset <= size() - count; }

    quint8 u8(size_t offset) const { return has(offset, 1) ? mArgument->data[offset] : 0; }
    quint16 u16(size_t offset) const { return has(offset, 2) ? DesktopLink::readU16(&mArgument->data[offset]) : 0; }
    quint32 u32(size_t offset) const { return has(offset, 4) ? DesktopLink::readU32(&mArgument->data[offset]) : 0; }
    // Bytes from offset to the end.
    QByteArray tail(size_t offset) const
    {
        if (!mArgument || offset >= size())
            return {};
        return QByteArray(reinterpret_cast<const char *>(&mArgument->data[offset]), qsizetype(size() - offset));
    }
    QByteArray bytes(size_t offset, size_t count) const
    {
        if (!has(offset, count))
            return {};
        return QByteArray(reinterpret_cast<const char *>(&mArgument->data[offset]), qsizetype(count));
    }
    // A NUL-terminated string from offset; none when it has no NUL.
    std::optional<QByteArray> cString(size_t offset) const
    {
        const QByteArray rest = tail(offset);
        const qsizetype end = rest.indexOf('\0');
        if (end < 0)
            return std::nullopt;
        return rest.left(end);
    }

private:
    const DesktopLink::DlpArgument *mArgument;
};

// Builds the data of a reply argument.
class Data
{
public:
    Data &u8(quint8 v) { mBytes.push_back(v); return *this; }
    Data &u16(quint16 v) { DesktopLink::appendU16(mBytes, v); return *this; }
    Data &u32(quint32 v) { DesktopLink::appendU32(mBytes, v); return *this; }
    Data &zeros(size_t count) { mBytes.insert(mBytes.end(), count, 0); return *this; }
    Data &bytes(const QByteArray &b)
    {
        mBytes.insert(mBytes.end(), reinterpret_cast<const uint8_t *>(b.constData()),
                      reinterpret_cast<const uint8_t *>(b.constData()) + b.size());
        return *this;
    }
    Data &cString(const QByteArray &b) { return bytes(b).u8(0); }
    Data &padToEven() { if (mBytes.size() % 2) mBytes.push_back(0); return *this; }
    // A Desktop Link date of a local wall-clock time; invalid = year 0.
    Data &date(const QDateTime &wallClock);
    // A Desktop Link date of a header date (seconds since 1904, wall-clock).
    Data &macDate(quint32 seconds);
    size_t size() const { return mBytes.size(); }
    DesktopLink::Bytes &raw() { return mBytes; }
    DesktopLink::Bytes take() { return std::move(mBytes); }

private:
    DesktopLink::Bytes mBytes;
};

// A local wall-clock time from a Desktop Link date; invalid for year 0.
QDateTime dateFrom(const Fields &fields, size_t offset);
// Seconds since 1904 of a local wall-clock time.
quint32 macSeconds(const QDateTime &wallClock);

DlpServer::Answer reply(quint8 function, quint16 error = 0);
DlpServer::Answer reply(quint8 function, Data data);

} // namespace HandheldSim::Detail
