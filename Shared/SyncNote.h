#pragma once

#include "SyncObject.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>

#include <memory>

class QTextDocument;

// A note record of the notes schema: its kind, automatic title, export data
// and export file name.
class SyncNote : public SyncObject
{
public:
    // Note kinds; the number is the kind string's index in noteKindStrings() minus one.
    enum Kind {
        UnknownKind = -1,
        PlainTextKind = 0,
        ImageKind = 1,
        AudioKind = 2,
        MovieKind = 3,
        RichTextKind = 4,
        PdfKind = 5,
        WebArchiveKind = 6,
    };

    using SyncObject::SyncObject;
    // `categoryTitle` stands in when the note's category is not in the raw table.
    SyncNote(QVariantMap record, QString categoryTitle);

    static const QStringList &noteKindStrings();
    // -1 for a null string, "unknown" and anything not in the table (ignoring case).
    static int kindFromString(const QString &kindString);
    // Null outside -1 to 6.
    static QString stringFromKind(int kind);

    int kind() const;
    bool isText() const { return kind() == PlainTextKind; }
    bool isImage() const { return kind() == ImageKind; }
    bool isAudio() const { return kind() == AudioKind; }
    bool isMovie() const { return kind() == MovieKind; }
    bool isRichText() const { return kind() == RichTextKind; }

    QString categoryUUID() const;
    // The raw category record, or an empty map when it is not in the table.
    QVariantMap category() const;
    QString categoryTitle() const;
    QDateTime dateCreated() const;
    QDateTime dateModified() const;
    QString origFilepath() const;
    QString origFilename() const;
    QByteArray data() const;

    // Plain text or the characters of rich text; "" otherwise.
    QString string() const;
    // Rich text with its styles and attachments; other kinds as plain text.
    std::unique_ptr<QTextDocument> attributedString() const;
    QString title() const;
    static QString autoTitleFromString(const QString &text, int kind);

    // Image notes as JPEG at `quality` (0 to 1); empty otherwise or on failure.
    QByteArray jpeg(double quality) const;
    QByteArray jpeg() const { return jpeg(0.75); }
    // Audio notes as WAVE data; empty otherwise or on failure.
    QByteArray wav() const;

    enum class LineEndings { Unix, Windows };
    QByteArray dataForFile(LineEndings lineEndings) const;
    QByteArray dataForFile() const { return dataForFile(LineEndings::Unix); }
    QByteArray dataForWindowsFile() const { return dataForFile(LineEndings::Windows); }

    void setNoteBlobRecord(const QVariantMap &) {}

    // The extension of `originalPath` when it has one, else the kind's own.
    static QString preferredFileExtension(int kind, const QString &originalPath);
    enum class FilenameCheck { KeepAsIs, MakeValid };
    // At most 255 bytes of UTF-8, the longest name Linux file systems take.
    static QString preferredFilename(const QString &title, FilenameCheck check, int kind,
                                     const QString &originalPath);
    static QString preferredFilename(const QString &title, int kind, const QString &originalPath)
    {
        return preferredFilename(title, FilenameCheck::MakeValid, kind, originalPath);
    }
    static QString preferredFilename(const QString &title, const QString &kindString, const QString &originalPath)
    {
        return preferredFilename(title, kindFromString(kindString), originalPath);
    }

private:
    QString _categoryTitle;
};
