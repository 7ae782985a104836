// pim-bridge: how long the bridge takes, and how much memory, to bring N
// contacts and N events from the truth into the desktop's PIM service and
// N of each from the service into the truth. Runs in a temporary home with
// the service on a private session bus of its own.

#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "PimBridge.h"
#include "PimStore.h"
#include "PimTestService.h"
#include "SyncSchema.h"
#include "SyncTestFixture.h"
#include "TestEnvironment.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimeZone>

#include <cstdio>

#include <sys/resource.h>

namespace Kx::Test {
void prepareEnvironment();
}

using namespace Kx::Pim;

namespace {

// The figure is the process's high-water mark, in KiB on Linux. It does not fall when memory is
// freed, so the peak printed for the second timed run includes whatever the first run and the
// seeding needed.
long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Fills the truth as a sync client would: it registers, opens a session over its entities, pushes
// the records, goes through the pull phase and commits. False means that the session did not begin
// or the pull phase was not reached; main then times nothing and exits with 1.
bool seedTruth(int contacts, int events)
{
    ISyncManager *manager = ISyncManager::sharedManager();
    // One map feeds both the registration and the session, so the entity skipped here is missing
    // from both. The names come from the installed schemas, which is why main installs those
    // before it calls this function.
    QVariantMap entities;
    for (const Kx::SyncEntity &e : manager->schemas().entities())
        if (e.name != QLatin1String("com.apple.calendars.CalendarOrder"))
            entities.insert(e.name, e.propertyNames());
    ISyncClient *seeder = manager->registerClient(QStringLiteral("com.kestrix.bench.seeder"),
                                                  QVariantMap{{QStringLiteral("Entities"), entities}});
    auto session = ISyncSession::begin(*seeder, entities.keys(), distantFuture());
    if (!session)
        return false;
    const QDateTime start(QDate(2021, 1, 4), QTime(9, 0), QTimeZone::utc());
    for (int i = 0; i < contacts; ++i) {
        const QString id = QStringLiteral("c%1").arg(i);
        // Contact and phone number refer to each other by id: "c7" lists "c7p", and "c7p" names
        // "c7" as its contact. Change the id scheme in both records together, or the relation
        // points at nothing.
        session->pushChangesFromRecord({{ISyncRecordEntityNameKey, QStringLiteral("com.apple.contacts.Contact")},
                                        {QStringLiteral("first name"), QStringLiteral("First%1").arg(i)},
                                        {QStringLiteral("last name"), QStringLiteral("Last%1").arg(i)},
                                        {QStringLiteral("phone numbers"), QStringList{id + QStringLiteral("p")}}},
                                       id);
        session->pushChangesFromRecord({{ISyncRecordEntityNameKey, QStringLiteral("com.apple.contacts.Phone Number")},
                                        {QStringLiteral("type"), QStringLiteral("work")},
                                        {QStringLiteral("value"), QStringLiteral("555-%1").arg(i, 4, 10, QLatin1Char('0'))},
                                        {QStringLiteral("contact"), QStringList{id}}},
                                       id + QStringLiteral("p"));
    }
    // Each event starts an hour after the one before and lasts 30 minutes, so none overlap. Event
    // 25 runs from 10:00 to 10:30 UTC on 5 January 2021. The fixed start gives each run the same
    // data.
    for (int i = 0; i < events; ++i)
        session->pushChangesFromRecord({{ISyncRecordEntityNameKey, QStringLiteral("com.apple.calendars.Event")},
                                        {QStringLiteral("summary"), QStringLiteral("Event %1").arg(i)},
                                        {QStringLiteral("start date"), start.addSecs(3600LL * i)},
                                        {QStringLiteral("end date"), start.addSecs(3600LL * i + 1800)}},
                                       QStringLiteral("e%1").arg(i));
    if (!session->prepareToPullChanges(entities.keys(), distantFuture()))
        return false;
    session->clientCommittedAcceptedChanges();
    session->finishSyncing();
    return true;
}

// The three creations are all tried before the check, and they share one error string. A caller
// gets either all three uids or nothing.
std::optional<PimBridgeSources> freshSources(PimSourceRegistry &registry, const QString &tag)
{
    QString error;
    const auto book = registry.createLocalSource(PimSourceKind::AddressBook, tag + QStringLiteral(" contacts"), &error);
    const auto calendar = registry.createLocalSource(PimSourceKind::Calendar, tag + QStringLiteral(" calendar"), &error);
    const auto tasks = registry.createLocalSource(PimSourceKind::TaskList, tag + QStringLiteral(" tasks"), &error);
    if (!book || !calendar || !tasks) {
        std::fprintf(stderr, "pim-bridge: cannot make the sources: %s\n", qUtf8Printable(error));
        return std::nullopt;
    }
    return PimBridgeSources{book->uid, calendar->uid, tasks->uid};
}

// Times one complete pass of the bridge over the given sources. What was to be synced must be in
// place before the call, since the direction depends only on which side holds new items.
bool timedSync(PimSourceRegistry &registry, const PimBridgeSources &sources, const char *what)
{
    QElapsedTimer timer;
    // The clock starts before the bridge is built, so its construction counts towards the time as
    // well as the sync.
    timer.start();
    PimBridge bridge(registry, sources);
    if (!bridge.syncOnce()) {
        std::fprintf(stderr, "pim-bridge: %s failed: %s\n", what, qUtf8Printable(bridge.errorString()));
        return false;
    }
    std::printf("%-16s %6.2f s  (%d sent to the truth, %d written to the desktop)  peak %ld MiB\n", what,
                double(timer.elapsed()) / 1000.0, bridge.report().pushed, bridge.report().written,
                peakKilobytes() / 1024);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Kx::Test::prepareEnvironment();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times the PIM bridge both ways in a temporary home."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("contacts"), QStringLiteral("Contacts each way (1000)."), QStringLiteral("n"), QStringLiteral("1000")});
    parser.addOption({QStringLiteral("events"), QStringLiteral("Events each way (1000)."), QStringLiteral("n"), QStringLiteral("1000")});
    parser.process(app);
    bool ok = false;
    const int contacts = parser.value(QStringLiteral("contacts")).toInt(&ok);
    // A bad contacts count leaves ok false and skips the second conversion, which would otherwise
    // overwrite ok and hide the first error.
    const int events = ok ? parser.value(QStringLiteral("events")).toInt(&ok) : 0;
    if (!ok || contacts < 0 || events < 0) {
        std::fputs("pim-bridge: --contacts and --events take a count\n", stderr);
        return 2;
    }
    // Failure is the default; only the end of the second timed run sets 0, so an early stop at any
    // step exits with 1.
    int status = 1;
    {
        // This inner block ends the lives of the registry and both stores before the shared
        // manager is released and the environment is finished below.
        QString why;
        auto registry = Kx::Test::startPimService(&why);
        if (!registry) {
            std::fprintf(stderr, "pim-bridge: %s\n", qUtf8Printable(why));
            Kx::Test::finishEnvironment();
            return 1;
        }
        // Must come before seedTruth, which reads its entities and property names from the
        // manager's schemas.
        SyncTest::installBuiltInSchemas();
        const auto toDesktop = freshSources(*registry, QStringLiteral("Bench"));
        if (toDesktop && seedTruth(contacts, events) && timedSync(*registry, *toDesktop, "truth to desktop")) {
            // The other way: items made on the desktop, into the truth.
            const auto fromDesktop = freshSources(*registry, QStringLiteral("Desktop"));
            QString error;
            auto book = fromDesktop ? PimStore::connect(*registry, *registry->source(fromDesktop->addressBook, PimSourceKind::AddressBook), &error) : nullptr;
            auto calendar = fromDesktop ? PimStore::connect(*registry, *registry->source(fromDesktop->calendar, PimSourceKind::Calendar), &error) : nullptr;
            // Once made turns false, both loops stop, so the message below reports the error of
            // the step that failed and not that of a later one.
            bool made = book && calendar;
            for (int i = 0; made && i < contacts; ++i)
                made = bool(book->create(QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Desk%1;Person;;;\r\nFN:Person Desk%1\r\n"
                                                        "EMAIL;TYPE=WORK:p%1@example.org\r\nEND:VCARD\r\n").arg(i).toUtf8(), &error));
            for (int i = 0; made && i < events; ++i)
                made = bool(calendar->create(QStringLiteral("BEGIN:VEVENT\r\nUID:bench-%1\r\nDTSTAMP:20210101T000000Z\r\n"
                                                            "DTSTART:20210601T090000Z\r\nSUMMARY:Desk event %1\r\nEND:VEVENT\r\n").arg(i).toUtf8(), &error));
            if (!made)
                std::fprintf(stderr, "pim-bridge: cannot fill the desktop: %s\n", qUtf8Printable(error));
            else if (timedSync(*registry, *fromDesktop, "desktop to truth"))
                status = 0;
        }
    }
    ISyncManager::releaseSharedManager();
    Kx::Test::finishEnvironment();
    return status;
}
