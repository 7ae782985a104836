#pragma once

#include <QString>

// Name parts from the name a handheld stored with a number, often "first
// last (label)"; used when no contact gives them.
namespace ViewerNames {

// The word before the blank that precedes the last "(" (or what comes
// before it without a blank); the whole name when the "(" is at position 0
// or 1; without a "(", the text after the last blank, or the whole name.
QString lastNameFromRawName(const QString &rawName);
// The text before the last occurrence of `lastName`, less the character in
// front of it, when that occurrence starts at position 2 or later; null
// otherwise.
QString firstNameFromRawName(const QString &rawName, const QString &lastName);

// The two joined by one blank, or either alone when the other is empty.
QString joinedName(const QString &first, const QString &last);

} // namespace ViewerNames
