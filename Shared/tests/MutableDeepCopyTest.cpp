/*
 * Copies a nested map of lists, strings, bytes, a 64-bit number and a date, then checks that the
 * copy is equal, shares no string storage with the original and can be edited without changing it.
 */
#include "MutableDeepCopy.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

TEST(MutableDeepCopyTest, everyLevelIsDetachedFromTheOriginal)
{
    const QVariantMap original{
        {QStringLiteral("User List"),
         QVariantList{QVariantMap{{QStringLiteral("Username"), QStringLiteral("Anna")},
                                  {QStringLiteral("Password"), QByteArray(16, 'x')}}}},
        {QStringLiteral("PC ID"), QVariant::fromValue<quint64>(0x100000102ULL)},
        {QStringLiteral("When"), QDateTime::fromSecsSinceEpoch(0, Qt::UTC)},
    };
    QVariantMap copy = mutableDeepCopy(original);
    ASSERT_EQ(copy, original);

    const QString originalName =
        original[QStringLiteral("User List")].toList()[0].toMap()[QStringLiteral("Username")].toString();
    const QString copiedName =
        copy[QStringLiteral("User List")].toList()[0].toMap()[QStringLiteral("Username")].toString();
    // Equality cannot reveal implicit sharing, so the buffer addresses are compared. The QString
    // values taken out above share their buffers with the stored ones, which makes the addresses
    // meaningful.
    EXPECT_NE(originalName.constData(), copiedName.constData()) << "the strings share storage";
    EXPECT_EQ(copy[QStringLiteral("PC ID")].typeId(), QMetaType::ULongLong);

    // Qt containers inside a QVariant come out as values, so each changed level has to be put back
    // into its parent.
    QVariantList users = copy[QStringLiteral("User List")].toList();
    QVariantMap user = users[0].toMap();
    user[QStringLiteral("Username")] = QStringLiteral("Ben");
    users[0] = user;
    users.append(QVariantMap());
    copy[QStringLiteral("User List")] = users;
    EXPECT_EQ(original[QStringLiteral("User List")].toList().size(), 1);
    EXPECT_EQ(originalName, QStringLiteral("Anna"));
}

} // namespace
