// The store of messages and the messages' cache files.
#include "SMSController.h"

#include "ObjectContext.h"
#include "ObjectModel.h"
#include "ViewerNames.h"

// Supplies what the generic record store needs to know about messages: the model, the test for a
// message, the list of all of them, and the name and dictionary for a cache file. Records arrive
// as Kx::ManagedObject and are narrowed by dynamic_cast, so an object of another type is skipped
// or gives an empty result.
std::shared_ptr<Kx::ObjectModel> SMSController::makeModel() const
{
    return SMSMO::makeModel();
}

bool SMSController::isRecord(const Kx::ManagedObject *object) const
{
    return dynamic_cast<const SMSMO *>(object) != nullptr;
}

QList<SMSMO *> SMSController::allMessages()
{
    QList<SMSMO *> messages;
    for (Kx::ManagedObject *object : allRecords(managedObjectContext()))
        if (auto *message = dynamic_cast<SMSMO *>(object))
            messages.append(message);
    return messages;
}

QString SMSController::cacheName(Kx::ManagedObject *record)
{
    auto *message = dynamic_cast<SMSMO *>(record);
    if (!message)
        return {};
    return ViewerNames::joinedName(message->firstNameString(), message->lastNameString());
}

// A key is written only when the message has a value for it, so readers must expect any of them to
// be absent.
QVariantMap SMSController::cacheDictionary(Kx::ManagedObject *record, const QString &name)
{
    QVariantMap dictionary;
    auto *message = dynamic_cast<SMSMO *>(record);
    if (!message)
        return dictionary;
    if (!message->sms().isEmpty())
        dictionary.insert(QStringLiteral("SMS"), message->sms());
    if (!name.isEmpty())
        dictionary.insert(QStringLiteral("Name"), name);
    if (message->date().isValid())
        dictionary.insert(QStringLiteral("Date"), message->date());
    const QString type = message->typeString();
    // The test is for null, not empty: an empty but non-null type is still written.
    if (!type.isNull())
        dictionary.insert(QStringLiteral("Type"), type);
    const QVariant note = message->valueForKey(QStringLiteral("note"));
    if (!note.isNull())
        dictionary.insert(QStringLiteral("Notes"), note.toString());
    return dictionary;
}
