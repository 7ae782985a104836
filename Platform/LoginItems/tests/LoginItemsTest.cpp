#include "LoginItems.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

void writeEntry(const QString &name, const QByteArray &text)
{
    QDir().mkpath(Kx::loginItemsFolder());
    QFile file(Kx::loginItemsFolder() + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(LoginItemsTest, folderIsTheAutostartFolderOfTheConfigurationHome)
{
    EXPECT_EQ(Kx::loginItemsFolder(), qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart"));
}

TEST(LoginItemsTest, listsOnlyEntriesOfTheSuiteWithTheirIdentifierAndCommand)
{
    writeEntry(QStringLiteral("b-monitor.desktop"),
               "[Desktop Entry]\nType=Application\nName=Corvane Monitor\n"
               "Exec=\"/opt/c/Corvane Monitor.app/Contents/Linux/Corvane Monitor\"\n"
               "X-Corvane-Bundle-Identifier = com.kestrix.corvane.monitor\n");
    writeEntry(QStringLiteral("a-escaped.desktop"),
               "# comment\n[Desktop Entry]\nExec=x\nX-Corvane-Bundle-Identifier=com.kestrix\\sodd\n");
    writeEntry(QStringLiteral("other.desktop"), "[Desktop Entry]\nExec=other\n");
    writeEntry(QStringLiteral("wrong-group.desktop"),
               "[Desktop Entry]\nExec=y\n[Desktop Action x]\nX-Corvane-Bundle-Identifier=com.kestrix.corvane.monitor\n");
    writeEntry(QStringLiteral("not-an-entry.txt"), "[Desktop Entry]\nX-Corvane-Bundle-Identifier=a\n");

    const QList<Kx::LoginItem> items = Kx::loginItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].bundleIdentifier, QStringLiteral("com.kestrix odd"));
    EXPECT_EQ(items[1].bundleIdentifier, QStringLiteral("com.kestrix.corvane.monitor"));
    EXPECT_EQ(items[1].exec, QStringLiteral("\"/opt/c/Corvane Monitor.app/Contents/Linux/Corvane Monitor\""));
    EXPECT_TRUE(items[1].entryPath.endsWith(QStringLiteral("/autostart/b-monitor.desktop")));
}

TEST(LoginItemsTest, removeDeletesTheEntryAndCountsAMissingOneAsRemoved)
{
    writeEntry(QStringLiteral("menubar.desktop"), "[Desktop Entry]\nX-Corvane-Bundle-Identifier=com.kestrix.corvane.palmos.menubar\n");
    const QList<Kx::LoginItem> items = Kx::loginItems();
    ASSERT_EQ(items.size(), 1);
    EXPECT_TRUE(Kx::removeLoginItem(items[0]));
    EXPECT_FALSE(QFile::exists(items[0].entryPath));
    EXPECT_TRUE(Kx::removeLoginItem(items[0]));
    EXPECT_TRUE(Kx::loginItems().isEmpty());
}

} // namespace

TEST(LoginItemsTest, anAddedItemReadsBackAndIsRemoved)
{
    ASSERT_TRUE(Kx::addLoginItem(QStringLiteral("corvane-test.desktop"), QStringLiteral("Test Program"),
                                 QStringLiteral("com.kestrix.corvane.test"), QStringLiteral("\"/opt/c/a b\" --x")));
    const auto item = Kx::readLoginItem(Kx::loginItemsFolder() + QStringLiteral("/corvane-test.desktop"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->bundleIdentifier, QStringLiteral("com.kestrix.corvane.test"));
    EXPECT_EQ(item->exec, QStringLiteral("\"/opt/c/a b\" --x"));
    EXPECT_TRUE(Kx::removeLoginItem(*item));
    EXPECT_FALSE(QFile::exists(item->entryPath));
    EXPECT_FALSE(Kx::addLoginItem(QStringLiteral("../escape.desktop"), QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")));
}
