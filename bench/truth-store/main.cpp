// truth-store: the sync truth alone at the pace of its records. A handheld
// client's first sync of N contacts (a phone and a birthday each) and N
// events, its unchanged second sync, a pull of 1% changed by another client,
// and the address book read for a contacts sync, each timed, in a temporary
// home.

#include "ABAddressBook.h"
#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "SyncSchema.h"
#include "SyncTestFixture.h"
#include "TestEnvironment.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <sys/resource.h>

namespace Kx::Test {
// Declared here by hand; main calls it ahead of everything else, even the QCoreApplication.
void prepareEnvironment();
}

namespace {

const QString kContact = QStringLiteral("com.apple.contacts.Contact");
const QString kPhone = QStringLiteral("com.apple.contacts.Phone Number");
const QString kEvent = QStringLiteral("com.apple.calendars.Event");

// CPU seconds of this process: wall time alone says little on a busy machine.
double cpuSeconds()
{
    // User and system time together, over all threads of the process. 1 s 250000 us of user and 0
    // s 500000 us of system time give 1.75.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakKilobytes()
{
    // Linux gives ru_maxrss in kilobytes. It is a high-water mark that never falls, so a later
    // step's figure includes the peaks of the steps before it.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

ISyncClient *registerClient(const QString &id, const QString &type)
{
    // Needs a shared manager and installed schemas: neither the manager nor the entity looked up
    // below is tested for null. main sees to both before the first call.
    ISyncManager *manager = ISyncManager::sharedManager();
    QVariantMap entities;
    for (const QString &name : {kContact, kPhone, kEvent})
        entities.insert(name, manager->schemas().entity(name)->propertyNames());
    return manager->registerClient(
        id, QVariantMap{{QStringLiteral("Type"), type}, {QStringLiteral("Entities"), entities}});
}

// This order is also the order in which sync() pulls: contacts, phone numbers, then events.
QStringList entityNames()
{
    return {kContact, kPhone, kEvent};
}

// One session: what `push` sends, then every change pulled and accepted.
bool sync(ISyncClient &client, const std::function<void(ISyncSession &)> &push, int *pulled)
{
    // Both waits get a date in the distant future, so a slow step shows up as a long time and not
    // as a timeout.
    auto session = ISyncSession::begin(client, entityNames(), distantFuture());
    if (!session)
        return false;
    // The push has to be complete before the session is asked to prepare the pull.
    push(*session);
    if (!session->prepareToPullChanges(entityNames(), distantFuture()))
        return false;
    int count = 0;
    for (const QString &entity : entityNames()) {
        ISyncChangeEnumerator changes = session->changeEnumerator({entity});
        while (auto change = changes.next()) {
            // Accepts the change as it stands, with no reformatted record handed back.
            session->clientAcceptedChanges(change->recordIdentifier, std::nullopt, QString());
            ++count;
        }
    }
    // One commit covers the accepted changes of all three entities, and it must come before the
    // session is finished.
    session->clientCommittedAcceptedChanges();
    session->finishSyncing();
    // Written only on success; callers that want the count start it at 0, and the first sync
    // passes null.
    if (pulled)
        *pulled = count;
    return true;
}

// Runs one step and prints its row, or a line on stderr if it fails. The step's result is passed
// back so that main can chain steps with && and stop at the first failure.
bool timed(const char *what, const std::function<bool(QString &)> &run)
{
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = cpuSeconds();
    QString detail;
    if (!run(detail)) {
        std::fprintf(stderr, "truth-store: %s failed\n", what);
        return false;
    }
    // The clock is read after run has returned, so whatever the step builds and destroys is part
    // of its time. The peak is that of the process so far, not of this step alone.
    std::printf("%-24s %8.3f s  (cpu %7.3f s)  %s  peak %ld MiB\n", what, double(timer.nsecsElapsed()) / 1e9,
                cpuSeconds() - cpuBefore, qUtf8Printable(detail), peakKilobytes() / 1024);
    return true;
}

// Sends three records for each index: for 7 these are contact c7, its phone c7p and event e7. The
// ids depend on the index alone.
void pushAll(ISyncSession &session, int records, int fromYear)
{
    // Birthdays and events from 1904 on, as a handheld holds them.
    const QDateTime birthdays(QDate(fromYear, 1, 1), QTime(0, 0), QTimeZone::utc());
    // In UTC no day is longer or shorter, so adding 86400 seconds keeps each event at nine
    // o'clock.
    const QDateTime start(QDate(fromYear, 1, 4), QTime(9, 0), QTimeZone::utc());
    for (int i = 0; i < records; ++i) {
        const QString id = QStringLiteral("c%1").arg(i);
        // Birthdays start over after 40000 days, about 109 years, so contact 40000 shares the date
        // of contact 0.
        session.pushChangesFromRecord({{ISyncRecordEntityNameKey, kContact},
                                       {QStringLiteral("first name"), QStringLiteral("First%1").arg(i)},
                                       {QStringLiteral("last name"), QStringLiteral("Last%1").arg(i)},
                                       {QStringLiteral("birthday"), birthdays.addDays(i % 40000)},
                                       {QStringLiteral("phone numbers"), QStringList{id + QStringLiteral("p")}}},
                                      id);
        // The link is given from both sides: the contact lists c7p and the phone names c7. The
        // number is padded to five digits, 555-00007 for index 7.
        session.pushChangesFromRecord({{ISyncRecordEntityNameKey, kPhone},
                                       {QStringLiteral("type"), QStringLiteral("work")},
                                       {QStringLiteral("value"), QStringLiteral("555-%1").arg(i, 5, 10, QLatin1Char('0'))},
                                       {QStringLiteral("contact"), QStringList{id}}},
                                      id + QStringLiteral("p"));
        // One half-hour event a day, with no wrap. The LL matters: in 32-bit int the product would
        // overflow from index 24856 on.
        session.pushChangesFromRecord({{ISyncRecordEntityNameKey, kEvent},
                                       {QStringLiteral("summary"), QStringLiteral("Event %1").arg(i)},
                                       {QStringLiteral("start date"), start.addSecs(86400LL * i)},
                                       {QStringLiteral("end date"), start.addSecs(86400LL * i + 1800)}},
                                      QStringLiteral("e%1").arg(i));
    }
}

} // namespace

int main(int argc, char **argv)
{
    Kx::Test::prepareEnvironment();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times the sync truth over N contacts and N events in a temporary home."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("records"), QStringLiteral("Contacts and events, each (1000)."), QStringLiteral("n"),
                      QStringLiteral("1000")});
    parser.addOption({QStringLiteral("from-year"),
                      QStringLiteral("Year of the first birthday and event (1904); a later one compares with "
                                     "builds that keep no earlier dates."),
                      QStringLiteral("year"), QStringLiteral("1904")});
    // Exits by itself on --help or an unknown option, before any bus or truth is set up.
    parser.process(app);
    bool ok = false;
    const int records = parser.value(QStringLiteral("records")).toInt(&ok);
    // Converted only if the first number was good, since a second toInt would overwrite ok.
    const int fromYear = ok ? parser.value(QStringLiteral("from-year")).toInt(&ok) : 0;
    if (!ok || records < 1 || fromYear < 1 || fromYear > 9000) {
        std::fputs("truth-store: --records takes a count of at least 1, --from-year a year\n", stderr);
        return 2;
    }
    Kx::Test::privateSessionBus(); // the book hears of commits on the bus
    // Must come before registerClient, which looks up the entities by name.
    SyncTest::installBuiltInSchemas();
    // Stays 1 unless every step succeeds; bad arguments have already returned 2.
    int status = 1;
    ISyncClient *handheld = ISyncManager::sharedManager() ? registerClient(QStringLiteral("com.kestrix.bench.handheld"),
                                                                           QStringLiteral("device"))
                                                          : nullptr;
    // Null if the manager or the handheld is missing too, so testing desktop alone covers all
    // three.
    ISyncClient *desktop = handheld ? registerClient(QStringLiteral("com.kestrix.bench.desktop"), QStringLiteral("app"))
                                    : nullptr;
    // Integer division, with a floor of one: 1000 records give 10, 250 give 2, and 50 give 1
    // instead of 0.
    const int changed = std::max(1, records / 100);
    // The handheld's sync with nothing of its own to push.
    const auto pullOnly = [&](QString &detail) {
        // Dereferences handheld, so it may run only past the test of desktop below.
        int pulled = 0;
        const bool done = sync(*handheld, [](ISyncSession &) {}, &pulled);
        detail = QStringLiteral("%1 pulled").arg(pulled);
        return done;
    };
    if (!desktop) {
        std::fputs("truth-store: cannot open the truth\n", stderr);
    } else if (timed("first sync",
                     [&](QString &detail) {
                         // A contact, a phone and an event for each index, so 1000 records show as
                         // 3000.
                         detail = QStringLiteral("%1 records pushed").arg(records * 3);
                         return sync(*handheld, [&](ISyncSession &s) { pushAll(s, records, fromYear); }, nullptr);
                     }) &&
               timed("unchanged second sync", pullOnly) &&
               timed("desktop changes 1%",
                     [&](QString &detail) {
                         int pulled = 0;
                         const bool done = sync(
                             *desktop,
                             [&](ISyncSession &s) {
                                 // The desktop sends events under its own ids, desk-e0 onwards,
                                 // with the summaries of the handheld's first events and a
                                 // location but no dates. The step's time also covers the
                                 // desktop's own pull.
                                 for (int i = 0; i < changed; ++i)
                                     s.pushChangesFromRecord({{ISyncRecordEntityNameKey, kEvent},
                                                              {QStringLiteral("summary"), QStringLiteral("Event %1").arg(i)},
                                                              {QStringLiteral("location"), QStringLiteral("Room %1").arg(i)}},
                                                             QStringLiteral("desk-e%1").arg(i));
                             },
                             &pulled);
                         detail = QStringLiteral("%1 pushed, %2 pulled").arg(changed).arg(pulled);
                         return done;
                     }) &&
               timed("pull of 1%", pullOnly) &&
               timed("address book read", [&](QString &detail) {
                   // As the contacts conduit meets it: the book made, then its people.
                   ABAddressBook book;
                   // The book is made and destroyed inside the step, so both are timed. An empty
                   // book is not a failure here; it shows as 0 people.
                   detail = QStringLiteral("%1 people").arg(book.people().size());
                   return true;
               })) {
        status = 0;
    }
    // Neither client pointer is used after this. The manager is released while app still exists
    // and before the environment is wound up.
    ISyncManager::releaseSharedManager();
    Kx::Test::finishEnvironment();
    return status;
}
