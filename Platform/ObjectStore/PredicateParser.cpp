// Reading predicate formats. Placeholders take their arguments as values:
// a string passed for %@ is a constant, never predicate text.
#include "Predicate.h"

#include <QDateTime>

namespace Kx {

namespace {

// A piece of the format. `text` depends on the kind: a String has its escapes already resolved, a
// Variable lacks its dollar sign, a Placeholder holds just the conversion letter and Options hold
// the lower-cased letters between the brackets. `number` is set for Number only, and `position` is
// an index into the format for error messages.
struct Token {
    enum Kind { End, Identifier, String, Number, Variable, Placeholder, Symbol, Options };
    Kind kind = End;
    QString text;
    QVariant number;
    qsizetype position = 0;
};

// Recursive descent over a token list built up front, with one method per precedence level:
// parseOr calls parseAnd, which calls parseNot, then parsePrimary and parseComparison. Nothing
// backtracks, so tokens and arguments are each consumed once, from left to right. Nothing resets
// the token list or the indexes either, so an instance serves a single parse() call.
class Parser
{
public:
    Parser(const QString &format, const QVariantList &arguments) : mText(format), mArguments(arguments) {}

    Result<Predicate> parse()
    {
        // The whole format is split before any argument is read, so a bad character near the end
        // is reported ahead of a missing argument near the start.
        if (!tokenize())
            return failure();
        auto predicate = parseOr();
        // A valid predicate followed by leftovers is an error too: "a = 1 b" parses a = 1, stops
        // at b and reports unexpected text at 6. Indexing is valid even after a failure, because
        // mIndex advances only past tokens that were recognized and so stops at End at the latest.
        if (!predicate || mTokens[mIndex].kind != Token::End) {
            if (mError.isEmpty())
                mError = QStringLiteral("Unexpected text at %1").arg(mTokens[mIndex].position);
            return failure();
        }
        return *predicate;
    }

private:
    Result<Predicate> failure() const
    {
        // Both values go into one arg() call because the format usually contains percent signs
        // itself; chained calls could take a "%2" inside it for a place marker.
        return Result<Predicate>::failure(mArgumentError ? Predicate::PredicateArgumentError
                                                         : Predicate::PredicateSyntaxError,
                                          QStringLiteral("Unable to parse the predicate \"%1\": %2").arg(mText, mError));
    }

    bool tokenize()
    {
        qsizetype i = 0;
        const qsizetype n = mText.size();
        while (i < n) {
            const QChar c = mText[i];
            if (c.isSpace()) {
                ++i;
                continue;
            }
            Token token;
            token.position = i;
            // "@" is accepted only as the first character, so "items.@count" becomes the tokens
            // items, "." and @count, which parseExpression joins again.
            if (c.isLetter() || c == u'_' || c == u'@') {
                qsizetype j = i + 1;
                while (j < n && (mText[j].isLetterOrNumber() || mText[j] == u'_'))
                    ++j;
                token.kind = Token::Identifier;
                token.text = mText.mid(i, j - i);
                i = j;
            } else if (c == u'$') {
                qsizetype j = i + 1;
                while (j < n && (mText[j].isLetterOrNumber() || mText[j] == u'_'))
                    ++j;
                if (j == i + 1)
                    return fail(QStringLiteral("A variable needs a name at %1").arg(i));
                token.kind = Token::Variable;
                token.text = mText.mid(i + 1, j - i - 1);
                i = j;
            } else if (c == u'%') {
                // Length modifiers are skipped, so %ld, %lld, %lu and %qd reduce to their last
                // letter. The width is irrelevant because the argument arrives as a QVariant.
                qsizetype j = i + 1;
                while (j < n && (mText[j] == u'l' || mText[j] == u'q'))
                    ++j;
                if (j >= n)
                    return fail(QStringLiteral("A placeholder ends the format"));
                token.kind = Token::Placeholder;
                token.text = mText[j];
                if (!QStringLiteral("K@difu").contains(token.text))
                    return fail(QStringLiteral("Unknown placeholder at %1").arg(i));
                i = j + 1;
            } else if (c == u'"' || c == u'\'') {
                QString value;
                qsizetype j = i + 1;
                bool closed = false;
                // The string ends at the same quote character that opened it, so the other kind
                // can appear inside unescaped: "it's" is one string.
                while (j < n) {
                    const QChar d = mText[j];
                    if (d == c) {
                        closed = true;
                        ++j;
                        break;
                    }
                    if (d == u'\\' && j + 1 < n) {
                        const QChar e = mText[j + 1];
                        // \x takes exactly two hexadecimal digits: \x41 gives "A" and moves on
                        // four characters. If the two characters are no number in base 16, control
                        // falls to the general rule below and the x is kept as a plain letter.
                        if (e == u'x' && j + 3 < n) {
                            bool ok = false;
                            const int code = mText.mid(j + 2, 2).toInt(&ok, 16);
                            if (ok) {
                                value += QChar(code);
                                j += 4;
                                continue;
                            }
                        }
                        // Any other escaped character stands for itself, which covers quotes and
                        // the backslash. One level of backslashes is therefore used up here: a
                        // LIKE pattern that needs a literal star is written 'a\\*' in the format,
                        // and the pattern then receives a\*.
                        value += e == u'n' ? QChar(u'\n') : e == u't' ? QChar(u'\t') : e == u'r' ? QChar(u'\r') : e;
                        j += 2;
                        continue;
                    }
                    value += d;
                    ++j;
                }
                if (!closed)
                    return fail(QStringLiteral("A string is not closed"));
                token.kind = Token::String;
                token.text = value;
                // A sign or point starts a number only when a digit follows directly. This keeps
                // the point in SELF.name a symbol, while .5 and -5 are numbers; -.5 is rejected as
                // an unexpected character.
                i = j;
            } else if (c.isDigit() || ((c == u'-' || c == u'.') && i + 1 < n && mText[i + 1].isDigit())) {
                qsizetype j = i + 1;
                bool real = c == u'.';
                while (j < n && (mText[j].isDigit() || mText[j] == u'.')) {
                    real = real || mText[j] == u'.';
                    ++j;
                }
                const QString digits = mText.mid(i, j - i);
                bool ok = false;
                token.kind = Token::Number;
                // Digits without a point stay integers, so 3 is a 64-bit integer and 3.0 a double.
                // Conversion failure catches both malformed text such as 1.2.3 and integers
                // outside the 64-bit range.
                token.number = real ? QVariant(digits.toDouble(&ok)) : QVariant(digits.toLongLong(&ok));
                if (!ok)
                    return fail(QStringLiteral("Bad number at %1").arg(i));
                i = j;
            } else if (c == u'[') {
                const qsizetype close = mText.indexOf(u']', i);
                if (close < 0)
                    return fail(QStringLiteral("Options are not closed"));
                token.kind = Token::Options;
                token.text = mText.mid(i + 1, close - i - 1).toLower();
                i = close + 1;
            } else {
                // The first match wins, so two-character symbols must precede the one-character
                // ones they begin with. With "<" ahead of "<=", the text "a <= 1" would split into
                // "<" and "=" and fail on the missing expression.
                static const QStringList symbols{QStringLiteral("=="), QStringLiteral("!="), QStringLiteral("<>"),
                                                 QStringLiteral("<="), QStringLiteral(">="), QStringLiteral("=<"),
                                                 QStringLiteral("=>"), QStringLiteral("&&"), QStringLiteral("||"),
                                                 QStringLiteral("="),  QStringLiteral("<"),  QStringLiteral(">"),
                                                 QStringLiteral("!"),  QStringLiteral("("),  QStringLiteral(")"),
                                                 QStringLiteral("."),  QStringLiteral(","),  QStringLiteral("{"),
                                                 QStringLiteral("}")};
                bool found = false;
                for (const QString &symbol : symbols) {
                    if (QStringView(mText).mid(i).startsWith(symbol)) {
                        token.kind = Token::Symbol;
                        token.text = symbol;
                        i += symbol.size();
                        found = true;
                        break;
                    }
                }
                if (!found)
                    return fail(QStringLiteral("Unexpected character at %1").arg(i));
            }
            mTokens.append(token);
        }
        // The End sentinel lets the parser peek without bounds checks, and its position, the
        // length of the format, is what errors about missing text report.
        Token end;
        end.position = n;
        mTokens.append(end);
        return true;
    }

    // Only the first message is kept. The innermost method fails first and knows the precise
    // cause, so callers may call this again on the way out without hiding it. Returning false lets
    // tokenize() fail in one statement.
    bool fail(const QString &why)
    {
        if (mError.isEmpty())
            mError = why;
        return false;
    }

    // Needs a successful tokenize() first. The reference stays valid while parsing, since the
    // token list no longer changes.
    const Token &peek() const { return mTokens[mIndex]; }
    // Keywords match in any letter case, but only as identifiers: a quoted 'and' is a String and a
    // %K argument never becomes a token, so neither is taken for an operator.
    bool isKeyword(const Token &t, const char *word) const
    {
        return t.kind == Token::Identifier && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    bool isSymbol(const Token &t, const char *symbol) const
    {
        return t.kind == Token::Symbol && t.text == QLatin1String(symbol);
    }

    // OR binds loosest: "a = 1 OR b = 2 AND c = 3" becomes OR(a = 1, AND(b = 2, c = 3)).
    std::optional<Predicate> parseOr()
    {
        auto first = parseAnd();
        if (!first)
            return std::nullopt;
        QList<Predicate> parts{*first};
        while (isKeyword(peek(), "OR") || isSymbol(peek(), "||")) {
            ++mIndex;
            auto next = parseAnd();
            if (!next)
                return std::nullopt;
            parts.append(*next);
        }
        // A chain such as x OR y OR z gives one node with three children rather than nested pairs,
        // and a single part is returned without a wrapper, so passing through this level adds
        // nothing to the tree.
        return parts.size() == 1 ? parts.first() : Predicate::orPredicate(parts);
    }

    std::optional<Predicate> parseAnd()
    {
        auto first = parseNot();
        if (!first)
            return std::nullopt;
        QList<Predicate> parts{*first};
        while (isKeyword(peek(), "AND") || isSymbol(peek(), "&&")) {
            ++mIndex;
            auto next = parseNot();
            if (!next)
                return std::nullopt;
            parts.append(*next);
        }
        return parts.size() == 1 ? parts.first() : Predicate::andPredicate(parts);
    }

    // NOT applies to the nearest comparison or parenthesized group, not to a following AND: "NOT a
    // = 1 AND b = 2" is AND(NOT a = 1, b = 2). Recursing into itself allows repeated negation.
    std::optional<Predicate> parseNot()
    {
        if (isKeyword(peek(), "NOT") || isSymbol(peek(), "!")) {
            ++mIndex;
            auto inner = parseNot();
            if (!inner)
                return std::nullopt;
            return Predicate::notPredicate(*inner);
        }
        return parsePrimary();
    }

    std::optional<Predicate> parsePrimary()
    {
        if (isSymbol(peek(), "(")) {
            // A parenthesis opens either a sub-predicate or, rarely, an
            // expression; predicates are what the formats here group.
            ++mIndex;
            // Restarting at the lowest precedence lets a group hold any predicate, including OR
            // beneath an AND.
            auto inner = parseOr();
            if (!inner)
                return std::nullopt;
            if (!isSymbol(peek(), ")")) {
                fail(QStringLiteral("Missing \")\" at %1").arg(peek().position));
                return std::nullopt;
            }
            ++mIndex;
            return inner;
        }
        if (isKeyword(peek(), "TRUEPREDICATE")) {
            ++mIndex;
            return Predicate::truePredicate();
        }
        if (isKeyword(peek(), "FALSEPREDICATE")) {
            ++mIndex;
            return Predicate::falsePredicate();
        }
        return parseComparison();
    }

    // Reads an optional modifier, the left expression, an operator, optional bracketed options and
    // the right expression, in that order. A bare key is no predicate: the operator is required.
    std::optional<Predicate> parseComparison()
    {
        Predicate::Modifier modifier = Predicate::Modifier::Direct;
        bool negate = false;
        if (isKeyword(peek(), "ANY") || isKeyword(peek(), "SOME")) {
            modifier = Predicate::Modifier::Any;
            ++mIndex;
        } else if (isKeyword(peek(), "ALL")) {
            modifier = Predicate::Modifier::All;
            ++mIndex;
        } else if (isKeyword(peek(), "NONE")) {
            modifier = Predicate::Modifier::Any;
            negate = true;
            ++mIndex;
        }
        auto left = parseExpression();
        if (!left)
            return std::nullopt;
        const Token op = peek();
        Predicate::Operator oper;
        if (isSymbol(op, "=") || isSymbol(op, "=="))
            oper = Predicate::Operator::Equal;
        else if (isSymbol(op, "!=") || isSymbol(op, "<>"))
            oper = Predicate::Operator::NotEqual;
        else if (isSymbol(op, "<"))
            oper = Predicate::Operator::Less;
        else if (isSymbol(op, "<=") || isSymbol(op, "=<"))
            oper = Predicate::Operator::LessOrEqual;
        else if (isSymbol(op, ">"))
            oper = Predicate::Operator::Greater;
        else if (isSymbol(op, ">=") || isSymbol(op, "=>"))
            oper = Predicate::Operator::GreaterOrEqual;
        else if (isKeyword(op, "LIKE"))
            oper = Predicate::Operator::Like;
        else if (isKeyword(op, "MATCHES"))
            oper = Predicate::Operator::Matches;
        else if (isKeyword(op, "BEGINSWITH"))
            oper = Predicate::Operator::BeginsWith;
        else if (isKeyword(op, "ENDSWITH"))
            oper = Predicate::Operator::EndsWith;
        else if (isKeyword(op, "CONTAINS"))
            oper = Predicate::Operator::Contains;
        else if (isKeyword(op, "IN"))
            oper = Predicate::Operator::In;
        else {
            fail(QStringLiteral("An operator is missing at %1").arg(op.position));
            return std::nullopt;
        }
        ++mIndex;
        int options = Predicate::NoOptions;
        // Options are accepted after any operator, symbols included, as in name ==[c] 'x'. The
        // letters may come in either order, and n is accepted without setting a flag.
        if (peek().kind == Token::Options) {
            for (QChar c : peek().text) {
                if (c == u'c')
                    options |= Predicate::CaseInsensitive;
                else if (c == u'd')
                    options |= Predicate::DiacriticInsensitive;
                else if (c != u'n') {
                    fail(QStringLiteral("Unknown option at %1").arg(peek().position));
                    return std::nullopt;
                }
            }
            ++mIndex;
        }
        auto right = parseExpression();
        if (!right)
            return std::nullopt;
        Predicate p = Predicate::comparison(*left, oper, *right, options, modifier);
        return negate ? Predicate::notPredicate(p) : p;
    }

    // Hands out arguments in the order their placeholders are parsed, which is their order in the
    // text. Running out counts as an argument error, not a syntax error. Arguments beyond the last
    // placeholder are simply left unread.
    std::optional<QVariant> nextArgument()
    {
        if (mArgument >= mArguments.size()) {
            mArgumentError = true;
            fail(QStringLiteral("Too few arguments"));
            return std::nullopt;
        }
        return mArguments[mArgument++];
    }

    // Literals, variables and value placeholders return at once, so no key can follow them. Only
    // %K, SELF and plain identifiers reach the loop that collects dotted components.
    std::optional<Expression> parseExpression()
    {
        const Token t = peek();
        std::optional<Expression> base;
        QString path;
        if (t.kind == Token::String) {
            ++mIndex;
            return Expression::constant(t.text);
        }
        if (t.kind == Token::Number) {
            ++mIndex;
            return Expression::constant(t.number);
        }
        if (t.kind == Token::Variable) {
            ++mIndex;
            return Expression::variable(t.text);
        }
        if (isSymbol(t, "{")) {
            ++mIndex;
            QVariantList values;
            // The empty list {} and a trailing comma as in {1, 2,} are both accepted, because the
            // closing brace is tested before each element. Elements are parsed recursively, so
            // lists can nest and {%@, %@} takes two arguments, while keys, $variables and SELF are
            // refused.
            while (!isSymbol(peek(), "}")) {
                auto element = parseExpression();
                if (!element || element->kind() != Expression::Kind::Constant) {
                    fail(QStringLiteral("A list holds constants only"));
                    return std::nullopt;
                }
                values.append(element->constantValue());
                if (isSymbol(peek(), ","))
                    ++mIndex;
                else if (!isSymbol(peek(), "}")) {
                    fail(QStringLiteral("Missing \"}\" at %1").arg(peek().position));
                    return std::nullopt;
                }
            }
            ++mIndex;
            return Expression::constant(values);
        }
        if (t.kind == Token::Placeholder) {
            ++mIndex;
            auto argument = nextArgument();
            if (!argument)
                return std::nullopt;
            if (t.text == QLatin1String("K")) {
                // The argument may itself be a dotted path, and it skips the keyword tests below.
                // A key called "no" or "self" can therefore be named through %K, whereas written
                // directly it would be read as a constant or as the object.
                path = argument->toString();
                if (path.isEmpty()) {
                    mArgumentError = true;
                    fail(QStringLiteral("%K needs a key path"));
                    return std::nullopt;
                }
            } else if (t.text == QLatin1String("@")) {
                return Expression::constant(*argument);
            } else if (t.text == QLatin1String("f")) {
                return Expression::constant(argument->toDouble());
            } else {
                // Covers d, i and u alike: the argument is converted to a 64-bit integer, and one
                // that cannot be converted becomes 0.
                return Expression::constant(argument->toLongLong());
            }
        } else if (t.kind == Token::Identifier) {
            ++mIndex;
            if (isKeyword(t, "SELF")) {
                base = Expression::self();
            } else if (isKeyword(t, "YES") || isKeyword(t, "TRUE")) {
                return Expression::constant(true);
            } else if (isKeyword(t, "NO") || isKeyword(t, "FALSE")) {
                return Expression::constant(false);
            } else if (isKeyword(t, "NIL") || isKeyword(t, "NULL")) {
                return Expression::constant(QVariant());
            } else {
                path = t.text;
            }
        } else {
            fail(QStringLiteral("An expression is missing at %1").arg(t.position));
            return std::nullopt;
        }
        // Components are joined with points, so %K with "owner" followed by .name yields
        // "owner.name". Keywords lose their meaning after a point: item.no is a key path, not a
        // constant.
        while (isSymbol(peek(), ".")) {
            ++mIndex;
            const Token component = peek();
            if (component.kind == Token::Identifier) {
                path += (path.isEmpty() ? QString() : QStringLiteral(".")) + component.text;
            } else if (component.kind == Token::Placeholder && component.text == QLatin1String("K")) {
                auto argument = nextArgument();
                if (!argument)
                    return std::nullopt;
                path += (path.isEmpty() ? QString() : QStringLiteral(".")) + argument->toString();
            } else {
                fail(QStringLiteral("A key is missing at %1").arg(component.position));
                return std::nullopt;
            }
            ++mIndex;
        }
        // SELF stays the object itself only when no key follows. Otherwise base is dropped, and
        // since path started empty, SELF.name becomes the path "name" without a leading point.
        if (base && path.isEmpty())
            return base;
        // SELF.key reads the key from the object, as the key alone does.
        return Expression::keyPath(path);
    }

    QString mText;
    QVariantList mArguments;
    QList<Token> mTokens;
    // Index of the next unread token.
    qsizetype mIndex = 0;
    // Index of the next unread argument, independent of the token index because only placeholders
    // use arguments.
    qsizetype mArgument = 0;
    QString mError;
    // Selects the error code in failure(). It is set just for too few arguments and for an empty
    // %K path; every other failure is reported as a syntax error.
    bool mArgumentError = false;
};

} // namespace

Result<Predicate> Predicate::fromFormat(const QString &format, const QVariantList &arguments)
{
    // A fresh parser for each call keeps no state between formats.
    return Parser(format, arguments).parse();
}

} // namespace Kx
