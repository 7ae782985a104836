#pragma once

#include "LinkSession.h"

#include <map>
#include <memory>

namespace DesktopLink {

// The descriptors handed to the monitor. Each connected session takes a
// pair: an even listener and the odd accepted descriptor one above it, so
// that the listener is always the accepted descriptor ^ 1.
class SocketTable
{
public:
    static SocketTable &instance();

    DeviceChannel::Callbacks callbacks() const { return mCallbacks; }
    void setCallbacks(const DeviceChannel::Callbacks &callbacks) { mCallbacks = callbacks; }

    // Registers a connected session; returns its accepted descriptor.
    int add(std::shared_ptr<LinkSession> session);
    // The session of an accepted descriptor (not of a listener), or null.
    std::shared_ptr<LinkSession> session(int sd) const;
    bool isListener(int sd) const;
    // Forgets the descriptor (and, for an accepted one, its listener).
    void remove(int sd);
    // The most recently connected session still open.
    std::shared_ptr<LinkSession> latest() const;

private:
    struct Entry
    {
        std::shared_ptr<LinkSession> session;
        bool listener = false;
    };
    DeviceChannel::Callbacks mCallbacks;
    std::map<int, Entry> mEntries;
    int mNextListener = 2;
    int mLatest = -1;
};

} // namespace DesktopLink
