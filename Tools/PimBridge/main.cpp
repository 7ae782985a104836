// corvane-pim-bridge: keeps the sync truth's contacts, events and tasks in
// step with the desktop's own address book, calendar and task list.

#include "BridgeFailureAlert.h"
#include "PimBridge.h"
#include "PimBridgeService.h"
#include "PimBridgeSettings.h"
#include "PimSourceRegistry.h"

#include "BusNames.h"
#include "Bundle.h"
#include "LoginItems.h"
#include "ProgramInformation.h"
#include "ProcessShutdown.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <memory>

namespace {

// Printed by --help. The exit statuses at its end are a promise to scripts and must agree with
// what the functions below return.
const char kUsage[] =
    "usage: corvane-pim-bridge [--once | --list-sources]\n"
    "Keeps the contacts, events and tasks that Corvane syncs with the handheld in step with the\n"
    "desktop's address book, calendar and task list (evolution-data-server), both ways.\n"
    "\n"
    "  (no option)     stay running for this login: sync now and whenever either side changes\n"
    "  --once          sync once and exit\n"
    "  --list-sources  print the desktop's address books, calendars and task lists with their UIDs\n"
    "  --help          show this text\n"
    "  --version       print the suite's version\n"
    "\n"
    "Settings (domain com.kestrix.corvane.palmos): PIMBridgeEnabled (on unless NO),\n"
    "PIMBridgeAddressBook, PIMBridgeCalendar, PIMBridgeTaskList (source UIDs; the defaults otherwise).\n"
    "Exit status: 0 success, 1 the desktop's PIM service or the sync failed, 2 bad arguments.\n";

// Written into the autostart entry and used by removeAutostart() to find it again, so both must
// keep using the same value.
constexpr char kBundleIdentifier[] = "com.kestrix.corvane.pimbridge";
constexpr char kAutostartFile[] = "corvane-pim-bridge.desktop";
constexpr char kBusNameFormat[] = "com.kestrix.corvane.pimbridge-%@";

// Returns null after it has printed the reason, so callers only turn that into exit status 1 and
// add no message of their own to standard error.
std::unique_ptr<Kx::Pim::PimSourceRegistry> openRegistry()
{
    QString error;
    auto registry = Kx::Pim::PimSourceRegistry::open(&error);
    if (!registry)
        std::fprintf(stderr,
                     "corvane-pim-bridge: the desktop's address books and calendars are not available "
                     "(is evolution-data-server installed and the session bus running?): %s\n",
                     qUtf8Printable(error));
    return registry;
}

// Prints one line per source with tabs between kind, UID and name, and a fourth field on defaults.
// The UID column is what the source settings expect. PIMBridgeEnabled is not consulted, so sources
// can be looked up while the bridge is off.
int listSources()
{
    const auto registry = openRegistry();
    if (!registry)
        return 1;
    for (Kx::Pim::PimSourceKind kind :
         {Kx::Pim::PimSourceKind::AddressBook, Kx::Pim::PimSourceKind::Calendar, Kx::Pim::PimSourceKind::TaskList})
        for (const Kx::Pim::PimSource &s : registry->sources(kind))
            std::printf("%s\t%s\t%s%s\n", qUtf8Printable(Kx::Pim::kindName(kind)), qUtf8Printable(s.uid),
                        qUtf8Printable(s.displayName), s.isDefault ? "\t(default)" : "");
    return 0;
}

// The setting is checked before the registry is opened, so a bridge that is switched off exits
// with 0 even where the PIM service is missing.
int syncOnce()
{
    const PimBridgeSettings settings = PimBridgeSettings::read();
    if (!settings.enabled) {
        std::puts("corvane-pim-bridge: switched off in the settings (PIMBridgeEnabled); nothing synced");
        return 0;
    }
    const auto registry = openRegistry();
    if (!registry)
        return 1;
    Kx::Pim::PimBridge bridge(*registry, settings.sources);
    if (!bridge.syncOnce()) {
        std::fprintf(stderr, "corvane-pim-bridge: the sync failed, nothing was changed: %s\n",
                     qUtf8Printable(bridge.errorString()));
        return 1;
    }
    const auto &r = bridge.report();
    std::printf("corvane-pim-bridge: %d sent to the truth, %d written to the desktop, %d deleted, %d skipped\n",
                r.pushed, r.written, r.deleted, r.skipped);
    return 0;
}

// Entries are matched by bundle identifier and not by file name, so a renamed entry is removed as
// well. One that cannot be removed is reported and the loop goes on.
void removeAutostart()
{
    for (const Kx::LoginItem &item : Kx::loginItems())
        if (item.bundleIdentifier == QLatin1String(kBundleIdentifier) && !Kx::removeLoginItem(item))
            std::fprintf(stderr, "corvane-pim-bridge: cannot remove %s\n", qUtf8Printable(item.entryPath));
}

// The order of the steps matters: the setting first, then the claim to be the only instance, and
// only then anything that touches the PIM service or the autostart entry.
int runService(QCoreApplication &app)
{
    if (!PimBridgeSettings::read().enabled) {
        // Without this the next login would start the program again only to find itself switched
        // off.
        removeAutostart();
        std::puts("corvane-pim-bridge: switched off in the settings (PIMBridgeEnabled)");
        return 0;
    }
    // Claimed before the autostart entry is written, so a second start changes nothing and ends
    // with 0. The object stays in scope until app.exec() has returned.
    Kx::SingleInstance instance(Kx::busNameFor(QLatin1String(kBusNameFormat)));
    if (instance.claim() == Kx::SingleInstance::Role::Secondary) {
        std::puts("corvane-pim-bridge: already running for this login");
        return 0;
    }
    // Covers the failures around starting the service; failed syncs later on go through the
    // service's own alert.
    BridgeFailureAlert failure;
    const auto registry = openRegistry();
    if (!registry) {
        failure.show(QStringLiteral("The desktop's address books and calendars are not available; is "
                                    "evolution-data-server installed?"));
        // The function returns right after this and destroys the alert object, so the notification
        // has to be detached first.
        failure.leaveOnScreen();
        return 1;
    }
    // The quotes keep a path with blanks in it together as one word of the command. No option is
    // added, so a start at login runs the service.
    const QString exec = QLatin1Char('"') + QCoreApplication::applicationFilePath() + QLatin1Char('"');
    // A failure here costs only the start at the next login, so the service still runs for this
    // one.
    if (!Kx::addLoginItem(QLatin1String(kAutostartFile), QStringLiteral("Corvane PIM Bridge"),
                          QLatin1String(kBundleIdentifier), exec))
        std::fprintf(stderr, "corvane-pim-bridge: cannot write the autostart entry\n");
    // The service keeps a reference to the registry. Locals are destroyed in reverse order, so the
    // registry has to be declared before it.
    PimBridgeService service(*registry);
    QString error;
    if (!service.start(&error)) {
        failure.show(QStringLiteral("The desktop's address book, calendar or task list cannot be watched: ") + error);
        failure.leaveOnScreen();
        return 1;
    }
    // Handles a switch-off while the service is running. The entry goes before quit(), so it is
    // already removed when the process ends, and quit() makes app.exec() return 0.
    QObject::connect(&service, &PimBridgeService::switchedOff, &app, [&app] {
        removeAutostart();
        std::puts("corvane-pim-bridge: switched off in the settings (PIMBridgeEnabled)");
        app.quit();
    });
    // A termination request leaves through the event loop as well, so the destructors still run,
    // among them the one that removes the service's observer.
    Kx::TerminationSignals termination;
    QObject::connect(&termination, &Kx::TerminationSignals::terminationRequested, &app, [] { QCoreApplication::quit(); });
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    // Comes first because arguments() and the service's timers depend on the application object.
    QCoreApplication app(argc, argv);
    Kx::ScopedProcessShutdown shutdown;
    Kx::Bundle::initializeMainBundle(QLatin1String(kBundleIdentifier), QStringLiteral("Corvane PIM Bridge"));
    const QStringList args = app.arguments().mid(1);
    // The whole list is compared, so options cannot be combined: "--once --help" matches nothing
    // and ends with status 2.
    if (args == QStringList{QStringLiteral("--help")} || args == QStringList{QStringLiteral("-h")}) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args == QStringList{QStringLiteral("--version")}) {
        std::printf("corvane-pim-bridge %s\n", qUtf8Printable(Kx::suiteVersion()));
        return 0;
    }
    if (args.isEmpty())
        return runService(app);
    if (args == QStringList{QStringLiteral("--once")})
        return syncOnce();
    if (args == QStringList{QStringLiteral("--list-sources")})
        return listSources();
    std::fprintf(stderr, "corvane-pim-bridge: unknown arguments: %s (see --help)\n", qUtf8Printable(args.join(QLatin1Char(' '))));
    return 2;
}
