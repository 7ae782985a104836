/*
 * Builds a look-up table from first and last name to middle name, filled in the constructor and
 * only read afterwards. The people come from the shared address book or from a replacement source
 * set for tests, which a mutex guards because maps may be built on another thread. The shared book
 * has to be prepared on its home thread before that happens.
 */
#include "AddressBookMiddleNameMap.h"

#include "ABAddressBook.h"
#include "ABGlobals.h"
#include "ABPerson.h"

#include <exception>
#include <mutex>

namespace {

std::mutex &sourceLock()
{
    static auto *lock = new std::mutex; // never destroyed: nothing runs at exit
    return *lock;
}
AddressBookMiddleNameMap::PeopleSource *testSource = nullptr;

// A replacement source runs with the lock held, so it must not set another source itself: the
// mutex is not recursive. For the real book the lock is released before reading starts.
QList<ABPerson> readPeople()
{
    {
        const std::lock_guard guard(sourceLock());
        if (testSource)
            return (*testSource)();
    }
    // The book's reads are snapshots of the committed truth and take no
    // lock, so the engine's own thread may read it.
    return ABAddressBook::sharedAddressBook()->people();
}

} // namespace

void AddressBookMiddleNameMap::setPeopleSourceForTesting(PeopleSource source)
{
    const std::lock_guard guard(sourceLock());
    delete testSource;
    // An empty function clears the replacement, and reading goes back to the shared book.
    testSource = source ? new PeopleSource(std::move(source)) : nullptr;
}

void AddressBookMiddleNameMap::prepareAddressBook()
{
    {
        const std::lock_guard guard(sourceLock());
        if (testSource)
            return;
    }
    ABAddressBook::sharedAddressBook();
}

QString AddressBookMiddleNameMap::keyFor(const QString &first, const QString &last)
{
    // Filling and look-up both build their keys here, so "Ann" "Lee" and "ann" "LEE" meet at
    // "ANN+LEE".
    return first.toUpper() + QLatin1Char('+') + last.toUpper();
}

AddressBookMiddleNameMap::AddressBookMiddleNameMap()
{
    try {
        const QList<ABPerson> people = readPeople();
        if (people.isEmpty())
            return;
        // Created before the loop so that an exception halfway leaves a usable partial table; one
        // thrown by readPeople() leaves no table at all.
        mAddressBookMiddleNameMap.emplace();
        mAddressBookMiddleNameMap->reserve(people.size());
        for (const ABPerson &person : people) {
            const QString first = person.valueForProperty(kABFirstNameProperty).toString();
            const QString middle = person.valueForProperty(kABMiddleNameProperty).toString();
            const QString last = person.valueForProperty(kABLastNameProperty).toString();
            // People without all three names are skipped. When two share a first and last name,
            // the later one in the list replaces the earlier.
            if (!first.isEmpty() && !middle.isEmpty() && !last.isEmpty())
                mAddressBookMiddleNameMap->insert(keyFor(first, last), middle);
        }
    } catch (const std::exception &) {
        // What was read so far stays.
    }
}

std::optional<QString> AddressBookMiddleNameMap::middleNameFor(const QString &first, const QString &last) const
{
    if (first.isEmpty() || last.isEmpty() || !mAddressBookMiddleNameMap)
        return std::nullopt;
    const auto found = mAddressBookMiddleNameMap->constFind(keyFor(first, last));
    if (found == mAddressBookMiddleNameMap->constEnd())
        return std::nullopt;
    return *found;
}
