// Writes the udev rules for the handhelds of a device list; run by the
// build on the built-in list.

#include "AtomicFile.h"
#include "PropertyList.h"
#include "UdevRules.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    // Tested before the argument count, so asking for help alone succeeds with status 0.
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        std::puts("usage: corvane-udev-rules DEVICELIST.plist OUTPUT.rules\n"
                  "Writes one udev rule per vendor and product pair of the device list.");
        return 0;
    }
    // Wrong usage returns 2, while a list that cannot be used or a file that cannot be written
    // returns 1.
    if (arguments.size() != 2) {
        std::fputs("corvane-udev-rules: give the device list and the rules file to write (see --help)\n", stderr);
        return 2;
    }
    const Kx::Result<QVariant> list = Kx::readPropertyListFile(arguments.at(0));
    // The failed read is tested first, so value() is reached only with a result. A missing key or
    // a value of another type turns into an empty map and is refused too, so no rules file is
    // written without devices.
    if (!list || list.value().toMap().value(QStringLiteral("PalmOSDevices")).toMap().isEmpty()) {
        std::fprintf(stderr, "corvane-udev-rules: %s holds no device list\n", qPrintable(arguments.at(0)));
        return 1;
    }
    if (!Kx::writeFileAtomically(arguments.at(1), udevRulesForDeviceList(list.value().toMap()).toUtf8()).isOk()) {
        std::fprintf(stderr, "corvane-udev-rules: cannot write %s\n", qPrintable(arguments.at(1)));
        return 1;
    }
    return 0;
}
