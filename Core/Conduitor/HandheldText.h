#pragma once

#include <QByteArray>
#include <QString>

// Text to and from the handheld's encoding through the framework's
// encoding utilities, for the fixed-size fields of the kit's records.
namespace HandheldText {

// Learns the handheld's encoding for this sync.
void setupEncoding();

// The bytes up to the first NUL (at most `length`), decoded.
QString decode(const char *bytes, int length);

// The text in the handheld encoding, characters it lacks replaced, cut to
// at most `maximumBytes` bytes without splitting a character; no NUL.
QByteArray encode(const QString &text, int maximumBytes);

} // namespace HandheldText
