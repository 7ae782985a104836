/*
 * Checks the order of release steps, replacement and removal by name, and what happens when a step
 * throws or registers another. Steps record their run in a local list captured by reference, while
 * the registry is shared by the whole process. So each test must call shutdownProcess() before its
 * list goes out of scope, which also leaves the registry empty for the next test.
 */
#include "ProcessShutdown.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(ProcessShutdownTest, runsStagesInOrderAndLaterRegistrationsFirstWithinAStage)
{
    QStringList ran;
    // The steps are registered out of stage order, so the order expected below cannot come from
    // registration alone.
    Kx::addShutdownStep(Kx::ShutdownStage::Bus, QStringLiteral("bus"), [&] { ran << QStringLiteral("bus"); });
    Kx::addShutdownStep(Kx::ShutdownStage::Logs, QStringLiteral("log"), [&] { ran << QStringLiteral("log"); });
    Kx::addShutdownStep(Kx::ShutdownStage::Managers, QStringLiteral("first"), [&] { ran << QStringLiteral("first"); });
    Kx::addShutdownStep(Kx::ShutdownStage::Managers, QStringLiteral("second"), [&] { ran << QStringLiteral("second"); });
    Kx::addShutdownStep(Kx::ShutdownStage::Settings, QStringLiteral("settings"),
                        [&] { ran << QStringLiteral("settings"); });
    Kx::shutdownProcess();
    EXPECT_EQ(ran, (QStringList{"second", "first", "settings", "log", "bus"}));

    ran.clear();
    Kx::shutdownProcess();
    EXPECT_TRUE(ran.isEmpty()) << "each step runs once";
}

TEST(ProcessShutdownTest, sameNameReplacesAndRemovedStepsDoNotRun)
{
    QStringList ran;
    Kx::addShutdownStep(Kx::ShutdownStage::Managers, QStringLiteral("one"), [&] { ran << QStringLiteral("old"); });
    Kx::addShutdownStep(Kx::ShutdownStage::Managers, QStringLiteral("one"), [&] { ran << QStringLiteral("new"); });
    Kx::addShutdownStep(Kx::ShutdownStage::Managers, QStringLiteral("gone"), [&] { ran << QStringLiteral("gone"); });
    Kx::removeShutdownStep(QStringLiteral("gone"));
    Kx::shutdownProcess();
    EXPECT_EQ(ran, QStringList{"new"});
}

TEST(ProcessShutdownTest, stepRegisteredWhileReleasingRunsAndAThrowingStepStopsNothing)
{
    QStringList ran;
    Kx::addShutdownStep(Kx::ShutdownStage::Logs, QStringLiteral("log"), [&] { ran << QStringLiteral("log"); });
    Kx::addShutdownStep(Kx::ShutdownStage::Managers, QStringLiteral("throws"),
                        [] { throw std::runtime_error("disk full"); });
    // Registered after "throws", so it runs first; "throws" then fails before Settings and Logs
    // begin.
    Kx::addShutdownStep(Kx::ShutdownStage::Managers, QStringLiteral("maker"), [&] {
        ran << QStringLiteral("maker");
        // Releasing one manager wrote settings and so made the defaults anew.
        Kx::addShutdownStep(Kx::ShutdownStage::Settings, QStringLiteral("late"), [&] { ran << QStringLiteral("late"); });
    });
    Kx::shutdownProcess();
    // The thrown error adds nothing to the list, and "late" comes before "log" because Settings
    // precedes Logs, although it was registered last.
    EXPECT_EQ(ran, (QStringList{"maker", "late", "log"}));
}

} // namespace
