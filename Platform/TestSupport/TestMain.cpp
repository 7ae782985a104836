#include "TestEnvironment.h"

#include <QCoreApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Kx::Test {
void prepareEnvironment();
}

// Every test process gets its own temporary home before anything reads the
// environment, and a QCoreApplication for event loops, D-Bus and timers.
int main(int argc, char **argv)
{
    Kx::Test::prepareEnvironment();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    const int status = RUN_ALL_TESTS();
    Kx::Test::finishEnvironment();
    return status;
}
