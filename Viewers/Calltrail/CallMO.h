#pragma once

#include "ABPerson.h"
#include "ManagedObject.h"

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class ABAddressBook;
namespace Kx {
class ObjectModel;
class UserDefaults;
} // namespace Kx

// What a call asks of the application delegate: the per-number cache its
// look-ups share, and the address book.
class CallLookupHost
{
public:
    virtual ~CallLookupHost() = default;
    virtual std::optional<QVariantMap> recordForNumber(const QString &number) const = 0;
    virtual void addRecordForNumber(const QString &number, const QVariantMap &record) = 0;
    virtual void removedRecordForNumber(const QString &number) = 0;
    virtual ABAddressBook *addressBook() const = 0;
    // The viewer's own defaults, for the date and time formats.
    virtual Kx::UserDefaults *defaults() const = 0;
};

// One call of entity "Calls".
class CallMO : public Kx::ManagedObject
{
public:
    static const QString kEntityName;
    // The entity "Calls", its factory registered.
    static std::shared_ptr<Kx::ObjectModel> makeModel();
    // The process's application delegate for the look-ups (not owned).
    static void setLookupHost(CallLookupHost *host);
    static CallLookupHost *lookupHost();

    QDateTime startDate() const { return valueForKey(QStringLiteral("startDate")).toDateTime(); }
    int type() const { return valueForKey(QStringLiteral("type")).toInt(); }
    int duration() const { return valueForKey(QStringLiteral("duration")).toInt(); }
    QString number() const { return valueForKey(QStringLiteral("number")).toString(); }
    QString name() const { return valueForKey(QStringLiteral("name")).toString(); }
    QString device() const { return valueForKey(QStringLiteral("device")).toString(); }
    int deviceType() const { return valueForKey(QStringLiteral("deviceType")).toInt(); }
    QString notes() const { return valueForKey(QStringLiteral("notes")).toString(); }
    QString syncUUID() const { return valueForKey(QStringLiteral("syncUUID")).toString(); }

    // Display strings; null where the column stays empty.
    QString durationString() const;
    QString durationStringForExport() const;
    QString callTypeString() const;
    QString dateString() const;
    QString timeString() const;
    // The image's resource name when the call has a note.
    QString noteIcon() const;

    // The contact look-up.
    static QString numberForCompare(const QString &number);
    QVariant getCachedObjectForKey(const QString &key) const;
    void setCachedObject(const QVariant &value, const QString &key);
    std::optional<ABPerson> addressBookRecord();
    QString abRecordID();
    QString firstNameString();
    QString lastNameString();
    QString company();
    QImage picture();
    QString nameString();
    QString numberString();
    QString detailsCallTitle();
    QString numberForSearch() const { return number(); }
    void resetRecord();

    // Besides the stored attributes, the display values "nameString",
    // "numberString" and "company", so that the list's predicates and sort
    // descriptors can name them.
    QVariant valueForKey(const QString &key) const override;

protected:
    void awakeFromInsert() override;

private:
    std::optional<ABPerson> mAddressBookRecord;
    bool mLookedForABRecord = false;
    QString mFirstNameString;
    QString mLastNameString;
    QString mCompanyString;
};
