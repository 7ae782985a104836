/*
 * Fits a phone number into the user's formats and picks the shortest result. The constructor reads
 * the format list once, format() tries one number against one format, and formatLikeAddressBook()
 * runs it over the whole list. A null string stands for "does not fit" between them.
 */
#include "PhoneNumberFormatter.h"

#include "KxUserDefaultsExtensions.h"
#include "ProcessShutdown.h"

#include <exception>

namespace {
constexpr qsizetype kLongest = 50;
const QString kSkipped = QStringLiteral(" -.,()");

PhoneNumberFormatter *gDefault = nullptr;
} // namespace

PhoneNumberFormatter &PhoneNumberFormatter::defaultFormatter()
{
    if (!gDefault) {
        gDefault = new PhoneNumberFormatter;
        // The step also clears the pointer, so a later call builds a new instance instead of
        // returning the deleted one.
        Kx::addShutdownStep(Kx::ShutdownStage::Managers, QStringLiteral("PhoneNumberFormatter"), [] {
            delete gDefault;
            gDefault = nullptr;
        });
    }
    return *gDefault;
}

PhoneNumberFormatter::PhoneNumberFormatter()
{
    try {
        const QVariant value = KxUserDefaultsExtensions().objectForKey(QStringLiteral("ABPhoneFormat-PhoneFormatter"),
                                                                       QStringLiteral("com.apple.AddressBook"));
        if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
            for (const QVariant &entry : value.toList())
                if (entry.typeId() == QMetaType::QString)
                    mAddressBookFormats.append(entry.toString());
    } catch (const std::exception &) {
        // A read that fails halfway leaves no formats rather than part of the list.
        mAddressBookFormats.clear();
    }
}

// j marks how much of the output is settled. A digit takes the next "#" from there and the
// literals it jumps over stay: with "5551234" in "###-####" the 1 lands at index 4, giving
// "555-1234".
QString PhoneNumberFormatter::format(const QString &number, const QString &format)
{
    if (number.isEmpty() || number.size() > kLongest || format.size() > kLongest)
        return {};
    QString output = format;
    qsizetype j = 0;
    bool overflow = false;
    for (const QChar c : number) {
        if (j < output.size()) {
            if (c == output.at(j)) {
                ++j;
            } else if (kSkipped.contains(c)) {
                continue;
            } else if (!c.isDigit()) {
                return {};
            } else {
                const qsizetype slot = output.indexOf(QLatin1Char('#'), j);
                if (slot < 0)
                    return {};
                output[slot] = c;
                j = slot + 1;
            }
        } else if (overflow) {
            output.append(c);
            ++j;
        } else if (c.isSpace()) {
            output.append(QLatin1Char(' '));
            ++j;
        } else if (c.isDigit()) {
            return {};
        } else {
            // An extension, say: the rest is copied as it stands.
            output.append(c);
            ++j;
            overflow = true;
        }
    }
    // Literals at the end must be matched too: "555" does not fit "(###)", as j stops at 4 of 5.
    if (j < output.size() && !overflow)
        return {};
    return output.left(j).trimmed();
}

QString PhoneNumberFormatter::formatLikeAddressBook(const QString &number) const
{
    QString best;
    for (const QString &f : mAddressBookFormats) {
        const QString result = format(number, f);
        // format() limits only its inputs, and a copied extension can push the result past the
        // limit.
        if (!result.isNull() && result.size() <= kLongest && (best.isNull() || result.size() < best.size()))
            best = result;
    }
    return best;
}
