/*
 * Checks both halves of the rule's installation: the parser refuses malformed lists with an error
 * text, and a good list becomes a rule file. Each test works in its own temporary folder in place
 * of /etc/udev/rules.d, so root is not needed. The second test hands the parser's result to the
 * writer and reads the file back.
 */
#include "UdevRulesInstall.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace CorvaneRepair;

TEST(UdevRulesInstallTest, malformedListsAreRefusedAndLeaveTheRuleAsItWas)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString rule = dir.filePath(QLatin1String(kUdevRulesFile));
    QFile old(rule);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous rule\n");
    old.close();

    // 0 and 65536 lie just outside the range, and the entry with quotes would add a RUN key if it
    // were copied into a rule. The last list starts with a good pair, so one bad entry has to
    // refuse the whole.
    const QList<QStringList> malformed{
        {},
        {QStringLiteral("2281")},
        {QStringLiteral("2281:0")},
        {QStringLiteral("2281:65536")},
        {QStringLiteral("0x8e1:1")},
        {QStringLiteral("-1:2")},
        {QStringLiteral("2281:2\", RUN+=\"/bin/sh")},
        {QStringLiteral("02281:2")},
        {QStringLiteral("2281:2"), QStringLiteral("1:2:3")},
    };
    for (const QStringList &list : malformed) {
        SCOPED_TRACE(list.join(QLatin1Char(' ')).toStdString());
        QString error;
        EXPECT_FALSE(deviceListFromPairs(list, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    QFile kept(rule);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("previous rule\n"));
}

TEST(UdevRulesInstallTest, aValidListReplacesTheRuleWithOneLinePerPair)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    const auto list = deviceListFromPairs({QStringLiteral("2281:2"), QStringLiteral("1356:65535"),
                                           QStringLiteral("2281:2")},
                                          &error);
    ASSERT_TRUE(list) << error.toStdString();
    ASSERT_TRUE(writeUdevRules(dir.path(), *list, &error)) << error.toStdString();
    QFile file(dir.filePath(QLatin1String(kUdevRulesFile)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString rules = QString::fromUtf8(file.readAll());
    // Three pairs went in, but 2281:2 came twice and is one key in the map, so two lines remain.
    EXPECT_EQ(rules.count(QStringLiteral("TAG+=\"uaccess\"")), 2);
    // Rules hold four lower-case hexadecimal digits: 2281 is 08e9 and 2 is padded to 0002.
    EXPECT_TRUE(rules.contains(QStringLiteral("ATTR{idVendor}==\"08e9\", ATTR{idProduct}==\"0002\"")));
    EXPECT_TRUE(rules.contains(QStringLiteral("ATTR{idVendor}==\"054c\", ATTR{idProduct}==\"ffff\"")));
    EXPECT_EQ(file.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther), QFileDevice::Permissions());

    // A missing folder is an error; the writer does not create it.
    EXPECT_FALSE(writeUdevRules(dir.filePath(QStringLiteral("missing")), *list, &error));
}
