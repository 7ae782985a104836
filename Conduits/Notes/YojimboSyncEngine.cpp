/*
 * Adapts the notes sync to Yojimbo, where a note's text is kept as an archived attributed string
 * in a separate blob record and the note only refers to it. Memos from the handheld pass through
 * convertPalmNoteToSyncRecord, which finds the folder, fills in the fields a note needs and writes
 * the blob to the store. In the other direction the update methods copy incoming fields onto
 * stored records, and makeNoteRecordFields hands the note to the base class. Notes in the trash or
 * encrypted are turned away in both directions.
 */
#include "YojimboSyncEngine.h"

#include "Folders.h"
#include "Format.h"
#include "ISyncConstants.h"
#include "KeyedArchive.h"
#include "SyncNote.h"

#include <QDateTime>
#include <QDir>

namespace {

const QString kFolderEntity = QStringLiteral("com.barebones.yojimbo.foldergroup");
const QString kNoteEntity = QStringLiteral("com.barebones.yojimbo.note");
const QString kBlobEntity = QStringLiteral("com.barebones.yojimbo.noteblob");
const QString kClientRecordId = QStringLiteral("client_record_id");
const QString kInTrash = QStringLiteral("inTrash");
const QString kEncrypted = QStringLiteral("encrypted");

} // namespace

QString YojimboSyncEngine::appName() const
{
    return localized(QStringLiteral("Yojimbo"));
}

QString YojimboSyncEngine::itemNameToSync() const
{
    return localized(QStringLiteral("collections"));
}

QString YojimboSyncEngine::baseIdentifier() const
{
    return QStringLiteral("com.kestrix.corvane.palmos.yojimbonotes");
}

QString YojimboSyncEngine::descriptionFilename() const
{
    return QStringLiteral("YojimboNotes");
}

QString YojimboSyncEngine::datastoreBasename() const
{
    return QStringLiteral("YojimboNotes_%@");
}

// The bundle argument is ignored: the schema is taken from Yojimbo itself in the Applications
// folder. The path is built without checking that it exists.
QString YojimboSyncEngine::schemaBundlepath(const Kx::Bundle &) const
{
    // "/Applications/Yojimbo.app/Contents/Resources/Yojimbo Sync Schema.syncschema".
    return QDir(Kx::folderPath(Kx::Folder::Applications))
        .filePath(QStringLiteral("Yojimbo.app/Contents/Resources/Yojimbo Sync Schema.syncschema"));
}

QString YojimboSyncEngine::parentEntityName() const
{
    return kNoteEntity;
}

// Wider than the three entity hooks: the image, PDF and web archive blobs are named only here,
// while blobEntityName answers the plain note blob alone.
QStringList YojimboSyncEngine::entityNames() const
{
    return {kFolderEntity,
            kNoteEntity,
            kBlobEntity,
            QStringLiteral("com.barebones.yojimbo.imagearchiveblob"),
            QStringLiteral("com.barebones.yojimbo.pdfarchiveblob"),
            QStringLiteral("com.barebones.yojimbo.webarchiveblob")};
}

QString YojimboSyncEngine::categoryEntityName() const
{
    return kFolderEntity;
}

QString YojimboSyncEngine::noteEntityName() const
{
    return kNoteEntity;
}

QString YojimboSyncEngine::blobEntityName() const
{
    return kBlobEntity;
}

QString YojimboSyncEngine::failedToRegisterErrorString() const
{
    return localized(QStringLiteral("Make sure that you have opened Yojimbo first so that it can register with Sync "
                                    "Services. If the problem persists, restart your Macintosh."));
}

// The same two flags are tested in refusesNote and shouldRemoveNoteFromDevice, so a flag added
// here needs a test and a message there too.
QStringList YojimboSyncEngine::excludedNoteFlags() const
{
    return {kInTrash, kEncrypted};
}

// There is no content key to give, so each call leaves a log line and answers an empty string. The
// text comes from noteContentStringFromNoteProperties instead.
QString YojimboSyncEngine::noteSyncKey_content() const
{
    log(localized(QStringLiteral("Yojimbo does not store its note content in the note record.")));
    return QString("");
}

// Reads the text from the blob alone; the note's properties are unused, which lets
// convertPalmNoteToSyncRecord pass an empty map. Missing bytes, an archive that cannot be read and
// an archived object of another type all give an empty string.
QString YojimboSyncEngine::noteContentStringFromNoteProperties(const QVariantMap &, const QVariantMap &blob) const
{
    const QByteArray bytes = blob.value(QStringLiteral("bytes")).toByteArray();
    if (bytes.isEmpty())
        return QString("");
    const auto object = Kx::unarchiveObjectWithData(bytes);
    if (!object)
        return QString("");
    // The attributed string is a registered custom type, so its id is compared through
    // qMetaTypeId. Only the characters are kept; styling is dropped on the way to the handheld.
    if (object->userType() == qMetaTypeId<Kx::AttributedString>())
        return object->value<Kx::AttributedString>().string;
    if (object->typeId() == QMetaType::QString)
        return object->toString();
    return QString("");
}

QVariant YojimboSyncEngine::contentForSyncServicesWithString(const std::optional<QString> &text) const
{
    // No text gives empty bytes, but an empty string that is present is still archived, so the two
    // cases stay distinct in the blob.
    if (!text)
        return QByteArray();
    const auto archive = Kx::archivedDataWithRootObject(QVariant::fromValue(Kx::AttributedString{*text, {}}));
    return archive ? *archive : QByteArray();
}

// A flag missing from the map reads as false, so such a note is accepted. Trash is tested first,
// so a note that is both trashed and encrypted logs one line only.
bool YojimboSyncEngine::refusesNote(const QVariantMap &note) const
{
    const QString name = note.value(QStringLiteral("name")).toString();
    if (note.value(kInTrash).toBool()) {
        log(Kx::format(localized(QStringLiteral("The note \"%@\" will not be synced because it is in the Yojimbo trash.")),
                       name));
        return true;
    }
    if (note.value(kEncrypted).toBool()) {
        log(Kx::format(localized(QStringLiteral("The note \"%@\" will not be synced because it is encrypted.")), name));
        return true;
    }
    return false;
}

std::optional<NotesConversion> YojimboSyncEngine::convertPalmNoteToSyncRecord(const QVariantMap &memo,
                                                                              const QString &recordID,
                                                                              KxDataStore &store,
                                                                              const KxDatabaseRecordPtr &existingNote)
{
    // Refusing comes before any lookup or write, so the stored note and its blob stay untouched. A
    // new memo has no existing note and skips the test.
    if (existingNote && refusesNote(existingNote->properties()))
        return std::nullopt;
    // Folders are looked up by the category number padded to eight digits: category 3 becomes
    // "00000003", and a memo without a CategoryID looks for "00000000".
    const QString folderID = Kx::format(QStringLiteral("%08d"), memo.value(QStringLiteral("CategoryID")).toInt());
    const KxDatabaseRecordPtr folder =
        store.recordWithAttributeName(QStringLiteral("device_record_id"), folderID, kFolderEntity);
    NotesConversion conversion = convertPalmNoteCommon(memo, existingNote);
    QVariantMap &record = conversion.syncRecord;
    // Without a matching folder, "groups" stays as convertPalmNoteCommon left it.
    if (folder)
        record.insert(QStringLiteral("groups"), QVariantList{folder->value(kClientRecordId)});
    // Only absent or invalid flags become false; a value already in the record, such as a set
    // "flagged", is kept.
    for (const QString &flag : {kInTrash, kEncrypted, QStringLiteral("flagged")})
        if (!record.contains(flag) || !record.value(flag).isValid())
            record.insert(flag, false);
    const QString text = memo.value(QStringLiteral("MemoText")).toString();
    // Must precede the blob step, which builds a new blob's identifier from this uuid.
    if (record.value(QStringLiteral("uuid")).toString().isEmpty())
        record.insert(QStringLiteral("uuid"), createUUIDWithRecordID(recordID));
    if (!record.value(QStringLiteral("dateCreated")).toDateTime().isValid())
        record.insert(QStringLiteral("dateCreated"), QDateTime::currentDateTimeUtc());

    const QString noteID = record.value(kClientRecordId).toString();
    KxDatabaseRecordPtr blob;
    // The blob names its note through its "owner" relationship, not an
    // attribute. A new memo has no note identifier yet, and no blob.
    if (const auto blobs = noteID.isEmpty()
                               ? std::optional<KxRecordList>()
                               : store.recordsWithRelationshipName(QStringLiteral("owner"), noteID, kBlobEntity);
        blobs && !blobs->isEmpty())
        blob = blobs->first();
    // Starts true so that a blob created below gets its bytes and the note its name.
    bool changed = true;
    if (blob) {
        const QString stored = noteContentStringFromNoteProperties({}, blob->properties());
        // The stored archive is decoded first, so texts are compared rather than archive bytes.
        // When they are equal, neither the name nor the blob is written, and the blob keeps any
        // styling it has.
        changed = !oldMemoTextIsEqualToNewMemoText(stored, text);
        record.insert(QStringLiteral("blob"), QVariantList{blob->value(kClientRecordId)});
    } else {
        blob = store.newRecordInEntityNamed(kBlobEntity);
        // With uuid "A1" the blob gets "blob-A1", both as its uuid and as its client record
        // identifier, and the note's "blob" list carries the same string so that the two records
        // refer to each other.
        const QString blobID = Kx::format(QStringLiteral("blob-%@"), record.value(QStringLiteral("uuid")).toString());
        blob->setValue(QStringLiteral("uuid"), blobID);
        blob->setValue(kClientRecordId, blobID);
        blob->setValue(QStringLiteral("send_to_device"), true);
        blob->setValue(QStringLiteral("device_record_id"), recordID);
        blob->setValue(QStringLiteral("owner"), noteID);
        record.insert(QStringLiteral("blob"), QVariantList{blobID});
    }
    if (changed) {
        record.insert(QStringLiteral("name"), SyncNote::autoTitleFromString(text, SyncNote::PlainTextKind));
        blob->setValue(QStringLiteral("bytes"), contentForSyncServicesWithString(text));
        // A failed write is only logged; the conversion is still returned, with the unsaved blob
        // in it.
        if (!store.writeRecord(blob))
            log(localized(QStringLiteral("Failed to update a note blob record.")));
    }
    conversion.blobRecord = blob;
    if (!record.value(QStringLiteral("dateModified")).toDateTime().isValid())
        record.insert(QStringLiteral("dateModified"), QDateTime::currentDateTimeUtc());
    return conversion;
}

// Copies only the fields the incoming record carries, so a partial change leaves the others as
// they were. The "groups" and "blob" relationships are not among them.
void YojimboSyncEngine::updateNoteRecordFromSyncServicesRecord(const KxDatabaseRecordPtr &stored,
                                                               const QVariantMap &record) const
{
    for (const char *key : {"encrypted", "flagged", "dateCreated", "dateModified", "name", "uuid", "inTrash"}) {
        const QString name = QString::fromLatin1(key);
        if (record.contains(name))
            stored->setValue(name, record.value(name));
    }
}

void YojimboSyncEngine::updateBlobRecordFromSyncServicesRecord(const KxDatabaseRecordPtr &stored,
                                                               const QVariantMap &record) const
{
    for (const QString &name : {QStringLiteral("bytes"), QStringLiteral("uuid")})
        if (record.contains(name))
            stored->setValue(name, record.value(name));
}

// Testing before the base class builds the fields keeps a refused note from ever becoming a memo;
// the refusal is logged by refusesNote.
std::optional<QVariantMap> YojimboSyncEngine::makeNoteRecordFields(const QVariantMap &note, const QVariantMap &blob,
                                                                   const std::optional<QString> &categoryName) const
{
    if (refusesNote(note))
        return std::nullopt;
    return NotesSyncEngine::makeNoteRecordFields(note, blob, categoryName);
}

// Unlike refusesNote this logs nothing and hands the reason back. A given reason pointer is always
// written, with an empty string when the note may stay; a null note may stay.
bool YojimboSyncEngine::shouldRemoveNoteFromDevice(const KxDatabaseRecordPtr &note, QString *reason) const
{
    QString why;
    if (note && note->value(kInTrash).toBool())
        why = localized(QStringLiteral("The note is in the Yojimbo trash."));
    else if (note && note->value(kEncrypted).toBool())
        why = localized(QStringLiteral("The note is now encrypted in Yojimbo."));
    if (reason)
        *reason = why;
    return !why.isEmpty();
}

// The note's "groups" hold client record identifiers, which are turned into folder uuids in the
// same order. Identifiers without a stored folder are skipped, so the list can be shorter or
// empty, but it is never nullopt.
std::optional<QStringList> YojimboSyncEngine::categoryUUIDsFromDeviceInfo(const QVariantMap &note,
                                                                          KxDataStore &store) const
{
    QStringList uuids;
    for (const QVariant &identifier : note.value(QStringLiteral("groups")).toList())
        if (const auto folder = store.recordWithAttributeName(kClientRecordId, identifier, kFolderEntity))
            uuids << folder->value(QStringLiteral("uuid")).toString();
    return uuids;
}
