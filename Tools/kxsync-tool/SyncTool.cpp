/*
 * Turns one command line into one operation on the shared sync manager or the address book. run
 * checks the command and its argument count before it opens the truth, so a misuse exits with 2
 * and touches nothing, while a failure after that exits with 1. Seeding takes two sessions of the
 * same client, one to catch up and one to push, and the order of the two decides whether the
 * seeded values win.
 */
#include "SyncTool.h"

#include "ABAddressBook.h"
#include "ISyncConstants.h"
#include "ISyncException.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "ProgramInformation.h"
#include "PropertyList.h"
#include "SyncSchema.h"
#include "SyncTruthDump.h"

#include <QMap>

namespace {

// Applies to each of seed's two sessions separately, since the deadline is worked out anew at each
// begin.
constexpr auto kBeginTimeout = std::chrono::seconds(30);

const char kUsage[] =
    "usage: kxsync-tool COMMAND\n"
    "\n"
    "Looks at and changes the user's sync truth.\n"
    "\n"
    "commands:\n"
    "  dump         print the schemas, records and staged pushes as sorted text\n"
    "  seed FILE    push the records of a property list (identifier -> record,\n"
    "               each with its entity name) through this tool's own client;\n"
    "               a record with \"deleted\" YES deletes the record of that\n"
    "               identifier instead\n"
    "  clients      list the registered clients and their last sync status\n"
    "  conflicts    print the conflicts journal\n"
    "  enable       switch syncing on\n"
    "  disable      switch syncing off\n"
    "  me [ID]      print the unique ID of the address book's own card, or set it\n"
    "  --help       show this text\n"
    "  --version    print the suite's version\n";

} // namespace

// The code also picks the stream: help that was asked for goes to the output, help after a mistake
// to the errors. It is handed back so that callers can return the call itself.
int SyncTool::usage(int code)
{
    (code == 0 ? mOut : mErr) << kUsage;
    return code;
}

int SyncTool::run(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return usage(2);
    const QString command = arguments.first();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help"))
        return usage(0);
    if (command == QLatin1String("--version")) {
        mOut << "kxsync-tool " << Kx::suiteVersion() << "\n";
        return 0;
    }
    // The chain below ends in a plain else that runs "me", so a new command needs its own branch
    // there as well as its name here.
    const QStringList known{"dump", "seed", "clients", "conflicts", "enable", "disable", "me"};
    if (!known.contains(command)) {
        mErr << "kxsync-tool: unknown command \"" << command << "\"\n";
        return usage(2);
    }
    // The counts include the command itself: "seed FILE" is 2, "dump" is 1, and "me" may be 1 or
    // 2. "dump x" is 2 and is refused.
    const qsizetype expected = command == QLatin1String("seed") ? 2 : 1;
    if ((command == QLatin1String("me") && arguments.size() > 2) ||
        (command != QLatin1String("me") && arguments.size() != expected)) {
        mErr << "kxsync-tool: wrong number of arguments for " << command << "\n";
        return usage(2);
    }
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager) {
        mErr << "kxsync-tool: the sync truth cannot be opened\n";
        return 1;
    }
    // seed and me return their own codes; the other commands fall through to 0. An ISyncException
    // that seed raises outside its own try blocks, such as while registering, is caught here too.
    try {
        if (command == QLatin1String("dump"))
            mOut << QString::fromUtf8(Kx::dumpTruth(*manager));
        else if (command == QLatin1String("clients"))
            mOut << QString::fromUtf8(Kx::dumpClients(*manager));
        else if (command == QLatin1String("conflicts"))
            mOut << QString::fromUtf8(Kx::dumpConflicts(*manager));
        else if (command == QLatin1String("enable") || command == QLatin1String("disable"))
            manager->setEnabled(command == QLatin1String("enable"));
        else if (command == QLatin1String("seed"))
            return seed(arguments[1]);
        else
            return me(arguments.mid(1));
    } catch (const ISyncException &e) {
        mErr << "kxsync-tool: " << e.name() << ": " << e.reason() << "\n";
        return 1;
    }
    return 0;
}

int SyncTool::seed(const QString &path)
{
    const auto plist = Kx::readPropertyListFile(path);
    // The type is checked first because toMap() gives an empty map for an array or a string, and
    // the seeding would then pass as having nothing to do.
    if (!plist || plist->userType() != QMetaType::QVariantMap) {
        mErr << "kxsync-tool: " << path << " is not a property list of records (identifier -> record)\n";
        return 1;
    }
    const QVariantMap records = plist->toMap();
    ISyncManager *manager = ISyncManager::sharedManager();
    // All records are checked before the client is registered or a session begun, so one unknown
    // entity stops the seeding with nothing pushed. A record to be deleted needs its entity name
    // too, because the sessions are begun for the entities gathered here.
    QStringList entities;
    for (auto it = records.begin(); it != records.end(); ++it) {
        const QString entity = it.value().toMap().value(ISyncRecordEntityNameKey).toString();
        if (!manager->schemas().entity(entity)) {
            mErr << "kxsync-tool: record " << it.key() << " has no known entity\n";
            return 1;
        }
        if (!entities.contains(entity))
            entities << entity;
    }
    // An empty property list is a success that prints nothing and registers no client.
    if (entities.isEmpty())
        return 0;
    // The client is described with every entity and property of the schemas, not just those in the
    // file, so its registration does not vary with what is seeded.
    QVariantMap described;
    for (const Kx::SyncEntity &e : manager->schemas().entities())
        described.insert(e.name, e.propertyNames());
    ISyncClient *client = manager->registerClient(QLatin1String(kClientIdentifier),
                                                  QVariantMap{{QStringLiteral("Type"), QStringLiteral("app")},
                                                              {QStringLiteral("DisplayName"), QStringLiteral("kxsync-tool")},
                                                              {QStringLiteral("Entities"), described}});
    if (!client) {
        mErr << "kxsync-tool: cannot register the tool's client\n";
        return 1;
    }
    // First take in what the truth holds, so the records seeded next are
    // changes against it and win, rather than first sightings that lose.
    auto catchUp = ISyncSession::begin(*client, entities, deadlineAfter(kBeginTimeout));
    if (!catchUp) {
        mErr << "kxsync-tool: cannot begin a session (syncing off, or the entities stay locked)\n";
        return 1;
    }
    try {
        catchUp->prepareToPullChanges(entities, distantFuture());
        ISyncChangeEnumerator changes = catchUp->changeEnumerator(entities);
        // The tool keeps no records of its own, so a change is only reported as accepted and its
        // content is dropped. Accepting must come before the commit, and the commit before the
        // session is finished.
        while (auto change = changes.next())
            catchUp->clientAcceptedChanges(change->recordIdentifier, std::nullopt, QString());
        catchUp->clientCommittedAcceptedChanges();
        catchUp->finishSyncing();
    } catch (const ISyncException &e) {
        // Giving up here means that no record of the file has been pushed yet.
        catchUp->cancelSyncing();
        mErr << "kxsync-tool: " << e.name() << ": " << e.reason() << "\n";
        return 1;
    }
    // Lets go of the finished session before the next one begins over the same entities.
    catchUp.reset();
    auto session = ISyncSession::begin(*client, entities, deadlineAfter(kBeginTimeout));
    if (!session) {
        mErr << "kxsync-tool: cannot begin a session (syncing off, or the entities stay locked)\n";
        return 1;
    }
    try {
        for (auto it = records.begin(); it != records.end(); ++it) {
            const QVariantMap record = it.value().toMap();
            // A deletion uses the identifier alone; the record's other properties are not pushed.
            if (record.value(QStringLiteral("deleted")).toBool())
                session->deleteRecord(it.key());
            else
                session->pushChangesFromRecord(record, it.key());
        }
        session->clientCommittedAcceptedChanges();
        session->finishSyncing();
    } catch (const ISyncException &e) {
        session->cancelSyncing();
        mErr << "kxsync-tool: " << e.name() << ": " << e.reason() << "\n";
        // The two lists run in parallel, one reason to one identifier. An exception without these
        // keys gives empty lists, and only the line above is printed.
        const QStringList reasons = e.userInfo().value(ISyncInvalidRecordReasonsKey).toStringList();
        const QStringList ids = e.userInfo().value(ISyncInvalidRecordIdentifiersKey).toStringList();
        for (qsizetype i = 0; i < reasons.size() && i < ids.size(); ++i)
            mErr << "  " << ids[i] << ": " << reasons[i] << "\n";
        return 1;
    }
    // Deletions are counted as well: two records and one deletion print "pushed 3 records".
    mOut << "pushed " << records.size() << " records\n";
    return 0;
}

int SyncTool::me(const QStringList &arguments)
{
    // This works on the address book and not on the manager, though run has already required that
    // the truth opens.
    ABAddressBook *book = ABAddressBook::sharedAddressBook();
    if (arguments.isEmpty()) {
        // With no own card set, nothing is printed and the exit code is still 0.
        if (const auto person = book->me())
            mOut << person->uniqueId() << "\n";
        return 0;
    }
    const auto person = book->recordForUniqueId(arguments.first());
    if (!person) {
        mErr << "kxsync-tool: no person with the unique ID " << arguments.first() << "\n";
        return 1;
    }
    book->setMe(*person);
    return 0;
}
