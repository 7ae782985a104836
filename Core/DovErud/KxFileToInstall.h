#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

class QDataStream;

// One file waiting in an install folder for the next HotSync. The size is
// read once, when the object is made, so a table shows what was queued
// even while a sync is removing the file.
class KxFileToInstall
{
public:
    KxFileToInstall() = default;
    // Keeps the path and reads the size of the file it resolves to (a final
    // link of that target is not followed); 0 when it cannot be read.
    explicit KxFileToInstall(const QString &filePath);

    // The coded form: the path, then the size as an unsigned 32-bit value.
    void encodeWithCoder(QDataStream &coder) const;
    // Nothing when the stream ends early or is corrupt.
    static std::optional<KxFileToInstall> initWithCoder(QDataStream &coder);

    // The last path component of resolvedFilePath().
    QString fileName() const;
    QString filePath() const { return mFilePath; }
    // filePath() with one level of alias (symbolic link) followed.
    QString resolvedFilePath() const;
    uint32_t fileSize() const { return mFileSize; }
    void setFilePath(const QString &filePath) { mFilePath = filePath; }
    void setFileSize(uint32_t fileSize) { mFileSize = fileSize; }

    // The value the install tables show in the column of that identifier:
    // "fileName", "filePath", "resolvedFilePath" or "fileSize"; invalid for
    // any other key.
    QVariant valueForKey(const QString &key) const;

    friend bool operator==(const KxFileToInstall &, const KxFileToInstall &) = default;

private:
    QString mFilePath;
    uint32_t mFileSize = 0;
};
