/*
 * Checks the translation between contact records and vCard text in both directions. Each table row
 * is written as a card, searched for one expected line and read back, which must give an equal
 * record tree. Further tests lay an edited contact over an existing card, where unmapped fields
 * have to survive, and offer text that is no vCard.
 */
#include "Clock.h"
#include "ContactMapping.h"
#include "ISyncConstants.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace Kx::Pim;

namespace {

// Builds a child record; the entity name goes in as a key beside the values and so takes part in
// comparisons.
QVariantMap child(const char *entity, std::initializer_list<std::pair<const char *, QVariant>> values)
{
    QVariantMap out{{ISyncRecordEntityNameKey, QLatin1String(entity)}};
    for (const auto &[k, v] : values)
        out.insert(QLatin1String(k), v);
    return out;
}

// Birthdays and other dates are held as local midnight, and reading a card back has to give that
// same instant.
QDateTime day(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(0, 0), Kx::localTimeZone());
}

// One row: a truth value, and the card line it becomes.
struct FieldCase {
    // Also becomes part of the test's name through the generator at the end of the table, so it
    // must stay unique once other characters are turned into underscores.
    const char *name;
    PimRecordTree contact;
    const char *cardLine;
    friend void PrintTo(const FieldCase &c, std::ostream *os) { *os << c.name; }
};

PimRecordTree contactWith(std::initializer_list<std::pair<const char *, QVariant>> values, QList<PimChild> children = {})
{
    PimRecordTree t;
    t.record.insert(ISyncRecordEntityNameKey, QStringLiteral("com.apple.contacts.Contact"));
    for (const auto &[k, v] : values)
        t.record.insert(QLatin1String(k), v);
    t.children = children;
    return t;
}

class ContactFields : public ::testing::TestWithParam<FieldCase>
{
};

} // namespace

// Writes without an existing card, then compares whole trees, so a field that is lost, added or
// changed on the way fails the row even if its line was found.
TEST_P(ContactFields, becomeTheirCardLineAndReadBackEqual)
{
    const FieldCase &c = GetParam();
    const QByteArray card = vcardFromContact(c.contact);
    EXPECT_TRUE(card.contains(c.cardLine)) << card.constData();
    const auto back = contactFromVCard(card);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.contact) << card.constData();
}

// The expected lines pin the choices that reading back alone would not show: a comma inside a
// company name is escaped, "main" becomes TYPE=PREF, "other" TYPE=VOICE and "mobile" TYPE=CELL. A
// chat service with a property of its own uses it, as AIM does with X-AIM; Tox goes into a general
// property with the service as a parameter. The photo's eight bytes become twelve base64
// characters, the last one padding. A label with a space is put in quotes.
INSTANTIATE_TEST_SUITE_P(
    Table, ContactFields,
    ::testing::Values(
        FieldCase{"names", contactWith({{"first name", "Ada"}, {"middle name", "King"}, {"last name", "Lovelace"}}),
                  "N:Lovelace;Ada;King;;"},
        FieldCase{"company", contactWith({{"company name", "palmOne, Inc."}, {"job title", "Engineer"}}),
                  "ORG:palmOne\\, Inc."},
        FieldCase{"notes", contactWith({{"notes", "line one\nline two"}}), "NOTE:line one\\nline two"},
        FieldCase{"birthday", contactWith({{"birthday", day(1815, 12, 10)}}), "BDAY:1815-12-10"},
        FieldCase{"yomi", contactWith({{"first name yomi", "Eida"}}), "X-CORVANE-FIRST-NAME-YOMI:Eida"},
        FieldCase{"photo", contactWith({{"image", QByteArray("\x89PNG\r\n\x1a\n", 8)}}), "PHOTO;ENCODING=b:iVBORw0KGgo="},
        FieldCase{"phone main", contactWith({}, {{"phone numbers", child("com.apple.contacts.Phone Number", {{"type", "main"}, {"value", "555-0100"}, {"label", "Main"}})}}),
                  "TEL;X-CORVANE-LABEL=Main;TYPE=PREF:555-0100"},
        FieldCase{"phone other", contactWith({}, {{"phone numbers", child("com.apple.contacts.Phone Number", {{"type", "other"}, {"value", "555-0199"}})}}),
                  "TEL;TYPE=VOICE:555-0199"},
        FieldCase{"phone work fax", contactWith({}, {{"phone numbers", child("com.apple.contacts.Phone Number", {{"type", "work fax"}, {"value", "1"}})}}),
                  "TEL;TYPE=WORK,FAX:1"},
        FieldCase{"mobile", contactWith({}, {{"phone numbers", child("com.apple.contacts.Phone Number", {{"type", "mobile"}, {"value", "2"}})}}),
                  "TEL;TYPE=CELL:2"},
        FieldCase{"email", contactWith({}, {{"email addresses", child("com.apple.contacts.Email Address", {{"type", "work"}, {"value", "ada@example.org"}})}}),
                  "EMAIL;TYPE=WORK:ada@example.org"},
        FieldCase{"address", contactWith({}, {{"street addresses", child("com.apple.contacts.Street Address", {{"type", "home"}, {"street", "12 St James's Sq"}, {"city", "London"}, {"postal code", "SW1"}, {"country", "UK"}})}}),
                  "ADR;TYPE=HOME:;;12 St James's Sq;London;;SW1;UK"},
        FieldCase{"url", contactWith({}, {{"URLs", child("com.apple.contacts.URL", {{"type", "home"}, {"value", "http://example.org/"}})}}),
                  "URL;TYPE=HOME:http://example.org/"},
        FieldCase{"im known", contactWith({}, {{"IMs", child("com.apple.contacts.IM", {{"type", "work"}, {"service", "AIM"}, {"user", "ada"}})}}),
                  "X-AIM;TYPE=WORK:ada"},
        FieldCase{"im other", contactWith({}, {{"IMs", child("com.apple.contacts.IM", {{"type", "home"}, {"service", "Tox"}, {"user", "ada"}})}}),
                  "X-CORVANE-IM;X-CORVANE-SERVICE=Tox;TYPE=HOME:ada"},
        FieldCase{"anniversary", contactWith({}, {{"dates", child("com.apple.contacts.Date", {{"type", "anniversary"}, {"value", day(1835, 7, 8)}})}}),
                  "X-EVOLUTION-ANNIVERSARY:1835-07-08"},
        FieldCase{"custom", contactWith({}, {{"custom fields", child("com.apple.contacts.Custom Field", {{"label", "Custom 1"}, {"value", "x"}})}}),
                  "X-CORVANE-CUSTOM-FIELD;X-CORVANE-LABEL=\"Custom 1\":x"}),
    [](const auto &info) {
        // gtest accepts only letters, digits and underscores in test names, so "phone work fax"
        // becomes "phone_work_fax". The cast is needed because isalnum is undefined for negative
        // char values.
        std::string n = info.param.name;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// Changes the first name on a card that holds more than the record can express, and expects only
// that part of the card to change.
TEST(ContactMapping, keepsWhatItDoesNotMapOnAnExistingCard)
{
    // Each line tests a different kind of loss: a name prefix, a formatted name, a second ORG
    // part, a phone type without a counterpart and two properties without a mapping.
    const QByteArray existing = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:abc\r\nFN:Dr. Ada\r\nN:Lovelace;Ada;;Dr.;\r\n"
                                "ORG:Analytical;Engines\r\nTEL;TYPE=CAR:555-0001\r\nX-MANAGER:Babbage\r\n"
                                "ROLE:Countess\r\nEND:VCARD\r\n";
    auto tree = contactFromVCard(existing);
    ASSERT_TRUE(tree);
    // An unknown phone type reads as "other" but keeps its own line.
    ASSERT_EQ(tree->children.size(), 1);
    EXPECT_EQ(tree->children.first().record.value(QStringLiteral("type")), QStringLiteral("other"));
    // Only the second part of N may change. The prefix "Dr." in the fourth part stays, and FN is
    // expected to keep its old wording.
    tree->record.insert(QStringLiteral("first name"), QStringLiteral("Augusta"));
    tree->containers = {QStringLiteral("Friends")};
    const QByteArray written = vcardFromContact(*tree, existing);
    // TYPE=CAR matters most here: the phone was read as "other", which on a new card would be
    // written as TYPE=VOICE, so the old line has to be recognised and left as it was.
    for (const char *kept : {"UID:abc", "FN:Dr. Ada", "N:Lovelace;Augusta;;Dr.;", "ORG:Analytical;Engines",
                             "TEL;TYPE=CAR:555-0001", "X-MANAGER:Babbage", "ROLE:Countess", "CATEGORIES:Friends"})
        EXPECT_TRUE(written.contains(kept)) << kept << "\n" << written.constData();
    // Group names travel as CATEGORIES and come back as containers.
    EXPECT_EQ(contactFromVCard(written)->containers, QStringList{QStringLiteral("Friends")});
}

TEST(ContactMapping, refusesWhatIsNoCard)
{
    // Another kind of object and empty input both give an empty result instead of a blank contact.
    EXPECT_FALSE(contactFromVCard("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"));
    EXPECT_FALSE(contactFromVCard(""));
}
