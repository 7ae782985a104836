#pragma once

#include <QByteArray>
#include <QString>

// Base64 (RFC 4648 alphabet and padding) as the record store writes its
// data values. Decoding is lenient in its own way, unlike
// QByteArray::fromBase64: bytes outside the alphabet are skipped, the first
// "=" ends the input, an unfinished group without "=" gives nothing, and a
// text with any non-ASCII character gives empty data.
namespace Base64Encoding {

// Line length 0 writes one line; otherwise a line feed follows the group
// that reaches or passes the length.
QString base64EncodingWithLineLength(const QByteArray &data, unsigned lineLength);
QByteArray dataWithBase64EncodedString(const QString &text);
bool isCharacterPartOfBase64Encoding(char c);

} // namespace Base64Encoding
