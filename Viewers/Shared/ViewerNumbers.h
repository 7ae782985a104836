#pragma once

#include <QString>

// The comparison form of phone numbers, shared by the call and the sender
// look-ups.
namespace ViewerNumbers {

// The decimal digits in order, without a leading country code 1 (a lone 1
// gives the empty string). With `dropStarCode`, a string longer than three
// characters that begins with "*" loses its first three first (a star code
// such as a caller-ID block).
QString numberForCompare(const QString &number, bool dropStarCode);

// Whether an address-book phone value names the number of `key` (a
// comparison form): the value is cut before its first "x" (an extension)
// and compared in its comparison form (or as it is when that is empty); a
// key of exactly seven digits matches by containment, any other only by
// equality, both ignoring case.
bool phoneMatches(const QString &key, const QString &phoneValue, bool dropStarCode);

} // namespace ViewerNumbers
