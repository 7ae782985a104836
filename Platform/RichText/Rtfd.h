#pragma once

#include "RtfCodec.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QTextDocument;

// Styled text with its attachments. On disk an RTFD document is a folder
// holding "TXT.rtf" and one file per attachment. Flattened into one piece of
// data (a note's content) it is our own container:
//
//   "KxRTFD\r\n" magic, then a big-endian 32-bit entry count, then per entry
//   a 16-bit name length, the UTF-8 name, a 32-bit data length and the data.
//
// The entry "TXT.rtf" holds the text. Readers also take plain RTF data.
namespace Kx::Rtfd {

inline constexpr char kTextFileName[] = "TXT.rtf";

struct Package {
    QByteArray rtf;
    Rtf::Attachments attachments;
};

// The document as RTF text plus its images.
Package fromDocument(const QTextDocument &document);
// Fills `document` from the package; false when its text is not RTF.
bool toDocument(const Package &package, QTextDocument *document);

// The flattened container.
QByteArray flatten(const Package &package);
// A container or plain RTF data; nothing for anything else, including a
// container whose lengths run past its end or that lacks "TXT.rtf".
std::optional<Package> unflatten(const QByteArray &data);

// The folder form. Attachment names that are not plain file names are left
// out when writing, and never followed out of the folder when reading.
bool writeFolder(const Package &package, const QString &folderPath);
std::optional<Package> readFolder(const QString &folderPath);

// Convenience: flattened data (or plain RTF) straight into a document.
bool readData(const QByteArray &data, QTextDocument *document);
QByteArray dataFromDocument(const QTextDocument &document);

} // namespace Kx::Rtfd
