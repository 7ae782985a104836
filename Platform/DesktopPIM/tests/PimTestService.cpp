#include "PimTestService.h"

#include "TestEnvironment.h"

#include <QFileInfo>

#include <gio/gio.h>

namespace Kx::Test {

std::unique_ptr<Kx::Pim::PimSourceRegistry> startPimService(QString *whyNot)
{
    // The session bus's own configuration lists the system's service folders.
    if (!QFileInfo::exists(QStringLiteral("/usr/share/dbus-1/services/org.gnome.evolution.dataserver.Sources5.service"))) {
        *whyNot = QStringLiteral("the desktop PIM service (evolution-data-server) is not installed");
        return nullptr;
    }
    // GSettings' own bus connection (dconf) would end the process with
    // SIGTERM once the test's bus is gone; the tests need no stored settings.
    qputenv("GSETTINGS_BACKEND", "memory");
    if (privateSessionBus().isEmpty()) {
        *whyNot = QStringLiteral("no private session bus (dbus-daemon)");
        return nullptr;
    }
    // The test's bus goes away before the process ends; GLib's connection
    // to it must not take the process down with it.
    if (GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    }
    QString error;
    auto registry = Kx::Pim::PimSourceRegistry::open(&error);
    if (!registry)
        *whyNot = QStringLiteral("the PIM service did not start: ") + error;
    return registry;
}

} // namespace Kx::Test
