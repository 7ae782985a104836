#include "MemoUtilities.h"

#include "Memo.h"

#include <ObjectContext.h>
#include <StoreCoordinator.h>

const QString MemoUtilities::APPLICATION_URL_SCHEME = QStringLiteral("scriblet");
const QString MemoUtilities::COREDATA_URL_SCHEME = QStringLiteral("x-coredata");

QUrl MemoUtilities::applicationURLForMemo(const Memo *memo)
{
    // A temporary id is replaced when the object is saved, so a link built from it would stop
    // matching.
    if (!memo || memo->objectID().isNull() || memo->objectID().isTemporaryID())
        return {};
    const QUrl objectURI = memo->objectID().uriRepresentation();
    QUrl link;
    link.setScheme(APPLICATION_URL_SCHEME);
    link.setHost(objectURI.host());
    link.setPath(objectURI.path());
    return link;
}

Memo *MemoUtilities::memoForApplicationURL(const QUrl &url, Kx::ObjectContext *context)
{
    if (!context || !url.isValid() || url.scheme() != APPLICATION_URL_SCHEME)
        return nullptr;
    QUrl objectURI;
    objectURI.setScheme(COREDATA_URL_SCHEME);
    objectURI.setHost(url.host());
    objectURI.setPath(url.path());
    const Kx::ObjectID id = context->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(objectURI);
    if (id.isNull())
        return nullptr;
    Kx::ManagedObject *object = context->objectWithID(id);
    if (!object)
        return nullptr;
    // The object may still be known here after its deletion: ask the stores.
    Kx::FetchRequest request(QStringLiteral("Memo"));
    auto predicate = Kx::Predicate::fromFormat(QStringLiteral("(self == %@)"), {QVariant::fromValue(object)});
    if (!predicate)
        return nullptr;
    request.setPredicate(predicate.value());
    auto found = context->executeFetchRequest(request);
    if (!found || found->isEmpty())
        return nullptr;
    // Gives null, too, when the object found is not a Memo.
    return dynamic_cast<Memo *>(found->first());
}
