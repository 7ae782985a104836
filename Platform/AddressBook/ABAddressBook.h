#pragma once

#include "ABPerson.h"
#include "ABSearchElement.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

class ISyncClient;

// The user's contacts as the sync truth holds them, in the order they were
// made. Reads are snapshots and take no lock; adding a person commits at once
// through the book's own sync client. Home thread: the main thread.
class ABAddressBook : public QObject
{
    Q_OBJECT

public:
    static ABAddressBook *sharedAddressBook();

    QList<ABPerson> people() const;
    std::optional<ABPerson> recordForUniqueId(const QString &uniqueId) const;
    QList<ABPerson> recordsMatchingSearchElement(const ABSearchElement &element) const;

    // The user's own card: the person whose unique ID the book's client keeps,
    // none when unset or gone.
    std::optional<ABPerson> me() const;
    void setMe(const ABPerson &person);

    // Adds the person under its own unique ID, as a new contact even when
    // another has the same names. False when syncing is off, the contacts
    // stay locked by a sync past a short wait, or the truth refuses it.
    bool addRecord(const ABPerson &person);
    // Additions are saved as they are made.
    bool save() { return true; }

    explicit ABAddressBook(QObject *parent = nullptr);
    ~ABAddressBook() override;

Q_SIGNALS:
    // kABDatabaseChangedExternallyNotification: another client changed the
    // contacts. The user information holds kABInsertedRecords,
    // kABUpdatedRecords and kABDeletedRecords, lists of unique IDs compared
    // with the book's previous reading.
    void databaseChangedExternally(const QVariantMap &userInfo);

private:
    ISyncClient *client() const;
    QHash<QString, QString> digests() const;
    void truthChanged(const QString &committer, const QStringList &entities);

    QHash<QString, QString> mDigests; // unique ID -> content at the last reading
};
