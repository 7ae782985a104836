/*
 * Checks the vCard text byte for byte and the routing of URLs, without starting any desktop
 * program. The card is built from a person made in memory, and a replaced desktop opener records
 * what would have been opened.
 */
#include "ABURLOpener.h"

#include "ABPerson.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace {

TEST(ABURLOpener, vCardOfAPerson)
{
    ABPerson person(QStringLiteral("ABC-1:ABPerson"));
    person.setValue(QStringLiteral("Ann"), kABFirstNameProperty);
    // The semicolon and the comma in the next value must come out escaped, or they would read as
    // separators.
    person.setValue(QStringLiteral("Lee; Jr."), kABLastNameProperty);
    person.setValue(QStringLiteral("Kestrel, Inc."), kABOrganizationProperty);
    ABMultiValue phones;
    phones.addValue(QStringLiteral("555-1234"), kABPhoneMobileLabel);
    // A label without a vCard type: its line must carry no TYPE at all.
    phones.addValue(QStringLiteral("555-9876"), QStringLiteral("other"));
    person.setValue(QVariant::fromValue(phones), kABPhoneProperty);
    ABMultiValue emails;
    emails.addValue(QStringLiteral("ann@example.com"), kABEmailWorkLabel);
    person.setValue(QVariant::fromValue(emails), kABEmailProperty);
    // "NOTE:" and 70 letters fill exactly 75 bytes, so the fold falls right before the first
    // two-byte character, and the rest follows after a line break and a blank.
    person.setValue(QString(QStringLiteral("a").repeated(70) + QStringLiteral("\u00e9\u00e9")), kABNoteProperty);

    const QByteArray card = ABURLOpener::vCardForPerson(person);
    const QByteArray expected = "BEGIN:VCARD\r\n"
                                "VERSION:3.0\r\n"
                                "N:Lee\\; Jr.;Ann;;;\r\n"
                                "FN:Ann Lee\\; Jr.\r\n"
                                "ORG:Kestrel\\, Inc.\r\n"
                                "TEL;TYPE=CELL:555-1234\r\n"
                                "TEL:555-9876\r\n"
                                "EMAIL;TYPE=INTERNET,WORK:ann@example.com\r\n"
                                "NOTE:" + QByteArray(70, 'a') + "\r\n \xc3\xa9\xc3\xa9\r\n"
                                "UID:ABC-1:ABPerson\r\n"
                                "END:VCARD\r\n";
    EXPECT_EQ(card, expected);
    EXPECT_TRUE(ABURLOpener::vCardPath(person).endsWith(QStringLiteral("/ABC-1_ABPerson.vcf")));
}

TEST(ABURLOpener, mailGoesToTheDesktopAsItIsAndOtherSchemesNowhere)
{
    ABURLOpener opener;
    QList<QUrl> opened;
    opener.setDesktopOpener([&](const QUrl &url) {
        opened << url;
        return true;
    });
    EXPECT_TRUE(opener.openURL(QStringLiteral("mailto:a@example.com,b@example.com")));
    EXPECT_FALSE(opener.openURL(QStringLiteral("file:///etc/passwd")));
    // No person has this ID, so the call fails before the desktop is asked; the single recorded
    // URL below confirms it.
    EXPECT_FALSE(opener.openURL(QStringLiteral("addressbook://nobody")));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().toString(), QStringLiteral("mailto:a@example.com,b@example.com"));
}

} // namespace
