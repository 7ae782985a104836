#pragma once

#include "Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

namespace Kx {

// Anything else predicates and sort descriptors can read keys of: pass a
// pointer to it in a QVariant (QVariant::fromValue<const KeyValueSource *>).
class KeyValueSource
{
public:
    virtual ~KeyValueSource() = default;
    virtual QVariant valueForKey(const QString &key) const = 0;
};

// One side of a comparison: a constant, a key path (read from the object
// being tested), a $variable (bound when the predicate is evaluated or
// substituted) or the object itself (SELF). Key paths follow to-one and
// to-many relationships; the component "length" of a string is its length
// and "@count" of a list its size.
class Expression
{
public:
    enum class Kind { Constant, KeyPath, Variable, Self };

    Expression() = default;
    static Expression constant(const QVariant &value);
    static Expression keyPath(const QString &path);
    static Expression variable(const QString &name);
    static Expression self();

    Kind kind() const { return mKind; }
    const QVariant &constantValue() const { return mValue; }
    const QString &keyPath() const { return mText; }
    const QString &variableName() const { return mText; }

    QVariant evaluate(const QVariant &object, const QVariantMap &variables) const;
    QString format() const;

    friend bool operator==(const Expression &, const Expression &);

private:
    Kind mKind = Kind::Constant;
    QVariant mValue;
    QString mText;
};

// A condition on an object, as a tree of comparisons joined by AND, OR and
// NOT. Built with the builders or parsed from a format with placeholders:
// "%K" takes a key path and "%@", "%d" a value from the arguments, and
// "$NAME" is a variable; placeholders and variables stand for values and
// are never read as predicate text, so no argument can change the
// predicate's shape.
//
// Operators: = == != <> < <= > >= (also =< =>), LIKE (with * and ?
// wildcards, \ escaping the next character), MATCHES (a regular expression
// matching the whole text), BEGINSWITH, ENDSWITH, CONTAINS, IN; the string
// operators take the options [c] (case-insensitive), [d] (diacritics
// ignored) or [cd]. ANY and ALL before a comparison test each element of a
// to-many key path. TRUEPREDICATE and FALSEPREDICATE are constant.
class Predicate
{
public:
    enum class Kind { True, False, Comparison, And, Or, Not };
    enum class Operator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual,
                          Like, Matches, BeginsWith, EndsWith, Contains, In };
    enum Option { NoOptions = 0, CaseInsensitive = 1, DiacriticInsensitive = 2 };
    enum class Modifier { Direct, Any, All };

    // The always-true predicate.
    Predicate();
    static Predicate truePredicate();
    static Predicate falsePredicate();
    static Predicate comparison(const Expression &left, Operator op, const Expression &right, int options = NoOptions,
                                Modifier modifier = Modifier::Direct);
    static Predicate andPredicate(const QList<Predicate> &subpredicates);
    static Predicate orPredicate(const QList<Predicate> &subpredicates);
    static Predicate notPredicate(const Predicate &subpredicate);

    enum PredicateError { PredicateSyntaxError = 1, PredicateArgumentError = 2 };
    static Result<Predicate> fromFormat(const QString &format, const QVariantList &arguments = {});

    // A copy with every variable that `variables` names replaced by its value.
    Predicate withSubstitutionVariables(const QVariantMap &variables) const;

    bool evaluate(const QVariant &object, const QVariantMap &variables = {}) const;

    Kind kind() const;
    Operator comparisonOperator() const;
    int options() const;
    Modifier modifier() const;
    Expression leftExpression() const;
    Expression rightExpression() const;
    QList<Predicate> subpredicates() const;

    // A readable form that fromFormat() reads back into an equal predicate
    // when its constants are strings, numbers, booleans, nil or lists of them.
    QString format() const;

    // The predicate as a keyed archive, and back; none for bytes that hold
    // no predicate or a predicate whose constants cannot be archived.
    QByteArray archivedData() const;
    static std::optional<Predicate> fromArchivedData(const QByteArray &bytes);
    QVariant toPropertyList() const;
    static std::optional<Predicate> fromPropertyList(const QVariant &plist);

    friend bool operator==(const Predicate &, const Predicate &);

private:
    struct Node;
    explicit Predicate(std::shared_ptr<const Node> node);
    std::shared_ptr<const Node> mNode;
};

// Compares two values the way predicates and sort descriptors do: numbers
// by value, strings by text (folded for CaseInsensitive, stripped of marks
// for DiacriticInsensitive), dates by time, nulls before everything.
int compareValues(const QVariant &a, const QVariant &b, int options = Predicate::NoOptions);

// Booleans and numbers of every width.
bool isNumericValue(const QVariant &value);

// Whether `text` matches a LIKE pattern.
bool matchesLikePattern(const QString &text, const QString &pattern, int options = Predicate::NoOptions);

} // namespace Kx

Q_DECLARE_METATYPE(const Kx::KeyValueSource *)
