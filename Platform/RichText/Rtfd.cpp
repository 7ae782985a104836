#include "Rtfd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextDocument>
#include <QtEndian>

namespace Kx::Rtfd {

namespace {

constexpr char kMagic[] = "KxRTFD\r\n";
// Leaves out the terminating null that sizeof counts: 9 - 1 = 8 bytes.
constexpr qsizetype kMagicSize = sizeof(kMagic) - 1;

// Rejects names that are empty, mean the folder itself or its parent, or hold a slash or null. A
// leading dot alone is allowed: ".a" passes, "a/b" does not.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Appends the highest wanted byte first: 258 in 2 bytes shifts by 8, then by 0, and gives 01 02.
// Higher bits are dropped, so the value must fit the width.
void appendBigEndian(QByteArray &out, quint32 value, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xFF);
}

// Reads forward through bytes it does not own, so the data must outlive it. On a shortage, number
// and bytes answer nothing and leave the position as it was.
class Cursor
{
public:
    explicit Cursor(const QByteArray &data) : mData(data) {}
    qsizetype remaining() const { return mData.size() - mPos; }
    std::optional<quint32> number(int bytes)
    {
        if (bytes > remaining())
            return std::nullopt;
        quint32 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | static_cast<unsigned char>(mData[mPos++]);
        return value;
    }
    std::optional<QByteArray> bytes(quint32 length)
    {
        if (qsizetype(length) > remaining())
            return std::nullopt;
        QByteArray out = mData.mid(mPos, length);
        mPos += length;
        return out;
    }
    // Unchecked, unlike the readers above: the caller must know that n bytes are there.
    void skip(qsizetype n) { mPos += n; }

private:
    const QByteArray &mData;
    qsizetype mPos = 0;
};

} // namespace

Package fromDocument(const QTextDocument &document)
{
    Package package;
    package.rtf = Rtf::write(document, Rtf::AttachmentMode::Reference, &package.attachments);
    return package;
}

bool toDocument(const Package &package, QTextDocument *document)
{
    return Rtf::read(package.rtf, document, &package.attachments);
}

QByteArray flatten(const Package &package)
{
    QByteArray out(kMagic, kMagicSize);
    // Entries are gathered before the count is written, since skipped names must not be counted.
    // The pointers refer into package, which outlives the list.
    QList<QPair<QByteArray, const QByteArray *>> entries;
    entries.append({QByteArray(kTextFileName), &package.rtf});
    for (auto it = package.attachments.cbegin(); it != package.attachments.cend(); ++it) {
        const QByteArray name = it.key().toUtf8();
        // 0xFFFF is the largest length the 16-bit name field can hold. An attachment named like
        // the text file would replace the text in unflatten, where the later entry wins.
        if (!isPlainFileName(it.key()) || name.size() > 0xFFFF || it.key() == QLatin1String(kTextFileName))
            continue;
        entries.append({name, &it.value()});
    }
    appendBigEndian(out, quint32(entries.size()), 4);
    for (const auto &[name, data] : entries) {
        appendBigEndian(out, quint32(name.size()), 2);
        out += name;
        appendBigEndian(out, quint32(data->size()), 4);
        out += *data;
    }
    return out;
}

std::optional<Package> unflatten(const QByteArray &data)
{
    if (Rtf::looksLikeRtf(data))
        return Package{data, {}};
    if (!data.startsWith(QByteArray(kMagic, kMagicSize)))
        return std::nullopt;
    Cursor cursor(data);
    cursor.skip(kMagicSize);
    const auto count = cursor.number(4);
    if (!count)
        return std::nullopt;
    Package package;
    bool haveText = false;
    // Each round takes bytes from the cursor, so a count larger than the data ends at the first
    // missing field.
    for (quint32 i = 0; i < *count; ++i) {
        const auto nameLength = cursor.number(2);
        if (!nameLength)
            return std::nullopt;
        const auto name = cursor.bytes(*nameLength);
        if (!name)
            return std::nullopt;
        const auto length = cursor.number(4);
        if (!length)
            return std::nullopt;
        const auto bytes = cursor.bytes(*length);
        if (!bytes)
            return std::nullopt;
        // A name that is not plain is dropped only now, after its bytes were consumed, so the next
        // entry still lines up.
        const QString fileName = QString::fromUtf8(*name);
        if (fileName == QLatin1String(kTextFileName)) {
            package.rtf = *bytes;
            haveText = true;
        } else if (isPlainFileName(fileName)) {
            package.attachments.insert(fileName, *bytes);
        }
    }
    if (!haveText)
        return std::nullopt;
    return package;
}

bool writeFolder(const Package &package, const QString &folderPath)
{
    if (!QDir().mkpath(folderPath))
        return false;
    const QDir folder(folderPath);
    // QSaveFile puts the new bytes in place only on commit, so a failed or short write leaves an
    // existing file of that name as it was.
    auto writeFile = [&](const QString &name, const QByteArray &bytes) {
        QSaveFile file(folder.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    };
    if (!writeFile(QString::fromLatin1(kTextFileName), package.rtf))
        return false;
    for (auto it = package.attachments.cbegin(); it != package.attachments.cend(); ++it) {
        if (!isPlainFileName(it.key()) || it.key() == QLatin1String(kTextFileName))
            continue;
        if (!writeFile(it.key(), it.value()))
            return false;
    }
    return true;
}

std::optional<Package> readFolder(const QString &folderPath)
{
    const QDir folder(folderPath);
    QFile text(folder.filePath(QString::fromLatin1(kTextFileName)));
    if (!text.open(QIODevice::ReadOnly))
        return std::nullopt;
    Package package;
    package.rtf = text.readAll();
    // Hidden files are listed too, because writeFolder accepts names with a leading dot.
    const QFileInfoList files = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    const QString root = QFileInfo(folderPath).canonicalFilePath();
    for (const QFileInfo &info : files) {
        if (info.fileName() == QLatin1String(kTextFileName))
            continue;
        // A link may point anywhere; only files really inside are read.
        if (info.isSymLink() && !info.canonicalFilePath().startsWith(root + QLatin1Char('/')))
            continue;
        QFile file(info.filePath());
        // An attachment that cannot be opened is left out; only the text file is required.
        if (file.open(QIODevice::ReadOnly))
            package.attachments.insert(info.fileName(), file.readAll());
    }
    return package;
}

bool readData(const QByteArray &data, QTextDocument *document)
{
    const auto package = unflatten(data);
    if (!package) {
        // Matches Rtf::read, which also leaves the document empty when it refuses its input.
        document->clear();
        return false;
    }
    return toDocument(*package, document);
}

QByteArray dataFromDocument(const QTextDocument &document)
{
    return flatten(fromDocument(document));
}

} // namespace Kx::Rtfd
