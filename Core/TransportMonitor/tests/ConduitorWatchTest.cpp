#include "MonitorFixture.h"

namespace {

using ConduitorWatchTest = MonitorFixture;

// A Conduitor that ends without ending its session (a crash, a kill, an
// exit) leaves no handheld waiting out its time-out.
TEST_F(ConduitorWatchTest, aConduitorGoneWithItsSessionOpenEndsTheSessionAtOnce)
{
    useConduitorProgram(QStringLiteral("/bin/false"));
    startMonitor();
    startHandheld();
    ASSERT_TRUE(waitFor([this] { return logContains(QStringLiteral("Conduitor ended with its session open")); },
                        std::chrono::seconds(10)));
    EXPECT_EQ(mController->pilotLinkPortID(), -1);
    EXPECT_TRUE(mController->sessionIdentity().isEmpty());
    EXPECT_TRUE(transcriptFunctions(QStringLiteral("request")).contains(QStringLiteral("0x2f")))
        << "no EndOfSync reached the handheld";
    EXPECT_EQ(waitForHandheldExit() == -1, false);
}

// One that ended its session first is none of the monitor's business.
TEST_F(ConduitorWatchTest, aConduitorGoneAfterItsSessionIsLeftAlone)
{
    startMonitor();
    startHandheld();
    ASSERT_TRUE(waitForSession());
    const QString session = mController->sessionIdentity();
    mController->stopSync();
    const qsizetype linesBefore = logLines().size();
    mController->conduitorEnded(session);
    EXPECT_TRUE(logLines().mid(linesBefore).filter(QStringLiteral("Conduitor ended")).isEmpty());
}

} // namespace
