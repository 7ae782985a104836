/*
 * Supplies the Entourage side of a note sync: the names and paths that identify it, and the
 * conversion of a note's text in both directions. A note can hold its text twice, plain and as
 * HTML, and reading prefers the HTML. A text changed on the handheld is therefore written as plain
 * text with the HTML emptied, so that the next read finds the new text.
 */
#include "EntourageSyncEngine.h"

#include "Folders.h"
#include "ISyncConstants.h"
#include "StringEncoding.h"
#include "SyncNote.h"

#include <QDir>
#include <QTextDocument>

namespace {

const QString kNoteEntity = QStringLiteral("com.microsoft.entourage.notes.Note");
const QString kText = QStringLiteral("text");
const QString kHtmlText = QStringLiteral("html text");

} // namespace

QString EntourageSyncEngine::appName() const
{
    return localized(QStringLiteral("Microsoft Entourage"));
}

QString EntourageSyncEngine::itemNameToSync() const
{
    return localized(QStringLiteral("notes"));
}

QString EntourageSyncEngine::baseIdentifier() const
{
    return QStringLiteral("com.kestrix.corvane.palmos.entouragenotes");
}

QString EntourageSyncEngine::descriptionFilename() const
{
    return QStringLiteral("EntourageNotes");
}

QString EntourageSyncEngine::datastoreBasename() const
{
    // Returned with its %@ still unfilled.
    return QStringLiteral("EntourageNotes_%@");
}

QString EntourageSyncEngine::schemaBundlepath(const Kx::Bundle &) const
{
    // "~/Library/Sync Services/Schemas/MicrosoftOfficeNotes.syncschema".
    return Kx::libraryPath(QStringLiteral("Sync Services/Schemas/MicrosoftOfficeNotes.syncschema"));
}

QString EntourageSyncEngine::parentEntityName() const
{
    return kNoteEntity;
}

// The note is the parent and the only entity, so this, parentEntityName and noteEntityName have to
// agree.
QStringList EntourageSyncEngine::entityNames() const
{
    return {kNoteEntity};
}

QString EntourageSyncEngine::noteEntityName() const
{
    return kNoteEntity;
}

QString EntourageSyncEngine::failedToRegisterErrorString() const
{
    return localized(QStringLiteral(
        "Make sure that you have opened Microsoft Entourage first and turned on \"Synchronize Entourage Notes with "
        ".Mac\" in Entourage's Sync Services preferences. If the problem persists, restart your Macintosh."));
}

// The plain text is used only when the HTML is missing or empty.
QString EntourageSyncEngine::noteContentStringFromNoteProperties(const QVariantMap &note, const QVariantMap &) const
{
    const QString html = note.value(kHtmlText).toString();
    if (!html.isEmpty()) {
        // The HTML goes through Windows Latin 1, as the application reads it:
        // its curly quotes, dashes and euro sign are not ISO Latin 1's.
        QString text = html;
        // Characters that the code page lacks are substituted and do not stop the conversion. If
        // either step fails, the HTML is used as it came.
        if (const auto bytes =
                Kx::encodeString(html, Kx::NSWindowsCP1252StringEncoding, Kx::LossyConversion::Substitute)) {
            if (const auto decoded =
                    Kx::decodeString(bytes.value(), Kx::NSWindowsCP1252StringEncoding, Kx::LossyConversion::Substitute))
                text = decoded.value();
        }
        QTextDocument document;
        document.setHtml(text);
        return document.toPlainText();
    }
    return note.value(kText).toString();
}

QVariant EntourageSyncEngine::contentForSyncServicesWithString(const std::optional<QString> &text) const
{
    // QString("") is empty but not null, so a missing text is still passed on as a real string.
    return text.value_or(QString(""));
}

std::optional<NotesConversion> EntourageSyncEngine::convertPalmNoteToSyncRecord(const QVariantMap &memo,
                                                                                const QString &, KxDataStore &,
                                                                                const KxDatabaseRecordPtr &existingNote)
{
    NotesConversion conversion = convertPalmNoteCommon(memo, existingNote);
    const QString text = memo.value(QStringLiteral("MemoText")).toString();
    // No stored note gives no value, which keeps a new note apart from one whose text is empty.
    const std::optional<QString> stored =
        existingNote ? std::optional<QString>(noteContentStringFromNoteProperties(existingNote->properties(), {}))
                     : std::nullopt;
    // An unchanged text is left out of the record, so a note's HTML formatting survives a sync in
    // which the memo was not edited.
    if (!oldMemoTextIsEqualToNewMemoText(stored, text)) {
        conversion.syncRecord.insert(kText, text);
        // Left as it was, the old HTML would win over the new plain text at the next read.
        conversion.syncRecord.insert(kHtmlText, QString(""));
    }
    // Set even when the text is unchanged.
    conversion.syncRecord.insert(QStringLiteral("title"), SyncNote::autoTitleFromString(text, SyncNote::PlainTextKind));
    return conversion;
}

void EntourageSyncEngine::updateNoteRecordFromSyncServicesRecord(const KxDatabaseRecordPtr &stored,
                                                                 const QVariantMap &record) const
{
    // A key absent from the record leaves the stored value alone, while one present with an empty
    // value overwrites it. A record with just a title keeps both texts.
    for (const QString &name : {QStringLiteral("title"), kText, kHtmlText})
        if (record.contains(name))
            stored->setValue(name, record.value(name));
}
