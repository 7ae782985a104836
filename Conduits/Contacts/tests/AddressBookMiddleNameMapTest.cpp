// Middle names from the Address Book by first and last name.

#include "AddressBookMiddleNameMap.h"

#include "ABGlobals.h"
#include "ABPerson.h"

#include <gtest/gtest.h>

namespace {

// A null name leaves its property unset, whereas an empty but non-null string would be set as a
// value. The tests pass QString() for a person who lacks that name.
ABPerson person(const QString &first, const QString &middle, const QString &last)
{
    ABPerson out = ABPerson::newPerson();
    if (!first.isNull())
        out.setValue(first, kABFirstNameProperty);
    if (!middle.isNull())
        out.setValue(middle, kABMiddleNameProperty);
    if (!last.isNull())
        out.setValue(last, kABLastNameProperty);
    return out;
}

class MiddleNameMapTest : public ::testing::Test
{
protected:
    // The people source is static and outlives the fixture, so it is reset here to keep one test's
    // people out of the next.
    void TearDown() override { AddressBookMiddleNameMap::setPeopleSourceForTesting(nullptr); }
    void usePeople(const QList<ABPerson> &people)
    {
        // The list is captured by value, since the caller's temporary is gone before the map asks
        // for it.
        AddressBookMiddleNameMap::setPeopleSourceForTesting([people] { return people; });
    }
};

} // namespace

TEST_F(MiddleNameMapTest, LooksUpByNamesWithoutRegardToCase)
{
    usePeople({person(QStringLiteral("Mary"), QStringLiteral("Ann"), QStringLiteral("Smith")),
               person(QStringLiteral("Bob"), QString(), QStringLiteral("Jones")),
               person(QString(), QStringLiteral("X"), QStringLiteral("Nofirst")),
               person(QStringLiteral("John"), QStringLiteral("Early"), QStringLiteral("Doe")),
               person(QStringLiteral("john"), QStringLiteral("Later"), QStringLiteral("DOE"))});
    const AddressBookMiddleNameMap map;
    EXPECT_EQ(map.middleNameFor(QStringLiteral("MARY"), QStringLiteral("smith")), std::optional<QString>(QStringLiteral("Ann")));
    // Bob is in the book but has no middle name, which answers nothing and not an empty string.
    EXPECT_EQ(map.middleNameFor(QStringLiteral("Bob"), QStringLiteral("Jones")), std::nullopt);
    EXPECT_EQ(map.middleNameFor(QString(), QStringLiteral("Nofirst")), std::nullopt);
    // The later of two people with the same names wins.
    EXPECT_EQ(map.middleNameFor(QStringLiteral("John"), QStringLiteral("Doe")), std::optional<QString>(QStringLiteral("Later")));
    // Both names are needed: a first name that matches does not find Mary Smith when the last name
    // is missing.
    EXPECT_EQ(map.middleNameFor(QStringLiteral("Mary"), QString()), std::nullopt);
}

TEST_F(MiddleNameMapTest, EmptyBookAnswersNothing)
{
    usePeople({});
    const AddressBookMiddleNameMap map;
    EXPECT_EQ(map.middleNameFor(QStringLiteral("Mary"), QStringLiteral("Smith")), std::nullopt);
}
