/*
 * Pins down the array helpers: looking up strings and paths, comparing contents, archiving members
 * to data and back, and inserting one array into another. The tests use plain values and share no
 * state.
 */
#include "KxArrayExtensions.h"
#include "KxFileManagerArrayExtensions.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace KxArrayExtensions;

namespace {

TEST(KxArrayExtensionsTest, stringMembershipIgnoresCaseAndNonStrings)
{
    // Both "PDB" and "pdb" match; index 1 shows that the first match wins over the exact one. The
    // leading number must not match the text "1".
    const QVariantList array{1, QStringLiteral("PDB"), QStringLiteral("prc"), QStringLiteral("pdb")};
    EXPECT_TRUE(containsString(array, QStringLiteral("pdb")));
    EXPECT_EQ(indexOfString(array, QStringLiteral("pdb")), 1);
    EXPECT_EQ(indexOfString(array, QStringLiteral("1")), -1) << "a number matched as a string";
    EXPECT_FALSE(containsString(array, QString()));
    // A null string is not found even in an array that holds one.
    EXPECT_EQ(indexOfString(QVariantList{QString()}, QString()), -1);
    EXPECT_FALSE(containsString(QVariantList{QString()}, QStringLiteral("")));
    EXPECT_TRUE(KxFileManagerArrayExtensions::containsFilenameString(QStringList{QStringLiteral("Icon.PNG")},
                                                                      QStringLiteral("icon.png")));
}

TEST(KxArrayExtensionsTest, pathMembershipTakesRelativePathsAsRooted)
{
    // One path is rooted and the other is not; each is looked up in the opposite form, so a
    // missing leading slash must not matter on either side.
    const QStringList paths{QStringLiteral("/Users/Anna/Files To Install"), QStringLiteral("Applications/Notes")};
    EXPECT_EQ(indexOfPathString(paths, QStringLiteral("users/anna/files to install")), 0);
    EXPECT_EQ(indexOfPathString(paths, QStringLiteral("/applications/NOTES")), 1);
    EXPECT_TRUE(containsPathString(QVariantList{QStringLiteral("/A")}, QStringLiteral("a")));
    EXPECT_EQ(indexOfPathString(paths, QStringLiteral("Users/Anna")), -1);
    EXPECT_EQ(indexOfPathString(paths, QString()), -1);
}

// Repeats are not weighed: {1, 1, 2} and {1, 2, 2} have three members each and no value the other
// lacks, so they match, while {1} and {1, 1} differ in count.
TEST(KxArrayExtensionsTest, sameValuesNeedsEqualCountsAndNoLeftovers)
{
    const struct {
        const char *name;
        QVariantList array;
        QVariantList other;
        bool expected;
    } cases[] = {
        {"same order", {1, QStringLiteral("a")}, {1, QStringLiteral("a")}, true},
        {"other order", {1, QStringLiteral("a")}, {QStringLiteral("a"), 1}, true},
        {"duplicates either side", {1, 1, 2}, {1, 2, 2}, true},
        {"leftover", {1, 2}, {1, 3}, false},
        {"different counts", {1}, {1, 1}, false},
        {"both empty", {}, {}, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(containsSameValues(c.array, c.other), c.expected) << c.name;
}

TEST(KxArrayExtensionsTest, archivedMembersComeBackWithTheirTypes)
{
    // The first two share the same 64 bits, so losing the signedness would turn one into the
    // other.
    const QVariantList members{
        QVariant::fromValue<quint64>(0xFFFFFFFFFFFFFFFFULL), QVariant::fromValue<qint64>(-1),
        QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC), QByteArray("\x00\x01", 2),
        QVariantMap{{QStringLiteral("Conduit Creator"), QVariant::fromValue<qint64>(0x64617465)}}};
    const std::optional<QVariantList> archives = dataArray(members);
    ASSERT_TRUE(archives.has_value());
    ASSERT_EQ(archives->size(), members.size());
    EXPECT_TRUE(archives->at(0).toByteArray().startsWith("bplist00"));

    const std::optional<QVariantList> back = arrayWithDataArray(*archives);
    ASSERT_TRUE(back.has_value());
    for (qsizetype i = 0; i < members.size(); ++i) {
        // QVariant equality can convert between number types, so the type is checked separately.
        EXPECT_EQ(back->at(i).typeId(), members.at(i).typeId()) << i;
        EXPECT_EQ(back->at(i), members.at(i)) << i;
    }
    EXPECT_FALSE(arrayWithDataArray({QByteArray("not an archive")}).has_value());
    EXPECT_FALSE(arrayWithDataArray({QStringLiteral("not data")}).has_value());
}

TEST(KxArrayExtensionsTest, insertedMembersKeepTheirOrderFromTheIndex)
{
    QVariantList array{1, 4};
    ASSERT_TRUE(insertObjectsFromArray(array, {2, 3}, 1));
    EXPECT_EQ(array, (QVariantList{1, 2, 3, 4}));
    // The array is inserted into itself at its own end: index 4 equals the size and is allowed,
    // whereas 9 with eight members is refused and changes nothing.
    ASSERT_TRUE(insertObjectsFromArray(array, array, 4));
    EXPECT_EQ(array, (QVariantList{1, 2, 3, 4, 1, 2, 3, 4}));
    EXPECT_FALSE(insertObjectsFromArray(array, {9}, 9));
    EXPECT_FALSE(insertObjectsFromArray(array, {9}, -1));
    EXPECT_EQ(array.size(), 8);
}

} // namespace
