// The contacts engine's handheld records: reading them for the push, and
// writing the desktop's additions, changes and deletions after the pull.
#include "AddressBookModel.h"
#include "CvAddressBookConduit.h"
#include "CvPalmContactSync.h"
#include "CvSyncConstants.h"
#include "ISyncConstants.h"
#include "ISyncSession.h"
#include "KitRecords.h"
#include "SyncErrorCodes.h"

#include <QBuffer>
#include <QImage>

#include <vector>

using namespace AddressKeys;

namespace {

constexpr uint8_t kDeletedAttribute = 0x80;
constexpr uint8_t kSecretAttribute = 0x10;
// Shared by the code that writes placeholders and the code that recognises them. After a change of
// this text, placeholders already left on a handheld would pass for real contacts.
const QString kPlaceholderName = QStringLiteral("Corvane Temp");

// Answers an empty array for bytes that are no readable image, which packDeviceRecord takes as no
// JPEG to offer. The conversion drops the alpha channel, which JPEG cannot store.
QByteArray asJpeg(const QByteArray &image)
{
    QImage picture;
    if (!picture.loadFromData(image))
        return QByteArray();
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    picture.convertToFormat(QImage::Format_RGB32).save(&out, "JPEG");
    return jpeg;
}

} // namespace

// Packs the record in the format of the handheld's application and gives up the picture in steps
// if the result is too big: first as it is, then as JPEG, then without it.
QByteArray CvPalmContactSync::packDeviceRecord(const QVariantMap &deviceRecord) const
{
    AddressBookModel model = AddressBookModel::fromDictionary(deviceRecord);
    model.setContactsDatabaseType(mContactConduit->hasNewApplication() ? AddressBookModel::ContactsFormat
                                                                        : AddressBookModel::AddressFormat);
    QByteArray data = model.packPalmData();
    // The record leaves out a picture its blob cannot describe, so the
    // picture's own size counts too.
    const auto fits = [&model, &data] { return data.size() <= kMaxRecordSize && model.image().size() <= kMaxRecordSize; };
    // Without a picture there is nothing to give up, and the data goes back at whatever size it
    // has.
    if (fits() || model.image().isEmpty())
        return data;
    // A picture that takes the record past what the handheld accepts goes
    // as JPEG, and stays off the handheld when that is still too big; the
    // desktop keeps it either way.
    const QByteArray jpeg = asJpeg(model.image());
    // A JPEG that is no smaller than the picture cannot help, so the attempt is skipped and the
    // picture is dropped straight away.
    if (!jpeg.isEmpty() && jpeg.size() < model.image().size()) {
        model.setImage(jpeg);
        data = model.packPalmData();
        if (fits())
            return data;
    }
    model.setImage(QByteArray());
    return model.packPalmData();
}

// --- reading

std::optional<CvPalmSync::DeviceRecords> CvPalmContactSync::readRecords(bool modifiedOnly)
{
    const bool contacts = mContactConduit->hasNewApplication();
    return _readHandheldRecords(modifiedOnly, [contacts](const uint8_t *bytes, uint16_t size, uint32_t recordID,
                                                         uint8_t attributes, int16_t category) {
        const AddressBookModel model =
            contacts ? AddressBookModel::fromContactsData(bytes, size, recordID, attributes, category)
                     : AddressBookModel::fromAddressData(bytes, size, recordID, attributes, category);
        // A deleted record gives an empty result instead of its contents. For the others the
        // model's report of having overrun the data is passed along with the fields.
        if (model.palmAttribs() & kDeletedAttribute)
            return DecodedRecord{};
        return DecodedRecord{model.dictionary(), model.overran()};
    });
}

std::optional<CvPalmSync::DeviceRecords> CvPalmContactSync::_readAllRecords()
{
    return readRecords(false);
}

std::optional<CvPalmSync::DeviceRecords> CvPalmContactSync::_readModifiedRecords()
{
    return readRecords(true);
}

// --- writing

bool CvPalmContactSync::_deleteRecordsFromDevice(const QVariantList &recordIDs)
{
    uint32_t last = kSyncErrNone;
    for (const QVariant &id : recordIDs)
        last = _conduit->deleteRecordFromHandheldByID(id.toUInt());
    return last == kSyncErrNone;
}

bool CvPalmContactSync::_deleteParentRecords(const QList<ParentDeletion> &records)
{
    trace(QStringLiteral("_deleteParentRecords: Begin"));
    QVariantList ids;
    // Only contacts have a record of their own on the handheld to delete here; other entities are
    // passed over. If no contact is among them, the answer is false and the handheld is not
    // touched.
    for (const ParentDeletion &deletion : records) {
        if (deletion.entityName == CvContactSyncEntity_Contact)
            ids << _objIDFromDeviceID(deletion.identifier);
    }
    const bool answer = !ids.isEmpty() && _deleteRecordsFromDevice(ids);
    trace(QStringLiteral("_deleteParentRecords: End"));
    return answer;
}

// A placeholder is a contact with nothing but a last name, packed in the format of the installed
// application like any real one.
QByteArray CvPalmContactSync::_placeholderData() const
{
    AddressBookModel placeholder = AddressBookModel::fromDictionary({{kLastName, kPlaceholderName}});
    placeholder.setContactsDatabaseType(mContactConduit->hasNewApplication() ? AddressBookModel::ContactsFormat
                                                                              : AddressBookModel::AddressFormat);
    return placeholder.packPalmData();
}

bool CvPalmContactSync::_isPlaceholderSyncRecord(const QVariantMap &record) const
{
    if (record.value(CvContactSyncContactLastName).toString() != kPlaceholderName)
        return false;
    // Nothing but the name: a contact the user made under that name has more.
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (it.key() == ISyncRecordEntityNameKey || it.key() == CvContactSyncContactLastName)
            continue;
        // Numbers and flags do not count as content, whatever their value, and neither do empty
        // texts and lists. A phone number's identifier in a relationship list, for example, does
        // count and makes it a real contact.
        const QVariant &value = it.value();
        if (value.userType() == QMetaType::Bool || value.userType() == QMetaType::Int ||
            value.userType() == QMetaType::LongLong || value.userType() == QMetaType::Double)
            continue;
        if ((value.userType() == QMetaType::QString && value.toString().isEmpty()) ||
            (value.userType() == QMetaType::QStringList && value.toStringList().isEmpty()) ||
            (value.userType() == QMetaType::QVariantList && value.toList().isEmpty()) || !value.isValid())
            continue;
        // The groups the conduit files every contact in do not count.
        if (it.key() == CvContactSyncContactParentGroups)
            continue;
        return false;
    }
    return true;
}

QVariantList CvPalmContactSync::_addDummyRecordsToDevice(int count)
{
    return _writePlaceholders(count);
}

// Writes each record over the one with the given ID, or with ID 0 where the list of IDs is
// shorter. The answer has one entry for each record in the same order, with 0 for a failed write,
// so callers can match results by position.
QVariantList CvPalmContactSync::_addRecordsToDevice(const QList<QPair<QByteArray, int16_t>> &records,
                                                    const QVariantList &deviceIDs)
{
    QVariantList written;
    for (qsizetype i = 0; i < records.size(); ++i) {
        uint32_t recordID = i < deviceIDs.size() ? deviceIDs.at(i).toUInt() : 0;
        const QByteArray &data = records.at(i).first;
        if (_conduit->writeRecordToHandheld(reinterpret_cast<const uint8_t *>(data.constData()),
                                            static_cast<uint16_t>(data.size()), records.at(i).second,
                                            &recordID) == kSyncErrNone)
        {
            // A placeholder that now holds a contact must be reported as filled, or the clean-up
            // at the end of _addParentRecords would take it for unused.
            _placeholderFilled(recordID);
        } else {
            recordID = 0;
        }
        written << recordID;
    }
    return written;
}

// Writes placeholders first to obtain record IDs, because the identifiers of phones, addresses and
// other related records are built from the contact's ID and are needed during the conversion. The
// real contacts then overwrite the placeholders, and the session is answered with the IDs that
// were written.
bool CvPalmContactSync::_addParentRecords(const QList<ParentAddition> &records)
{
    trace(QStringLiteral("_addParentRecords: Begin"));
    const int count = int(records.size());
    const QVariantList placeholders = _addDummyRecordsToDevice(count);
    bool answer = false;
    if (placeholders.size() < count) {
        // Left behind, the placeholders would come back as contacts at the
        // next slow sync: the clean-up below takes them.
    } else {
        // These three lists run in parallel, and the results of the write follow the same order.
        // An entry must be added to all of them or to none.
        QStringList keptIdentifiers;
        QList<QPair<QByteArray, int16_t>> keptRecords;
        QVariantList keptIDs;
        qsizetype next = 0;
        for (const ParentAddition &addition : records) {
            if (addition.entityName != CvContactSyncEntity_Contact)
                continue;
            // The counter moves on only for contacts. With a contact, another entity and a
            // contact, three placeholders exist, the contacts take the first two and the third is
            // removed at the end.
            const uint32_t placeholder = placeholders.at(next++).toUInt();
            const QString identifier = contactIdentifier(placeholder);
            const QVariantMap device =
                _deviceRecordForContactIdentifier(identifier, addition.change.record.value_or(QVariantMap()));
            const int category = device.value(kPIMCategoryIDKey, -1).toInt();
            // A contact whose group got no category comes back without the key and is not written.
            // Its placeholder has been used up but not filled, so the clean-up removes it.
            if (device.contains(kPIMCategoryIDKey) && category != -1) {
                keptIdentifiers << addition.change.recordIdentifier;
                keptRecords << qMakePair(packDeviceRecord(device), static_cast<int16_t>(category));
                keptIDs << placeholder;
            }
        }
        const QVariantList written = keptRecords.isEmpty() ? QVariantList() : _addRecordsToDevice(keptRecords, keptIDs);
        answer = !written.isEmpty();
        // Every contact that reached the handheld is accepted under its
        // record ID, also when another's write failed: left unanswered, it
        // would come again at the next sync and stand twice on the handheld.
        for (qsizetype i = 0; i < written.size(); ++i) {
            const uint32_t recordID = written.at(i).toUInt();
            // A failed write leaves its contact unaccepted and makes the whole answer false, while
            // the loop goes on to accept the rest.
            if (recordID == 0) {
                answer = false;
                continue;
            }
            const QString identifier = contactIdentifier(recordID);
            // The record is still filed under the desktop's identifier at this point; the
            // acceptance below is what ties it to the one made from the record ID.
            const QVariantMap truth =
                _snapshot->recordsWithIdentifiers({keptIdentifiers.at(i)}).value(keptIdentifiers.at(i)).toMap();
            _syncSession->clientAcceptedChanges(keptIdentifiers.at(i), _formatRecordForAcceptance(truth, identifier),
                                                identifier);
            _addedParentRecordIDs << identifier;
        }
    }
    // The placeholders no contact went over, those of other entities' pairs
    // included, are not needed.
    _removePlaceholders();
    // Contacts and their related records have received new identifiers, so the snapshot is taken
    // anew for the steps that follow.
    _snapshot = _syncSession->snapshotOfRecordsInTruth();
    trace(QStringLiteral("_addParentRecords: End"));
    return answer;
}

// Rewrites changed contacts in place under their record IDs. An identifier is skipped when there
// is no snapshot, when it is not one of this engine's, or when the snapshot has no record for it.
// If nothing had to be written, the answer is true.
bool CvPalmContactSync::_updateParentRecords(const QStringList &identifiers)
{
    trace(QStringLiteral("_updateParentRecords: Begin"));
    bool answer = true;
    bool any = false;
    for (const QString &identifier : identifiers) {
        if (!_snapshot || !_isKestrixIdentifier(identifier))
            continue;
        const QVariantMap truth = _snapshot->recordsWithIdentifiers({identifier}).value(identifier).toMap();
        if (truth.isEmpty())
            continue;
        const uint32_t recordID = _objIDFromDeviceID(identifier);
        // The old record is read before it is overwritten, since some of what it holds has no
        // counterpart in the desktop's contact. If the read fails, the blobs and ringtone stay
        // unset and the write goes ahead without them.
        std::vector<uint8_t> buffer(kMaxRecordSize);
        uint16_t size = 0;
        uint8_t attributes = 0;
        int16_t oldCategory = 0;
        QByteArray blobs;
        std::optional<int16_t> ringtone;
        if (_conduit->readRecordFromHandheldByID(recordID, buffer.data(), kMaxRecordSize, &size, &attributes,
                                                 &oldCategory) == kSyncErrNone &&
            size > 0) {
            // The reported size is capped at the buffer's length, so the decoder does not read
            // past its end.
            const uint16_t taken = std::min<uint16_t>(size, kMaxRecordSize);
            const AddressBookModel model =
                mContactConduit->hasNewApplication()
                    ? AddressBookModel::fromContactsData(buffer.data(), taken, recordID, attributes, oldCategory)
                    : AddressBookModel::fromAddressData(buffer.data(), taken, recordID, attributes, oldCategory);
            blobs = model.blobs();
            ringtone = model.ringtone();
        }
        QVariantMap device = _deviceRecordForContactIdentifier(identifier, truth);
        const int category = device.value(kPIMCategoryIDKey, -1).toInt();
        // The conversion gave no category because the contact's group does not fit on the
        // handheld. The record is deleted there, and the contact is neither written nor accepted.
        if (category == -1) {
            _conduit->deleteRecordFromHandheldByID(recordID);
            continue;
        }
        // The handheld's pictures, anniversary blobs and ringtone survive an
        // edit on the desktop.
        if (!blobs.isEmpty())
            device.insert(kBlobs, blobs);
        // The optional tells a record without a ringtone from one whose ringtone is 0; only the
        // latter sets the key.
        if (ringtone)
            device.insert(kRingtone, int(*ringtone));
        const QByteArray data = packDeviceRecord(device);
        // A private contact stays private after an edit on the desktop.
        const uint8_t kept = attributes & kSecretAttribute;
        uint32_t written = recordID;
        const uint32_t result = _conduit->writeRecordToHandheldWithAttributes(
            reinterpret_cast<const uint8_t *>(data.constData()), static_cast<uint16_t>(data.size()),
            static_cast<int16_t>(category), &written, &kept);
        any = true;
        answer = result == kSyncErrNone;
        // Only a contact whose own write succeeded is accepted; the others
        // come again at the next sync.
        if (result == kSyncErrNone)
            _syncSession->clientAcceptedChanges(identifier, _formatRecordForAcceptance(truth, identifier), identifier);
    }
    trace(QStringLiteral("_updateParentRecords: End"));
    return any ? answer : true;
}
