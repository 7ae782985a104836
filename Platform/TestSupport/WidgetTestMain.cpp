#include "TestEnvironment.h"

#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Kx::Test {
void prepareEnvironment();
}

// The same as the plain test main, for tests of code that shows real
// dialogs and alerts: those need a widget application (on the offscreen
// platform under CTest).
int main(int argc, char **argv)
{
    Kx::Test::prepareEnvironment();
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    const int status = RUN_ALL_TESTS();
    Kx::Test::finishEnvironment();
    return status;
}
