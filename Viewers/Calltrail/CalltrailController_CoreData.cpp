// The store of calls and the calls' cache files.
#include "CalltrailController.h"

#include "ObjectContext.h"
#include "ObjectModel.h"
#include "ViewerNames.h"

#ifdef CALLTRAIL_TEST_FACILITY
#include "Folders.h"
#include "PropertyList.h"
#endif

std::shared_ptr<Kx::ObjectModel> CalltrailController::makeModel() const
{
    return CallMO::makeModel();
}

// The cast works because the model's factory builds CallMO objects for this entity.
bool CalltrailController::isRecord(const Kx::ManagedObject *object) const
{
    return dynamic_cast<const CallMO *>(object) != nullptr;
}

QList<CallMO *> CalltrailController::allCalls()
{
    QList<CallMO *> calls;
    for (Kx::ManagedObject *object : allRecords(managedObjectContext()))
        if (auto *call = dynamic_cast<CallMO *>(object))
            calls.append(call);
    return calls;
}

void CalltrailController::didCreateContext(bool noCacheFilesNorCalls)
{
#ifdef CALLTRAIL_TEST_FACILITY
    // Test builds only: calls from a property list on the desktop, so a
    // fresh store has something to show. Never in a staged program, since
    // these calls would reach the truth at the next sync.
    if (!noCacheFilesNorCalls)
        return;
    const auto list = Kx::readPropertyListFile(Kx::folderPath(Kx::Folder::Home) +
                                               QStringLiteral("/Desktop/CalltrailTest.xml"));
    // A failed read or a top level that is not an array leaves the store as it was, and no error
    // is reported.
    if (!list.isOk() || list.value().typeId() != QMetaType::QVariantList)
        return;
    Kx::ObjectContext *context = managedObjectContext();
    for (const QVariant &entry : list.value().toList()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        Kx::ManagedObject *call = context->insertNewObject(CallMO::kEntityName);
        const QVariantMap values = entry.toMap();
        // recordID and keys the entity does not define are skipped, so an unknown key does not
        // reach setValueForKey.
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            if (it.key() != QLatin1String("recordID") && call->entity().attribute(it.key()))
                call->setValueForKey(it.value(), it.key());
    }
#else
    Q_UNUSED(noCacheFilesNorCalls)
#endif
}

// The names come from the contact look-up, so asking for a cache name can search the address book
// and fill the shared record.
QString CalltrailController::cacheName(Kx::ManagedObject *record)
{
    auto *call = dynamic_cast<CallMO *>(record);
    if (!call)
        return {};
    return ViewerNames::joinedName(call->firstNameString(), call->lastNameString());
}

// Entries are left out where the call has no value, and a record that is not a call yields an
// empty dictionary.
QVariantMap CalltrailController::cacheDictionary(Kx::ManagedObject *record, const QString &name)
{
    QVariantMap dictionary;
    auto *call = dynamic_cast<CallMO *>(record);
    if (!call)
        return dictionary;
    if (!name.isEmpty())
        dictionary.insert(QStringLiteral("Name"), name);
    // Duration is written only together with a valid start. It is the display text, so a 75-second
    // call gives 01:15 and a missed one the N/A text.
    if (call->startDate().isValid()) {
        dictionary.insert(QStringLiteral("Start"), call->startDate());
        const QString duration = call->durationString();
        if (!duration.isEmpty())
            dictionary.insert(QStringLiteral("Duration"), duration);
    }
    const QString type = call->callTypeString();
    if (!type.isNull())
        dictionary.insert(QStringLiteral("Call Type"), type);
    // notes() would turn a null into an ordinary string; the raw value keeps a missing note apart
    // from an empty one, which is still written.
    const QVariant notes = call->valueForKey(QStringLiteral("notes"));
    if (!notes.isNull())
        dictionary.insert(QStringLiteral("Notes"), notes.toString());
    return dictionary;
}
