// Texttrail's sender look-ups over a plain sender list.
#include "TexttrailTestSupport.h"

#include "ABAddressBook.h"

#include <QBuffer>

namespace {

// The senders come from the fixture's plain list and the people from the shared address book, so
// the controller's look-ups run without any window.
class SenderLookupTest : public TexttrailFixture
{
protected:
    // Empty parts are not set at all: a person without phones has no phone property, not an empty
    // multi-value. The record is in the shared book before the person is returned.
    ABPerson addPerson(const QString &first, const QString &last, const QStringList &phones,
                       const QStringList &emails = {}, const QString &organization = {})
    {
        ABPerson person = ABPerson::newPerson();
        if (!first.isEmpty())
            person.setValue(first, kABFirstNameProperty);
        if (!last.isEmpty())
            person.setValue(last, kABLastNameProperty);
        if (!organization.isEmpty())
            person.setValue(organization, kABOrganizationProperty);
        ABMultiValue phoneValues, emailValues;
        for (const QString &phone : phones)
            phoneValues.addValue(phone, QStringLiteral("mobile"));
        for (const QString &email : emails)
            emailValues.addValue(email, QStringLiteral("home"));
        if (!phones.isEmpty())
            person.setValue(QVariant::fromValue(phoneValues), kABPhoneProperty);
        if (!emails.isEmpty())
            person.setValue(QVariant::fromValue(emailValues), kABEmailProperty);
        EXPECT_TRUE(ABAddressBook::sharedAddressBook()->addRecord(person));
        return person;
    }
    // A missing person becomes a null string, so callers can compare identifiers or test for
    // emptiness without unwrapping the optional.
    QString idOf(const QString &key)
    {
        const std::optional<ABPerson> person = controller().addressBookRecordForNumber(key);
        return person ? person->uniqueId() : QString();
    }
};

TEST_F(SenderLookupTest, findsThePersonByNumberOrAddress)
{
    // Without its extension this number is 15552345678, which contains the seven, ten and eleven
    // digit keys tried below. With the 9 kept, it would not end like any of them.
    const ABPerson ann = addPerson("Ann", "Lee", {"1 (555) 234-5678 x9"}, {"ann@example.com"});
    const ABPerson bob = addPerson("Bob", "Ray", {"555-9876"});
    addPerson("Mail", "Only", {}, {"mail@example.com"});
    // The keys must be on the sender list first, since look-ups keep their results in the sender's
    // entry.
    for (const char *key : {"2345678", "5552345678", "15552345678", "5559876", "ann@example.com", "mail@example.com",
                            "5550000000", "1"})
        mSenders.addSender({{"Number", QString::fromLatin1(key)}});

    EXPECT_EQ(idOf("2345678"), ann.uniqueId()) << "seven digits: containment";
    EXPECT_EQ(idOf("5552345678"), ann.uniqueId()) << "the extension is cut";
    EXPECT_EQ(idOf("15552345678"), ann.uniqueId());
    EXPECT_EQ(idOf("5559876"), bob.uniqueId());
    EXPECT_EQ(idOf("ann@example.com"), ann.uniqueId());
    EXPECT_TRUE(idOf("mail@example.com").isEmpty()) << "people without phones are never candidates";
    EXPECT_TRUE(idOf("5550000000").isEmpty());
    // The digit 1 does occur in Ann's number, so containment alone is not enough for so short a
    // key.
    EXPECT_TRUE(idOf("1").isEmpty());
    // A look-up that finds nobody is recorded in the sender's entry too.
    EXPECT_EQ(mSenders.objectForNumber("5550000000", "UniqueID"), QString(QLatin1String("")));

    EXPECT_EQ(controller().nameForNumber("5552345678"), QStringLiteral("Ann Lee"));
    EXPECT_EQ(controller().nameForNumber("5550000000"), QStringLiteral("5550000000")) << "the number as last resort";
    // A number that is not on the list has no name at all, unlike a listed one without a person,
    // which falls back on its digits.
    EXPECT_TRUE(controller().nameForNumber("not shown").isNull());
    // Both come back as they went in: the ten digits get no separators and the address is passed
    // through.
    EXPECT_EQ(controller().formattedNumberForNumber("5552345678"), QStringLiteral("5552345678"));
    EXPECT_EQ(controller().formattedNumberForNumber("ann@example.com"), QStringLiteral("ann@example.com"));
}

TEST_F(SenderLookupTest, handheldNamesAndCaching)
{
    // With no matching person the handheld's name is split: the last word becomes the last name
    // and the words before it the first. A marker in parentheses is dropped, so "Smith (W)" leaves
    // only a last name.
    mSenders.addSender({{"Number", "5550000001"}, {"Raw Name", "John Paul Smith"}});
    mSenders.addSender({{"Number", "5550000002"}, {"Raw Name", "Smith (W)"}});
    QString first, last, company;
    controller().infoForNumber("5550000001", &first, &last, &company);
    EXPECT_EQ(last, QStringLiteral("Smith"));
    EXPECT_EQ(first, QStringLiteral("John Paul"));
    EXPECT_TRUE(company.isEmpty());
    EXPECT_EQ(controller().nameForNumber("5550000002"), QStringLiteral("Smith"));
    EXPECT_TRUE(controller().firstNameStringForNumber("5550000002").isNull());
    EXPECT_EQ(mSenders.objectForNumber("5550000002", "First Name"), QString(QLatin1String("")));
    EXPECT_EQ(controller().nameForNumber("5550000001"), QStringLiteral("John Paul Smith"));

    EXPECT_TRUE(controller().pictureForNumber("5550000001").isNull());
    // The flag is set although no picture was found, so the entry remembers that the search was
    // made.
    EXPECT_EQ(mSenders.objectForNumber("5550000001", "Picture Set"), true);

    // A changed contact makes every sender look its person up again.
    int reloads = 0;
    QObject::connect(&controller(), &SMSController::sendersChanged, [&] { ++reloads; });
    // Inserted records alone do not signal a change; a deletion does, once.
    controller().addressBookChanged({{kABInsertedRecords, QStringList{"x"}}});
    EXPECT_EQ(reloads, 0);
    controller().addressBookChanged({{kABDeletedRecords, QStringList{"x"}}});
    EXPECT_EQ(reloads, 1);
    // The identifier "x" belongs to no sender here, yet the derived values are gone. Only the raw
    // name stays, and names can be derived from it again.
    EXPECT_FALSE(mSenders.objectForNumber("5550000001", "name").isValid());
    EXPECT_FALSE(mSenders.objectForNumber("5550000001", "Last Name").isValid());
    EXPECT_EQ(mSenders.objectForNumber("5550000001", "Raw Name"), QStringLiteral("John Paul Smith"));
}

TEST_F(SenderLookupTest, pictureFromTheContact)
{
    // One plain colour in a lossless format lets a single pixel be compared exactly at the end.
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    ABPerson ann = ABPerson::newPerson();
    ann.setValue(QStringLiteral("Ann"), kABFirstNameProperty);
    ABMultiValue phones;
    phones.addValue(QStringLiteral("5552345678"), QStringLiteral("mobile"));
    ann.setValue(QVariant::fromValue(phones), kABPhoneProperty);
    ann.setImageData(png);
    ASSERT_TRUE(ABAddressBook::sharedAddressBook()->addRecord(ann));
    mSenders.addSender({{"Number", "5552345678"}});
    const QImage picture = controller().pictureForNumber("5552345678");
    // The image is read back from the book's own record. Where the book stores none, the look-up
    // has nothing to find and the test is skipped rather than failed.
    if (ABAddressBook::sharedAddressBook()->recordForUniqueId(ann.uniqueId())->imageData().isEmpty())
        GTEST_SKIP() << "the book keeps no images here";
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(Qt::red));
}

} // namespace
