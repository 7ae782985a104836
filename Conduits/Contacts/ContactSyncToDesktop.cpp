// The contacts engine's data map and the push: handheld device records as
// contact records and their related records.
#include "AddressBookModel.h"
#include "ContactSettingsKeys.h"
#include "CvAddressBookConduit.h"
#include "CvPalmContactSync.h"
#include "CvSyncConstants.h"
#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "KxEncodingUtilities.h"

#include <QUrl>

using namespace AddressKeys;

namespace {

const QString kType = QStringLiteral("type");
const QString kValue = QStringLiteral("value");
const QString kLabel = QStringLiteral("label");
const QString kService = QStringLiteral("service");
const QString kUser = QStringLiteral("user");

QStringList contactMap()
{
    return {QStringLiteral("last name"),       kLastName,
            QStringLiteral("last name yomi"),  kPhoneticLastName,
            QStringLiteral("first name"),      kFirstName,
            QStringLiteral("first name yomi"), kPhoneticFirstName,
            QStringLiteral("middle name"),     kMiddleName,
            QStringLiteral("company name"),    kCompany,
            QStringLiteral("job title"),       kTitle,
            QStringLiteral("birthday"),        kBirthday,
            QStringLiteral("notes"),           kNote,
            QStringLiteral("image"),           kImage,
            QStringLiteral("parent groups"),   kCategoryID,
            QStringLiteral("phone numbers"),   QStringLiteral("Phone"),
            QStringLiteral("email addresses"), QStringLiteral("Email"),
            QStringLiteral("street addresses"), QStringLiteral("Address"),
            QStringLiteral("URLs"),            QStringLiteral("URL"),
            QStringLiteral("IMs"),             QStringLiteral("IMs"),
            QStringLiteral("custom fields"),   QStringLiteral("Custom"),
            QStringLiteral("dates"),           QStringLiteral("Date")};
}

QStringList pairs(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out << QString::fromLatin1(item);
    return out;
}

bool hasValue(const QVariantMap &record, const QString &key)
{
    const auto found = record.constFind(key);
    if (found == record.constEnd() || !found->isValid() || found->isNull())
        return false;
    if (found->userType() == QMetaType::QString)
        return !found->toString().isEmpty();
    return true;
}

QVariantMap pushItem(const QString &identifier, const QVariantMap &record)
{
    return {{kCvPushItemDeviceIDKey, identifier}, {kCvPushItemSyncRecordKey, record}};
}

} // namespace

// A handheld label as a sync value: the element before its first
// occurrence in a direction-1 map; the map's first element when it has none.
QString syncValueForLabel(const QStringList &map, const QString &label)
{
    for (qsizetype i = 1; i < map.size(); i += 2) {
        if (map.at(i) == label)
            return map.at(i - 1);
    }
    return map.isEmpty() ? QString() : map.first();
}

std::optional<QStringList> CvPalmContactSync::_getDataMapForEntityName(const QString &entityName, bool deviceType)
{
    if (entityName.compare(CvContactSyncEntity_Contact) == 0)
        return contactMap();
    if (entityName.compare(CvContactSyncEntity_Group) == 0)
        return QStringList{CvContactSyncGroupName, kCategoryID};
    if (entityName.compare(CvContactSyncEntity_PhoneNumber) == 0) {
        if (deviceType)
            return pairs({"work fax", "Fax", "pager", "Pager", "work", "Work", "home", "Home", "other", "Other", "main",
                          "Main", "mobile", "Mobile"});
        return pairs({"work", "Work", "home", "Home", "mobile", "Mobile", "work fax", "Fax", "home fax", "Fax", "main",
                      "Main", "pager", "Pager", "other", "Other"});
    }
    if (entityName.compare(CvContactSyncEntity_EmailAddress) == 0) {
        if (deviceType)
            return pairs({"other", "E-mail", "other", "Fax", "other", "Pager", "work", "Work", "home", "Home", "other",
                          "Other", "other", "Main", "other", "Mobile"});
        return pairs({"work", "E-mail", "home", "E-mail", "other", "E-mail"});
    }
    if (entityName.compare(CvContactSyncEntity_StreetAddress) == 0)
        return pairs({"work", "Work", "home", "Home", "other", "Other"});
    if (entityName.compare(CvContactSyncEntity_IM) == 0) {
        if (deviceType)
            return pairs({"aim", "AIM", "aim", "IM", "msn", "MSN", "yahoo", "Yahoo", "icq", "AOL ICQ"});
        return pairs({"aim", "AIM", "msn", "MSN", "yahoo", "Yahoo", "icq", "AOL ICQ", "jabber", "IM"});
    }
    return std::nullopt;
}

QString CvPalmContactSync::pushIdentifier(const QString &contactID, const QString &mapKey, const QString &entity,
                                          int slot, bool checkEntity) const
{
    const QString mapped =
        _deviceToSyncRecordIdentifierMappingsDictionary.value(contactID).toMap().value(mapKey).toString();
    if (!mapped.isEmpty()) {
        if (!checkEntity)
            return mapped;
        // A slot that changed from phone to e-mail, or back, names a record
        // of the other entity: it gets a new identifier.
        if (_snapshot && _snapshot->recordsWithIdentifiers({mapped})
                                 .value(mapped)
                                 .toMap()
                                 .value(ISyncRecordEntityNameKey)
                                 .toString() == entity)
            return mapped;
    }
    return _makeIdentifierForEntity(entity, QString::number(slot), contactID);
}

QVariantMap CvPalmContactSync::_syncRecordFromDeviceRecord(const QVariantMap &deviceRecord, const QStringList &keyMap,
                                                           const QString &deviceID)
{
    trace(QStringLiteral("_syncRecordFromDeviceRecord: Begin"));
    const bool contacts = mContactConduit->hasNewApplication();
    const int phoneSlots = contacts ? 7 : 5;
    const bool anniversaryField = KxEncodingUtilities::sharedUtilities()->hasAnniversaryField();
    QVariantMap record;
    for (qsizetype i = 0; i + 1 < keyMap.size(); i += 2) {
        const QString &syncKey = keyMap.at(i);
        const QString &deviceKey = keyMap.at(i + 1);
        if (syncKey == CvContactSyncContactBirthday) {
            if (hasValue(deviceRecord, deviceKey))
                record.insert(syncKey, deviceRecord.value(deviceKey));
        } else if (syncKey == CvContactSyncContactMiddleName) {
            const QString first = deviceRecord.value(kFirstName).toString();
            const QString last = deviceRecord.value(kLastName).toString();
            if (!first.isEmpty() && !last.isEmpty() && addressBookMiddleNameMap) {
                const std::optional<QString> middle = addressBookMiddleNameMap->middleNameFor(first, last);
                if (middle && !middle->isEmpty())
                    record.insert(syncKey, *middle);
            }
        } else if (syncKey == CvContactSyncContactImage) {
            if (hasValue(deviceRecord, deviceKey)) {
                record.insert(syncKey, deviceRecord.value(deviceKey));
            } else if (!contacts && _snapshot) {
                // The Address application holds no picture: pushing the
                // contact keeps the desktop's.
                const QVariant image =
                    _snapshot->recordsWithIdentifiers({deviceID}).value(deviceID).toMap().value(syncKey);
                if (image.isValid() && !image.isNull())
                    record.insert(syncKey, image);
            }
        } else if (syncKey == CvContactSyncContactParentGroups) {
            const QString label = _categoryLabelFromID(static_cast<int16_t>(deviceRecord.value(kCategoryID).toInt()));
            if (label == unfiledLabel())
                continue;
            QStringList groups;
            bool matched = false;
            for (const GroupEntry &group : std::as_const(_groupAndRecords)) {
                if (group.name == label || group.name.startsWith(label))
                    matched = true;
            }
            if (!matched)
                groups << _makeIdentifierForEntity(CvContactSyncEntity_Group, label, QStringLiteral(""));
            for (const GroupEntry &group : std::as_const(_groupAndRecords)) {
                if (group.members.contains(deviceID) && !groups.contains(group.identifier))
                    groups << group.identifier;
            }
            for (const GroupEntry &group : std::as_const(_groupAndRecords)) {
                if ((group.name == label || group.name.startsWith(label)) && !groups.contains(group.identifier))
                    groups << group.identifier;
            }
            record.insert(syncKey, groups);
        } else if (syncKey == CvContactSyncRelationshipPhone || syncKey == CvContactSyncRelationshipEmail) {
            const bool email = syncKey == CvContactSyncRelationshipEmail;
            const QString entity = email ? QString(CvContactSyncEntity_EmailAddress) : QString(CvContactSyncEntity_PhoneNumber);
            QStringList identifiers;
            for (int slot = 1; slot <= phoneSlots; ++slot) {
                const QString value = deviceRecord.value(phone(slot)).toString();
                if (value.isEmpty() || !deviceRecord.contains(phoneLabel(slot)) || value.contains(QLatin1Char('@')) != email)
                    continue;
                identifiers << pushIdentifier(deviceID, phone(slot), entity, slot, true);
            }
            if (!identifiers.isEmpty())
                record.insert(syncKey, identifiers);
        } else if (syncKey == CvContactSyncRelationshipAddress) {
            QStringList identifiers;
            for (int slot = 1; slot <= (contacts ? 3 : 1); ++slot) {
                if (hasValue(deviceRecord, street(slot)) || hasValue(deviceRecord, city(slot)) ||
                    hasValue(deviceRecord, state(slot)) || hasValue(deviceRecord, zipCode(slot)) ||
                    hasValue(deviceRecord, country(slot)))
                    identifiers << pushIdentifier(deviceID, addressLabel(slot), CvContactSyncEntity_StreetAddress, slot,
                                                  false);
            }
            if (!identifiers.isEmpty())
                record.insert(syncKey, identifiers);
        } else if (syncKey == CvContactSyncRelationshipURL) {
            // Only a handheld that holds a web page says there is none.
            if (hasValue(deviceRecord, kWebpage))
                record.insert(syncKey, QStringList{pushIdentifier(deviceID, kWebpage, CvContactSyncEntity_URL, 1, false)});
            else if (contacts)
                record.insert(syncKey, QStringList());
        } else if (syncKey == CvContactSyncRelationshipIM) {
            QStringList identifiers;
            for (int slot = 1; slot <= (contacts ? 2 : 0); ++slot) {
                if (hasValue(deviceRecord, chat(slot)) && hasValue(deviceRecord, chatLabel(slot)))
                    identifiers << pushIdentifier(deviceID, chat(slot), CvContactSyncEntity_IM, slot, false);
            }
            if (!identifiers.isEmpty())
                record.insert(syncKey, identifiers);
        } else if (syncKey == CvContactSyncRelationshipCustom) {
            QStringList identifiers;
            QVariantMap claimed = _deviceToSyncRecordIdentifierMappingsDictionary.value(deviceID).toMap();
            bool changed = false;
            for (int slot = 1; slot <= (contacts ? 9 : 4); ++slot) {
                if (hasValue(deviceRecord, custom(slot))) {
                    identifiers << pushIdentifier(deviceID, custom(slot), CvContactSyncEntity_Custom, slot, false);
                } else if (claimed.remove(custom(slot)) > 0) {
                    changed = true;
                }
            }
            if (changed)
                _deviceToSyncRecordIdentifierMappingsDictionary.insert(deviceID, claimed);
            if (!identifiers.isEmpty())
                record.insert(syncKey, identifiers);
        } else if (syncKey == CvContactSyncRelationshipDate) {
            if (anniversaryField && hasValue(deviceRecord, kAnniversary))
                record.insert(syncKey,
                              QStringList{pushIdentifier(deviceID, kAnniversary, CvContactSyncEntity_Date, 1, false)});
            else if (anniversaryField)
                record.insert(syncKey, QStringList());
        } else if (hasValue(deviceRecord, deviceKey)) {
            record.insert(syncKey, deviceRecord.value(deviceKey));
        }
    }
    if (_useDebugLog)
        trace(QStringLiteral("_syncRecordFromDeviceRecord: Returning ") + describe(record));
    trace(QStringLiteral("_syncRecordFromDeviceRecord: End"));
    return record;
}

QVariantList CvPalmContactSync::_recordForEntityName(const QString &entityName, const QVariantMap &deviceRecord,
                                                     const QString &identifier)
{
    trace(QStringLiteral("_recordForEntityName: Begin"));
    const bool contacts = mContactConduit->hasNewApplication();
    const QStringList contact{identifier};
    const auto related = [&](QVariantMap record) {
        record.insert(ISyncRecordEntityNameKey, entityName);
        record.insert(_parentIdentifierKey, contact);
        return record;
    };
    QVariantList items;
    if (entityName == CvContactSyncEntity_Contact) {
        numberOfEmailsToPush = 0;
        QVariantMap record = _syncRecordFromDeviceRecord(deviceRecord, contactMap(), identifier);
        record.insert(ISyncRecordEntityNameKey, entityName);
        items << pushItem(identifier, record);
    } else if (entityName == CvContactSyncEntity_PhoneNumber || entityName == CvContactSyncEntity_EmailAddress) {
        const bool email = entityName == CvContactSyncEntity_EmailAddress;
        const QStringList map = _getDataMapForEntityName(CvContactSyncEntity_PhoneNumber, true).value();
        for (int slot = 1; slot <= (contacts ? 7 : 5); ++slot) {
            const QString value = deviceRecord.value(phone(slot)).toString();
            const QString label = deviceRecord.value(phoneLabel(slot)).toString();
            if (value.isEmpty() || label.isEmpty())
                continue;
            if (value.contains(QLatin1Char('@')) != email) {
                trace(QStringLiteral("_recordForEntityName: %1 appears to be %2; it will not be processed as a %3")
                          .arg(value, email ? QStringLiteral("a phone number") : QStringLiteral("an email address"),
                               email ? QStringLiteral("CvContactSyncEntity_EmailAddress")
                                     : QStringLiteral("CvContactSyncEntity_PhoneNumber")));
                continue;
            }
            const QString id = pushIdentifier(identifier, phone(slot), entityName, slot, true);
            if (email) {
                ++numberOfEmailsToPush;
                items << pushItem(id, related({{kType, QString(CvContactSyncEmailWork)}, {kValue, value}}));
            } else {
                items << pushItem(id, related({{kType, syncValueForLabel(map, label)}, {kValue, value}}));
            }
        }
    } else if (entityName == CvContactSyncEntity_StreetAddress) {
        const QStringList map = _getDataMapForEntityName(entityName, true).value();
        for (int slot = 1; slot <= (contacts ? 3 : 1); ++slot) {
            const QList<QPair<QString, QString>> fields{{QStringLiteral("street"), street(slot)},
                                                        {QStringLiteral("city"), city(slot)},
                                                        {QStringLiteral("state"), state(slot)},
                                                        {QStringLiteral("postal code"), zipCode(slot)},
                                                        {QStringLiteral("country"), country(slot)}};
            QVariantMap record{{kType, syncValueForLabel(map, deviceRecord.value(addressLabel(slot)).toString())}};
            bool any = false;
            for (const auto &[syncKey, deviceKey] : fields) {
                const QString value = deviceRecord.value(deviceKey).toString();
                if (!value.isEmpty()) {
                    record.insert(syncKey, value);
                    any = true;
                }
            }
            if (any)
                items << pushItem(pushIdentifier(identifier, addressLabel(slot), entityName, slot, false), related(record));
        }
    } else if (entityName == CvContactSyncEntity_URL) {
        const QString page = deviceRecord.value(kWebpage).toString();
        if (!page.isEmpty()) {
            const QString url = QString::fromLatin1(QUrl::toPercentEncoding(page, "!#$&'()*+,/:;=?@[]~%"));
            items << pushItem(pushIdentifier(identifier, kWebpage, entityName, 1, false),
                              related({{kType, QStringLiteral("home page")}, {kValue, url}}));
        }
    } else if (entityName == CvContactSyncEntity_IM) {
        const QStringList map = _getDataMapForEntityName(entityName, true).value();
        for (int slot = 1; slot <= (contacts ? 2 : 0); ++slot) {
            const QString user = deviceRecord.value(chat(slot)).toString();
            const QString label = deviceRecord.value(chatLabel(slot)).toString();
            if (user.isEmpty() || label.isEmpty())
                continue;
            items << pushItem(pushIdentifier(identifier, chat(slot), entityName, slot, false),
                              related({{kType, QString(CvContactSyncIMWork)},
                                       {kService, syncValueForLabel(map, label)},
                                       {kUser, user}}));
        }
    } else if (entityName == CvContactSyncEntity_Custom) {
        for (int slot = 1; slot <= (contacts ? 9 : 4); ++slot) {
            const QString value = deviceRecord.value(custom(slot)).toString();
            if (value.isEmpty())
                continue;
            items << pushItem(pushIdentifier(identifier, custom(slot), entityName, slot, false),
                              related({{kLabel, QStringLiteral("Custom %1").arg(slot)}, {kValue, value}}));
        }
    } else if (entityName == CvContactSyncEntity_Date) {
        if (KxEncodingUtilities::sharedUtilities()->hasAnniversaryField() && hasValue(deviceRecord, kAnniversary))
            items << pushItem(pushIdentifier(identifier, kAnniversary, entityName, 1, false),
                              related({{kType, QStringLiteral("anniversary")}, {kValue, deviceRecord.value(kAnniversary)}}));
    } else if (entityName == CvContactSyncEntity_Group) {
        const auto groupItem = [&](const QString &id, const QString &name) {
            QVariantMap record{{ISyncRecordEntityNameKey, entityName}};
            if (!name.isNull())
                record.insert(CvContactSyncGroupName, name);
            return pushItem(id, record);
        };
        if (_syncSession->shouldPushAllRecords(entityName) && !_didPushAllContainerRecords) {
            _didPushAllContainerRecords = true;
            ISyncManager *manager = ISyncManager::sharedManager();
            const auto fresh = manager ? manager->snapshotOfRecordsInTruth({entityName}, nullptr) : std::nullopt;
            if (fresh) {
                for (const GroupEntry &group : std::as_const(_groupAndRecords)) {
                    const QVariantMap found = fresh->recordsWithIdentifiers({group.globalIdentifier});
                    if (!group.globalIdentifier.isEmpty() && found.contains(group.globalIdentifier))
                        items << groupItem(group.identifier,
                                           found.value(group.globalIdentifier).toMap().value(CvContactSyncGroupName).toString());
                }
            }
        }
        const QString label = _categoryLabelFromID(static_cast<int16_t>(deviceRecord.value(kCategoryID).toInt()));
        bool gave = false;
        bool matched = false;
        for (const GroupEntry &group : std::as_const(_groupAndRecords)) {
            if (group.members.contains(identifier) || group.name == label) {
                items << groupItem(group.identifier, group.name);
                gave = true;
            }
            if (group.name == label || group.name.startsWith(label))
                matched = true;
        }
        if (!gave) {
            for (const GroupEntry &group : std::as_const(_groupAndRecords)) {
                if (group.name.startsWith(label)) {
                    items << groupItem(group.identifier, group.name);
                    break;
                }
            }
        }
        if (!matched && !label.isEmpty() && label != unfiledLabel())
            items << groupItem(_makeIdentifierForEntity(entityName, label, QStringLiteral("")), label);
    }
    if (_useDebugLog)
        trace(QStringLiteral("_recordForEntityName: Returning ") + describe(QVariant(items)));
    trace(QStringLiteral("_recordForEntityName: End"));
    return items;
}
