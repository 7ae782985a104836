/*
 * Writes a list of strings as parenthesized, comma-separated text and reads such text back. Writer
 * and parser share one test for the characters that may stand without quotes, so a string written
 * bare is read back whole. The parser moves a single position through the text, each helper
 * leaving it just after what it took, and gives nothing at the first thing that does not fit.
 */
#include "PlaylistsText.h"

#include <algorithm>

namespace PlaylistsText {

namespace {

bool isBareCharacter(QChar c)
{
    // Plain ASCII ranges on purpose: an accented letter is not bare, so a string with one is
    // quoted.
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || QStringLiteral("_$+/:.-").contains(c);
}

QString quoted(const QString &string)
{
    // The test for empty is needed because all_of is true for no characters; an empty string must
    // be written as "" to be seen at all.
    const bool bare = !string.isEmpty() && std::all_of(string.cbegin(), string.cend(), isBareCharacter);
    if (bare)
        return string;
    QString text = QStringLiteral("\"");
    for (const QChar c : string) {
        // The text a"b becomes "a\"b". A line break is written as a backslash and "n", keeping
        // each string on one line.
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            text += QLatin1Char('\\');
        if (c == QLatin1Char('\n')) {
            text += QStringLiteral("\\n");
            continue;
        }
        text += c;
    }
    return text + QLatin1Char('"');
}

void skipSpace(const QString &text, qsizetype &at)
{
    while (at < text.size() && text.at(at).isSpace())
        ++at;
}

std::optional<QString> string(const QString &text, qsizetype &at)
{
    if (at >= text.size())
        return std::nullopt;
    QString value;
    if (text.at(at) != QLatin1Char('"')) {
        while (at < text.size() && isBareCharacter(text.at(at)))
            value += text.at(at++);
        // No bare character at this position, as at a stray comma, means there is no string here.
        // An empty value can only come from a quoted "".
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    }
    ++at;
    while (at < text.size() && text.at(at) != QLatin1Char('"')) {
        QChar c = text.at(at++);
        // Apart from "n" and "t", an escaped character stands for itself, which covers the quote
        // and the backslash.
        if (c == QLatin1Char('\\')) {
            if (at >= text.size())
                return std::nullopt;
            c = text.at(at++);
            if (c == QLatin1Char('n'))
                c = QLatin1Char('\n');
            else if (c == QLatin1Char('t'))
                c = QLatin1Char('\t');
        }
        value += c;
    }
    // The text ran out before the closing quote.
    if (at >= text.size())
        return std::nullopt;
    ++at;
    return value;
}

} // namespace

QString write(const QStringList &strings)
{
    if (strings.isEmpty())
        return QStringLiteral("(\n)");
    QStringList items;
    for (const QString &s : strings)
        items << QStringLiteral("    ") + quoted(s);
    return QStringLiteral("(\n") + items.join(QStringLiteral(",\n")) + QStringLiteral("\n)");
}

std::optional<QStringList> parse(const QString &text)
{
    qsizetype at = 0;
    skipSpace(text, at);
    if (at >= text.size() || text.at(at) != QLatin1Char('('))
        return std::nullopt;
    ++at;
    QStringList strings;
    for (;;) {
        skipSpace(text, at);
        // Tested before each string, so both "()" and a comma before the closing parenthesis, as
        // in "(a,)", are accepted.
        if (at < text.size() && text.at(at) == QLatin1Char(')')) {
            ++at;
            break;
        }
        const std::optional<QString> value = string(text, at);
        if (!value)
            return std::nullopt;
        strings << *value;
        skipSpace(text, at);
        if (at < text.size() && text.at(at) == QLatin1Char(',')) {
            ++at;
            continue;
        }
        skipSpace(text, at);
        if (at < text.size() && text.at(at) == QLatin1Char(')')) {
            ++at;
            break;
        }
        // Two strings with no comma between them, as in "(a b)", end here.
        return std::nullopt;
    }
    skipSpace(text, at);
    // Only space may follow the closing parenthesis: "(a) b" gives nothing.
    if (at != text.size())
        return std::nullopt;
    return strings;
}

} // namespace PlaylistsText
