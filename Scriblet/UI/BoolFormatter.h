#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// Shows booleans as "Yes" and "No" and reads them back, ignoring case.
class BoolFormatter
{
public:
    // Null for anything but a boolean or number.
    static QString stringForObjectValue(const QVariant &value);
    // The boolean, or nothing with the error text set.
    static std::optional<bool> objectValueForString(const QString &text, QString *errorDescription = nullptr);
};
