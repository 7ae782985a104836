#include "TestEnvironment.h"

#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Kx::Test {
void prepareEnvironment();
}

// A restore asks its question with a real alert, which needs a widget
// application (on the offscreen platform under CTest).
int main(int argc, char **argv)
{
    Kx::Test::prepareEnvironment();
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
