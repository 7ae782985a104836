/*
 * Builds, evaluates, prints and archives conditions on objects. A predicate is a tree of shared,
 * constant nodes: a comparison holds two expressions, the logical kinds hold subpredicates, and a
 * change means building new nodes. Evaluation goes down the tree, resolves both expressions
 * against the object and the variables, and passes the values to compareDirect(), which leans on
 * compareValues(), folded() and matchesLikePattern(). Archiving goes through a property list,
 * whose parts are checked when read back. A missing value is an invalid QVariant throughout and
 * counts as nil.
 */
#include "Predicate.h"

#include "KeyedArchive.h"
#include "ManagedObject.h"
#include "Predicate_p.h"

#include <QDateTime>
#include <QRegularExpression>

namespace Kx {

namespace {

// Both sides of a comparison must pass through here with the same options. Decomposing first
// splits "é" into "e" and a combining accent, so that the accent can be dropped by its category.
// With no options the text is left alone, and a composed and a decomposed "é" then differ.
QString folded(const QString &text, int options)
{
    QString result = text;
    if (options & Predicate::DiacriticInsensitive) {
        const QString decomposed = result.normalized(QString::NormalizationForm_D);
        result.clear();
        for (QChar c : decomposed)
            if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_Enclosing &&
                c.category() != QChar::Mark_SpacingCombining)
                result.append(c);
    }
    if (options & Predicate::CaseInsensitive)
        result = result.toCaseFolded();
    return result;
}

bool isNumber(const QVariant &v)
{
    return isNumericValue(v);
}

// Nil is an invalid variant or a null object pointer. An empty string and the number 0 are values,
// not nil.
bool isNull(const QVariant &v)
{
    if (!v.isValid())
        return true;
    if (v.metaType() == QMetaType::fromType<ManagedObject *>())
        return v.value<ManagedObject *>() == nullptr;
    return false;
}

QString quotedString(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == u'"' || c == u'\\')
            out += u'\\';
        out += c;
    }
    return out + u'"';
}

const char *operatorText(Predicate::Operator op)
{
    switch (op) {
    case Predicate::Operator::Equal: return "==";
    case Predicate::Operator::NotEqual: return "!=";
    case Predicate::Operator::Less: return "<";
    case Predicate::Operator::LessOrEqual: return "<=";
    case Predicate::Operator::Greater: return ">";
    case Predicate::Operator::GreaterOrEqual: return ">=";
    case Predicate::Operator::Like: return "LIKE";
    case Predicate::Operator::Matches: return "MATCHES";
    case Predicate::Operator::BeginsWith: return "BEGINSWITH";
    case Predicate::Operator::EndsWith: return "ENDSWITH";
    case Predicate::Operator::Contains: return "CONTAINS";
    case Predicate::Operator::In: return "IN";
    }
    return "==";
}

// Nil equals only nil, and objects are equal only if they are the same instance, whatever their
// attributes. Numbers compare by value across types: true equals 1, and 1 equals 1.0.
bool valuesEqual(const QVariant &a, const QVariant &b, int options)
{
    if (isNull(a) || isNull(b))
        return isNull(a) && isNull(b);
    const auto objectType = QMetaType::fromType<ManagedObject *>();
    if (a.metaType() == objectType || b.metaType() == objectType)
        return a.metaType() == b.metaType() && a.value<ManagedObject *>() == b.value<ManagedObject *>();
    return compareValues(a, b, options) == 0 && (isNumber(a) == isNumber(b));
}

bool compareDirect(const QVariant &left, Predicate::Operator op, const QVariant &right, int options)
{
    using Op = Predicate::Operator;
    switch (op) {
    case Op::Equal:
        return valuesEqual(left, right, options);
    case Op::NotEqual:
        return !valuesEqual(left, right, options);
    case Op::Less:
    case Op::LessOrEqual:
    case Op::Greater:
    case Op::GreaterOrEqual: {
        // Nil has no order here, although compareValues() gives it one: nil < 5 and nil >= 5 are
        // both false, and so is nil <= nil, while nil == nil holds. NOT (x < 5) is therefore true
        // for a nil x.
        if (isNull(left) || isNull(right))
            return false;
        const int c = compareValues(left, right, options);
        return op == Op::Less ? c < 0 : op == Op::LessOrEqual ? c <= 0 : op == Op::Greater ? c > 0 : c >= 0;
    }
    case Op::Like:
    case Op::Matches:
    case Op::BeginsWith:
    case Op::EndsWith: {
        // Text operators convert nothing, so a number or nil on either side gives false.
        if (left.typeId() != QMetaType::QString || right.typeId() != QMetaType::QString)
            return false;
        const QString text = left.toString();
        const QString pattern = right.toString();
        if (op == Op::Like)
            return matchesLikePattern(text, pattern, options);
        if (op == Op::Matches) {
            // The pattern must cover the whole text: "a.c" matches "abc", "b" doesn't. Case is
            // left to the regex option because folding the pattern would change its meaning,
            // turning \D into \d. An invalid pattern matches nothing.
            QRegularExpression re(QRegularExpression::anchoredPattern(pattern),
                                  (options & Predicate::CaseInsensitive) ? QRegularExpression::CaseInsensitiveOption
                                                                         : QRegularExpression::NoPatternOption);
            return re.isValid() && re.match(text).hasMatch();
        }
        // An empty pattern begins and ends every string, so both operators are then true.
        const QString t = folded(text, options);
        const QString p = folded(pattern, options);
        return op == Op::BeginsWith ? t.startsWith(p) : t.endsWith(p);
    }
    case Op::Contains:
        // On a list this tests membership, with the options applied to each element; on a string
        // it looks for a substring.
        if (left.typeId() == QMetaType::QVariantList) {
            for (const QVariant &element : left.toList())
                if (valuesEqual(element, right, options))
                    return true;
            return false;
        }
        if (left.typeId() != QMetaType::QString || right.typeId() != QMetaType::QString)
            return false;
        return folded(left.toString(), options).contains(folded(right.toString(), options));
    case Op::In:
        // Swapping the sides lets one rule serve both operators, so IN also takes a string on the
        // right: "ell" IN "hello" is true.
        return compareDirect(right, Op::Contains, left, options);
    }
    return false;
}

} // namespace

// ---- Expression

Expression Expression::constant(const QVariant &value)
{
    Expression e;
    e.mKind = Kind::Constant;
    e.mValue = value;
    return e;
}

Expression Expression::keyPath(const QString &path)
{
    Expression e;
    e.mKind = Kind::KeyPath;
    e.mText = path;
    return e;
}

Expression Expression::variable(const QString &name)
{
    Expression e;
    e.mKind = Kind::Variable;
    e.mText = name;
    return e;
}

Expression Expression::self()
{
    Expression e;
    e.mKind = Kind::Self;
    return e;
}

namespace {

// Takes one step of a key path. A value that fits no branch, nil included, gives nil, so once a
// path breaks, its remaining steps stay nil.
QVariant valueForKey(const QVariant &current, const QString &key)
{
    if (current.metaType() == QMetaType::fromType<ManagedObject *>()) {
        const ManagedObject *object = current.value<ManagedObject *>();
        return object ? object->valueForKey(key) : QVariant();
    }
    // The variant must hold exactly a const KeyValueSource pointer. A non-const or derived pointer
    // has another meta type and ends up as nil.
    if (current.metaType() == QMetaType::fromType<const KeyValueSource *>()) {
        const KeyValueSource *source = current.value<const KeyValueSource *>();
        return source ? source->valueForKey(key) : QVariant();
    }
    if (current.typeId() == QMetaType::QVariantList) {
        const QVariantList list = current.toList();
        // Tested before the mapping below, which would otherwise ask each element for the key.
        if (key == QLatin1String("@count"))
            return qint64(list.size());
        QVariantList mapped;
        for (const QVariant &element : list) {
            const QVariant value = valueForKey(element, key);
            // List results are joined into one flat list. If two elements yield lists of 2 and 3
            // items, the result has 5, and a following @count gives 5 instead of one count per
            // element. An element that yields nil still takes a place.
            if (value.typeId() == QMetaType::QVariantList)
                mapped.append(value.toList());
            else
                mapped.append(value);
        }
        return mapped;
    }
    // Counts UTF-16 units, so a character outside the basic plane adds 2.
    if (current.typeId() == QMetaType::QString && key == QLatin1String("length"))
        return qint64(current.toString().size());
    if (current.typeId() == QMetaType::QVariantMap)
        return current.toMap().value(key);
    return {};
}

} // namespace

QVariant Expression::evaluate(const QVariant &object, const QVariantMap &variables) const
{
    switch (mKind) {
    case Kind::Constant:
        return mValue;
    case Kind::Self:
        return object;
    case Kind::Variable:
        // An unbound variable gives nil, not an error.
        return variables.value(mText);
    case Kind::KeyPath: {
        QVariant current = object;
        // Each component is applied to the result of the one before: "a.b" asks the object for a,
        // then that value for b.
        for (const QString &component : mText.split(u'.'))
            current = valueForKey(current, component);
        return current;
    }
    }
    return {};
}

QString Expression::format() const
{
    switch (mKind) {
    case Kind::Self:
        return QStringLiteral("SELF");
    case Kind::Variable:
        return QLatin1Char('$') + mText;
    case Kind::KeyPath:
        return mText;
    case Kind::Constant:
        break;
    }
    // Coming first, this also keeps a null object pointer from being dereferenced further down.
    if (isNull(mValue))
        return QStringLiteral("nil");
    switch (mValue.typeId()) {
    case QMetaType::QString:
        return quotedString(mValue.toString());
    // Needs its own case because isNumber() accepts a bool, which would then print as "true".
    case QMetaType::Bool:
        return mValue.toBool() ? QStringLiteral("YES") : QStringLiteral("NO");
    case QMetaType::QVariantList: {
        QStringList parts;
        // Elements go through the same formatting, so strings inside a list are quoted and nested
        // lists get their own braces.
        for (const QVariant &element : mValue.toList())
            parts.append(Expression::constant(element).format());
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default:
        break;
    }
    if (isNumber(mValue))
        return mValue.toString();
    if (mValue.metaType() == QMetaType::fromType<ManagedObject *>())
        return mValue.value<ManagedObject *>()->objectID().uriRepresentation().toString();
    return quotedString(mValue.toString());
}

// Only constants have a value to compare; the other kinds are told apart by kind and text.
// Constants follow valuesEqual() without options, so 1 and true are equal while "A" and "a" are
// not.
bool operator==(const Expression &a, const Expression &b)
{
    return a.mKind == b.mKind && a.mText == b.mText &&
           (a.mKind != Expression::Kind::Constant || valuesEqual(a.mValue, b.mValue, 0));
}

// ---- Predicate

Predicate::Predicate() : mNode(std::make_shared<Node>()) {}

Predicate::Predicate(std::shared_ptr<const Node> node) : mNode(std::move(node)) {}

// Rests on a default node being of the True kind; another default would change this result.
Predicate Predicate::truePredicate()
{
    return Predicate();
}

Predicate Predicate::falsePredicate()
{
    auto node = std::make_shared<Node>();
    node->kind = Kind::False;
    return Predicate(node);
}

Predicate Predicate::comparison(const Expression &left, Operator op, const Expression &right, int options,
                                Modifier modifier)
{
    auto node = std::make_shared<Node>();
    node->kind = Kind::Comparison;
    node->left = left;
    node->op = op;
    node->right = right;
    node->options = options;
    node->modifier = modifier;
    return Predicate(node);
}

Predicate Predicate::andPredicate(const QList<Predicate> &subpredicates)
{
    auto node = std::make_shared<Node>();
    node->kind = Kind::And;
    node->subpredicates = subpredicates;
    return Predicate(node);
}

Predicate Predicate::orPredicate(const QList<Predicate> &subpredicates)
{
    auto node = std::make_shared<Node>();
    node->kind = Kind::Or;
    node->subpredicates = subpredicates;
    return Predicate(node);
}

Predicate Predicate::notPredicate(const Predicate &subpredicate)
{
    auto node = std::make_shared<Node>();
    node->kind = Kind::Not;
    node->subpredicates = {subpredicate};
    return Predicate(node);
}

Predicate::Kind Predicate::kind() const { return mNode->kind; }
Predicate::Operator Predicate::comparisonOperator() const { return mNode->op; }
int Predicate::options() const { return mNode->options; }
Predicate::Modifier Predicate::modifier() const { return mNode->modifier; }
Expression Predicate::leftExpression() const { return mNode->left; }
Expression Predicate::rightExpression() const { return mNode->right; }
QList<Predicate> Predicate::subpredicates() const { return mNode->subpredicates; }

// Builds a new tree, since the nodes of this one may be shared. Variables that the map doesn't
// name stay in place and can be bound later, by another call or by evaluate().
Predicate Predicate::withSubstitutionVariables(const QVariantMap &variables) const
{
    auto substitute = [&](const Expression &e) {
        if (e.kind() == Expression::Kind::Variable && variables.contains(e.variableName()))
            return Expression::constant(variables.value(e.variableName()));
        return e;
    };
    // Copying the node carries over its kind, operator, options and modifier, so that just the
    // operands and subpredicates are left to replace.
    auto node = std::make_shared<Node>(*mNode);
    node->left = substitute(mNode->left);
    node->right = substitute(mNode->right);
    for (auto &sub : node->subpredicates)
        sub = sub.withSubstitutionVariables(variables);
    return Predicate(node);
}

bool Predicate::evaluate(const QVariant &object, const QVariantMap &variables) const
{
    switch (mNode->kind) {
    case Kind::True:
        return true;
    case Kind::False:
        return false;
    // Stops at the first part that is false. With no parts the result is true, while Or below
    // gives false.
    case Kind::And:
        for (const auto &sub : mNode->subpredicates)
            if (!sub.evaluate(object, variables))
                return false;
        return true;
    case Kind::Or:
        for (const auto &sub : mNode->subpredicates)
            if (sub.evaluate(object, variables))
                return true;
        return false;
    case Kind::Not:
        return mNode->subpredicates.isEmpty() || !mNode->subpredicates.first().evaluate(object, variables);
    case Kind::Comparison:
        break;
    }
    const QVariant left = mNode->left.evaluate(object, variables);
    const QVariant right = mNode->right.evaluate(object, variables);
    if (mNode->modifier == Modifier::Direct)
        return compareDirect(left, mNode->op, right, mNode->options);
    // A single value is treated as a list of one. A nil left side is thus one nil element, not an
    // empty list: ANY nil == nil is true, and ALL nil < 5 is false.
    const QVariantList elements = left.typeId() == QMetaType::QVariantList ? left.toList() : QVariantList{left};
    if (mNode->modifier == Modifier::Any) {
        for (const QVariant &element : elements)
            if (compareDirect(element, mNode->op, right, mNode->options))
                return true;
        return false;
    }
    // One failing element settles it. An empty list has none, so ALL is true for it where ANY is
    // false.
    for (const QVariant &element : elements)
        if (!compareDirect(element, mNode->op, right, mNode->options))
            return false;
    return true;
}

QString Predicate::format() const
{
    switch (mNode->kind) {
    case Kind::True:
        return QStringLiteral("TRUEPREDICATE");
    case Kind::False:
        return QStringLiteral("FALSEPREDICATE");
    case Kind::Not:
        return QStringLiteral("NOT (%1)").arg(mNode->subpredicates.value(0).format());
    case Kind::And:
    case Kind::Or: {
        QStringList parts;
        // Parentheses around each part keep the grouping of nested AND and OR, whatever their
        // precedence.
        for (const auto &sub : mNode->subpredicates)
            parts.append(QLatin1Char('(') + sub.format() + QLatin1Char(')'));
        return parts.join(mNode->kind == Kind::And ? QStringLiteral(" AND ") : QStringLiteral(" OR "));
    }
    case Kind::Comparison:
        break;
    }
    QString text;
    if (mNode->modifier == Modifier::Any)
        text += QStringLiteral("ANY ");
    else if (mNode->modifier == Modifier::All)
        text += QStringLiteral("ALL ");
    // The options follow the operator directly, as in: name BEGINSWITH[cd] "jo".
    text += mNode->left.format() + QLatin1Char(' ') + QLatin1String(operatorText(mNode->op));
    if (mNode->options) {
        text += QLatin1Char('[');
        if (mNode->options & CaseInsensitive)
            text += QLatin1Char('c');
        if (mNode->options & DiacriticInsensitive)
            text += QLatin1Char('d');
        text += QLatin1Char(']');
    }
    return text + QLatin1Char(' ') + mNode->right.format();
}

// Compares structure, not meaning. The subpredicates are compared in order, so "a AND b" differs
// from "b AND a" although both evaluate alike.
bool operator==(const Predicate &a, const Predicate &b)
{
    const auto &x = *a.mNode;
    const auto &y = *b.mNode;
    return x.kind == y.kind && x.op == y.op && x.options == y.options && x.modifier == y.modifier &&
           x.left == y.left && x.right == y.right && x.subpredicates == y.subpredicates;
}

// ---- archiving

namespace {

// Gives nullopt for a constant that is itself an object, as a pointer means nothing once it leaves
// this process.
std::optional<QVariant> expressionToPlist(const Expression &e)
{
    QVariantMap map;
    switch (e.kind()) {
    case Expression::Kind::Self:
        map.insert(QStringLiteral("kind"), QStringLiteral("self"));
        break;
    case Expression::Kind::KeyPath:
        map.insert(QStringLiteral("kind"), QStringLiteral("keyPath"));
        map.insert(QStringLiteral("keyPath"), e.keyPath());
        break;
    case Expression::Kind::Variable:
        map.insert(QStringLiteral("kind"), QStringLiteral("variable"));
        map.insert(QStringLiteral("variable"), e.variableName());
        break;
    case Expression::Kind::Constant:
        map.insert(QStringLiteral("kind"), QStringLiteral("constant"));
        // Nil is written by leaving "value" out. The reader then finds nothing under that key and
        // gets an invalid variant, which is nil again.
        if (!isNull(e.constantValue())) {
            if (e.constantValue().metaType() == QMetaType::fromType<ManagedObject *>())
                return std::nullopt;
            map.insert(QStringLiteral("value"), e.constantValue());
        }
        break;
    }
    return map;
}

// Input that isn't a dictionary turns into an empty map, has no kind, and is refused like an
// unknown kind.
std::optional<Expression> expressionFromPlist(const QVariant &plist)
{
    const QVariantMap map = plist.toMap();
    const QString kind = map.value(QStringLiteral("kind")).toString();
    if (kind == QLatin1String("self"))
        return Expression::self();
    if (kind == QLatin1String("keyPath"))
        return Expression::keyPath(map.value(QStringLiteral("keyPath")).toString());
    if (kind == QLatin1String("variable"))
        return Expression::variable(map.value(QStringLiteral("variable")).toString());
    if (kind == QLatin1String("constant"))
        return Expression::constant(map.value(QStringLiteral("value")));
    return std::nullopt;
}

// Indexed by Predicate::Kind when writing and searched to get the kind when reading, so the order
// must follow the enum. The names are what archives hold; after renaming one, existing archives
// with that kind no longer load.
const char *const kKindNames[] = {"true", "false", "comparison", "and", "or", "not"};

} // namespace

QVariant Predicate::toPropertyList() const
{
    QVariantMap map;
    map.insert(QStringLiteral("type"), QString::fromLatin1(kKindNames[int(mNode->kind)]));
    if (mNode->kind == Kind::Comparison) {
        auto left = expressionToPlist(mNode->left);
        auto right = expressionToPlist(mNode->right);
        if (!left || !right)
            return {};
        // Operator and modifier are stored as enum numbers, unlike the kind. Reordering either
        // enum changes the meaning of existing archives.
        map.insert(QStringLiteral("operator"), int(mNode->op));
        map.insert(QStringLiteral("options"), mNode->options);
        map.insert(QStringLiteral("modifier"), int(mNode->modifier));
        map.insert(QStringLiteral("left"), *left);
        map.insert(QStringLiteral("right"), *right);
    }
    if (!mNode->subpredicates.isEmpty()) {
        QVariantList subs;
        for (const auto &sub : mNode->subpredicates) {
            // One part that can't be written fails the whole predicate, since leaving it out would
            // change the condition.
            const QVariant plist = sub.toPropertyList();
            if (!plist.isValid())
                return {};
            subs.append(plist);
        }
        map.insert(QStringLiteral("subpredicates"), subs);
    }
    return map;
}

std::optional<Predicate> Predicate::fromPropertyList(const QVariant &plist)
{
    if (plist.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = plist.toMap();
    const QString type = map.value(QStringLiteral("type")).toString();
    int kindIndex = -1;
    for (int i = 0; i < int(std::size(kKindNames)); ++i)
        if (type == QLatin1String(kKindNames[i]))
            kindIndex = i;
    if (kindIndex < 0)
        return std::nullopt;
    auto node = std::make_shared<Node>();
    node->kind = Kind(kindIndex);
    if (node->kind == Kind::Comparison) {
        // A missing number reads as 0, which passes the range check below.
        const int op = map.value(QStringLiteral("operator")).toInt();
        const int modifier = map.value(QStringLiteral("modifier")).toInt();
        auto left = expressionFromPlist(map.value(QStringLiteral("left")));
        auto right = expressionFromPlist(map.value(QStringLiteral("right")));
        // The upper bounds count on In and All being the last enumerators. A value added behind
        // either would be refused until the bound is moved.
        if (op < 0 || op > int(Operator::In) || modifier < 0 || modifier > int(Modifier::All) || !left || !right)
            return std::nullopt;
        node->op = Operator(op);
        node->modifier = Modifier(modifier);
        // Bits other than the two known options are dropped.
        node->options = map.value(QStringLiteral("options")).toInt() & (CaseInsensitive | DiacriticInsensitive);
        node->left = *left;
        node->right = *right;
    }
    for (const QVariant &sub : map.value(QStringLiteral("subpredicates")).toList()) {
        auto p = fromPropertyList(sub);
        if (!p)
            return std::nullopt;
        node->subpredicates.append(*p);
    }
    // evaluate() looks at just the first part of a Not, so any other count is refused here.
    if (node->kind == Kind::Not && node->subpredicates.size() != 1)
        return std::nullopt;
    return Predicate(node);
}

// Empty bytes mean failure, be it an object constant that has no property list form or an error in
// the archiver.
QByteArray Predicate::archivedData() const
{
    const QVariant plist = toPropertyList();
    if (!plist.isValid())
        return {};
    auto archived = archivedDataWithRootObject(plist);
    return archived ? archived.value() : QByteArray();
}

// Fails in two ways, both giving nullopt: the bytes can't be unarchived, or what they hold doesn't
// describe a predicate.
std::optional<Predicate> Predicate::fromArchivedData(const QByteArray &bytes)
{
    auto root = unarchiveObjectWithData(bytes);
    if (!root)
        return std::nullopt;
    return fromPropertyList(root.value());
}

// ---- comparisons

bool isNumericValue(const QVariant &v)
{
    // Bool counts as a number, which makes true comparable with 1. A string of digits such as "5"
    // does not.
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// Gives exactly -1, 0 or 1. Nil comes before every other value and ties with nil, so lists with
// missing values can be sorted too.
int compareValues(const QVariant &a, const QVariant &b, int options)
{
    const bool aNull = isNull(a);
    const bool bNull = isNull(b);
    if (aNull || bNull)
        return aNull == bNull ? 0 : (aNull ? -1 : 1);
    if (isNumber(a) && isNumber(b)) {
        // Whole numbers stay in qint64 because a double can't tell neighbours apart above 2^53:
        // 9007199254740992 and 9007199254740993 would come out equal. One floating-point operand
        // is enough to compare both as double.
        const bool integral = a.typeId() != QMetaType::Double && a.typeId() != QMetaType::Float &&
                              b.typeId() != QMetaType::Double && b.typeId() != QMetaType::Float;
        if (integral) {
            const qint64 x = a.toLongLong();
            const qint64 y = b.toLongLong();
            return x < y ? -1 : x > y ? 1 : 0;
        }
        const double x = a.toDouble();
        const double y = b.toDouble();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString) {
        // Orders by UTF-16 unit after folding, not by the rules of a language. Without options "Z"
        // comes before "a"; with CaseInsensitive it comes after.
        const int c = folded(a.toString(), options).compare(folded(b.toString(), options));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (a.typeId() == QMetaType::QDateTime && b.typeId() == QMetaType::QDateTime) {
        // Counting from the epoch makes the same instant equal even when the two values use
        // different time zones.
        const qint64 x = a.toDateTime().toMSecsSinceEpoch();
        const qint64 y = b.toDateTime().toMSecsSinceEpoch();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.typeId() == QMetaType::QByteArray && b.typeId() == QMetaType::QByteArray) {
        // Compares byte by byte; when one array is the start of the other, the shorter comes
        // first.
        const int c = a.toByteArray().compare(b.toByteArray());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    const auto order = QVariant::compare(a, b);
    if (order == QPartialOrdering::Less)
        return -1;
    if (order == QPartialOrdering::Greater)
        return 1;
    if (order == QPartialOrdering::Equivalent)
        return 0;
    // Unrelated types: order by type so sorting stays stable.
    return a.typeId() < b.typeId() ? -1 : a.typeId() > b.typeId() ? 1 : 0;
}

// The pattern has to account for the whole text. A star stands for any run, even an empty one, and
// a question mark for one UTF-16 unit of the folded text.
bool matchesLikePattern(const QString &text, const QString &pattern, int options)
{
    const QString t = folded(text, options);
    // Fold the pattern's characters but keep its escapes and wildcards.
    struct Token {
        enum { Literal, Star, Question } kind;
        QChar c;
    };
    QList<Token> tokens;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // A backslash makes the next character literal, so \* matches a real star. At the very end
        // of the pattern it has nothing to escape and is itself taken as a literal.
        if (c == u'\\' && i + 1 < pattern.size()) {
            const QString literal = folded(QString(pattern[++i]), options);
            // Folding one character can give several or none, as for a lone combining mark with
            // DiacriticInsensitive, hence the loop.
            for (QChar l : literal)
                tokens.append(Token{Token::Literal, l});
        } else if (c == u'*') {
            tokens.append(Token{Token::Star, {}});
        } else if (c == u'?') {
            tokens.append(Token{Token::Question, {}});
        } else {
            for (QChar l : folded(QString(c), options))
                tokens.append(Token{Token::Literal, l});
        }
    }
    // Iterative wildcard match with back-tracking to the last star.
    qsizetype ti = 0, pi = 0, starPi = -1, starTi = 0;
    // With text "abcbd" and pattern "a*bd", the star first takes nothing and "b" matches, but "c"
    // isn't "d". The star then takes "b", and after another mismatch "bc"; the rest, "bd", matches
    // and the text is used up.
    while (ti < t.size()) {
        if (pi < tokens.size() && (tokens[pi].kind == Token::Question ||
                                   (tokens[pi].kind == Token::Literal && tokens[pi].c == t[ti]))) {
            ++ti;
            ++pi;
        } else if (pi < tokens.size() && tokens[pi].kind == Token::Star) {
            // Try the star as an empty run and note where to resume. Forgetting an earlier star is
            // fine: the tokens between the two have matched at the earliest possible place, which
            // leaves the most text for the rest.
            starPi = pi++;
            starTi = ti;
        } else if (starPi >= 0) {
            // The last star takes one more unit and the tokens behind it start afresh. starTi only
            // grows, so the loop ends.
            pi = starPi + 1;
            ti = ++starTi;
        } else {
            return false;
        }
    }
    // With the text used up, leftover stars can match nothing, but any other token can't. "ab*"
    // therefore matches "ab", while "ab?" doesn't.
    while (pi < tokens.size() && tokens[pi].kind == Token::Star)
        ++pi;
    return pi == tokens.size();
}

} // namespace Kx
