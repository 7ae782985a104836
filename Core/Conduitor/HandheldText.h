#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

class SyncManager;

// Text to and from the handheld's encoding, as the encoding set-up found
// it for this sync.
//
// Stand-in until the framework's encoding utilities can be linked: the
// same table from the handheld's encoding number to a desktop encoding,
// without the user's override.
namespace HandheldText {

// Learns the handheld's encoding number from its features ('psys' 11,
// replaced by 'dCJK' 2003 where the handheld has it; 3 when unreadable).
void setupEncoding(SyncManager &sync);
// The number the last set-up found (3 before any).
uint32_t handheldEncoding();

// The desktop string encoding for a handheld encoding number.
uint32_t stringEncodingForHandheld(uint32_t handheldEncoding);

// The bytes up to the first NUL (at most `length`), decoded; code page
// 1252 when the handheld encoding cannot read them.
QString decode(const char *bytes, int length);

// The text in the handheld encoding, characters it lacks replaced, cut to
// at most `maximumBytes` bytes without splitting a character; no NUL.
QByteArray encode(const QString &text, int maximumBytes);

} // namespace HandheldText
