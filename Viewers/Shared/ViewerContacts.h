#pragma once

#include <QString>
#include <QStringList>

class ABAddressBook;
class ABPerson;

// What both viewer windows do with a caller's or sender's contact: open
// it, mail it, add it and read its email.
namespace ViewerContacts {

// The person's first email address, empty when it has none.
QString firstEmail(const ABPerson &person);
// Opens the person in the desktop's contacts program.
void open(const QString &uniqueId);
// One mail to all the addresses; nothing when there are none.
void mail(const QStringList &addresses);
// Adds the person to the book, saves it and opens the new contact for
// editing; nothing without a book or when the book refuses it.
void addAndEdit(ABAddressBook *book, const ABPerson &person);

} // namespace ViewerContacts
