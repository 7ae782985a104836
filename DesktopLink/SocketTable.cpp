/*
 * Hands out descriptors in pairs and maps both numbers of a pair to the one session they share.
 * add() takes a free pair and returns the odd number, session() answers for that number alone, and
 * remove() of it takes the listener along, while removing the listener leaves the session
 * reachable.
 */
#include "SocketTable.h"

#include <climits>

namespace DesktopLink {

SocketTable &SocketTable::instance()
{
    // Never destroyed: sessions still in it at exit are ended by their
    // owners (or the process's end), not by a static destructor.
    static SocketTable *table = new SocketTable;
    return *table;
}

int SocketTable::add(std::shared_ptr<LinkSession> session)
{
    while (mEntries.count(mNextListener) || mEntries.count(mNextListener + 1)) {
        mNextListener += 2;
        if (mNextListener > INT_MAX - 2)
            mNextListener = 2;
    }
    const int listener = mNextListener;
    // The wrap tests keep listener + 1 within int: the highest pair is INT_MAX - 3 and INT_MAX -
    // 2, after which numbering restarts at 2.
    mNextListener = listener > INT_MAX - 4 ? 2 : listener + 2;
    mEntries[listener] = {session, true};
    mEntries[listener + 1] = {std::move(session), false};
    mLatest = listener + 1;
    return listener + 1;
}

std::shared_ptr<LinkSession> SocketTable::session(int sd) const
{
    const auto found = mEntries.find(sd);
    if (found == mEntries.end() || found->second.listener)
        return nullptr;
    return found->second.session;
}

bool SocketTable::isListener(int sd) const
{
    const auto found = mEntries.find(sd);
    return found != mEntries.end() && found->second.listener;
}

void SocketTable::remove(int sd)
{
    const auto found = mEntries.find(sd);
    if (found == mEntries.end())
        return;
    if (!found->second.listener) {
        const auto listener = mEntries.find(sd ^ 1);
        if (listener != mEntries.end() && listener->second.session == found->second.session)
            mEntries.erase(listener);
    }
    mEntries.erase(sd);
    // -1 is never a key, so latest() answers null until the next add().
    if (sd == mLatest)
        mLatest = -1;
}

std::shared_ptr<LinkSession> SocketTable::latest() const
{
    return session(mLatest);
}

} // namespace DesktopLink
