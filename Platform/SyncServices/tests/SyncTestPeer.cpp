// A second process for the engine's tests. It opens the same truth (the
// environment of the test process), begins a session of its own client over
// the entities named, pushes one record, prints "locked" and then follows
// its standard input: "commit" commits and finishes, "cancel" cancels,
// "exit" leaves without finishing. Being killed leaves the session behind.
#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "SyncSchema.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: SyncTestPeer CLIENT ENTITY[,ENTITY...] [NAME]\n");
        return 2;
    }
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager)
        return 3;
    const QStringList entities = args[2].split(QLatin1Char(','));
    QVariantMap described;
    for (const QString &e : entities) {
        const Kx::SyncEntity *entity = manager->schemas().entity(e);
        if (!entity)
            return 4;
        described.insert(e, entity->propertyNames());
    }
    ISyncClient *client = manager->registerClient(args[1], QVariantMap{{"Entities", described}});
    if (!client)
        return 4;
    auto session = ISyncSession::begin(*client, entities, distantFuture());
    if (!session)
        return 5;
    // One record with its first string attribute set, so something is staged.
    const Kx::SyncEntity *first = manager->schemas().entity(entities.first());
    QVariantMap record{{ISyncRecordEntityNameKey, entities.first()}};
    for (auto it = first->attributes.begin(); it != first->attributes.end(); ++it)
        if (it.value() == QLatin1String("string")) {
            record.insert(it.key(), args.size() > 3 ? args[3] : QStringLiteral("peer"));
            break;
        }
    session->pushChangesFromRecord(record, "peer-1");
    std::cout << "locked" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "commit") {
            session->clientCommittedAcceptedChanges();
            session->finishSyncing();
            std::cout << "done" << std::endl;
            return 0;
        }
        if (line == "cancel") {
            session->cancelSyncing();
            return 0;
        }
        if (line == "exit")
            std::_Exit(0);
    }
    return 0;
}
