/*
 * Checks the menu's decisions with plain values, without a bus, a menu or stored preferences. Each
 * test passes literal inputs and compares the whole result, including the order of the helper list
 * and the fallbacks used when nothing matches.
 */
#include "MenuBarLogic.h"

#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

TEST(MenuBarLogicTest, helperApplicationsAreNamedDeduplicatedAndSorted)
{
    // Eight answers leave three helpers: the repeated path, the name differing only in case, the
    // web address, the main application and the empty path drop out. Of the two Photo:Tool copies,
    // the one under /apps stays because it comes first.
    const QList<HelperAnswer> answers{
        {QStringLiteral("/apps/Photo:Tool.app"), 0, {}, false},
        {QStringLiteral("/apps/Zeta.app"), 2, QStringLiteral("run zeta"), false},
        {QStringLiteral("/apps/Photo:Tool.app"), 0, {}, false},        // a second conduit, the same helper
        {QStringLiteral("/elsewhere/photo:tool.app"), 0, {}, false},   // the same name, another copy
        {QStringLiteral("https://example.invalid/help"), 1, {}, false}, // a web address
        {QStringLiteral("/apps/Corvane for Palm OS.app"), 0, {}, true}, // the main application
        {QString(), 0, {}, false},
        {QStringLiteral("/apps/Address Book.app"), 0, {}, false},
    };
    const QList<HelperApp> expected{
        {QStringLiteral("Address Book"), QStringLiteral("/apps/Address Book.app"), {}},
        {QStringLiteral("Photo/Tool"), QStringLiteral("/apps/Photo:Tool.app"), {}},
        {QStringLiteral("Zeta"), QStringLiteral("/apps/Zeta.app"), QStringLiteral("run zeta")},
    };
    // Equality covers name, path and script, so a script lost or set on the wrong kind of helper
    // fails here too.
    EXPECT_EQ(helperAppArray(answers), expected);
}

TEST(MenuBarLogicTest, profileInForceIgnoresOrderAndFallsBack)
{
    const QVariantList profiles{
        QVariantMap{{QStringLiteral("conduitProfileName"), QStringLiteral("Nameless")},
                    {QStringLiteral("conduitProfileConduits"), QStringList{QStringLiteral("A.plugin")}}},
        QVariantMap{{QStringLiteral("conduitProfileName"), QStringLiteral("Travel")},
                    {QStringLiteral("conduitProfileConduits"), QStringList{QStringLiteral("c.plugin"), QStringLiteral("A.plugin")}}},
    };
    const QStringList installed{QStringLiteral("A.plugin"), QStringLiteral("b.plugin"), QStringLiteral("c.plugin")};
    const struct {
        const char *name;
        QStringList disabled;
        QVariantList profiles;
        const char *expected;
    } cases[] = {
        {"a profile in another order", {QStringLiteral("b.plugin")}, profiles, "Travel"},
        {"nothing disabled, no match", {}, profiles, "All Conduits"},
        {"some disabled, no match", {QStringLiteral("A.plugin")}, profiles, "No Profile"},
        {"a disabled name not installed", {QStringLiteral("gone.plugin")}, {}, "All Conduits"},
    };
    // In the first case A and c stay enabled, and the stored c, A sorts to the same list.
    // Disabling A leaves b and c, which no profile holds. The name that is not installed disables
    // nothing, so the result is "All Conduits".
    for (const auto &c : cases) {
        EXPECT_EQ(currentConduitProfileName(installed, c.disabled, c.profiles, QStringLiteral("All Conduits"),
                                            QStringLiteral("No Profile")),
                  QLatin1String(c.expected))
            << c.name;
    }
}

// "x" stands for the picture already shown. It may come back only for a connection in a mode
// without a picture of its own, here 7; a lost connection wins even over mode 2.
TEST(MenuBarLogicTest, statusPictureFollowsConnectionAndMode)
{
    EXPECT_EQ(statusPictureName(false, 2, QStringLiteral("x")), QStringLiteral("configfornothing"));
    EXPECT_EQ(statusPictureName(true, 0, QStringLiteral("x")), QStringLiteral("configfornothing"));
    EXPECT_EQ(statusPictureName(true, 1, QStringLiteral("x")), QStringLiteral("syncing"));
    EXPECT_EQ(statusPictureName(true, 2, QStringLiteral("x")), QStringLiteral("sharingnet"));
    EXPECT_EQ(statusPictureName(true, 7, QStringLiteral("x")), QStringLiteral("x"));
}

} // namespace
