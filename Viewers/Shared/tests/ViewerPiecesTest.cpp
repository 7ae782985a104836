// The pieces both viewers' windows share: literal LIKE patterns, stored
// sort descriptors, the window state kept at quit, the update-feed
// parameters and the command line.
#include "UserDefaults.h"
#include "ViewerInfoDrawer.h"
#include "ViewerMenus.h"
#include "ViewerPredicates.h"
#include "ViewerProgram.h"
#include "ViewerUpdateFeed.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(ViewerPieces, aDeviceNameMatchesOnlyItself)
{
    // Each second name is one that a loose match could confuse with the first. Taken as a wildcard
    // pattern, a* would match abc; taken literally, it matches only a*.
    const struct {
        const char *device;
        const char *other;
    } cases[] = {{"Ann's Treo", "Anns Treo"}, {"a*", "abc"}, {"a?c", "abc"}, {"back\\slash", "backslash"},
                 {"(x) \"q\"", "x q"}};
    for (const auto &c : cases) {
        const Kx::Predicate p = ViewerPredicates::deviceIs(QString::fromUtf8(c.device));
        QVariantMap own{{"device", QString::fromUtf8(c.device)}};
        QVariantMap other{{"device", QString::fromUtf8(c.other)}};
        EXPECT_TRUE(p.evaluate(own)) << c.device;
        EXPECT_FALSE(p.evaluate(other)) << c.device << " / " << c.other;
    }
}

TEST(ViewerPieces, sortDescriptorsRoundTripThroughTheDefaults)
{
    Kx::UserDefaults defaults(QStringLiteral("com.kestrix.test.viewerpieces"));
    // Nothing has been stored under the key yet, so there must be no result at all. The same call
    // succeeds below once the list has been written.
    EXPECT_FALSE(ViewerPredicates::sortDescriptorsForUserDefaults(defaults, "Sort"));
    const QList<Kx::SortDescriptor> sort{
        Kx::SortDescriptor::byKey("nameString", true, Kx::SortDescriptor::Comparison::CaseInsensitiveCompare),
        Kx::SortDescriptor::byKey("startDate", false)};
    ViewerPredicates::setDefaultForDescriptor(defaults, "Sort", sort);
    // The stored form is a list of plain dictionaries, in sort order. The descriptor built without
    // a comparison is written out with the selector compare:.
    EXPECT_EQ(defaults.arrayForKey("Sort"),
              (QVariantList{QVariantMap{{"key", "nameString"}, {"ascending", true}, {"selector", "caseInsensitiveCompare:"}},
                            QVariantMap{{"key", "startDate"}, {"ascending", false}, {"selector", "compare:"}}}));
    const auto back = ViewerPredicates::sortDescriptorsForUserDefaults(defaults, "Sort");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2);
    // One field is checked from each descriptor, and the two differ in both fields, so a list read
    // back in the wrong order would fail here.
    EXPECT_EQ(back->at(0).comparison, Kx::SortDescriptor::Comparison::CaseInsensitiveCompare);
    EXPECT_FALSE(back->at(1).ascending);
}

// The keys are the ones the users' stored defaults already hold.
TEST(ViewerPieces, theWindowStateKeptAtQuitUsesTheStoredKeys)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The defaults are given a fresh temporary folder, so values left by an earlier run cannot
    // satisfy the checks.
    Kx::UserDefaults defaults(QStringLiteral("com.kestrix.test.viewerwindow"), folder.path());
    ViewerMenus::keepLastDeviceName(defaults, QStringLiteral("Ann's Treo"));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("Last Device Name")), QStringLiteral("Ann's Treo"));
    EXPECT_EQ(ViewerMenus::lastDeviceName(defaults), QStringLiteral("Ann's Treo"));
    ViewerMenus::keepLastDeviceName(defaults, QString());
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("Last Device Name")).isValid()) << "no device: the key goes";

    QMainWindow window;
    const ViewerInfoDrawer::Details drawer = ViewerInfoDrawer::make(&window);
    ViewerInfoDrawer::install(&window, drawer);
    EXPECT_FALSE(ViewerInfoDrawer::isOpen(drawer.drawer)) << "hidden until the window restores it";
    // The main window is never shown, and a child of a hidden window reports isVisible() as false.
    // The state saved below therefore has to follow the drawer's own show() and not whether it is
    // really on screen.
    drawer.drawer->show();
    ViewerInfoDrawer::save(drawer.drawer, defaults);
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("Info Drawer Shown")));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("Drawer Width")), drawer.drawer->width());
    EXPECT_EQ(ViewerInfoDrawer::shownKey(), QStringLiteral("Info Drawer Shown"));
}

TEST(ViewerPieces, updateFeedParameters)
{
    const QVariantMap release{{"key", "type"}, {"value", "release"}};
    // With the last argument true, only the release entry is sent. With false, the name and
    // version come first and the release entry stays last.
    EXPECT_EQ(ViewerUpdateFeed::feedParametersForUpdater({}, "Calltrail", true), QVariantList{release});
    const QVariantList named = ViewerUpdateFeed::feedParametersForUpdater(
        {{"CFBundleName", "Texttrail"}, {"CFBundleVersion", "5.2"}}, "Texttrail", false);
    ASSERT_EQ(named.size(), 3);
    EXPECT_EQ(named.at(0).toMap().value("value"), QStringLiteral("Texttrail"));
    EXPECT_EQ(named.at(1).toMap().value("key"), QStringLiteral("appVersion"));
    EXPECT_EQ(named.at(2), release);
    // With no bundle information to read, the name shown falls back to the application name passed
    // in.
    EXPECT_EQ(ViewerUpdateFeed::feedParametersForUpdater({}, "Calltrail", false).first().toMap().value("displayValue"),
              QStringLiteral("Calltrail"));
}

TEST(ViewerPieces, forwardedRequests)
{
    ViewerRequest request;
    request.searchText = QStringLiteral("--export");
    request.files = {QStringLiteral("/a.kestrixcall")};
    // Packing and unpacking must undo each other, because the search text and the files travel in
    // one list of arguments.
    const ViewerRequest back = ViewerRequest::fromForwardedArguments(request.forwardedArguments());
    EXPECT_EQ(back.searchText, request.searchText) << "a search text that looks like an option stays text";
    EXPECT_EQ(back.files, request.files);
    // A lone path leaves the search text null and not merely empty.
    EXPECT_TRUE(ViewerRequest::fromForwardedArguments({"/b"}).searchText.isNull());
}

} // namespace
