#pragma once

#include <QString>
#include <QStringList>

// Lays a string of digits into the user's phone formats, the way the
// address book writes numbers: "#" takes one digit, every other character
// stands as it is. The formats come from "ABPhoneFormat-PhoneFormatter" of
// the defaults domain "com.apple.AddressBook"; without them nothing is
// formatted and callers show the number as it stands.
class PhoneNumberFormatter
{
public:
    // The process's instance, made on first use and released at shutdown.
    static PhoneNumberFormatter &defaultFormatter();

    // Reads the user's formats.
    PhoneNumberFormatter();
    explicit PhoneNumberFormatter(QStringList formats) : mAddressBookFormats(std::move(formats)) {}

    const QStringList &formats() const { return mAddressBookFormats; }

    // The number in the format; null when it does not fill the format, holds
    // more digits than it, a letter inside it, or either is over 50 characters.
    static QString format(const QString &number, const QString &format);
    // The shortest result over the formats (the earlier one on equal length);
    // null when none fits.
    QString formatLikeAddressBook(const QString &number) const;

private:
    QStringList mAddressBookFormats;
};
