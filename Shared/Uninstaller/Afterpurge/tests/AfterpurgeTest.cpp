/*
 * Checks how the program list is read, then runs the installed tool against real autostart
 * entries. The first test calls the parser directly; the second writes desktop files into the
 * login items folder, runs the executable and compares the file names left behind.
 */
#include "InstalledHelpers.h"
#include "LoginItemPurge.h"
#include "LoginItems.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// An empty identifier leaves the key out, giving an entry that no listed program can claim. The
// ASSERT ends only this helper, not the calling test.
void writeEntry(const QString &name, const QString &identifier)
{
    QDir().mkpath(Kx::loginItemsFolder());
    QFile file(Kx::loginItemsFolder() + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nExec=x\n");
    if (!identifier.isEmpty())
        file.write("X-Corvane-Bundle-Identifier=" + identifier.toUtf8() + "\n");
}

QStringList entryNames()
{
    return QDir(Kx::loginItemsFolder()).entryList(QDir::Files, QDir::Name);
}

TEST(AfterpurgeTest, listComesFromTheArrayOrTheSingleForm)
{
    const QVariantMap monitor{{QStringLiteral("ApplicationIdentifier"), QStringLiteral("com.kestrix.corvane.monitor")},
                              {QStringLiteral("PathToApp"), QStringLiteral("/x/Corvane Monitor.app")}};
    const Kx::LoginItemApplication monitorApp{QStringLiteral("com.kestrix.corvane.monitor"), QStringLiteral("/x/Corvane Monitor.app")};
    // The array case adds an empty dictionary, which must be dropped without losing its neighbour;
    // a single form lacking its path yields nothing.
    const struct {
        const char *name;
        QVariant plist;
        QList<Kx::LoginItemApplication> expected;
    } cases[] = {
        {"array", QVariantMap{{QStringLiteral("AppArray"), QVariantList{monitor, QVariantMap{}}}}, {monitorApp}},
        {"single", monitor, {monitorApp}},
        {"single without a path",
         QVariantMap{{QStringLiteral("ApplicationIdentifier"), QStringLiteral("com.kestrix.corvane.monitor")}},
         {}},
        {"neither", QVariantMap{}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Kx::loginItemApplications(c.plist), c.expected) << c.name;
}

TEST(AfterpurgeTest, removesEveryEntryOfTheListedProgramsAndLeavesOthers)
{
    const QString prefix = Kx::Test::installHelpers();
    ASSERT_FALSE(prefix.isEmpty());
    // The third entry repeats the first identifier in other case, covering duplicates and case
    // folding together. The fourth identifier is a prefix of the second and must stay, as only
    // whole identifiers match.
    writeEntry(QStringLiteral("a-monitor.desktop"), QStringLiteral("com.kestrix.corvane.monitor"));
    writeEntry(QStringLiteral("b-menubar.desktop"), QStringLiteral("com.kestrix.corvane.palmos.menubar"));
    writeEntry(QStringLiteral("c-monitor-again.desktop"), QStringLiteral("COM.Kestrix.Corvane.Monitor"));
    writeEntry(QStringLiteral("d-main-application.desktop"), QStringLiteral("com.kestrix.corvane.palmos"));
    writeEntry(QStringLiteral("e-other-program.desktop"), QString());
    writeEntry(QStringLiteral("corvane-pim-bridge.desktop"), QStringLiteral("com.kestrix.corvane.pimbridge"));

    const Kx::Test::ToolRun run = Kx::Test::runTool(
        prefix + QLatin1Char('/') + Kx::InstallationLayout::bundleRootFromPrefix() + QStringLiteral("/Afterpurge.app/Contents/Linux/Afterpurge"));

    // The tool also exits with 0 when it finds no list, so the remaining names are the real proof.
    EXPECT_EQ(run.exitCode, 0) << run.standardError.constData();
    EXPECT_EQ(entryNames(), QStringList({QStringLiteral("d-main-application.desktop"), QStringLiteral("e-other-program.desktop")}));
}

} // namespace
