#pragma once

#include <QString>

namespace Kx {

// How a protocol of the suite is laid out on the session bus: a served name
// is a format whose "%@" is the login name, every object sits at "/", its
// interface is the protocol's name under "com.kestrix.corvane.", and each
// operation is a member named after the selector's keywords.

inline constexpr char kObjectPath[] = "/";
inline constexpr char kInterfacePrefix[] = "com.kestrix.corvane.";

// Every name served through BusServer also answers Ping here, from the
// thread that serves it, so "does the name answer" means "would a call be
// served now", not merely "is the process alive".
inline constexpr char kLivenessPath[] = "/com/kestrix/corvane/Liveness";
inline constexpr char kLivenessInterface[] = "com.kestrix.corvane.Liveness";
inline constexpr char kLivenessMember[] = "Ping";

// The login name of the user running this process (from the password
// database; $USER when that has no entry). Never empty.
QString loginName();

// The login name as it may stand inside a bus-name element: letters and
// digits stay, every other UTF-8 byte (the underscore included) becomes "_"
// and two upper-case hex digits, and so does a leading digit, which D-Bus
// forbids at the start of an element. The mapping is injective: distinct
// logins give distinct names. "john.1x" gives "john_2E1x", "1x" gives "_31x".
QString escapedLoginName(const QString &login);

// The bus name for a name format such as "com.kestrix.corvane.monitor-%@":
// every "%@" replaced by the escaped login. The result may still be invalid
// when the format itself is (check with isValidBusName when it came from
// outside).
QString busNameFor(const QString &nameFormat, const QString &login = loginName());

// True for a well-known bus name D-Bus accepts: at most 255 characters, two
// or more dot-separated elements of [A-Za-z0-9_-], none starting with a digit.
bool isValidBusName(const QString &name);

// "com.kestrix.corvane." followed by the protocol's name.
QString interfaceForProtocol(const QString &protocolName);

// The member for a selector: its keywords, each with an upper-case first
// letter, joined ("readRecordByIndex:data:outRecordInfo:" gives
// "ReadRecordByIndexDataOutRecordInfo", "quit" gives "Quit"). Empty when the
// selector is not a sequence of identifiers separated by colons.
QString memberForSelector(const QString &selector);

} // namespace Kx
