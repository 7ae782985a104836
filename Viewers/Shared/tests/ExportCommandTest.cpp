/*
 * Sends export requests to a command object over a private D-Bus session bus, the way another
 * program would. The command is published under a service name, callExport() sends method calls
 * without waiting for an answer, and a callback collects what arrives. The test has to run the
 * event loop itself, since nothing is delivered otherwise.
 */
#include "ExportCommand.h"

#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

void callExport(const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("com.kestrix.test.viewer"),
                                                       QStringLiteral("/ExportCommand"),
                                                       QStringLiteral("com.kestrix.corvane.ExportCommand"),
                                                       QStringLiteral("Export"));
    call.setArguments(arguments);
    call.setAutoStartService(false);
    QDBusConnection::sessionBus().send(call);
}

} // namespace

TEST(ExportCommandTest, exportsThroughTheSessionBusAndIgnoresAMissingFilename)
{
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
    QStringList seen;
    ExportCommand command([&](const QString &path, bool selected) {
        seen << path + (selected ? QStringLiteral(" selected") : QStringLiteral(" all"));
    });
    ASSERT_TRUE(command.publish(QStringLiteral("com.kestrix.test.viewer")));
    // A null filename must not reach the callback, so only the next two calls count towards the
    // two that the loop waits for.
    callExport({QString(), true});
    callExport({QStringLiteral("file:///tmp/Calls.csv"), false});
    callExport({QStringLiteral("/tmp/Selected.csv"), true});
    QElapsedTimer timer;
    timer.start();
    while (seen.size() < 2 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // One more turn after the second arrival gives an unwanted third call the chance to show up
    // and fail the comparison.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Calls to our own name may be delivered locally or through the bus, so
    // their order is not the order they were sent in.
    seen.sort();
    EXPECT_EQ(seen, (QStringList{"/tmp/Calls.csv all", "/tmp/Selected.csv selected"}));
    QDBusConnection::sessionBus().unregisterService(QStringLiteral("com.kestrix.test.viewer"));
    QDBusConnection::sessionBus().unregisterObject(QStringLiteral("/ExportCommand"));
}
