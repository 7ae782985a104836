#pragma once

#include <QByteArray>
#include <QTimeZone>

#include <chrono>
#include <functional>
#include <mutex>

namespace Kx {

// The machine's time zone, read again at most once a second, and at once
// when TZ changes. Finding the system zone makes Qt read TZ and look at
// several files under /etc each time, and a busy debug log asks for it many
// times a second. Thread-safe.
class SystemTimeZone
{
public:
    using Reader = std::function<QTimeZone()>;

    // `read` finds the zone (QTimeZone::systemTimeZone unless a test says).
    explicit SystemTimeZone(Reader read = {});

    // The zone at the monotonic time `now`.
    QTimeZone zoneAt(std::chrono::nanoseconds now);

    static constexpr std::chrono::seconds kRereadInterval{1};

private:
    Reader mRead;
    std::mutex mMutex;
    bool mHasZone = false;
    QByteArray mTzVariable;
    std::chrono::nanoseconds mReadAt{0};
    QTimeZone mZone;
};

} // namespace Kx
