/*
 * Sets up and takes down the message viewer's controller, describes its store to the shared base
 * class, and compares senders for sorting. The constructor passes the traits to the base and
 * registers the controller as the source of sender details for messages; the destructor withdraws
 * it after the window and the message array are gone.
 */
#include "SMSController.h"

#include "KxArrayController.h"
#include "ViewerToolbar.h"

SMSController::SMSController(QString resourcesPath, Kx::UserDefaults *defaults, QObject *parent)
    : KxViewerController(texttrailTraits(), std::move(resourcesPath), defaults, parent)
{
    // There is one such registration for all messages, so a controller created later replaces this
    // one.
    SMSMO::setSenderInfo(this);
    // Contacts another program changes reach the look-ups.
    setAddressBook(nullptr);
}

SMSController::~SMSController()
{
    // The window and the conversation go before the context they show.
    delete mMainWindow.data();
    delete mMessages;
    mMessages = nullptr;
    // Cleared only while it still points here; a controller registered since then must keep its
    // place.
    if (SMSMO::senderInfo() == this)
        SMSMO::setSenderInfo(nullptr);
}

KxViewerTraits SMSController::texttrailTraits()
{
    KxViewerTraits t;
    t.bundleIdentifier = QStringLiteral("com.kestrix.corvane.sms");
    t.storeFolderName = QStringLiteral("SMS");
    t.storeBaseName = QStringLiteral("Texttrail");
    t.sqliteExtension = QStringLiteral("cvsmsdbsql");
    t.binaryExtension = QStringLiteral("cvsmsdb");
    t.storeEntity = SMSMO::kEntityName;
    t.syncEntity = QStringLiteral("com.kestrix.sms.messages.message");
    t.schemaBundleName = QStringLiteral("SMS.syncschema");
    t.pushedKeys = {QStringLiteral("date"), QStringLiteral("device"), QStringLiteral("deviceType"),
                    QStringLiteral("name"), QStringLiteral("number"), QStringLiteral("sms"),
                    QStringLiteral("type"), QStringLiteral("note"), QStringLiteral("folder")};
    t.dateKey = QStringLiteral("date");
    t.cacheExtension = QStringLiteral("kestrixsms");
    t.exportDefaultName = QStringLiteral("Messages.csv");
    t.alertWithoutSessionSchedules = false;
    t.workerBeginsSession = true;
    return t;
}

int sortSendersByName(const QVariantMap &first, const QVariantMap &second, SMSController &controller)
{
    const QString a = first.value(QStringLiteral("Number")).toString();
    const QString b = second.value(QStringLiteral("Number")).toString();
    const QString nameA = controller.nameForNumber(a);
    const QString nameB = controller.nameForNumber(b);
    // Two numbers under one name compare equal, so their relative order is left to the sort that
    // calls this.
    if (!nameA.isEmpty() && !nameB.isEmpty())
        return nameA.compare(nameB, Qt::CaseInsensitive);
    if (!nameA.isEmpty())
        return -1;
    if (!nameB.isEmpty())
        return 1;
    // Two unnamed senders: by key, so the order stays consistent.
    return a.compare(b);
}
