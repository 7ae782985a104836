/*
 * Drives KxProgress against a fake status window on a private session bus and checks the calls
 * that reach it. The fake records what arrives, so a test first waits for the number of calls it
 * expects and then looks at member names and arguments. The window may start before or after the
 * KxProgress is made, and the last test relies on both states with one object.
 */
#include "FakeConduitStatus.h"
#include "KxProgress.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

class KxProgressTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps gtest from running the test body.
    void SetUp() override { ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon"; }
};

const char kProgressMember[] = "SetStatusTextWithProgressCurrentValueMaxValue";

TEST_F(KxProgressTest, percentDoneArrivesAsPercentOfHundred)
{
    FakeConduitStatus status;
    QString error;
    ASSERT_TRUE(status.start(&error)) << error.toStdString();
    const KxProgress progress;
    ASSERT_TRUE(progress.uiProxy());

    progress.setPercentDone(0.5f);
    progress.setPercentDone(1.0f, QStringLiteral("Done"));
    const auto calls = status.waitForCalls(2);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].member, QLatin1String(kProgressMember));
    // The text travels as a flag and a string, so a call without text, {false, ""}, differs from
    // one with text.
    EXPECT_EQ(calls[0].arguments.value(0).toList(), (QVariantList{false, QString()}));
    // The fraction 0.5 is sent as the value 50 with the maximum 100.
    EXPECT_EQ(calls[0].arguments.value(1).toDouble(), 50.0);
    EXPECT_EQ(calls[0].arguments.value(2).toDouble(), 100.0);
    EXPECT_EQ(calls[1].arguments.value(0).toList(), (QVariantList{true, QStringLiteral("Done")}));
    EXPECT_EQ(calls[1].arguments.value(1).toDouble(), 100.0);
}

TEST_F(KxProgressTest, progressMessageSetsStatusText)
{
    FakeConduitStatus status;
    ASSERT_TRUE(status.start());
    KxProgress().setProgressMessage(QStringLiteral("Syncing memos"));
    const auto calls = status.waitForCalls(1);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].member, QLatin1String("SetStatusText"));
    EXPECT_EQ(calls[0].arguments.value(0).toList(), (QVariantList{true, QStringLiteral("Syncing memos")}));
}

TEST_F(KxProgressTest, withoutStatusWindowCallsDoNothing)
{
    const KxProgress progress;
    EXPECT_FALSE(progress.uiProxy());
    progress.setProgressMessage(QStringLiteral("nobody listens"));
    progress.setPercentDone(0.25f);

    // A window that appears afterwards sees none of the earlier calls.
    FakeConduitStatus status;
    ASSERT_TRUE(status.start());
    // This is the same object that found no window when it was made, so the window is not looked
    // for at construction alone.
    progress.setPercentDone(0.75f);
    const auto calls = status.waitForCalls(1);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].arguments.value(1).toDouble(), 75.0);
}

} // namespace
