// The contacts engine's conversion of a desktop contact to a handheld
// device record, slot by slot, and the record it accepts for the contact.
#include "AddressBookModel.h"
#include "CvAddressBookConduit.h"
#include "CvPalmContactSync.h"
#include "CvSyncConstants.h"
#include "ISyncConstants.h"
#include "ISyncSession.h"
#include "KxEncodingUtilities.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>

using namespace AddressKeys;

namespace {

const QString kType = QStringLiteral("type");
const QString kValue = QStringLiteral("value");
const QString kLabel = QStringLiteral("label");
// The device encoding for which _formatRecordForAcceptance keeps the two Yomi names; under any
// other they are dropped from the accepted record.
constexpr uint32_t kShiftJIS = 8;

// Replaces one character by one, so the text keeps its length. Notes pass through here both on the
// way to the handheld and into the accepted record, which keeps the two texts equal.
QString crToLf(QString text)
{
    return text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

// Keeps the first occurrence of each identifier and the order of the rest. The order matters to
// the callers, since a position in the list often decides the slot.
QStringList distinct(const QStringList &identifiers)
{
    QStringList out;
    for (const QString &id : identifiers) {
        if (!out.contains(id))
            out << id;
    }
    return out;
}

// Copies the parts in list order, so a later part replaces an earlier one's value under the same
// key. An empty part, such as relatedRecordsForSlots answers for a refused record, adds nothing.
void merge(QVariantMap &into, const QVariantList &parts)
{
    for (const QVariant &part : parts) {
        const QVariantMap map = part.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            into.insert(it.key(), it.value());
    }
}

// The slot a custom field's label names: "Custom 3" takes 3; 0 for any
// other label, -1 for one that names no slot.
int customSlotOfLabel(const QString &label)
{
    // The last character decides: "Custom 7" gives 7, while "Custom 0" and the bare prefix with
    // its space give -1, because neither ends in a digit from 1 to 9.
    if (label.startsWith(QLatin1String("Custom ")) && label.size() >= 7) {
        const int slot = label.back().digitValue();
        return slot >= 1 && slot <= 9 ? slot : -1;
    }
    return 0;
}

// The custom fields' slots by their labels, in the order given: a label
// "Custom n" takes slot n, any other slot 1, or 2 when 1 is taken; the later
// field keeps a slot claimed twice; a field without a usable label gets none.
QMap<int, QString> customSlots(const QStringList &identifiers, const QVariantMap &records)
{
    QMap<int, QString> claimed;
    for (const QString &id : identifiers) {
        const QString label = records.value(id).toMap().value(kLabel).toString();
        if (label.isEmpty())
            continue;
        int slot = customSlotOfLabel(label);
        if (slot < 0)
            continue;
        // With the labels "Home", "Work" and "Custom 2" in that order, "Home" takes slot 1, "Work"
        // finds it taken and gets 2, and "Custom 2" then takes slot 2 over from "Work". Comparing
        // the identifier lets a field that is listed twice keep slot 1.
        if (slot == 0)
            slot = claimed.contains(1) && claimed.value(1) != id ? 2 : 1;
        claimed.insert(slot, id);
    }
    return claimed;
}

// A web address as the handheld shows it: the push escapes the handheld's
// text for the truth's URL (its non-ASCII characters as UTF-8, and every
// "%"), so the escapes come back as text; an address whose escapes are no
// UTF-8 stays as it is.
QString webPageText(const QString &url)
{
    const QByteArray bytes = url.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    bool any = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // An escape needs two more bytes after the "%", so one cut off at the end of the address
        // is copied as plain text, as is a "%" whose next two bytes are no hexadecimal number.
        if (bytes.at(i) == '%' && i + 2 < bytes.size()) {
            bool ok = false;
            const int value = bytes.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                // Collects bytes, not characters, because one character can span several escapes:
                // "%C3%A9" becomes two bytes here and a single "é" only when the whole is decoded
                // below. "%25" becomes a plain "%", which is not looked at again.
                out += char(value);
                i += 2;
                any = true;
                continue;
            }
        }
        out += bytes.at(i);
    }
    if (!any)
        return url;
    // One bad sequence rejects the whole conversion: "a%FFb" holds a byte that UTF-8 does not
    // allow, so the address goes back with its escapes untouched instead of with a replacement
    // character.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(out);
    return utf8.hasError() ? url : text;
}

} // namespace

// Builds the record handed to the session as what the handheld took over: the entity name, the
// owning contact as a list of one parent, and the given values. A null value is left out
// altogether, so a phone without a number yields a record with no value key.
QVariantMap CvPalmContactSync::_formatForAcceptance(const QString &entity, const QString &parent,
                                                    const QVariantMap &values) const
{
    QVariantMap record{{ISyncRecordEntityNameKey, entity}, {_parentIdentifierKey, QStringList{parent}}};
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!it.value().isNull())
            record.insert(it.key(), it.value());
    }
    return record;
}

// Converts one relationship of a contact into partial device records, one for each slot, and
// answers the session for the related records as it goes. A record that gets a slot is accepted
// under an identifier made from entity, slot and contact; one beyond the last slot is refused. The
// caller merges the partial records. Calling this has lasting effects on the session, since the
// identifiers are renamed even when a record is refused afterwards.
QVariantList CvPalmContactSync::relatedRecordsForSlots(const QString &relationship, const QString &entity,
                                                       const QString &contactID, const QVariantMap &record,
                                                       int firstSlot)
{
    // The sorted order settles which record gets which slot, and so which ones are refused when
    // there are more records than slots.
    const QStringList sorted = sortedIdentifiers(record.value(relationship).toStringList());
    if (sorted.isEmpty())
        return {};
    // Slot identifiers are reused. When the record of slot 1 is gone, the one from slot 2 moves up
    // and needs the identifier for slot 1, so all current ones are first moved out of the way by
    // the suffix.
    QMap<QString, QString> renames;
    QStringList renamed;
    for (const QString &id : sorted) {
        renames.insert(id, id + QStringLiteral("_old"));
        renamed << id + QStringLiteral("_old");
    }
    // No new slot identifier can clash with one still in use.
    _syncSession->clientChangedRecordIdentifiers(renames);
    // From here on the records go by their renamed identifiers, in this lookup as well as in every
    // acceptance and refusal below. The original ones must not be used after the rename.
    const QVariantMap related = _snapshot ? _snapshot->recordsWithIdentifiers(renamed) : QVariantMap();
    const QStringList ids = distinct(renamed);

    // The maps fetched with false turn a desktop type or service into the handheld's label; those
    // fetched with true turn that label back into the desktop's value for the accepted record.
    const QStringList phoneMap0 = _getDataMapForEntityName(CvContactSyncEntity_PhoneNumber, false).value();
    const QStringList phoneMap1 = _getDataMapForEntityName(CvContactSyncEntity_PhoneNumber, true).value();
    const QStringList addressMap0 = _getDataMapForEntityName(CvContactSyncEntity_StreetAddress, false).value();
    const QStringList imMap0 = _getDataMapForEntityName(CvContactSyncEntity_IM, false).value();
    const QStringList imMap1 = _getDataMapForEntityName(CvContactSyncEntity_IM, true).value();
    const bool anniversaryField = KxEncodingUtilities::sharedUtilities()->hasAnniversaryField();

    // The slot number becomes part of the new identifier, which _formatRecordForAcceptance later
    // reads back to put the records in slot order. Passing std::nullopt accepts the record without
    // supplying a rewritten version of it.
    const auto accept = [&](const QString &id, const std::optional<QVariantMap> &formatted, int slot) {
        _syncSession->clientAcceptedChanges(id, formatted, _makeIdentifierForEntity(entity, QString::number(slot), contactID));
    };

    QVariantList answer;
    if (entity == CvContactSyncEntity_Custom) {
        // Custom fields choose their slots by label, not by position, so firstSlot plays no part.
        // The map runs in ascending slot order and holds one field for each slot.
        const QMap<int, QString> claimed = customSlots(ids, related);
        for (auto it = claimed.begin(); it != claimed.end(); ++it) {
            answer << QVariantMap{{custom(it.key()), related.value(it.value()).toMap().value(kValue)}};
            accept(it.value(), std::nullopt, it.key());
        }
        return answer;
    }
    if (entity == CvContactSyncEntity_Date) {
        // The handheld has one date slot at most. The first date fills it if its type is
        // "anniversary" and the device has the field; a date of another type and all further dates
        // are refused. A first date with no type is passed over without an answer.
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const QVariantMap date = related.value(ids.at(i)).toMap();
            if (i == 0 && !date.contains(kType))
                continue;
            if (i == 0 && date.value(kType).toString() == QLatin1String("anniversary") && anniversaryField) {
                answer << QVariantMap{{kAnniversary, date.value(kValue)}};
                accept(ids.at(i), std::nullopt, 1);
            } else {
                _syncSession->clientRefusedChanges(ids.at(i));
            }
        }
        return answer;
    }

    // Seven is the limit for phones and e-mail addresses together, as both are stored in the same
    // phone slots. The other entities have slots of their own.
    int lastSlot = 7;
    if (entity == CvContactSyncEntity_StreetAddress)
        lastSlot = 3;
    else if (entity == CvContactSyncEntity_URL)
        lastSlot = 1;
    else if (entity == CvContactSyncEntity_IM)
        lastSlot = 2;
    int slot = firstSlot;
    for (const QString &id : ids) {
        const QVariantMap rec = related.value(id).toMap();
        // The empty part keeps the answer as long as the list of records, which the caller counts
        // on to place the e-mails. Eight phones give eight parts, so the e-mails start at slot 9
        // and are all refused instead of overwriting a phone.
        if (slot > lastSlot) {
            _syncSession->clientRefusedChanges(id);
            answer << QVariantMap();
            ++slot;
            continue;
        }
        QVariantMap partial;
        if (entity == CvContactSyncEntity_PhoneNumber) {
            // A type the handheld has no label for is shown as "Other". The accepted record then
            // carries the type that this label maps back to, so it agrees with what the handheld's
            // label can express and not with the finer type on the desktop.
            QString label = _deviceKeyInMap(phoneMap0, rec.value(kType).toString());
            if (label.isEmpty())
                label = QStringLiteral("Other");
            const QString type = syncValueForLabel(phoneMap1, label);
            partial = {{phoneLabel(slot), label}, {phone(slot), rec.value(kValue)}};
            accept(id, _formatForAcceptance(entity, contactID, {{kType, type}, {kValue, rec.value(kValue)}}), slot);
        } else if (entity == CvContactSyncEntity_EmailAddress) {
            // The label of an e-mail slot says only that it is an e-mail, so the desktop's type
            // cannot be kept on the handheld. The accepted record takes the work type for each
            // address, whatever type it had.
            partial = {{phoneLabel(slot), QStringLiteral("E-mail")}, {phone(slot), rec.value(kValue)}};
            accept(id,
                   _formatForAcceptance(entity, contactID,
                                        {{kType, QString(CvContactSyncEmailWork)}, {kValue, rec.value(kValue)}}),
                   slot);
        } else if (entity == CvContactSyncEntity_StreetAddress) {
            // An address type without a label of its own becomes "Other", as with phones, but the
            // record is accepted without a rewritten version.
            QString label = _deviceKeyInMap(addressMap0, rec.value(kType).toString());
            if (label.isEmpty())
                label = QStringLiteral("Other");
            partial.insert(addressLabel(slot), label);
            const QList<QPair<QString, QString>> fields{{QStringLiteral("street"), street(slot)},
                                                        {QStringLiteral("city"), city(slot)},
                                                        {QStringLiteral("state"), state(slot)},
                                                        {QStringLiteral("postal code"), zipCode(slot)},
                                                        {QStringLiteral("country"), country(slot)}};
            // Only the parts present in the address are set. A missing one leaves its device key
            // out, which differs from setting it to an empty value.
            for (const auto &[syncKey, deviceKey] : fields) {
                if (rec.contains(syncKey))
                    partial.insert(deviceKey, rec.value(syncKey));
            }
            accept(id, std::nullopt, slot);
        } else if (entity == CvContactSyncEntity_URL) {
            // A QUrl is taken in its fully encoded form, so that webPageText sees every non-ASCII
            // character as an escape and decodes them all in one pass. A value of any other type
            // is used as its plain text.
            const QVariant value = rec.value(kValue);
            const QString text = value.userType() == QMetaType::QUrl ? value.toUrl().toString(QUrl::FullyEncoded)
                                                                     : value.toString();
            partial = {{kWebpage, webPageText(text)}};
            accept(id, std::nullopt, slot);
        } else if (entity == CvContactSyncEntity_IM) {
            // An unknown service goes under the label "IM". As with phones, the accepted service
            // is derived from the label that was chosen and not copied from the desktop, and the
            // type becomes the work type.
            QString label = _deviceKeyInMap(imMap0, rec.value(QStringLiteral("service")).toString());
            if (label.isEmpty())
                label = QStringLiteral("IM");
            partial.insert(chatLabel(slot), label);
            if (rec.contains(QStringLiteral("user")))
                partial.insert(chat(slot), rec.value(QStringLiteral("user")));
            accept(id,
                   _formatForAcceptance(entity, contactID,
                                        {{kType, QString(CvContactSyncIMWork)},
                                         {QStringLiteral("service"), syncValueForLabel(imMap1, label)},
                                         {QStringLiteral("user"), rec.value(QStringLiteral("user"))}}),
                   slot);
        }
        answer << partial;
        ++slot;
    }
    return answer;
}

// Builds the whole device record by merging the group's category, the related records and then the
// contact's own fields. An empty result means that the contact's group found no room among the
// categories; _addParentRecords then leaves the contact out and _updateParentRecords deletes it
// from the handheld. The session is answered along the way, so this is not a conversion to call
// just for its result.
QVariantMap CvPalmContactSync::_deviceRecordForContactIdentifier(const QString &identifier, const QVariantMap &record)
{
    trace(QStringLiteral("_deviceRecordForContactIdentifier: Begin"));
    QVariantMap device;

    // Parent groups: the first distinct group in sorted order becomes the
    // category; further memberships are refused.
    QVariantList groupParts;
    const QStringList groups = distinct(sortedIdentifiers(record.value(CvContactSyncRelationshipParentGroups).toStringList()));
    // A contact in no group, or in one whose name cannot be found, goes to category 0. It still
    // gets a category, which sets it apart from a contact whose group is refused.
    if (groups.isEmpty()) {
        groupParts << QVariantMap{{kCategoryID, 0}};
    } else {
        const QVariantMap groupRecords = _snapshot ? _snapshot->recordsWithIdentifiers(groups) : QVariantMap();
        for (qsizetype i = 0; i < groups.size(); ++i) {
            if (i > 0) {
                _syncSession->clientRefusedChanges(groups.at(i));
                continue;
            }
            const QString name = groupRecords.value(groups.at(i)).toMap().value(CvContactSyncGroupName).toString();
            if (name.isEmpty()) {
                groupParts << QVariantMap{{kCategoryID, 0}};
                _syncSession->clientAcceptedChanges(groups.at(i), std::nullopt, groups.at(i));
                continue;
            }
            // The category has to be in the list before its number is looked up. A group new to
            // the handheld is therefore added first.
            if (!_doesCategoryExist(name))
                _addCategoryToList(name);
            const int16_t category = _categoryIDFromLabel(name);
            // Past the last user category there is no number to give. The group is refused and no
            // part is added, which leaves groupParts empty and ends the conversion below.
            if (category > kMaxUserCategories) {
                _syncSession->clientRefusedChanges(groups.at(i));
            } else {
                groupParts << QVariantMap{{kCategoryID, int(category)}};
                _syncSession->clientAcceptedChanges(groups.at(i), std::nullopt, groups.at(i));
            }
        }
    }
    // Leaving at this point keeps the related records untouched: none has been renamed, accepted
    // or refused yet for a contact that will not be written.
    if (groupParts.isEmpty()) {
        trace(QStringLiteral("_deviceRecordForContactIdentifier: Returning {}"));
        return device;
    }
    merge(device, groupParts);

    // Phones must be converted before e-mails, because the e-mails start in the slot after the
    // last phone. Three phones leave slots 4 to 7, so a fifth e-mail is refused.
    const QVariantList phones =
        relatedRecordsForSlots(CvContactSyncRelationshipPhone, CvContactSyncEntity_PhoneNumber, identifier, record, 1);
    merge(device, phones);
    merge(device, relatedRecordsForSlots(CvContactSyncRelationshipEmail, CvContactSyncEntity_EmailAddress, identifier,
                                         record, int(phones.size()) + 1));
    merge(device, relatedRecordsForSlots(CvContactSyncRelationshipAddress, CvContactSyncEntity_StreetAddress,
                                         identifier, record, 1));
    merge(device, relatedRecordsForSlots(CvContactSyncRelationshipURL, CvContactSyncEntity_URL, identifier, record, 1));
    merge(device, relatedRecordsForSlots(CvContactSyncRelationshipIM, CvContactSyncEntity_IM, identifier, record, 1));
    merge(device,
          relatedRecordsForSlots(CvContactSyncRelationshipCustom, CvContactSyncEntity_Custom, identifier, record, 1));
    merge(device, relatedRecordsForSlots(CvContactSyncRelationshipDate, CvContactSyncEntity_Date, identifier, record, 1));

    // The contact's own fields go in last and so win over a related record's value under the same
    // key.
    const std::optional<QVariantMap> own =
        _deviceRecordFromSyncRecord(record, _getDataMapForEntityName(CvContactSyncEntity_Contact, false).value());
    if (own) {
        for (auto it = own->begin(); it != own->end(); ++it)
            device.insert(it.key(), it.value());
    }
    if (_useDebugLog)
        trace(QStringLiteral("_deviceRecordForContactIdentifier: Returning ") + describe(device));
    return device;
}

// Returns the bytes unchanged when they cannot be decoded as an image or when both sides already
// fit into the square. Only a larger picture is scaled down, centred on a square canvas and
// encoded again as JPEG.
QVariant CvPalmContactSync::pictureForHandheld(const QVariant &image) const
{
    const QByteArray bytes = image.toByteArray();
    QImage picture;
    if (!picture.loadFromData(bytes) || (picture.width() <= kPictureSide && picture.height() <= kPictureSide))
        return bytes;
    // The smaller ratio makes both sides fit and keeps the proportions. A picture twice the
    // square's side in width and just that side in height gets 0.5: it fills the full width and
    // half the height, with a margin of a quarter above and below.
    const double scale = std::min(double(kPictureSide) / picture.width(), double(kPictureSide) / picture.height());
    const QSizeF scaled(picture.width() * scale, picture.height() * scale);
    QImage canvas(kPictureSide, kPictureSide, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        // The painter lives in a block of its own so that it has finished with the canvas before
        // the canvas is converted and saved.
        QPainter painter(&canvas);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(QPointF((kPictureSide - scaled.width()) / 2, (kPictureSide - scaled.height()) / 2), scaled),
                          picture);
    }
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    // JPEG has no transparency, so the alpha channel is dropped first and the empty margins come
    // out black.
    canvas.convertToFormat(QImage::Format_RGB32).save(&out, "JPEG");
    return jpeg;
}

// Copies the contact's own fields under their device keys. The key map is a flat list of pairs,
// desktop key first and device key second; a key without a partner at the end is ignored. Fields
// that are absent or null are skipped.
std::optional<QVariantMap> CvPalmContactSync::_deviceRecordFromSyncRecord(const QVariantMap &record,
                                                                          const QStringList &keyMap)
{
    QVariantMap device;
    for (qsizetype i = 0; i + 1 < keyMap.size(); i += 2) {
        const QString &syncKey = keyMap.at(i);
        const QString &deviceKey = keyMap.at(i + 1);
        const auto found = record.constFind(syncKey);
        if (found == record.constEnd() || found->isNull())
            continue;
        // The birthday is passed on as it is, without the test for empty text that the plain
        // fields go through below.
        if (syncKey == CvContactSyncContactBirthday) {
            device.insert(deviceKey, *found);
        } else if (syncKey == CvContactSyncContactNotes) {
            device.insert(deviceKey, crToLf(found->toString()));
        } else if (syncKey == CvContactSyncContactImage) {
            device.insert(deviceKey, pictureForHandheld(*found));
        } else if (syncKey == CvContactSyncContactParentGroups || syncKey == CvContactSyncRelationshipPhone ||
                   syncKey == CvContactSyncRelationshipEmail || syncKey == CvContactSyncRelationshipAddress ||
                   syncKey == CvContactSyncRelationshipURL || syncKey == CvContactSyncRelationshipIM ||
                   syncKey == CvContactSyncRelationshipCustom || syncKey == CvContactSyncRelationshipDate) {
            // Groups and related records are lists of identifiers, which mean nothing on the
            // handheld. Their contents have already been merged in slot by slot.
            continue;
        } else if (!found->toString().isEmpty()) {
            // Reached only by plain fields with some text in them. Empty ones, and values that
            // have no text form, leave the device key out.
            device.insert(deviceKey, *found);
        }
    }
    return device;
}

// Cuts the desktop's contact down to what the handheld can hold, so that the accepted record
// claims no more than that. On the way it records which related record sits in which device field
// and files that map under the contact's device identifier.
QVariantMap CvPalmContactSync::_formatRecordForAcceptance(const QVariantMap &record, const QString &deviceID)
{
    const bool contacts = mContactConduit->hasNewApplication();
    const bool anniversaryField = KxEncodingUtilities::sharedUtilities()->hasAnniversaryField();
    QVariantMap formatted = record;
    if (!contacts)
        formatted.remove(CvContactSyncContactBirthday);
    if (KxEncodingUtilities::sharedUtilities()->deviceEncoding() != kShiftJIS) {
        formatted.remove(CvContactSyncContactFirstNameYomi);
        formatted.remove(CvContactSyncContactLastNameYomi);
    }
    if (formatted.contains(CvContactSyncContactNotes))
        formatted.insert(CvContactSyncContactNotes, crToLf(formatted.value(CvContactSyncContactNotes).toString()));

    // The slot identifiers this engine minted sort by their slot number, so
    // each slot maps to the record the handheld holds there.
    const auto bySlot = [this, &deviceID](const QString &relationshipEntity, QStringList ids) {
        // An identifier made with an empty slot serves as the prefix of all slot identifiers for
        // this entity and contact. What follows it is read as the slot number.
        const QString stem = _makeIdentifierForEntity(relationshipEntity, QString(), deviceID);
        const auto slotOf = [&stem](const QString &id) {
            if (!id.startsWith(stem))
                return 1000;
            bool ok = false;
            const int slot = QStringView(id).mid(stem.size()).toInt(&ok);
            return ok ? slot : 1000;
        };
        // Identifiers without a readable slot number count as 1000 and go to the end, and the
        // stable sort keeps them in the order they came in.
        std::stable_sort(ids.begin(), ids.end(),
                         [&slotOf](const QString &a, const QString &b) { return slotOf(a) < slotOf(b); });
        return ids;
    };

    QVariantMap slotMap;
    // The older application has five phone slots against seven. The map is filled from the list
    // before it is cut, so it can name more slots than the accepted record keeps.
    const int phoneSlots = contacts ? 7 : 5;
    QStringList phones = bySlot(CvContactSyncEntity_PhoneNumber,
                                distinct(record.value(CvContactSyncRelationshipPhone).toStringList()));
    for (qsizetype i = 0; i < phones.size() && i < 7; ++i)
        slotMap.insert(phone(int(i) + 1), phones.at(i));
    phones = phones.mid(0, phoneSlots);
    const int p = int(phones.size());
    QStringList emails = bySlot(CvContactSyncEntity_EmailAddress,
                                distinct(record.value(CvContactSyncRelationshipEmail).toStringList()));
    // E-mails follow the phones here just as they do in the conversion. With four phones and three
    // e-mails on the older application, the e-mails are mapped to slots 5, 6 and 7, but only 5 - 4
    // = 1 of them stays in the accepted record.
    for (qsizetype i = 0; i < emails.size() && p + i < 7; ++i)
        slotMap.insert(phone(p + int(i) + 1), emails.at(i));
    emails = emails.mid(0, std::max(0, phoneSlots - p));

    QStringList addresses = bySlot(CvContactSyncEntity_StreetAddress,
                                   distinct(record.value(CvContactSyncRelationshipAddress).toStringList()));
    // The label's key stands for the whole address in the map. Three addresses can be mapped; the
    // older application keeps just the first in the accepted record.
    for (qsizetype i = 0; i < addresses.size() && i < 3; ++i)
        slotMap.insert(addressLabel(int(i) + 1), addresses.at(i));
    addresses = addresses.mid(0, contacts ? 3 : 1);

    QStringList urls = distinct(record.value(CvContactSyncRelationshipURL).toStringList());
    if (!urls.isEmpty())
        slotMap.insert(kWebpage, urls.first());
    // The older application keeps no web address, and further down no instant messaging account
    // either, so these lists become empty for it.
    urls = urls.mid(0, contacts ? 1 : 0);

    QStringList ims = bySlot(CvContactSyncEntity_IM, distinct(record.value(CvContactSyncRelationshipIM).toStringList()));
    for (qsizetype i = 0; i < ims.size() && i < 2; ++i)
        slotMap.insert(chat(int(i) + 1), ims.at(i));
    ims = ims.mid(0, contacts ? 2 : 0);

    QStringList dates = distinct(record.value(CvContactSyncRelationshipDate).toStringList());
    if (!dates.isEmpty() && anniversaryField)
        slotMap.insert(kAnniversary, dates.first());
    dates = dates.mid(0, anniversaryField ? 1 : 0);

    QStringList customs = distinct(record.value(CvContactSyncRelationshipCustom).toStringList());
    // Slots are found by label with the same function as in the conversion, so both agree on which
    // field is where. This needs the snapshot; without one the custom fields stay out of the map.
    if (!customs.isEmpty() && _snapshot) {
        const QMap<int, QString> claimed = customSlots(customs, _snapshot->recordsWithIdentifiers(customs));
        for (auto it = claimed.begin(); it != claimed.end(); ++it)
            slotMap.insert(custom(it.key()), it.value());
    }
    customs = customs.mid(0, contacts ? 9 : 4);

    QStringList groups = distinct(record.value(CvContactSyncRelationshipParentGroups).toStringList());
    if (!groups.isEmpty()) {
        const GroupEntry *found = nullptr;
        // A group is mapped under its name and not under a device field. One that is not among the
        // known groups adds no entry, yet stays in the accepted record as the contact's only
        // group.
        for (const GroupEntry &group : std::as_const(_groupAndRecords)) {
            if (group.identifier == groups.first())
                found = &group;
        }
        if (found)
            slotMap.insert(found->name, found->identifier);
        groups = groups.mid(0, 1);
    }

    // Replaces a list only where the record already had that relationship. A contact without the
    // key does not gain an empty list.
    const auto put = [&formatted](const QLatin1String key, const QStringList &list) {
        if (formatted.contains(key))
            formatted.insert(key, list);
    };
    put(CvContactSyncRelationshipPhone, phones);
    put(CvContactSyncRelationshipEmail, emails);
    put(CvContactSyncRelationshipAddress, addresses);
    put(CvContactSyncRelationshipURL, urls);
    put(CvContactSyncRelationshipIM, ims);
    put(CvContactSyncRelationshipDate, dates);
    put(CvContactSyncRelationshipCustom, customs);
    put(CvContactSyncRelationshipParentGroups, groups);

    // Replaces whatever map was stored for this contact before, so slots that are no longer used
    // do not linger.
    _deviceToSyncRecordIdentifierMappingsDictionary.insert(deviceID, slotMap);
    return formatted;
}
