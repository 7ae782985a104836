#pragma once

#include <QString>

#include <cstdint>

// The store's last failure: 0 with "No error." when there was none, -1 for a
// failure inside an operation, or an SQLite result code.
class KxDatabaseError
{
public:
    KxDatabaseError() = default;
    KxDatabaseError(std::int32_t number, QString message) : mNumber(number), mMessage(std::move(message)) {}
    static KxDatabaseError errorWithNumber(std::int32_t number, const QString &message) { return {number, message}; }

    std::int32_t number() const { return mNumber; }
    void setNumber(std::int32_t number) { mNumber = number; }
    const QString &message() const { return mMessage; }
    void setMessage(const QString &message) { mMessage = message; }

    QString description() const;
    friend bool operator==(const KxDatabaseError &, const KxDatabaseError &) = default;

private:
    std::int32_t mNumber = 0;
    QString mMessage = QStringLiteral("No error.");
};
