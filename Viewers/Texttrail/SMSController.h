#pragma once

#include "FetchRequest.h"
#include "KxViewerController.h"
#include "SMSMO.h"

#include <QImage>
#include <QList>

#include <functional>
#include <optional>

class ABAddressBook;
class ABPerson;
class SMSSenderList;

// Texttrail's controller below its window: the store of messages, the sync
// client com.kestrix.corvane.sms, the export, the progress sheet, the cache
// files and the sender look-ups over the window's sender list.
class SMSController : public KxViewerController, public SMSSenderInfo
{
    Q_OBJECT
public:
    static KxViewerTraits texttrailTraits();

    explicit SMSController(QString resourcesPath, Kx::UserDefaults *defaults = nullptr, QObject *parent = nullptr);
    ~SMSController() override;

    // The window's pieces (not owned).
    void setSenderList(SMSSenderList *senders) { mSenders = senders; }
    SMSSenderList *senderList() const { return mSenders; }
    // The messages the list shows, in its order.
    void setShownMessagesProvider(std::function<QList<SMSMO *>()> provider) { mShown = std::move(provider); }
    void setMessageSortDescriptors(QList<Kx::SortDescriptor> descriptors) { mSort = std::move(descriptors); }
    // The window sets its data up again (after a sync that changed the store).
    void setResetHandler(std::function<void()> handler) { mReset = std::move(handler); }
    void setInitialDataSetupDone(bool done) { mInitialDataSetup = done; }
    QList<SMSMO *> allMessages();

    // AddressBook: the sender look-ups, all by sender key.
    static QString numberForCompare(const QString &number);
    std::optional<ABPerson> addressBookRecordForNumber(const QString &key);
    QString nameForNumber(const QString &key);
    QString firstNameStringForNumber(const QString &key) override;
    QString lastNameStringForNumber(const QString &key) override;
    QString companyForNumber(const QString &key) override;
    QString formattedNumberForNumber(const QString &key) override;
    QImage pictureForNumber(const QString &key);
    void infoForNumber(const QString &key, QString *outFirstName, QString *outLastName, QString *outCompany);
    Kx::UserDefaults *senderDefaults() const override { return &defaults(); }
    void setAddressBook(ABAddressBook *book);
    ABAddressBook *addressBook() const;
    // Another program changed contacts: every sender forgets its person.
    void addressBookChanged(const QVariantMap &userInfo);

    // Export.
    QString smsDataString(SMSMO *message);

Q_SIGNALS:
    // The sender table shows new answers.
    void sendersChanged();

protected:
    std::shared_ptr<Kx::ObjectModel> makeModel() const override;
    bool isRecord(const Kx::ManagedObject *object) const override;
    QString dataString(Kx::ManagedObject *record) override;
    QList<Kx::ManagedObject *> recordsForExport(bool selected) override;
    bool offersSelectedExport() override;
    QVariantMap cacheDictionary(Kx::ManagedObject *record, const QString &name) override;
    QString cacheName(Kx::ManagedObject *record) override;
    bool needsResetAfterSync() const override;
    void resetDataAfterSync() override;

private:
    QVariant cached(const QString &key, const QString &field) const;
    void cache(const QVariant &value, const QString &key, const QString &field);

    SMSSenderList *mSenders = nullptr;
    ABAddressBook *mAddressBook = nullptr;
    QMetaObject::Connection mBookConnection;
    std::function<QList<SMSMO *>()> mShown;
    std::function<void()> mReset;
    QList<Kx::SortDescriptor> mSort{Kx::SortDescriptor::byKey(QStringLiteral("date"))};
    bool mInitialDataSetup = false;
};

// Orders sender entries (dictionaries with "Number"): named senders first,
// by name ignoring case; unnamed ones after them, by their key. Negative,
// zero or positive.
int sortSendersByName(const QVariantMap &first, const QVariantMap &second, SMSController &controller);
