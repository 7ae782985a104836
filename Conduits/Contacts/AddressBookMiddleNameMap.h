#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class ABPerson;

// Middle names of the Address Book's people by first and last name, read
// once per sync: the handheld's records have no middle name, so a contact
// coming back from it gets its middle name from here. Upper-case keys: the
// look-up ignores case.
class AddressBookMiddleNameMap
{
public:
    // Where the people come from; the shared address book by default.
    using PeopleSource = std::function<QList<ABPerson>()>;
    static void setPeopleSourceForTesting(PeopleSource source);

    // Makes the shared address book on the calling thread (its home), so
    // that a map built on another thread only reads it.
    static void prepareAddressBook();

    // Reads the people; an exception while reading keeps what was read.
    AddressBookMiddleNameMap();

    // Nothing when either name is empty or no person has both.
    std::optional<QString> middleNameFor(const QString &first, const QString &last) const;

private:
    static QString keyFor(const QString &first, const QString &last);

    std::optional<QHash<QString, QString>> mAddressBookMiddleNameMap;
};
