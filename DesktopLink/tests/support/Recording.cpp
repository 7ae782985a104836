/*
 * Converts recorded sessions between JSON files and a list of read and write entries held in
 * memory. load() replaces the list with a file's entries, save() writes the list back in the same
 * form, and reads() and writes() split it by direction. Bytes travel as hex text in the JSON and
 * as raw bytes in memory.
 */
#include "Recording.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace DesktopLink::Test {

bool Recording::load(const QString &path)
{
    // Cleared before anything can fail, so a failed load leaves an empty recording and not the
    // previous one.
    mEntries.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        mError = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isArray()) {
        mError = QStringLiteral("%1 is not a JSON array: %2").arg(path, parseError.errorString());
        return false;
    }
    for (const QJsonValue &value : document.array()) {
        // An array element that is not an object becomes an empty object here, has no type and is
        // refused below.
        const QJsonObject object = value.toObject();
        const QString type = object.value(QStringLiteral("type")).toString();
        const QByteArray hex = object.value(QStringLiteral("data")).toString().toLatin1();
        // A byte takes two hex digits, so "0aff" gives two bytes and "0af" is refused. Missing
        // data reads as an empty string and gives an entry without bytes.
        if ((type != QLatin1String("read") && type != QLatin1String("write")) || hex.size() % 2) {
            // The size is the zero-based index of the bad entry, as those before it were all
            // appended; it must be taken before the list is cleared.
            mError = QStringLiteral("%1: entry %2 is not a read or write of hex bytes").arg(path).arg(mEntries.size());
            mEntries.clear();
            return false;
        }
        const QByteArray bytes = QByteArray::fromHex(hex);
        mEntries.push_back({type == QLatin1String("read") ? RecordedEntry::Direction::Read
                                                           : RecordedEntry::Direction::Write,
                            Bytes(bytes.begin(), bytes.end())});
    }
    return true;
}

bool Recording::save(const QString &path) const
{
    QJsonArray array;
    for (const RecordedEntry &entry : mEntries) {
        QJsonObject object;
        object.insert(QStringLiteral("type"), entry.direction == RecordedEntry::Direction::Read
                                                  ? QStringLiteral("read") : QStringLiteral("write"));
        const QByteArray bytes(reinterpret_cast<const char *>(entry.data.data()), qsizetype(entry.data.size()));
        object.insert(QStringLiteral("data"), QString::fromLatin1(bytes.toHex()));
        array.append(object);
    }
    // QSaveFile replaces the target at commit(), so a failure keeps the old file. A failed write
    // also makes commit() return false, which is why write() is not checked itself.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(array).toJson());
    return file.commit();
}

// Copies in session order; how they interleaved with the writes is lost.
std::vector<Bytes> Recording::reads() const
{
    std::vector<Bytes> out;
    for (const RecordedEntry &entry : mEntries) {
        if (entry.direction == RecordedEntry::Direction::Read)
            out.push_back(entry.data);
    }
    return out;
}

std::vector<Bytes> Recording::writes() const
{
    std::vector<Bytes> out;
    for (const RecordedEntry &entry : mEntries) {
        if (entry.direction == RecordedEntry::Direction::Write)
            out.push_back(entry.data);
    }
    return out;
}

QStringList Recording::realSessionFiles()
{
    const QDir folder(QStringLiteral(CORVANE_TESTDATA_DIR "/netsync"));
    QStringList files;
    // entryList gives bare names sorted by name, hence filePath(). A missing folder gives an empty
    // list.
    for (const QString &name : folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name))
        files << folder.filePath(name);
    return files;
}

} // namespace DesktopLink::Test
