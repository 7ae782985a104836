#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>

// Re-writes an image file with metadata added (creation date, maker,
// model, a comment as Exif or TIFF items) without touching its image data.
// Only JPEG ('JPEG') has an exporter; for any other format the object is
// made but its operations only write debug lines.
class KxPhotoExporter
{
public:
    static constexpr uint32_t kJpegType = 0x4A504547; // 'JPEG'

    explicit KxPhotoExporter(uint32_t exportType);
    static KxPhotoExporter initForExportType(uint32_t exportType) { return KxPhotoExporter(exportType); }

    // 0, or -1 when the format has no exporter.
    int createExportComponentForType(uint32_t exportType);
    // 0, or -43 when the file cannot be read.
    int setInputFile(const QString &path);
    // "jpg"; null without an exporter.
    QString getExportedFileExtension() const;

    // Kept for the written file's creation date and added as "Original
    // Date/Time" in local time; an invalid date only clears the kept one.
    void addCreationDate(const QDateTime &date);
    void addManufacturer(const QString &text);
    void addModel(const QString &text);
    void addNotes(const QString &text);
    void addTagFromString(uint32_t type, const QString &text);
    void addTagFromDate(uint32_t type, const QDateTime &date);

    // Writes the input with the items to `path` through a temporary file
    // beside it renamed into place, so an existing file is either replaced
    // whole or left untouched. Refuses a folder, and an existing file
    // unless `overwriteExisting`. True when the new file is in place.
    [[nodiscard]] bool writeToFile(const QString &path, bool overwriteExisting);

    // The Exif form of a date: "2006:03:05 14:07:09" in local time.
    static QByteArray exifDateText(const QDateTime &date);

private:
    struct Item {
        uint32_t type;
        QByteArray text;
    };

    bool mHasExporter = false;
    QString mInputPath;
    QList<Item> userData;
    QDateTime creationDate;
};
