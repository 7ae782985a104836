#pragma once

// Whole syncs with a notification service on the test's private bus, as a
// desktop has one: the results and alerts the programs send are recorded.
// Such a service offers buttons, so the main application started for a
// sync stays until its result is answered or the test ends it.

#include "EndToEndFixture.h"
#include "FakeNotificationServer.h"

namespace EndToEnd {

class NotifiedEndToEndSync : public EndToEndSync
{
protected:
    void SetUp() override
    {
        EndToEndSync::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(mNotifications.start()) << qPrintable(mNotifications.errorString());
        mExpectApplicationQuits = false;
    }

    void TearDown() override
    {
        EndToEndSync::TearDown();
        mNotifications.stop();
    }

    Kx::Test::FakeNotificationServer mNotifications;
};

} // namespace EndToEnd
