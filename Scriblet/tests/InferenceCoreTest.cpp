/*
 * Checks the values that InferenceCore derives from a few inputs. Each test first registers the
 * rules with InferenceRules::setup(), then stores inputs such as the context, the entity name and
 * the attribute name with setValue(), and reads results by key path. valueForKey() is used to read
 * back stored inputs. Missing inputs are covered too: they give empty or invalid results, not
 * errors.
 */
#include "ModelFixture.h"

#include "InferenceCore.h"

#include <gtest/gtest.h>

namespace {

// An entity and attribute to select, with the operators and the prefix the rules should then
// offer.
struct RuleCase {
    const char *name;
    const char *entityName;
    const char *attributeName;
    QStringList operators;
    const char *prefix;
};

class InferenceRulesTest : public ::testing::TestWithParam<RuleCase>
{
};

// The order matters here and in the next list, because comparing two QStringLists compares them
// item by item.
const QStringList kStringOperators{"beginsWith", "endsWith", "like", "matches"};
const QStringList kOrderOperators{"<", "<=", "==", ">", ">=", "!="};

} // namespace

TEST_P(InferenceRulesTest, offersOperatorsAndPrefixForTheAttribute)
{
    ModelFixture f;
    InferenceCore core;
    InferenceRules::setup(core);
    core.setValue(QVariant::fromValue(static_cast<QObject *>(f.context.get())), QStringLiteral("managedObjectContext"));
    core.setValue(QString::fromLatin1(GetParam().entityName), QStringLiteral("entityName"));
    core.setValue(QString::fromLatin1(GetParam().attributeName), QStringLiteral("attributeName"));
    EXPECT_EQ(core.inferredValueForKeyPath(QStringLiteral("operatorNames")).toStringList(), GetParam().operators);
    EXPECT_EQ(core.inferredValueForKeyPath(QStringLiteral("prependedAnyString")).toString(),
              QString::fromLatin1(GetParam().prefix));
    // Readers of the accessor see the same derived values.
    const QVariant through = core.inferredValueForKeyPath(QStringLiteral("inferredValues.operatorNames"));
    EXPECT_EQ(through.toStringList(), GetParam().operators);
}

// Strings get the text operators, dates and integers the ordering ones, and booleans, data and an
// empty attribute name get none. Only a category's own title has the prefix "any "; the path
// memos.title, though it starts from the same entity, has none.
INSTANTIATE_TEST_SUITE_P(
    Attributes, InferenceRulesTest,
    ::testing::Values(RuleCase{"memoTitle", "Memo", "title", kStringOperators, ""},
                      RuleCase{"categoryNoteTitle", "ManualCategory", "memos.title", kStringOperators, ""},
                      RuleCase{"categoryOwnTitle", "ManualCategory", "title", kStringOperators, "any "},
                      RuleCase{"date", "Memo", "dateCreated", kOrderOperators, ""},
                      RuleCase{"integer16", "Memo", "kind", kOrderOperators, ""},
                      RuleCase{"boolean", "Memo", "private", {}, ""},
                      RuleCase{"data", "Memo", "data", {}, ""},
                      RuleCase{"nothingSelected", "Memo", "", {}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(InferenceCoreTest, attributeNamesOfTheEntity)
{
    ModelFixture f;
    InferenceCore core;
    InferenceRules::setup(core);
    // Read before the context and the entity name are set, so the rule has nothing to work on and
    // must give an empty list.
    EXPECT_TRUE(core.inferredValueForKeyPath(QStringLiteral("attributeNames")).toStringList().isEmpty());
    core.setValue(QVariant::fromValue(static_cast<QObject *>(f.context.get())), QStringLiteral("managedObjectContext"));
    core.setValue(QStringLiteral("Memo"), QStringLiteral("entityName"));
    EXPECT_TRUE(core.inferredValueForKeyPath(QStringLiteral("attributeNames")).toStringList().contains("title"));
    // No attribute name was set in this test, so the type stays at 0.
    EXPECT_EQ(core.inferredValueForKeyPath(QStringLiteral("attributeType")).toInt(), 0);
}

TEST(InferenceCoreTest, inMemoryStoreIsMadeOnceAndPrimaryStoreFound)
{
    ModelFixture f;
    InferenceCore core;
    InferenceRules::setup(core);
    EXPECT_FALSE(core.inferredValueForKeyPath(QStringLiteral("inMemoryStore")).isValid());
    core.setValue(QVariant::fromValue(static_cast<QObject *>(f.context.get())), QStringLiteral("managedObjectContext"));
    // Counted before the first read, because reading the value is what creates the store. Two
    // reads must add one store, not two.
    const int before = int(f.coordinator->persistentStores().size());
    auto *first = core.inferredValueForKeyPath(QStringLiteral("inMemoryStore")).value<Kx::PersistentStore *>();
    auto *second = core.inferredValueForKeyPath(QStringLiteral("inMemoryStore")).value<Kx::PersistentStore *>();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(f.coordinator->persistentStores().size(), before + 1);
}

TEST(InferenceCoreTest, copySharesRulesButNotValues)
{
    InferenceCore core;
    InferenceRules::setup(core);
    core.setValue(QStringLiteral("Memo"), QStringLiteral("entityName"));
    // The copy starts with the values stored so far, so it knows the entity name. From here on a
    // change to either object must not show in the other.
    InferenceCore copy(core);
    copy.setValue(QStringLiteral("only in copy"), QStringLiteral("note"));
    EXPECT_FALSE(core.valueForKey(QStringLiteral("note")).isValid());
    EXPECT_EQ(copy.valueForKey(QStringLiteral("entityName")), QStringLiteral("Memo"));
    // Neither object has a context or an attribute name, so the copied rules run but find no
    // operators.
    EXPECT_EQ(copy.inferredValueForKeyPath(QStringLiteral("operatorNames")).toStringList(), QStringList());
    // Storing an invalid QVariant clears the key, and only in the copy.
    copy.setValue(QVariant(), QStringLiteral("entityName"));
    EXPECT_FALSE(copy.valueForKey(QStringLiteral("entityName")).isValid());
    EXPECT_TRUE(core.valueForKey(QStringLiteral("entityName")).isValid());
}
