#pragma once

#include "Result.h"

#include <QByteArray>
#include <QHash>
#include <QString>

// Localized-strings tables (`<table>.strings`): entries `"key" = "value";`
// with /* */ and // comments, escapes \" \\ \n \t \r \a \b \f \v, octal
// \NNN and \UXXXX (a UTF-16 unit), unquoted words for simple keys, and
// `"key";` standing for a key that is its own value. The bytes are UTF-8
// (a byte-order mark is skipped) or UTF-16 with its byte-order mark.
namespace Kx {

using StringsTable = QHash<QString, QString>;

enum StringsFileError {
    StringsFileMalformed = 1,
    StringsFileUnreadable = 2,
};

// A later entry for the same key wins. A malformed table fails as a whole,
// with the line of the first fault in the message.
Result<StringsTable> parseStringsTable(const QByteArray &bytes);
Result<StringsTable> readStringsFile(const QString &path);

} // namespace Kx
