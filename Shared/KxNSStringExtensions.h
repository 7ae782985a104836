#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// Text rules several programs share: valid file names, Windows paths, line
// endings, little-endian UTF-16, URLs in free text, comparisons, identifiers
// and escaping. Operations work on UTF-16 units.
namespace KxNSStringExtensions {

// A set of UTF-16 units.
using CharacterSet = QList<char16_t>;

// Backslash / : * ? " < > | and U+0001 to U+001F.
const CharacterSet &windowsFilenameCharacters();
// The same without the backslash.
const CharacterSet &windowsPathnameCharacters();

// File names.
QString stringByMakingValidFilename(const QString &string);
// A null set leaves the string as it is.
QString stringByRemovingCharactersFromSet(const QString &string, const CharacterSet *set);
QString windowsValidFilename(const QString &string);
QString windowsValidFilenameByTranscodingNonASCIIChars(const QString &string);
QString windowsValidPathname(const QString &string);
QString replaceInvalidChars(const QString &string, const CharacterSet &set, const QString &replacement);
QString stringByTranscodingNonASCIIChars(const QString &string);

// Windows paths. A drive is a leading "X:\", kept upper-cased.
QString windowsPathFromPath(const QString &path);
QString pathFromWindowsPath(const QString &path);
QString windowsPathWithComponents(const QStringList &components);
// Either out pointer may be null.
void decomposeWindowsPath(const QString &path, QString *outDrive, QString *outPath);
QStringList windowsPathComponents(const QString &path);
QString windowsLastPathComponent(const QString &path);
QString windowsPathExtension(const QString &path);
QString windowsStringByAppendingPathComponent(const QString &path, const QString &component);
QString windowsStringByDeletingLastPathComponent(const QString &path);
QString windowsStringByAppendingPathExtension(const QString &path, const QString &extension);
QString windowsStringByDeletingPathExtension(const QString &path);

// Line endings and encodings.
QString convertReturnsToNewlines(const QString &string);
QString convertNewlinesToReturns(const QString &string);
QString stringWithWindowsLineEndings(const QString &string);
QString stringWithMacLineEndings(const QString &string);
QString convertLineEndingsToParagraphSeparator(const QString &string);
QString convertParagraphSeparatorToLineEndings(const QString &string);
// UTF-16 little-endian with the byte-order mark FF FE.
QByteArray dataWithWindowsLineEndings(const QString &string);
QByteArray dataUnicodeNoBOMLE(const QString &string);
// Little-endian UTF-16, a leading FF FE skipped; an odd last byte is dropped.
QString stringWithWindowsUnicodeData(const QByteArray &data);
// Through the encoding (the desktop's encoding numbers) and back when that
// loses nothing; else the string as it is.
QString convertToEncoding(const QString &string, std::uint32_t encoding);

// URLs and comparisons.
// The URL the text stands for, or a null string.
QString isURL(const QString &string);
bool isTLD(const QString &string);
// The domain list, lower case.
const QStringList &topLevelDomains();
bool hasPrefixCaseInsensitive(const QString &string, const QString &prefix);
bool hasSuffixCaseInsensitive(const QString &string, const QString &suffix);
// Ignoring case and diacritics (the root collation at primary strength).
bool equalStringsIgnoringDiacritical(const QString &string, const QString &other);
int compareStringsIgnoringDiacritical(const QString &string, const QString &other);
// Overlapping occurrences count.
int countOfString(const QString &string, const QString &needle);

// Identifiers and escaping.
// Upper-case 8-4-4-4-12 form; null when none can be made.
QString uuidAsString();
QString stringWithNewUUID();
QString hexStringFromNumber(qint64 number);
std::uint32_t numberFromHexString(const QString &string);
QString urlEncodedString(const QString &string);
QString stringForFilterPredicate(const QString &string);
QString escapeQuotesForCSV(const QString &string);

// Need a QGuiApplication.
// The plain text of the string read as HTML.
QString flattenHTML(const QString &string);
// Without its extension when that, upper-cased, is an image type the image
// reader knows (a set built once, on the main thread).
QString stringByDeletingImageExtension(const QString &string);
void allocateImageExtensionsSetOnMainThread();

} // namespace KxNSStringExtensions

extern "C" {
// Swaps the bytes of `count` 16-bit units in place; answers `units`.
void *_SwapS16_LtoB(void *units, std::uint32_t count);
// Host order to little-endian in place (nothing on a little-endian host).
void *_SwapS16_NtoL(void *units, std::uint32_t count);
}
