/*
 * Raises a real SIGTERM and checks that it arrives as a Qt signal, then that destroying the object
 * restores the earlier disposition.
 */
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(TerminationSignalsTest, terminateReachesTheEventLoopAndTheDefaultComesBack)
{
    {
        Kx::TerminationSignals termination;
        ASSERT_TRUE(termination.isActive());
        EXPECT_FALSE(Kx::TerminationSignals().isActive()) << "one instance per process";
        QSignalSpy requested(&termination, &Kx::TerminationSignals::terminationRequested);
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_TRUE(requested.wait(5000));
        EXPECT_EQ(requested.first().first().toInt(), SIGTERM);
    }
    struct sigaction current{};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &current), 0);
    // This holds only if SIGTERM had its default disposition before the object was made.
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

} // namespace
