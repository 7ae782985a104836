/*
 * Turns handheld memos into note records for one desktop notes application and carries pulled note
 * changes back into the store. On the way out, the shared base conversion runs first, then the
 * memo's category is resolved to a stored category record and text, kind, dates and uuid are
 * filled in. On the way back, the listed properties are copied onto the stored note, and its
 * category link is followed in reverse to a uuid. Both directions need the category records to be
 * in the data store already. The remaining overrides answer the base engine's questions about
 * names, entities and schema.
 */
#include "ScribletSyncEngine.h"

#include "ISyncConstants.h"
#include "SyncNote.h"

#include <QDateTime>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

const QString kCategoryEntity = QStringLiteral("com.kestrix.scriblet.Category");
const QString kNoteEntity = QStringLiteral("com.kestrix.scriblet.Note");
// Stands in when the base conversion yields no category uuid, so a memo still needs a category
// record with this uuid in the store.
const QString kUnfiledUUID = QStringLiteral("category://Unfiled");
const QString kClientRecordId = QStringLiteral("client_record_id");

// UTF-16 with a byte-order mark, as the notes application stores text.
QByteArray utf16WithBOM(const QString &text)
{
    // The mark must be requested explicitly; with it "A" becomes four bytes, two for the mark and
    // two for the letter.
    QStringEncoder encoder(QStringEncoder::Utf16, QStringEncoder::Flag::WriteBom);
    return encoder.encode(text);
}

QString fromUtf16(const QByteArray &data)
{
    if (data.isEmpty())
        return QString("");
    // The decoder takes the byte order from a leading mark and drops the mark from the result;
    // without one it assumes the host's order.
    QStringDecoder decoder(QStringDecoder::Utf16);
    return decoder.decode(data);
}

} // namespace

QString ScribletSyncEngine::appName() const
{
    return localized(QStringLiteral("Kestrix Scriblet"));
}

QString ScribletSyncEngine::itemNameToSync() const
{
    return localized(QStringLiteral("categories"));
}

QString ScribletSyncEngine::baseIdentifier() const
{
    return QStringLiteral("com.kestrix.corvane.palmos.scribletnotes");
}

QString ScribletSyncEngine::descriptionFilename() const
{
    return QStringLiteral("Notes");
}

QString ScribletSyncEngine::datastoreBasename() const
{
    // QString::arg() does not fill a %@ placeholder.
    return QStringLiteral("Notes_%@");
}

QString ScribletSyncEngine::schemaBundlepath(const Kx::Bundle &bundle) const
{
    return bundle.pathForResource(QStringLiteral("Scriblet"), QStringLiteral("syncschema"));
}

QString ScribletSyncEngine::parentEntityName() const
{
    return kNoteEntity;
}

QStringList ScribletSyncEngine::entityNames() const
{
    return {kCategoryEntity, kNoteEntity};
}

QString ScribletSyncEngine::categoryEntityName() const
{
    return kCategoryEntity;
}

QString ScribletSyncEngine::noteEntityName() const
{
    return kNoteEntity;
}

bool ScribletSyncEngine::isTextNote(const KxDatabaseRecordPtr &note) const
{
    return note && SyncNote::kindFromString(note->value(QStringLiteral("noteKind")).toString()) == SyncNote::PlainTextKind;
}

QString ScribletSyncEngine::failedToRegisterErrorString() const
{
    return localized(QStringLiteral("Make sure that you have opened Kestrix Scriblet first so that it can register with "
                                    "Sync Services. If the problem persists, restart your Macintosh."));
}

// The text lies in the note itself, so the second argument is ignored.
QString ScribletSyncEngine::noteContentStringFromNoteProperties(const QVariantMap &note, const QVariantMap &) const
{
    return fromUtf16(note.value(QStringLiteral("content")).toByteArray());
}

QVariant ScribletSyncEngine::contentForSyncServicesWithString(const std::optional<QString> &text) const
{
    // Missing text gives a valid QVariant holding an empty byte array, not an invalid QVariant.
    return text ? utf16WithBOM(*text) : QByteArray();
}

std::optional<NotesConversion> ScribletSyncEngine::convertPalmNoteToSyncRecord(const QVariantMap &memo,
                                                                               const QString &recordID,
                                                                               KxDataStore &store,
                                                                               const KxDatabaseRecordPtr &existingNote)
{
    NotesConversion conversion = convertPalmNoteCommon(memo, existingNote);
    QString uuid = conversion.categoryInfo.value(QStringLiteral("uuid")).toString();
    if (uuid.isEmpty())
        uuid = kUnfiledUUID;
    // The pushed note refers to its category by the store's record identifier, not by uuid, hence
    // this lookup. When no record matches, the memo is not converted at all.
    const KxDatabaseRecordPtr category = store.recordWithAttributeName(QStringLiteral("uuid"), uuid, kCategoryEntity);
    if (!category)
        return std::nullopt;
    QVariantMap &record = conversion.syncRecord;
    record.insert(QStringLiteral("category"), category->value(kClientRecordId));
    const QString text = memo.value(QStringLiteral("MemoText")).toString();
    // A memo without a stored note compares against nullopt, which stays distinct from a stored
    // note whose text is empty.
    const std::optional<QString> stored =
        existingNote ? std::optional<QString>(noteContentStringFromNoteProperties(existingNote->properties(), {}))
                     : std::nullopt;
    if (!oldMemoTextIsEqualToNewMemoText(stored, text))
        record.insert(QStringLiteral("content"), utf16WithBOM(text));
    // This replaces whatever title the base conversion set; noteTitleWithNoteProperties derives
    // one from the text when the title is empty.
    record.insert(QStringLiteral("title"), QString(""));
    record.insert(QStringLiteral("noteKind"), SyncNote::stringFromKind(SyncNote::PlainTextKind));
    // One reading of the clock serves both dates, so a note lacking both gets equal values. A
    // valid date from the base conversion is kept.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!record.value(QStringLiteral("dateCreated")).toDateTime().isValid())
        record.insert(QStringLiteral("dateCreated"), now);
    if (!record.value(QStringLiteral("dateModified")).toDateTime().isValid())
        record.insert(QStringLiteral("dateModified"), now);
    // An existing uuid is kept so the note retains its identity; only a note without one gets a
    // uuid made from the record ID.
    if (record.value(QStringLiteral("uuid")).toString().isEmpty())
        record.insert(QStringLiteral("uuid"), createUUIDWithRecordID(recordID));
    return conversion;
}

// Only keys present in the record are written: one holding just "title" leaves the stored
// "content" as it was, while a key present with an empty value overwrites. "category" is not in
// the list, so this method does not move a note between categories. The stored record must not be
// null.
void ScribletSyncEngine::updateNoteRecordFromSyncServicesRecord(const KxDatabaseRecordPtr &stored,
                                                                const QVariantMap &record) const
{
    for (const char *key : {"title", "uuid", "noteKind", "content", "position", "private", "origFilePath", "dateCreated",
                            "dateModified"}) {
        const QString name = QString::fromLatin1(key);
        if (record.contains(name))
            stored->setValue(name, record.value(name));
    }
}

QString ScribletSyncEngine::noteTitleWithNoteProperties(const QVariantMap &note, const QVariantMap &blob) const
{
    QString title = note.value(QStringLiteral("title")).toString();
    // The fallbacks run in order: the note's own title, one derived from its text as plain text
    // whatever its kind, then the localized "untitled".
    if (title.isEmpty())
        title = SyncNote::autoTitleFromString(noteContentStringFromNoteProperties(note, blob), SyncNote::PlainTextKind);
    if (title.isEmpty())
        title = localized(QStringLiteral("untitled"));
    return title;
}

// Reverses the category step of convertPalmNoteToSyncRecord. The list has exactly one entry; an
// unresolved category gives one empty string, not an empty list or nullopt.
std::optional<QStringList> ScribletSyncEngine::categoryUUIDsFromDeviceInfo(const QVariantMap &note,
                                                                           KxDataStore &store) const
{
    const KxDatabaseRecordPtr category =
        store.recordWithAttributeName(kClientRecordId, note.value(QStringLiteral("category")), kCategoryEntity);
    return QStringList{category ? category->value(QStringLiteral("uuid")).toString() : QString("")};
}
