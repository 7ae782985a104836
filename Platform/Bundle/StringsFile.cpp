/*
 * Turns the bytes of a strings table into a hash of keys and values. readStringsFile() reads the
 * file and passes its bytes to parseStringsTable(), which decodes them to one QString and runs a
 * Parser over it. The Parser moves a single position forward through the text, skipping space and
 * comments between tokens. The first fault ends the parse, and its message gains the line number
 * in the Parser and the path in readStringsFile().
 */
#include "StringsFile.h"

#include <QFile>
#include <QStringDecoder>

namespace Kx {

namespace {

// The byte-order mark picks the encoding; bytes without one are read as UTF-8.
Result<QString> decode(const QByteArray &bytes)
{
    QStringDecoder::Encoding encoding = QStringDecoder::Utf8;
    qsizetype skip = 0;
    if (bytes.startsWith("\xFF\xFE")) {
        encoding = QStringDecoder::Utf16LE;
        skip = 2;
    } else if (bytes.startsWith("\xFE\xFF")) {
        encoding = QStringDecoder::Utf16BE;
        skip = 2;
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        skip = 3;
    }
    // A UTF-16 unit takes two bytes. FF FE 41 00 42 leaves three bytes after the mark, so it is
    // refused here.
    if (encoding != QStringDecoder::Utf8 && (bytes.size() - skip) % 2 != 0)
        return Result<QString>::failure(StringsFileMalformed, QStringLiteral("UTF-16 text with an odd number of bytes"));
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes).sliced(skip));
    if (decoder.hasError())
        return Result<QString>::failure(StringsFileMalformed,
                                        encoding == QStringDecoder::Utf8 ? QStringLiteral("text is not UTF-8")
                                                                          : QStringLiteral("text is not UTF-16"));
    return text;
}

bool isWordCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') || c == QLatin1Char('$')
           || c == QLatin1Char('+') || c == QLatin1Char('/') || c == QLatin1Char(':') || c == QLatin1Char('.')
           || c == QLatin1Char('-');
}

// Answers -1 for anything but a hexadecimal digit, the null character that peek() gives at the end
// included, so digit loops stop there by themselves.
int hexValue(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

class Parser
{
public:
    explicit Parser(const QString &text) : mText(text) {}

    // Each round reads one entry up to its semicolon. Only the end of the text between entries is
    // a success, so empty text gives an empty table.
    Result<StringsTable> parse()
    {
        StringsTable table;
        for (;;) {
            if (!skipSpaceAndComments())
                return failure(QStringLiteral("unterminated comment"));
            if (atEnd())
                return table;
            QString key;
            if (!readString(key))
                return failure(mError);
            if (!skipSpaceAndComments())
                return failure(QStringLiteral("unterminated comment"));
            QString value;
            if (peek() == QLatin1Char('=')) {
                ++mPosition;
                if (!skipSpaceAndComments())
                    return failure(QStringLiteral("unterminated comment"));
                if (!readString(value))
                    return failure(mError);
                if (!skipSpaceAndComments())
                    return failure(QStringLiteral("unterminated comment"));
            } else {
                value = key;
            }
            // At the end of the text peek() answers a null character, so a last entry without its
            // semicolon fails here too.
            if (peek() != QLatin1Char(';'))
                return failure(QStringLiteral("expected \";\" after the entry for \"%1\"").arg(key));
            ++mPosition;
            // insert() replaces the value of a key already present, which lets the later entry
            // win.
            table.insert(key, value);
        }
    }

private:
    bool atEnd() const { return mPosition >= mText.size(); }
    QChar peek(qsizetype ahead = 0) const
    {
        return mPosition + ahead < mText.size() ? mText.at(mPosition + ahead) : QChar();
    }

    Result<StringsTable> failure(const QString &what) const
    {
        const qsizetype line = mText.left(std::min(mPosition, mText.size())).count(QLatin1Char('\n')) + 1;
        // The message goes in with the last arg(), so a %1 inside a quoted key is not taken for a
        // placeholder.
        return Result<StringsTable>::failure(StringsFileMalformed, QStringLiteral("line %1: %2").arg(line).arg(what));
    }

    // False for a comment that never ends.
    bool skipSpaceAndComments()
    {
        while (!atEnd()) {
            const QChar c = peek();
            if (c.isSpace()) {
                ++mPosition;
            } else if (c == QLatin1Char('/') && peek(1) == QLatin1Char('*')) {
                const qsizetype end = mText.indexOf(QLatin1String("*/"), mPosition + 2);
                if (end < 0) {
                    mPosition = mText.size();
                    return false;
                }
                mPosition = end + 2;
            } else if (c == QLatin1Char('/') && peek(1) == QLatin1Char('/')) {
                while (!atEnd() && peek() != QLatin1Char('\n') && peek() != QLatin1Char('\r'))
                    ++mPosition;
            } else {
                break;
            }
        }
        return true;
    }

    // Reads a quoted string or a bare word at the position. On false, mError holds the reason,
    // which parse() passes to failure().
    bool readString(QString &out)
    {
        if (atEnd()) {
            mError = QStringLiteral("the text ends inside an entry");
            return false;
        }
        const QChar first = peek();
        if (first == QLatin1Char('"') || first == QLatin1Char('\''))
            return readQuoted(first, out);
        const qsizetype start = mPosition;
        while (!atEnd() && isWordCharacter(peek()))
            ++mPosition;
        // No progress means that the character can start no string. Failing here also rules out an
        // empty bare key; an empty key must be written in quotes.
        if (mPosition == start) {
            mError = QStringLiteral("unexpected character \"%1\"").arg(first);
            return false;
        }
        out = mText.mid(start, mPosition - start);
        return true;
    }

    // Appends to `out`, which must come in empty. Only the quote that opened the string closes it,
    // so the other kind may stand inside unescaped.
    bool readQuoted(QChar quote, QString &out)
    {
        ++mPosition;
        while (!atEnd()) {
            const QChar c = mText.at(mPosition++);
            if (c == quote)
                return true;
            if (c != QLatin1Char('\\')) {
                out.append(c);
                continue;
            }
            if (atEnd())
                break;
            const QChar e = mText.at(mPosition++);
            switch (e.unicode()) {
            case 'a': out.append(QChar(0x07)); break;
            case 'b': out.append(QChar(0x08)); break;
            case 'f': out.append(QChar(0x0c)); break;
            case 'n': out.append(QChar(0x0a)); break;
            case 'r': out.append(QChar(0x0d)); break;
            case 't': out.append(QChar(0x09)); break;
            case 'v': out.append(QChar(0x0b)); break;
            case 'U':
            case 'u': {
                char16_t unit = 0;
                int digits = 0;
                // Takes up to four digits and stops early at anything else: \U41 before a space
                // gives 0x41, the letter A.
                for (; digits < 4 && hexValue(peek()) >= 0; ++digits)
                    unit = char16_t(unit * 16 + hexValue(mText.at(mPosition++)));
                if (digits == 0) {
                    mError = QStringLiteral("\\U without hexadecimal digits");
                    return false;
                }
                // Each escape adds one UTF-16 unit, so a character beyond U+FFFF needs two in a
                // row, as in \UD83D\UDE00.
                out.append(QChar(unit));
                break;
            }
            default:
                if (e >= QLatin1Char('0') && e <= QLatin1Char('7')) {
                    // Up to three octal digits: \101 gives 1, then 8, then 65, the letter A. The
                    // largest, \777, is 511 and fits one unit.
                    int code = e.unicode() - '0';
                    for (int digits = 1; digits < 3 && peek() >= QLatin1Char('0') && peek() <= QLatin1Char('7');
                         ++digits)
                        code = code * 8 + (mText.at(mPosition++).unicode() - '0');
                    out.append(QChar(char16_t(code)));
                } else {
                    // \" \' \\ and any other character stand for themselves.
                    out.append(e);
                }
            }
        }
        // Reached when the text ends before the closing quote, also right after a backslash.
        mError = QStringLiteral("unterminated quoted string");
        return false;
    }

    // A reference, so the text must outlive the Parser; parseStringsTable() keeps it in a local
    // until parse() returns.
    const QString &mText;
    qsizetype mPosition = 0;
    QString mError;
};

} // namespace

Result<StringsTable> parseStringsTable(const QByteArray &bytes)
{
    const Result<QString> text = decode(bytes);
    if (!text)
        return Result<StringsTable>::failure(text.code(), text.message());
    return Parser(*text).parse();
}

Result<StringsTable> readStringsFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<StringsTable>::failure(StringsFileUnreadable,
                                             QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    Result<StringsTable> table = parseStringsTable(file.readAll());
    if (!table)
        return Result<StringsTable>::failure(table.code(), path + QStringLiteral(": ") + table.message());
    return table;
}

} // namespace Kx
