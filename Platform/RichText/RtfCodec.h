#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

class QTextDocument;

// Reading and writing the rich text format for styled text: character runs
// with bold, italic, underline, font family, point size and colour;
// paragraphs; any Unicode character (as \uN); links (HYPERLINK fields).
// Reading skips destinations it does not know, so text written by other
// programs keeps at least its characters.
namespace Kx::Rtf {

// Files that travel with a document (for example images), by file name.
using Attachments = QMap<QString, QByteArray>;

enum class AttachmentMode {
    // Images are left out: the result stands alone.
    Omit,
    // Each image becomes a reference {\*\kxattachment <name>} that only our
    // reader follows; the caller stores the named files beside the text.
    Reference,
};

// The RTF text of the whole document. With AttachmentMode::Reference, the
// images of the document are added to `attachments` when it is given.
QByteArray write(const QTextDocument &document, AttachmentMode mode = AttachmentMode::Omit,
                 Attachments *attachments = nullptr);

// Replaces the contents of `document` with the styled text of `rtf`.
// Attachment references are resolved from `attachments` (images become
// document resources under their names); unknown ones are left out.
// Answers false, leaving the document empty, when `rtf` does not start
// with a "{\rtf" group.
bool read(const QByteArray &rtf, QTextDocument *document, const Attachments *attachments = nullptr);

// Whether the bytes begin as RTF text does.
bool looksLikeRtf(const QByteArray &data);

} // namespace Kx::Rtf
