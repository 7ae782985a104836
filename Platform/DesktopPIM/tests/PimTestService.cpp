#include "PimTestService.h"

#include "TestEnvironment.h"

#include <QFileInfo>

namespace Kx::Test {

std::unique_ptr<Kx::Pim::PimSourceRegistry> startPimService(QString *whyNot)
{
    // The session bus's own configuration lists the system's service folders.
    if (!QFileInfo::exists(QStringLiteral("/usr/share/dbus-1/services/org.gnome.evolution.dataserver.Sources5.service"))) {
        *whyNot = QStringLiteral("the desktop PIM service (evolution-data-server) is not installed");
        return nullptr;
    }
    if (privateSessionBus().isEmpty()) {
        *whyNot = QStringLiteral("no private session bus (dbus-daemon)");
        return nullptr;
    }
    QString error;
    auto registry = Kx::Pim::PimSourceRegistry::open(&error);
    if (!registry)
        *whyNot = QStringLiteral("the PIM service did not start: ") + error;
    return registry;
}

} // namespace Kx::Test
