/*
 * Turns a stored phone call into the texts and picture the viewer shows, and matches its number
 * with an address book contact. Display methods go through addressBookRecord, which finds the
 * person and leaves the result in a per-number record that calls share through the host. Name
 * parts and company are also kept in the object itself. The host must be set before look-ups can
 * reach the book or that record, and resetRecord clears both layers when a contact changes.
 */
#include "CallMO.h"

#include "ABAddressBook.h"
#include "KxNSStringExtensions.h"
#include "ObjectModel.h"
#include "PhoneNumberFormatter.h"
#include "ViewerDateFormats.h"
#include "ViewerModel.h"
#include "ViewerNames.h"
#include "ViewerNumbers.h"
#include "ViewerStrings.h"

#include <QDebug>

#include <functional>

const QString CallMO::kEntityName = QStringLiteral("Calls");

namespace {

CallLookupHost *gHost = nullptr;

Kx::UserDefaults *hostDefaults()
{
    return gHost ? gHost->defaults() : nullptr;
}

} // namespace

std::shared_ptr<Kx::ObjectModel> CallMO::makeModel()
{
    using T = Kx::AttributeType;
    return makeViewerModel(kEntityName,
                           {{"startDate", T::Date}, {"type", T::Integer32}, {"duration", T::Integer32},
                            {"number", T::String}, {"name", T::String}, {"device", T::String},
                            {"deviceType", T::Integer32}, {"notes", T::String}, {"folder", T::Undefined},
                            {"syncUUID", T::String}, {"firstName", T::String}, {"lastName", T::String}},
                           [] { return std::make_unique<CallMO>(); });
}

void CallMO::setLookupHost(CallLookupHost *host)
{
    gHost = host;
}

CallLookupHost *CallMO::lookupHost()
{
    return gHost;
}

void CallMO::awakeFromInsert()
{
    setPrimitiveValue(QDateTime::currentDateTimeUtc().addSecs(-90), QStringLiteral("startDate"));
    setPrimitiveValue(1, QStringLiteral("type"));
    setPrimitiveValue(60, QStringLiteral("duration"));
    setPrimitiveValue(KxNSStringExtensions::uuidAsString(), QStringLiteral("syncUUID"));
}

// Hours appear only from 3600 seconds on: 3599 gives 59:59 and 3725 gives 01:02:05. Type 2, a
// missed call, yields N/A whatever duration is stored.
QString CallMO::durationString() const
{
    if (type() == 2)
        return viewerString(QStringLiteral("N/A"));
    const int seconds = duration();
    if (seconds < 3600)
        return QString::asprintf("%02d:%02d", seconds / 60, seconds % 60);
    return QString::asprintf("%02d:%02d:%02d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

QString CallMO::durationStringForExport() const
{
    if (type() == 2)
        return QString(QLatin1String(""));
    const int seconds = duration();
    return QString::asprintf("%02d:%02d:%02d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

QString CallMO::callTypeString() const
{
    static const char *const names[] = {"Incoming", "Outgoing", "Missed", "Answered", "No Answer"};
    // The raw value is read because type() turns a null into 0, which would pass for Incoming.
    const QVariant value = valueForKey(QStringLiteral("type"));
    const int t = value.toInt();
    if (value.isNull() || t < 0 || t > 4)
        return {};
    return viewerString(QString::fromLatin1(names[t]));
}

QString CallMO::dateString() const
{
    return ViewerDateFormats::dateString(startDate(), hostDefaults());
}

QString CallMO::timeString() const
{
    return ViewerDateFormats::timeString(startDate(), hostDefaults());
}

QString CallMO::noteIcon() const
{
    return notes().isEmpty() ? QString() : QStringLiteral("noteicon");
}

QString CallMO::numberForCompare(const QString &number)
{
    return ViewerNumbers::numberForCompare(number, true);
}

// An invalid result means nothing is known yet under this key, while a valid empty string, as
// addressBookRecord stores for UniqueID, is a remembered miss. The record is filed under the
// number as stored, so two spellings of one number have separate records.
QVariant CallMO::getCachedObjectForKey(const QString &key) const
{
    const QString n = number();
    if (n.isEmpty() || !gHost)
        return {};
    const std::optional<QVariantMap> record = gHost->recordForNumber(n);
    return record ? record->value(key) : QVariant();
}

void CallMO::setCachedObject(const QVariant &value, const QString &key)
{
    const QString n = number();
    if (n.isEmpty() || !gHost)
        return;
    // Adding a record replaces the whole map, so the present entries are fetched first; a map with
    // just this key would drop the others, such as Name or Picture.
    QVariantMap record = gHost->recordForNumber(n).value_or(QVariantMap());
    record.insert(key, value);
    gHost->addRecordForNumber(n, record);
}

// Finds the contact in three steps: the object's own result, then the shared UniqueID, then a
// search of the book by phone number. A search that finds nothing stores an empty UniqueID, so
// other calls with this number skip the search until the record is removed.
std::optional<ABPerson> CallMO::addressBookRecord()
{
    if (mLookedForABRecord)
        return mAddressBookRecord;
    const QString stored = number();
    if (stored.isEmpty())
        return std::nullopt;
    ABAddressBook *book = gHost ? gHost->addressBook() : nullptr;
    const QVariant cached = getCachedObjectForKey(QStringLiteral("UniqueID"));
    // A cached ID ends the look-up here, with the person fetched by that ID; the members stay
    // untouched, so the next request comes this way again.
    if (cached.isValid()) {
        const QString id = cached.toString();
        if (id.isEmpty() || !book)
            return std::nullopt;
        return book->recordForUniqueId(id);
    }
    // Set before the search, so that a miss is remembered as well as a hit and later requests on
    // this object return the member at once.
    mLookedForABRecord = true;
    const QString key = numberForCompare(stored);
    QString text = name();
    // These must be the stored attributes: lastNameString() would come back into this method, find
    // the flag set with no person yet, and could keep a name taken from the raw text.
    if (text.isEmpty())
        text = QStringLiteral("%1 %2").arg(valueForKey(QStringLiteral("lastName")).toString(),
                                           valueForKey(QStringLiteral("firstName")).toString());
    if (key.isEmpty() || !book) {
        setCachedObject(QString(QLatin1String("")), QStringLiteral("UniqueID"));
        return std::nullopt;
    }
    const ABSearchElement withPhone = ABSearchElement::searchElementForConjunction(
        kABSearchAnd, {ABPerson::searchElementForProperty(kABPhoneProperty, {}, {}, QVariant(), kABNotEqual),
                       ABPerson::searchElementForProperty(kABPhoneProperty, {}, {}, QString(QLatin1String("")),
                                                          kABNotEqual)});
    QList<ABPerson> matches;
    for (const ABPerson &person : book->recordsMatchingSearchElement(withPhone)) {
        const ABMultiValue phones = person.multiValueForProperty(kABPhoneProperty);
        for (qsizetype i = 0; i < phones.count(); ++i) {
            if (ViewerNumbers::phoneMatches(key, phones.valueAtIndex(i).toString(), true)) {
                if (!matches.contains(person))
                    matches.append(person);
                break;
            }
        }
    }
    if (matches.isEmpty()) {
        setCachedObject(QString(QLatin1String("")), QStringLiteral("UniqueID"));
        return std::nullopt;
    }
    std::optional<ABPerson> chosen;
    if (matches.size() == 1) {
        chosen = matches.first();
    } else {
        auto occurs = [&](const ABPerson &p, const QString &property) {
            const QString value = p.valueForProperty(property).toString();
            // The empty check matters because contains() is true for an empty string, which would
            // let a person without a last name pass the test.
            return !value.isEmpty() && text.contains(value, Qt::CaseInsensitive);
        };
        // Several people share the number, so the call's own name decides, strictest test first.
        // With Anna Smith and Bob Smith as matches, the text "Smith Anna" settles on Anna at the
        // first test; "Smith" alone fails that one, both pass the second, and the later in the
        // list is taken.
        const std::function<bool(const ABPerson &)> tests[] = {
            [&](const ABPerson &p) { return occurs(p, kABFirstNameProperty) && occurs(p, kABLastNameProperty); },
            [&](const ABPerson &p) { return occurs(p, kABLastNameProperty); },
            [&](const ABPerson &p) { return occurs(p, kABFirstNameProperty); },
            [&](const ABPerson &p) { return occurs(p, kABOrganizationProperty); },
        };
        for (const auto &test : tests) {
            for (const ABPerson &p : matches)
                if (test(p))
                    chosen = p; // the last passing match wins
            if (chosen)
                break;
        }
        if (!chosen)
            chosen = matches.first();
    }
    mAddressBookRecord = chosen;
    setCachedObject(chosen->uniqueId(), QStringLiteral("UniqueID"));
    return chosen;
}

QString CallMO::abRecordID()
{
    if (!addressBookRecord())
        return {};
    return getCachedObjectForKey(QStringLiteral("UniqueID")).toString();
}

QString CallMO::lastNameString()
{
    if (!mLastNameString.isNull())
        return mLastNameString;
    if (const std::optional<ABPerson> person = addressBookRecord())
        mLastNameString = person->valueForProperty(kABLastNameProperty).toString();
    // The raw name is split only if the contact gave no last name and the device type is 0;
    // otherwise the result stays null and nameString can fall back on other values.
    if (mLastNameString.isNull() && deviceType() == 0)
        mLastNameString = ViewerNames::lastNameFromRawName(name());
    return mLastNameString;
}

QString CallMO::firstNameString()
{
    if (!mFirstNameString.isNull())
        return mFirstNameString;
    if (const std::optional<ABPerson> person = addressBookRecord())
        mFirstNameString = person->valueForProperty(kABFirstNameProperty).toString();
    if (mFirstNameString.isNull() && deviceType() == 0)
        mFirstNameString = ViewerNames::firstNameFromRawName(name(), lastNameString());
    return mFirstNameString;
}

QString CallMO::company()
{
    if (!mCompanyString.isNull())
        return mCompanyString;
    if (const std::optional<ABPerson> person = addressBookRecord())
        mCompanyString = person->valueForProperty(kABOrganizationProperty).toString();
    return mCompanyString;
}

QImage CallMO::picture()
{
    const QVariant cached = getCachedObjectForKey(QStringLiteral("Picture"));
    if (cached.canConvert<QImage>() && !cached.value<QImage>().isNull())
        return cached.value<QImage>();
    const std::optional<ABPerson> person = addressBookRecord();
    if (!person || person->imageData().isEmpty())
        return {};
    const QImage image = QImage::fromData(person->imageData());
    if (!image.isNull())
        setCachedObject(image, QStringLiteral("Picture"));
    return image;
}

// Prefers the first and last name, then the company, then the stored name, then Unknown. The
// result is shared by number, so the first call asked settles the name for the others with that
// number, even when it is Unknown.
QString CallMO::nameString()
{
    const QVariant cached = getCachedObjectForKey(QStringLiteral("Name"));
    if (cached.isValid())
        return cached.toString();
    const QString first = firstNameString();
    const QString last = lastNameString();
    QString result;
    if (!first.isEmpty() && !last.isEmpty())
        result = QStringLiteral("%1 %2").arg(first, last);
    else if (!first.isEmpty())
        result = first;
    else if (!last.isEmpty())
        result = last;
    else if (const QString c = company(); !c.isEmpty())
        result = c;
    else if (!name().isEmpty())
        result = name();
    else
        result = viewerString(QStringLiteral("Unknown"));
    setCachedObject(result, QStringLiteral("Name"));
    return result;
}

QString CallMO::numberString()
{
    const QVariant cached = getCachedObjectForKey(QStringLiteral("Formatted Number"));
    if (cached.isValid())
        return cached.toString();
    const QString stored = number();
    if (stored.isEmpty())
        return {};
    const PhoneNumberFormatter &formatter = PhoneNumberFormatter::defaultFormatter();
    QString result = formatter.formatLikeAddressBook(numberForCompare(stored));
    if (result.isEmpty())
        result = formatter.formatLikeAddressBook(stored);
    if (result.isEmpty())
        result = stored;
    setCachedObject(result, QStringLiteral("Formatted Number"));
    return result;
}

QString CallMO::detailsCallTitle()
{
    QString subject = nameString();
    if (subject.isEmpty())
        subject = company();
    if (subject.isEmpty())
        subject = viewerString(QStringLiteral("Unknown"));
    const char *format = nullptr;
    switch (type()) {
    case 0:
    case 3: format = "Call from %@"; break;
    case 1: format = "Call to %@"; break;
    case 2: format = "Missed call from %@"; break;
    case 4: format = "Call to %@ was not answered"; break;
    default: return {};
    }
    QString title = viewerString(QString::fromLatin1(format));
    title.replace(QStringLiteral("%@"), subject);
    return title;
}

// Both layers have to go: with the shared record left in place, the next look-up would take the
// old UniqueID and Name from it. Other calls with the same number keep their own members until
// they are reset too.
void CallMO::resetRecord()
{
    mFirstNameString = QString();
    mLastNameString = QString();
    mCompanyString = QString();
    if (gHost && !number().isEmpty())
        gHost->removedRecordForNumber(number());
    mLookedForABRecord = false;
    mAddressBookRecord.reset();
}

// number(), name() and the other attribute getters come through here as well, so the three display
// methods must not ask for their own key, which would recurse without end.
QVariant CallMO::valueForKey(const QString &key) const
{
    // The look-ups fill caches of their own: reading them changes no value.
    auto *self = const_cast<CallMO *>(this);
    if (key == QLatin1String("nameString"))
        return self->nameString();
    if (key == QLatin1String("numberString"))
        return self->numberString();
    if (key == QLatin1String("company"))
        return self->company();
    return Kx::ManagedObject::valueForKey(key);
}
