/*
 * Ties the shared viewer base to phone calls: the constructor passes it the table of names and
 * keys from calltrailTraits, then registers itself as the host for CallMO look-ups and follows the
 * address book; the destructor undoes the registration after the views are gone.
 */
#include "CalltrailController.h"

#include "KxArrayController.h"
#include "ViewerToolbar.h"

CalltrailController::CalltrailController(QString resourcesPath, Kx::UserDefaults *defaults, QObject *parent)
    : KxViewerController(calltrailTraits(), std::move(resourcesPath), defaults, parent)
{
    CallMO::setLookupHost(this);
    // Contacts another program changes reach the look-ups.
    setAddressBook(nullptr);
}

CalltrailController::~CalltrailController()
{
    // The window and the list go before the context they show.
    delete mMainWindow.data();
    delete mCalls;
    mCalls = nullptr;
    // A controller created later may have taken over as host, so only this one's own registration
    // is cleared.
    if (CallMO::lookupHost() == this)
        CallMO::setLookupHost(nullptr);
}

KxViewerTraits CalltrailController::calltrailTraits()
{
    KxViewerTraits t;
    t.bundleIdentifier = QStringLiteral("com.kestrix.corvane.calltrail");
    t.storeFolderName = QStringLiteral("Calltrail");
    t.storeBaseName = QStringLiteral("Calltrail");
    t.sqliteExtension = QStringLiteral("cvcalltraildbsql");
    t.binaryExtension = QStringLiteral("cvcalltraildb");
    t.storeEntity = CallMO::kEntityName;
    t.syncEntity = QStringLiteral("com.kestrix.calltrail.calls.call");
    t.schemaBundleName = QStringLiteral("Calltrail.syncschema");
    // syncUUID, firstName and lastName are stored attributes too, but are not among the pushed
    // keys.
    t.pushedKeys = {QStringLiteral("startDate"), QStringLiteral("duration"), QStringLiteral("device"),
                    QStringLiteral("deviceType"), QStringLiteral("name"), QStringLiteral("number"),
                    QStringLiteral("type"), QStringLiteral("notes"), QStringLiteral("folder")};
    t.dateKey = QStringLiteral("startDate");
    t.cacheExtension = QStringLiteral("kestrixcall");
    t.exportDefaultName = QStringLiteral("Calls.csv");
    t.alertWithoutSessionSchedules = true;
    return t;
}
