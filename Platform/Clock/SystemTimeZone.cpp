#include "SystemTimeZone.h"

#include <QtGlobal>

namespace Kx {

SystemTimeZone::SystemTimeZone(Reader read)
    : mRead(read ? std::move(read) : Reader([] { return QTimeZone::systemTimeZone(); }))
{
}

QTimeZone SystemTimeZone::zoneAt(std::chrono::nanoseconds now)
{
    // The variable is only compared, which costs no system call; the files
    // behind it are left to the reader, once a second.
    const QByteArray tz = qgetenv("TZ");
    const std::lock_guard guard(mMutex);
    if (!mHasZone || tz != mTzVariable || now - mReadAt >= kRereadInterval || now < mReadAt) {
        mZone = mRead();
        mTzVariable = tz;
        mReadAt = now;
        mHasZone = true;
    }
    return mZone;
}

} // namespace Kx
