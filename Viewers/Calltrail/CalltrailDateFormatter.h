#pragma once

#include <QString>
#include <QVariant>

namespace Kx {
class UserDefaults;
}

// The call list's date column: "Today 10:15", "Yesterday 23:59", else the
// user's short date-and-time format.
class CalltrailDateFormatter
{
public:
    explicit CalltrailDateFormatter(const Kx::UserDefaults *defaults = nullptr) : mDefaults(defaults) {}

    QString dateFormat() const;
    // Null for a value that is not a date.
    QString stringForObjectValue(const QVariant &value) const;

private:
    const Kx::UserDefaults *mDefaults;
};
