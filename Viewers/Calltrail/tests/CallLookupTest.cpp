// A call finds its contact by number, and falls back on the handheld's name.
#include "CalltrailTestSupport.h"

#include "ABAddressBook.h"
#include "ViewerNumbers.h"

namespace {

// Each test fills the shared address book through addPerson and then checks which contact a call
// picks, mostly by comparing unique ids.
class CallLookupTest : public CalltrailFixture
{
protected:
    // Empty name parts and organization are left unset instead of being stored as empty text. The
    // phones keep their order and share one label, and the returned person carries the id that
    // tests compare with.
    ABPerson addPerson(const QString &first, const QString &last, const QStringList &phones,
                       const QString &organization = {})
    {
        ABPerson person = ABPerson::newPerson();
        if (!first.isEmpty())
            person.setValue(first, kABFirstNameProperty);
        if (!last.isEmpty())
            person.setValue(last, kABLastNameProperty);
        if (!organization.isEmpty())
            person.setValue(organization, kABOrganizationProperty);
        ABMultiValue values;
        for (const QString &phone : phones)
            values.addValue(phone, QStringLiteral("mobile"));
        person.setValue(QVariant::fromValue(values), kABPhoneProperty);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
        // stand in a function that returns a person.
        EXPECT_TRUE(ABAddressBook::sharedAddressBook()->addRecord(person));
        return person;
    }
};

TEST_F(CallLookupTest, numberForCompare)
{
    // A leading 1 is dropped once, so "11" keeps a 1. The *67 prefix disappears when a full number
    // follows it, but on its own it leaves its digits, 67.
    const std::pair<const char *, const char *> cases[] = {
        {"*67 1-555-123-4567", "5551234567"}, {"1 (555) 123-4567", "5551234567"}, {"1", ""}, {"11", "1"},
        {"*67", "67"}, {"555-1234", "5551234"}};
    for (const auto &[number, expected] : cases)
        EXPECT_EQ(CallMO::numberForCompare(QString::fromLatin1(number)), QString::fromLatin1(expected)) << number;
    // QString's == takes null and empty as equal, so the loop above cannot tell them apart. This
    // line can.
    EXPECT_FALSE(CallMO::numberForCompare(QStringLiteral("1")).isNull());
}

TEST_F(CallLookupTest, phoneMatchRules)
{
    // The contact's digits are 15551234567, which end in 1234567, so a short local number still
    // finds an entry that has country and area code.
    EXPECT_TRUE(ViewerNumbers::phoneMatches("1234567", "+1 555 123-4567", true)) << "seven digits: containment";
    EXPECT_FALSE(ViewerNumbers::phoneMatches("5551234567", "123-4567", true)) << "ten digits: equality only";
    // If the extension stayed, the digits would be 555123456712 and equality with the ten-digit
    // number would fail. The next case shows that a capital X with spaces counts too.
    EXPECT_TRUE(ViewerNumbers::phoneMatches("5551234567", "(555) 123-4567 x12", true)) << "extension cut";
    EXPECT_TRUE(ViewerNumbers::phoneMatches("5551234567", "555 123 4567 X 9", true));
    EXPECT_FALSE(ViewerNumbers::phoneMatches("", "", true));
}

TEST_F(CallLookupTest, choosesAmongSeveralMatches)
{
    // Ann and Bob share the digits 5551234567, so the number alone cannot decide between them and
    // the call's name has to.
    addPerson("Ann", "Lee", {"555-123-4567"});
    const ABPerson bob = addPerson("Bob", "Lee", {"(555) 123-4567"});
    const ABPerson other = addPerson("Cy", "Doe", {"555 999 0000 x1"});
    CallMO *byBothNames = addCall({{"number", "5551234567"}, {"name", "Bob Lee (W)"}});
    // ASSERT stops the test here if nobody was found, because the next lines dereference the
    // record.
    ASSERT_TRUE(byBothNames->addressBookRecord());
    EXPECT_EQ(byBothNames->addressBookRecord()->uniqueId(), bob.uniqueId());
    EXPECT_EQ(byBothNames->abRecordID(), bob.uniqueId());
    EXPECT_EQ(byBothNames->nameString(), QStringLiteral("Bob Lee"));

    // Both qualify by last name: the later one wins. The second call of the
    // same number answers from the cache.
    byBothNames->resetRecord();
    // The leading 1 and the hyphens drop out in comparison, so this is the same number as in the
    // first call although it is spelled differently.
    CallMO *byLastName = addCall({{"number", "1-555-123-4567"}, {"name", "Mr Lee"}});
    EXPECT_EQ(byLastName->addressBookRecord()->uniqueId(), bob.uniqueId());

    // With a single match no name is needed. The contact's "x1" is cut before 5559990000 is
    // compared.
    CallMO *extension = addCall({{"number", "5559990000"}});
    ASSERT_TRUE(extension->addressBookRecord());
    EXPECT_EQ(extension->addressBookRecord()->uniqueId(), other.uniqueId());

    CallMO *nobody = addCall({{"number", "5550000001"}, {"name", "Dee"}});
    EXPECT_FALSE(nobody->addressBookRecord());
    EXPECT_EQ(nobody->getCachedObjectForKey(QStringLiteral("UniqueID")), QString(QLatin1String("")));
}

TEST_F(CallLookupTest, handheldNameGivesTheNameParts)
{
    // The trailing "(M)" is cut, then the last word becomes the last name and the rest the first
    // name: "John Paul" and "Smith". Type 0 words the title as a call from that person.
    CallMO *full = addCall({{"number", "5550000001"}, {"name", "John Paul Smith (M)"}, {"deviceType", 0}, {"type", 0}});
    EXPECT_EQ(full->lastNameString(), QStringLiteral("Smith"));
    EXPECT_EQ(full->firstNameString(), QStringLiteral("John Paul"));
    EXPECT_EQ(full->nameString(), QStringLiteral("John Paul Smith"));
    EXPECT_EQ(full->detailsCallTitle(), QStringLiteral("Call from John Paul Smith"));

    // A label in front is not cut, and the text is not split either: all of it becomes the last
    // name and the first name stays empty.
    CallMO *label = addCall({{"number", "5550000002"}, {"name", "(M) Smith"}, {"deviceType", 0}, {"type", 4}});
    EXPECT_EQ(label->lastNameString(), QStringLiteral("(M) Smith"));
    EXPECT_TRUE(label->firstNameString().isEmpty());
    EXPECT_EQ(label->detailsCallTitle(), QStringLiteral("Call to (M) Smith was not answered"));

    // With deviceType 1 the name is not taken apart, yet nameString still shows it whole.
    CallMO *otherDevice = addCall({{"number", "5550000003"}, {"name", "Ann Lee"}, {"deviceType", 1}});
    EXPECT_TRUE(otherDevice->lastNameString().isEmpty());
    EXPECT_EQ(otherDevice->nameString(), QStringLiteral("Ann Lee"));

    // A call with neither number nor name finds no contact and shows "Unknown". Type 9 has no
    // title wording, so the title is null and not a half-filled sentence.
    CallMO *noNumber = addCall({{"deviceType", 1}, {"type", 9}});
    EXPECT_FALSE(noNumber->addressBookRecord());
    EXPECT_TRUE(noNumber->numberString().isNull());
    EXPECT_TRUE(noNumber->picture().isNull());
    EXPECT_EQ(noNumber->nameString(), QStringLiteral("Unknown"));
    EXPECT_TRUE(noNumber->detailsCallTitle().isNull());
    EXPECT_EQ(full->numberString(), QStringLiteral("5550000001")) << "no phone formats on this desktop";
}

TEST_F(CallLookupTest, addressBookChangeLooksThePersonUpAgain)
{
    const ABPerson ann = addPerson("Ann", "Lee", {"555-123-4567"});
    CallMO *call = addCall({{"number", "5551234567"}});
    ASSERT_TRUE(context().save().isOk());
    // Asking for the name looks the contact up, and the controller then holds a record for the
    // number, as the next line checks.
    EXPECT_EQ(call->nameString(), QStringLiteral("Ann Lee"));
    ASSERT_TRUE(controller().recordForNumber(QStringLiteral("5551234567")));

    // An update that lists only other ids must leave Ann's record in place.
    controller().addressBookChanged({{kABUpdatedRecords, QStringList{QStringLiteral("someone else")}}});
    EXPECT_TRUE(controller().recordForNumber(QStringLiteral("5551234567")));
    // Once her id is listed the record is dropped, and recordForNumber does not fetch it again by
    // itself.
    controller().addressBookChanged({{kABUpdatedRecords, QStringList{ann.uniqueId()}}});
    EXPECT_FALSE(controller().recordForNumber(QStringLiteral("5551234567")));
}

} // namespace
