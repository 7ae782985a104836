/*
 * Reads a person's first email and hands contact and mail requests to the desktop as URLs through
 * ABURLOpener.
 */
#include "ViewerContacts.h"

#include "ABAddressBook.h"
#include "ABGlobals.h"
#include "ABMultiValue.h"
#include "ABPerson.h"
#include "ABURLOpener.h"

namespace ViewerContacts {

QString firstEmail(const ABPerson &person)
{
    const ABMultiValue emails = person.multiValueForProperty(kABEmailProperty);
    return emails.count() > 0 ? emails.valueAtIndex(0).toString() : QString();
}

void open(const QString &uniqueId)
{
    ABURLOpener::shared().openURL(QStringLiteral("addressbook://%1").arg(uniqueId));
}

void mail(const QStringList &addresses)
{
    // Several addresses share one URL, joined by commas, as in "mailto:a,b".
    if (!addresses.isEmpty())
        ABURLOpener::shared().openURL(QStringLiteral("mailto:%1").arg(addresses.join(QLatin1Char(','))));
}

void addAndEdit(ABAddressBook *book, const ABPerson &person)
{
    if (book && book->addRecord(person)) {
        // Saving comes before opening, because the URL carries only the unique id and not the
        // person's data.
        book->save();
        ABURLOpener::shared().openURL(QStringLiteral("addressbook://%1?edit").arg(person.uniqueId()));
    }
}

} // namespace ViewerContacts
