/*
 * Fills the RAM of a simulated handheld with predictable record databases, and later checks a
 * folder of backups against it. create() has the simulator lay out its stock folder, empties RAM
 * and writes the databases one by one from fixed dates and computed contents, so equal sizes give
 * equal databases. verifyBackups() takes nothing from create() but the files on disk, and finds
 * each backup by the name stored inside the database.
 */
#include "BenchHandheld.h"

#include "HandheldCreator.h"
#include "PalmDatabaseFile.h"

#include <QDateTime>
#include <QDir>
#include <QTimeZone>

using HandheldSim::PalmDatabaseFile;

namespace {

constexpr quint8 kDirtyRecord = 0x40;
constexpr int kCategories = 16;
constexpr int kCategoryLabelBytes = 16;

quint32 macSeconds(const QDateTime &time)
{
    return quint32(time.toSecsSinceEpoch() + PalmDatabaseFile::kMacEpochOffset);
}

// The standard category block, so a reader that parses it finds what a
// handheld application would leave there.
QByteArray categoryBlock()
{
    // 276 bytes in all: 2 for the flags, 16 labels of 16 bytes, 16 IDs, the last ID and one byte
    // that keeps the length even.
    QByteArray block;
    block.append(2, '\0'); // renamed categories
    for (int i = 0; i < kCategories; ++i) {
        QByteArray label = i == 0 ? QByteArray("Unfiled") : i == 1 ? QByteArray("Bench") : QByteArray();
        label.append(kCategoryLabelBytes - label.size(), '\0');
        block.append(label);
    }
    for (int i = 0; i < kCategories; ++i)
        block.append(char(i < 2 ? i : 0));
    block.append(char(1)); // last unique category ID
    block.append('\0');
    return block;
}

QByteArray recordData(int database, int record, int bytes)
{
    // The text for record 0 of database 0 is 24 bytes long, so at 100 bytes the filler begins with
    // 'y' (24 % 26) and runs for 76 letters. A size below 24 cuts into the text instead.
    QByteArray data = QStringLiteral("Record %1 of database %2; ").arg(record).arg(database).toLatin1();
    while (data.size() < bytes)
        data.append(char('a' + (data.size() + record) % 26));
    data.truncate(bytes);
    return data;
}

} // namespace

QByteArray BenchHandheld::databaseName(int index)
{
    // Index 0 gives "BenchDB 001". Three digits are the minimum, so index 999 gives "BenchDB
    // 1000".
    return QStringLiteral("BenchDB %1").arg(index + 1, 3, 10, QLatin1Char('0')).toLatin1();
}

int BenchHandheld::recordsIn(int index, const Size &size)
{
    if (size.databases <= 0)
        return 0;
    // 10 records over 3 databases come out as 4, 3 and 3.
    return size.records / size.databases + (index < size.records % size.databases ? 1 : 0);
}

Kx::Result<bool> BenchHandheld::create(const QString &folder, const Size &size)
{
    const Kx::Result<bool> stock = HandheldSim::HandheldCreator::create(folder);
    if (!stock)
        return stock;
    // Only the benchmark's databases stay in RAM, so the counts are exact.
    QDir ram(folder + QStringLiteral("/RAM"));
    for (const QString &name : ram.entryList(QDir::Files)) {
        if (!ram.remove(name))
            return Kx::Result<bool>::failure(2, QStringLiteral("cannot remove %1").arg(ram.filePath(name)));
    }

    const QDateTime created(QDate(2006, 3, 1), QTime(9, 0), QTimeZone::utc());
    for (int d = 0; d < size.databases; ++d) {
        PalmDatabaseFile db;
        db.setName(databaseName(d));
        db.attributes = PalmDatabaseFile::BackupAttribute;
        db.version = 1;
        db.type = HandheldSim::fourCharCode("DATA");
        db.creator = HandheldSim::fourCharCode("BnCh");
        db.creationDate = macSeconds(created);
        // The dates run from 2 to 31 March, later than the creation date; database 30 starts again
        // at 2 March.
        db.modificationDate = macSeconds(created.addDays(d % 30 + 1));
        db.backupDate = 0;
        db.appInfo = categoryBlock();
        const int records = recordsIn(d, size);
        db.records.reserve(records);
        // Records alternate between categories 0 and 1, kept in the low bits beside the dirty
        // flag: 0x40, 0x41, 0x40. IDs count from 1, so the seed set below is the first ID not in
        // use.
        for (int r = 0; r < records; ++r)
            db.records.append({quint8(kDirtyRecord | (r % 2)), quint32(r + 1), recordData(d, r, size.recordBytes)});
        db.uniqueIdSeed = quint32(records + 1);
        db.modificationNumber = quint32(records);
        // The file name has no space but the database name does: BenchDB001.pdb holds "BenchDB
        // 001".
        const QString file = ram.filePath(QStringLiteral("BenchDB%1.pdb").arg(d + 1, 3, 10, QLatin1Char('0')));
        const Kx::Result<bool> written = db.writeFile(file);
        if (!written)
            return written;
    }
    return true;
}

Kx::Result<bool> BenchHandheld::verifyBackups(const QString &folder, const QString &backups)
{
    const QDir ram(folder + QStringLiteral("/RAM"));
    const QStringList files = ram.entryList(QDir::Files);
    if (files.isEmpty())
        return Kx::Result<bool>::failure(1, QStringLiteral("%1 holds no databases").arg(ram.path()));
    for (const QString &name : files) {
        const auto original = PalmDatabaseFile::readFile(ram.filePath(name));
        if (!original)
            return Kx::Result<bool>::failure(1, original.message());
        const QString backupName =
            QString::fromLatin1(original->name()) + (original->isResourceDatabase() ? QStringLiteral(".prc") : QStringLiteral(".pdb"));
        const auto backup = PalmDatabaseFile::readFile(QDir(backups).filePath(backupName));
        if (!backup)
            return Kx::Result<bool>::failure(1, QStringLiteral("backup of %1: %2").arg(name, backup.message()));
        // Equal record counts are what lets the loop below index both lists with the same i.
        if (backup->records.size() != original->records.size() || backup->resources != original->resources ||
            backup->appInfo != original->appInfo)
            return Kx::Result<bool>::failure(1, QStringLiteral("the backup %1 does not hold what the handheld has").arg(backupName));
        // Records are paired by position, so the same records in another order count as a
        // difference. Of the attributes, only the category is compared.
        for (qsizetype i = 0; i < original->records.size(); ++i) {
            const auto &a = original->records[i];
            const auto &b = backup->records[i];
            if (a.uniqueId != b.uniqueId || a.data != b.data || a.category() != b.category())
                return Kx::Result<bool>::failure(
                    1, QStringLiteral("record %1 of the backup %2 differs from the handheld's").arg(i).arg(backupName));
        }
    }
    return true;
}
