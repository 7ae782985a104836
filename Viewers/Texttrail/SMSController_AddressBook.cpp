// The sender look-ups: the address-book person behind a sender key and the
// strings made of it, every answer cached in the sender's dictionary (an
// empty string: looked up, nothing found).
#include "SMSController.h"

#include "ABAddressBook.h"
#include "PhoneNumberFormatter.h"
#include "SMSSenderList.h"
#include "ViewerNames.h"
#include "ViewerNumbers.h"

namespace {
// Finds the address-book person behind a sender key and derives the names, company, number and
// picture shown for it. The look-ups ask cached() first, work the answer out only when that gives
// nothing usable, and store it with cache(). addressBookRecordForNumber() is the base that the
// string and picture look-ups go through; the names fall back on the raw name gathered from the
// messages. addressBookChanged() clears the stored answers, so the next look-up begins again.
const QString kUniqueID = QStringLiteral("UniqueID");
const QString kEmpty = QString(QLatin1String(""));

// The "@" alone decides which property of a person is searched and by which rule its values are
// compared.
bool isEmailSender(const QString &key)
{
    return key.contains(QLatin1Char('@'));
}

// The value of `property` that names the sender: an equal address for an
// e-mail sender, a phone by the phone rule otherwise.
bool valueMatches(const QString &probe, const QString &value, bool email)
{
    if (email)
        return value.compare(probe, Qt::CaseInsensitive) == 0;
    return ViewerNumbers::phoneMatches(probe, value, false);
}
} // namespace

// To the callers an invalid QVariant means "not looked up yet", which also lets them work without
// a sender list. A stored miss is valid and so ends the search.
QVariant SMSController::cached(const QString &key, const QString &field) const
{
    return mSenders ? mSenders->objectForNumber(key, field) : QVariant();
}

void SMSController::cache(const QVariant &value, const QString &key, const QString &field)
{
    if (mSenders)
        mSenders->setObjectForNumber(value, key, field);
}

QString SMSController::numberForCompare(const QString &number)
{
    return ViewerNumbers::numberForCompare(number, false);
}

// A book given to setAddressBook() wins over the shared one. The look-ups test the result for
// null.
ABAddressBook *SMSController::addressBook() const
{
    return mAddressBook ? mAddressBook : ABAddressBook::sharedAddressBook();
}

void SMSController::setAddressBook(ABAddressBook *book)
{
    // The old connection goes first, or a change in the former book would still clear the cache.
    QObject::disconnect(mBookConnection);
    mAddressBook = book;
    // addressBook() is asked rather than `book`, so a null argument goes back to the shared book
    // and follows its changes.
    if (ABAddressBook *b = addressBook())
        mBookConnection =
            connect(b, &ABAddressBook::databaseChangedExternally, this, &SMSController::addressBookChanged);
}

// A known id is fetched directly. Otherwise the persons are walked up to the first match and its
// id is stored; if two persons share a number, the one the book lists earlier wins.
std::optional<ABPerson> SMSController::addressBookRecordForNumber(const QString &key)
{
    ABAddressBook *book = addressBook();
    const QVariant known = cached(key, kUniqueID);
    if (known.isValid()) {
        const QString id = known.toString();
        if (id.isEmpty() || !book)
            return std::nullopt;
        return book->recordForUniqueId(id);
    }
    const bool email = isEmailSender(key);
    const QString probe = email ? key : numberForCompare(key);
    if (probe.isEmpty() || !book) {
        // With nothing to compare, the miss is stored so that the next call returns from the
        // cached branch.
        cache(kEmpty, key, kUniqueID);
        return std::nullopt;
    }
    const ABSearchElement withPhone = ABSearchElement::searchElementForConjunction(
        kABSearchAnd, {ABPerson::searchElementForProperty(kABPhoneProperty, {}, {}, QVariant(), kABNotEqual),
                       ABPerson::searchElementForProperty(kABPhoneProperty, {}, {}, kEmpty, kABNotEqual)});
    for (const ABPerson &person : book->recordsMatchingSearchElement(withPhone)) {
        const ABMultiValue values = person.multiValueForProperty(email ? kABEmailProperty : kABPhoneProperty);
        bool found = false;
        for (qsizetype i = 0; i < values.count() && !found; ++i)
            found = valueMatches(probe, values.valueAtIndex(i).toString(), email);
        // An e-mail key that equals none of the person's addresses is also tried against the
        // instant-message screen names.
        if (!found && email) {
            const ABMultiValue screenNames = person.multiValueForProperty(kABAIMInstantProperty);
            for (qsizetype i = 0; i < screenNames.count() && !found; ++i)
                found = screenNames.valueAtIndex(i).toString().compare(key, Qt::CaseInsensitive) == 0;
        }
        if (found) {
            // Only the id is stored, so a later call asks the book for the record again instead of
            // using an old copy.
            cache(person.uniqueId(), key, kUniqueID);
            return person;
        }
    }
    cache(kEmpty, key, kUniqueID);
    return std::nullopt;
}

QString SMSController::lastNameStringForNumber(const QString &key)
{
    const QVariant known = cached(key, QStringLiteral("Last Name"));
    // A stored miss comes back as a null string, the same answer the first call gave.
    if (known.isValid())
        return known.toString().isEmpty() ? QString() : known.toString();
    QString last;
    if (const std::optional<ABPerson> person = addressBookRecordForNumber(key))
        last = person->valueForProperty(kABLastNameProperty).toString();
    // "Raw Name" is put in the dictionary by gatherSenders(); it serves when there is no person or
    // the person has no last name.
    if (last.isEmpty())
        last = ViewerNames::lastNameFromRawName(cached(key, QStringLiteral("Raw Name")).toString());
    if (last.isEmpty()) {
        cache(kEmpty, key, QStringLiteral("Last Name"));
        return {};
    }
    cache(last, key, QStringLiteral("Last Name"));
    return last;
}

QString SMSController::firstNameStringForNumber(const QString &key)
{
    const QVariant known = cached(key, QStringLiteral("First Name"));
    if (known.isValid())
        return known.toString().isEmpty() ? QString() : known.toString();
    QString first;
    if (const std::optional<ABPerson> person = addressBookRecordForNumber(key))
        first = person->valueForProperty(kABFirstNameProperty).toString();
    // Splitting the raw name needs the last name, so this call also looks up and stores the last
    // name if that has not happened yet.
    if (first.isEmpty())
        first = ViewerNames::firstNameFromRawName(cached(key, QStringLiteral("Raw Name")).toString(),
                                                  lastNameStringForNumber(key));
    if (first.isEmpty()) {
        cache(kEmpty, key, QStringLiteral("First Name"));
        return {};
    }
    cache(first, key, QStringLiteral("First Name"));
    return first;
}

// Unlike the names, the company has no fallback in the messages: no person and a person without an
// organization store the same miss.
QString SMSController::companyForNumber(const QString &key)
{
    const QVariant known = cached(key, QStringLiteral("Company"));
    if (known.isValid())
        return known.toString();
    if (const std::optional<ABPerson> person = addressBookRecordForNumber(key)) {
        const QString organization = person->valueForProperty(kABOrganizationProperty).toString();
        if (!organization.isEmpty()) {
            cache(organization, key, QStringLiteral("Company"));
            return organization;
        }
    }
    cache(kEmpty, key, QStringLiteral("Company"));
    return {};
}

// Each out pointer may be null; the three look-ups run all the same and fill the cache.
void SMSController::infoForNumber(const QString &key, QString *outFirstName, QString *outLastName,
                                  QString *outCompany)
{
    // The last name first: the first name from the handheld's name needs it.
    const QString last = lastNameStringForNumber(key);
    const QString first = firstNameStringForNumber(key);
    const QString organization = companyForNumber(key);
    if (outFirstName)
        *outFirstName = first;
    if (outLastName)
        *outLastName = last;
    if (outCompany)
        *outCompany = organization;
}

QString SMSController::nameForNumber(const QString &key)
{
    // An unlisted key gets an empty string, and nothing is stored for it.
    if (!mSenders || !mSenders->containsNumber(key))
        return {};
    const QVariant known = cached(key, QStringLiteral("name"));
    if (known.isValid())
        return known.toString();
    QString first, last, organization;
    infoForNumber(key, &first, &last, &organization);
    // The order is first and last name, last, first, company, number, then a fixed text, so a
    // listed sender does not end up nameless. Both names go in by one arg() call, which keeps a
    // "%2" inside a first name as plain text.
    QString name;
    if (!first.isEmpty() && !last.isEmpty())
        name = QStringLiteral("%1 %2").arg(first, last);
    else if (!last.isEmpty())
        name = last;
    else if (!first.isEmpty())
        name = first;
    else if (!organization.isEmpty())
        name = organization;
    else if (const QString number = cached(key, QStringLiteral("Number")).toString(); !number.isEmpty())
        name = number;
    else
        name = QStringLiteral("[Unknown Name]");
    cache(name, key, QStringLiteral("name"));
    return name;
}

QString SMSController::formattedNumberForNumber(const QString &key)
{
    const QVariant known = cached(key, QStringLiteral("Formatted Number"));
    if (known.isValid())
        return known.toString();
    const bool email = isEmailSender(key);
    const PhoneNumberFormatter &formatter = PhoneNumberFormatter::defaultFormatter();
    QString answer;
    if (const std::optional<ABPerson> person = addressBookRecordForNumber(key)) {
        const ABMultiValue values = person->multiValueForProperty(email ? kABEmailProperty : kABPhoneProperty);
        for (qsizetype i = 0; i < values.count() && answer.isEmpty(); ++i) {
            const QString value = values.valueAtIndex(i).toString();
            // The person may have several numbers; the first one that matches the key is shown,
            // not simply the first in the card.
            if (valueMatches(key, value, email))
                answer = formatter.formatLikeAddressBook(numberForCompare(value));
        }
    }
    if (answer.isEmpty()) {
        // Without an answer from the book the key itself is formatted, but an e-mail key is left
        // as it is. If the formatter gives nothing, the bare key is shown.
        answer = email ? QString() : formatter.formatLikeAddressBook(key);
        if (answer.isEmpty())
            answer = key;
    }
    cache(answer, key, QStringLiteral("Formatted Number"));
    return answer;
}

QImage SMSController::pictureForNumber(const QString &key)
{
    const QVariant known = cached(key, QStringLiteral("Picture"));
    if (known.canConvert<QImage>() && !known.value<QImage>().isNull())
        return known.value<QImage>();
    // "Picture Set" records that a look-up was made. Without it a sender with no picture would be
    // searched again for each cell drawn and each row measured.
    if (cached(key, QStringLiteral("Picture Set")).toBool())
        return {};
    // The flag is set before the search, so a missing person, missing data and data that does not
    // decode are all tried once.
    cache(true, key, QStringLiteral("Picture Set"));
    const std::optional<ABPerson> person = addressBookRecordForNumber(key);
    if (!person || person->imageData().isEmpty())
        return {};
    const QImage image = QImage::fromData(person->imageData());
    if (!image.isNull())
        cache(image, key, QStringLiteral("Picture"));
    return image;
}

void SMSController::addressBookChanged(const QVariantMap &userInfo)
{
    // A change that lists neither updated nor deleted records leaves the cache alone.
    if (userInfo.value(kABUpdatedRecords).toStringList().isEmpty() &&
        userInfo.value(kABDeletedRecords).toStringList().isEmpty())
        return;
    if (!mSenders)
        return;
    // These fields come from the person. "Number", "Raw Name" and "Full Phone Number" come from
    // the messages and must stay, since the look-ups fall back on them.
    static const char *const forgotten[] = {"UniqueID", "name",       "Picture",  "Picture Set",
                                            "Company",  "First Name", "Last Name"};
    // Storing an invalid QVariant makes cached() answer "not looked up yet" again.
    for (const QString &number : mSenders->numbers())
        for (const char *field : forgotten)
            mSenders->setObjectForNumber(QVariant(), number, QString::fromLatin1(field));
    // The signal comes after the clearing, because its slot reloads the list and the details and
    // so fills the cache anew.
    emit sendersChanged();
}
