/*
 * Gives the address book's code one spelling of each key. The property names index a person's
 * value map, the labels are compared with the text stored beside each multi-value entry, and the
 * record keys pick lists out of a change report. The two enums steer how a search element tests a
 * person.
 */
#pragma once

#include <QLatin1String>

// Property names, labels and notification keys of the address book.

inline constexpr QLatin1String kABFirstNameProperty("First");
inline constexpr QLatin1String kABLastNameProperty("Last");
inline constexpr QLatin1String kABMiddleNameProperty("Middle");
inline constexpr QLatin1String kABNicknameProperty("Nickname");
inline constexpr QLatin1String kABOrganizationProperty("Organization");
inline constexpr QLatin1String kABJobTitleProperty("JobTitle");
inline constexpr QLatin1String kABNoteProperty("Note");
inline constexpr QLatin1String kABBirthdayProperty("Birthday");
// Multi-values: each value carries the child record's "type" as its label.
inline constexpr QLatin1String kABPhoneProperty("Phone");
inline constexpr QLatin1String kABEmailProperty("Email");
inline constexpr QLatin1String kABAIMInstantProperty("AIMInstant");

// Labels of different properties share their text: the general, phone and e-mail work labels are
// all "work", so a label has meaning only together with its property.
inline constexpr QLatin1String kABWorkLabel("work");
inline constexpr QLatin1String kABHomeLabel("home");
inline constexpr QLatin1String kABPhoneWorkLabel("work");
inline constexpr QLatin1String kABPhoneHomeLabel("home");
inline constexpr QLatin1String kABPhoneMobileLabel("mobile");
inline constexpr QLatin1String kABPhonePagerLabel("pager");
inline constexpr QLatin1String kABEmailWorkLabel("work");
inline constexpr QLatin1String kABEmailHomeLabel("home");

inline constexpr QLatin1String kABDatabaseChangedExternallyNotification("ABDatabaseChangedExternallyNotification");
inline constexpr QLatin1String kABInsertedRecords("ABInsertedRecords");
inline constexpr QLatin1String kABUpdatedRecords("ABUpdatedRecords");
inline constexpr QLatin1String kABDeletedRecords("ABDeletedRecords");

// The sync client the address book reads and writes the contacts through.
inline constexpr QLatin1String kABSyncClientIdentifier("com.kestrix.addressbook");

// With a null search value only kABNotEqual keeps a meaning of its own, "present"; every other
// comparison then tests for "missing".
enum ABSearchComparison {
    kABEqual,
    kABNotEqual,
    kABEqualCaseInsensitive,
    kABContainsSubString,
    kABContainsSubStringCaseInsensitive,
    kABPrefixMatch,
    kABPrefixMatchCaseInsensitive,
};

enum ABSearchConjunction { kABSearchAnd, kABSearchOr };
