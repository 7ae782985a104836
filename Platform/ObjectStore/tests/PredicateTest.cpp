/*
 * Checks that predicate format strings parse, evaluate, print back and archive as expected, and
 * that a predicate can select objects in a fetch. A table of cases feeds one parameterised test,
 * where each row is parsed, evaluated, and in most rows printed and parsed a second time. The
 * other tests cover argument binding, rejected formats, the archive round trip, and object
 * identity through an in-memory store. ASSERT guards the parse and decode results because the
 * lines after it use the value inside.
 */
#include "ObjectContext.h"
#include "Predicate.h"
#include "StoreCoordinator.h"

#include <gtest/gtest.h>

#include <QDateTime>

using namespace Kx;

namespace {

// Rows are filled by position, so the order of the fields is part of the table's syntax. A new
// field belongs at the end with a default value, as readsBack is, or the existing rows will no
// longer mean what they say.
struct Case {
    const char *name;
    const char *format;
    QVariantList arguments;
    // An empty map selects sample(), so a row cannot use this field to test evaluation against an
    // object without keys.
    QVariantMap object;
    QVariantMap variables;
    bool expected;
    // Whether format() reads back: dates have no literal form.
    bool readsBack = true;
};

// The expectations in the table depend on these exact values: the title is 10 characters long,
// there are two tags, position is 100, and the date lies 1000 ms after the epoch, before the 2000
// ms used by the date row. Changing one means checking the rows that read it.
QVariantMap sample()
{
    // The accented letter is a single precomposed code unit, which is what makes the title's
    // length 10 and not 11.
    return {{"title", QStringLiteral("Caf\u00e9 Notes")},
            {"position", 100},
            {"kind", 0},
            {"tags", QVariantList{QStringLiteral("work"), QStringLiteral("Home")}},
            {"memos", QVariantList{QVariantMap{{"title", "alpha"}}, QVariantMap{{"title", "beta"}}}},
            {"date", QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC)}};
}

class PredicateCaseTest : public ::testing::TestWithParam<Case>
{
};

} // namespace

TEST_P(PredicateCaseTest, evaluates)
{
    const Case &c = GetParam();
    auto predicate = Predicate::fromFormat(QString::fromUtf8(c.format), c.arguments);
    ASSERT_TRUE(predicate.isOk()) << predicate.message().toStdString();
    const QVariantMap object = c.object.isEmpty() ? sample() : c.object;
    EXPECT_EQ(predicate->evaluate(object, c.variables), c.expected) << predicate->format().toStdString();
    if (!c.readsBack)
        return;
    // The readable form reads back as the same predicate.
    auto again = Predicate::fromFormat(predicate->format());
    ASSERT_TRUE(again.isOk()) << predicate->format().toStdString();
    // The second parse receives no arguments, so the printed form must already contain the key and
    // constant values that %K and %@ stood for. Variables such as $POS are still supplied, because
    // they stay open until evaluation.
    EXPECT_EQ(again->evaluate(object, c.variables), c.expected) << predicate->format().toStdString();
}

// The row name becomes part of the test name, so it must be unique and made of letters and digits.
// Rows often come in pairs that differ in one detail: 'CAFE' matches with [cd] but not with [c],
// and MATCHES accepts '.*Notes' but not 'Notes' alone. In symbolicOperators, 100 >= 100 is true
// and !(100 < 100) is true, so the whole is true although the last operand is false.
INSTANTIATE_TEST_SUITE_P(
    Formats, PredicateCaseTest,
    ::testing::Values(
        Case{"keyEqualsVariable", "%K = $POS", {"position"}, {}, {{"POS", 100}}, true},
        Case{"keyEqualsOtherVariable", "%K == $POS", {"position"}, {}, {{"POS", 10}}, false},
        Case{"likeCaseInsensitive", "title like[c] 'caf\u00e9*'", {}, {}, {}, true},
        Case{"likeIsCaseSensitiveWithoutOption", "title like 'caf\u00e9*'", {}, {}, {}, false},
        Case{"likeQuestionMark", "title LIKE 'Caf? Notes'", {}, {}, {}, true},
        Case{"containsDiacriticInsensitive", "title contains[cd] 'CAFE'", {}, {}, {}, true},
        Case{"containsNeedsDiacriticOption", "title contains[c] 'CAFE'", {}, {}, {}, false},
        Case{"beginsWith", "title BEGINSWITH[c] 'caf'", {}, {}, {}, true},
        Case{"endsWith", "title endswith 'Notes'", {}, {}, {}, true},
        Case{"matchesWholeText", "title MATCHES '.*Notes'", {}, {}, {}, true},
        Case{"matchesIsAnchored", "title MATCHES 'Notes'", {}, {}, {}, false},
        Case{"andOrNot", "position > 10 AND (kind == 1 OR NOT kind == 1)", {}, {}, {}, true},
        Case{"symbolicOperators", "position >= 100 && !(position < 100) || FALSEPREDICATE", {}, {}, {}, true},
        Case{"anyOverList", "ANY tags ==[c] 'home'", {}, {}, {}, true},
        Case{"anyOverKeyPath", "any memos.title like 'b*'", {}, {}, {}, true},
        Case{"allOverKeyPath", "ALL memos.title like 'b*'", {}, {}, {}, false},
        Case{"lengthOfString", "title.length == 10", {}, {}, {}, true},
        Case{"countOfList", "tags.@count == 2", {}, {}, {}, true},
        Case{"inList", "position IN {1, 10, 100}", {}, {}, {}, true},
        Case{"valueArgument", "title == %@", {QStringLiteral("Caf\u00e9 Notes")}, {}, {}, true},
        Case{"dateArgument", "date < %@", {QDateTime::fromMSecsSinceEpoch(2000, Qt::UTC)}, {}, {}, true, false},
        Case{"truePredicate", "TRUEPREDICATE", {}, {}, {}, true},
        Case{"missingKeyIsNil", "nothing == nil", {}, {}, {}, true},
        Case{"escapedQuote", "title != 'it\\x27s'", {}, {}, {}, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PredicateTest, argumentsAreValuesNeverPredicateText)
{
    // A value that reads like predicate syntax stays one string constant.
    const QString hostile = QStringLiteral("x' OR TRUEPREDICATE OR title == 'y");
    auto predicate = Predicate::fromFormat(QStringLiteral("title == %@"), {hostile});
    ASSERT_TRUE(predicate.isOk());
    // Had the argument been spliced into the text, its OR would have produced a compound
    // predicate, and its TRUEPREDICATE would have made the evaluation below true.
    EXPECT_EQ(predicate->kind(), Predicate::Kind::Comparison);
    EXPECT_FALSE(predicate->evaluate(sample()));
    // The same value now enters by the other route: the key is fixed at parse time while $TITLE
    // stays open until substitution.
    auto templ = Predicate::fromFormat(QStringLiteral("%K like[c] $TITLE"), {QStringLiteral("title")});
    ASSERT_TRUE(templ.isOk());
    const Predicate bound = templ->withSubstitutionVariables({{QStringLiteral("TITLE"), hostile}});
    // The full string, quotes included, has to arrive unchanged as one constant.
    EXPECT_EQ(bound.rightExpression().constantValue(), hostile);
    EXPECT_FALSE(bound.evaluate(sample()));
}

TEST(PredicateTest, malformedFormatsAreErrors)
{
    // The last two formats are well formed but have a placeholder with no argument to fill it,
    // which must fail at parse time and not at evaluation.
    for (const char *format : {"title ==", "(title == 'a'", "title ~ 'a'", "'unclosed", "title == %@", "%K == 1"}) {
        auto predicate = Predicate::fromFormat(QString::fromLatin1(format));
        EXPECT_FALSE(predicate.isOk()) << format;
    }
}

TEST(PredicateTest, keyedArchiveRoundTrip)
{
    // One format combines ANY, string options, a bound argument, AND, OR, NOT and the unbound
    // variable $T, so the archive has to preserve nesting as well as a variable that has no value
    // yet.
    auto predicate = Predicate::fromFormat(
        QStringLiteral("(ANY memos.title contains[cd] %@) AND position != 10 OR NOT title like $T"), {"x"});
    ASSERT_TRUE(predicate.isOk());
    const QByteArray archived = predicate->archivedData();
    ASSERT_FALSE(archived.isEmpty());
    // This is the header of a binary property list, so an XML property list would fail here.
    EXPECT_TRUE(archived.startsWith("bplist00"));
    auto decoded = Predicate::fromArchivedData(archived);
    ASSERT_TRUE(decoded.has_value());
    // Comparing the predicates themselves, not their results, also catches a lost option or
    // variable that would not change the outcome for one particular object.
    EXPECT_EQ(*decoded, *predicate);
    EXPECT_FALSE(Predicate::fromArchivedData(QByteArray("garbage")).has_value());
}

TEST(PredicateTest, selfComparesObjectIdentity)
{
    auto model = ObjectModel::fromPropertyList(
        QVariantMap{{"entities", QVariantList{QVariantMap{
                                     {"name", "Thing"},
                                     {"attributes", QVariantList{QVariantMap{{"name", "n"}, {"type", 100}}}}}}}});
    ASSERT_TRUE(model.isOk());
    auto coordinator = std::make_shared<StoreCoordinator>(model.value());
    ASSERT_TRUE(coordinator->addPersistentStore(PersistentStore::Type::InMemory, {}).isOk());
    ObjectContext context(coordinator);
    // Both objects are of the same entity and have no attribute set, so identity is what tells
    // them apart.
    ManagedObject *a = context.insertNewObject(QStringLiteral("Thing"));
    ManagedObject *b = context.insertNewObject(QStringLiteral("Thing"));
    FetchRequest request(QStringLiteral("Thing"));
    request.setPredicate(Predicate::fromFormat(QStringLiteral("(self == %@)"), {QVariant::fromValue(a)}).value());
    auto found = context.executeFetchRequest(request);
    ASSERT_TRUE(found.isOk());
    EXPECT_EQ(found.value(), QList<ManagedObject *>{a});
    // Nothing is saved here, so the fetch has to honour a deletion still pending in the context.
    // The second object remains, which means an empty result also shows that the predicate does
    // not match it.
    context.deleteObject(a);
    EXPECT_TRUE(context.executeFetchRequest(request)->isEmpty());
    Q_UNUSED(b);
}
