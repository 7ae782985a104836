/*
 * Builds and edits a simulated handheld's three PIM databases, encoding each record byte by byte
 * from its number alone. Creation starts from the simulator's stock folder, swaps the records of
 * each database for generated ones and writes the file back; a later edit reads the file, encodes
 * chosen records again with a new round number and marks them dirty. Both go through the same
 * encoder for a kind, chosen by the database's kind string. Since a record's position serves as
 * its number, an edit relies on the records still standing in the order in which they were
 * created.
 */
#include "PimHandheld.h"

#include "HandheldCreator.h"
#include "PalmDatabaseFile.h"

#include <QDate>
#include <QDir>

using HandheldSim::PalmDatabaseFile;

namespace {

constexpr quint8 kDeleted = 0x80;
constexpr quint8 kDirty = 0x40;
constexpr int kCategories = 3; // Unfiled, Business, Personal in the stock blocks

// Date Book flags.
constexpr quint8 kAlarmFlag = 0x40;
constexpr quint8 kRepeatFlag = 0x20;
constexpr quint8 kNoteFlag = 0x10;
constexpr quint8 kExceptionsFlag = 0x08;
constexpr quint8 kDescriptionFlag = 0x04;

enum RepeatType : quint8 { Daily = 1, Weekly = 2, MonthlyByDay = 3, MonthlyByDate = 4, Yearly = 5 };

// Writes the high byte first whatever the host's byte order; put32 builds on it, so both are
// big-endian.
void put16(QByteArray &out, quint16 v)
{
    out.append(char(v >> 8));
    out.append(char(v & 0xFF));
}

void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v >> 16));
    put16(out, quint16(v & 0xFFFF));
}

void putString(QByteArray &out, const QByteArray &text)
{
    out.append(text);
    out.append('\0');
}

// Seven bits of years since 1904, four of month and five of day. 3 January 2022 gives 118, 1 and
// 3, packed as 0xEC23. Seven bits end at 1904 + 127 = 2031; a later year would overflow the 16
// bits and come out as a wrong date.
quint16 packedDate(const QDate &d)
{
    return quint16(((d.year() - 1904) << 9) | (d.month() << 5) | d.day());
}

const char *const kFirstNames[] = {"Ada", "Ben", "Chloe", "Dev", "Elena", "Farid", "Grace", "Hiro", "Ines", "Jonas",
                                   "Kira", "Luis", "Mona", "Nils", "Olga", "Priya", "Quinn", "Rosa", "Sami", "Tess"};
const char *const kLastNames[] = {"Abbott", "Brandt", "Castro", "Duval", "Eriksen", "Fontaine", "Gallo",
                                  "Hansen", "Ibarra", "Jansen", "Kowalski", "Lindqvist", "Moreau"};
const char *const kCities[] = {"Portland", "Lyon", "Osaka", "Bergen", "Austin", "Turin", "Porto"};
const char *const kTitles[] = {"Team meeting", "Dentist", "Lunch", "Review", "Yoga", "Flight", "Book club",
                               "Plumber", "Kickoff", "Market", "Piano lesson", "Board meeting", "Car service"};

// Wraps round at the end of the list, whose length the compiler deduces, so names can be added
// without touching the callers. The index must not be negative.
template <std::size_t N>
const char *pick(const char *const (&list)[N], int i)
{
    return list[std::size_t(i) % N];
}

// Fields: 0 last, 1 first, 2 company, 3-7 phones, 8 address, 9 city,
// 13 title, 18 note. `round` changes the text a later edit writes.
QByteArray contactRecord(int i, int round)
{
    // The fields must stay in ascending order of index: the strings carry no index of their own,
    // and a reader can match them only against the set bits of the presence mask. The number goes
    // at the end of the last name, which no round changes, so the benchmark can find the record by
    // it in the truth. Dividing by 20 moves to the next last name after each pass through the
    // first names.
    QList<std::pair<int, QByteArray>> fields{
        {0, QByteArray(pick(kLastNames, i / 20)) + ' ' + QByteArray::number(i)},
        {1, round ? QByteArray(pick(kFirstNames, i)) + " (" + QByteArray::number(round) + ')' : QByteArray(pick(kFirstNames, i))}};
    if (i % 3 == 0)
        fields.append({2, "Company " + QByteArray::number(i % 97)});
    fields.append({3, "+1 503 555 " + QByteArray::number(1000 + i % 9000)});
    if (i % 2 == 0)
        fields.append({4, "+1 503 556 " + QByteArray::number(1000 + (i * 7) % 9000)});
    if (i % 4 == 1)
        fields.append({7, QByteArray(pick(kFirstNames, i)).toLower() + '.' + QByteArray::number(i) + "@example.org"});
    fields.append({8, QByteArray::number(1 + i % 400) + " Elm Street"});
    fields.append({9, pick(kCities, i)});
    if (i % 5 == 2)
        fields.append({13, "Project Lead"});
    if (i % 7 == 3)
        fields.append({18, "Met at the spring fair.\nPrefers e-mail."});

    QByteArray record;
    // Phone labels Work, Home, Fax, Other, E-mail; the list shows phone 1.
    put32(record, 0 | (1 << 4) | (2 << 8) | (3 << 12) | (4 << 16));
    quint32 present = 0;
    for (const auto &field : fields)
        present |= 1u << field.first;
    put32(record, present);
    QByteArray strings;
    // Counted from the offset byte itself, hence the + 1, with 0 for no company. For record 0,
    // "Abbott 0" and "Ada" with their terminators take 13 bytes, so the offset is 14.
    quint8 companyOffset = 0;
    for (const auto &[index, text] : fields) {
        if (index == 2)
            companyOffset = quint8(strings.size() + 1);
        putString(strings, text);
    }
    record.append(char(companyOffset));
    record.append(strings);
    return record;
}

// A quarter of the events repeat, a third carry an alarm, one in seven is
// untimed; the dates spread over eight years.
QByteArray eventRecord(int i, int round)
{
    // Within what a packed date holds (up to 2031), a repeat's end included.
    const QDate day = QDate(2022, 1, 3).addDays(i % 3000);
    QByteArray record;
    // Four 0xFF bytes stand in the place of start and end time for an untimed event. The timed
    // ones start between 7:00 and 18:45 and last an hour, so none crosses midnight: event 5 runs
    // from 12:15 to 13:15.
    if (i % 7 == 6) {
        record.append(4, char(0xFF));
    } else {
        const int hour = 7 + i % 12;
        record.append(char(hour));
        record.append(char((i % 4) * 15));
        record.append(char(hour + 1));
        record.append(char((i % 4) * 15));
    }
    put16(record, packedDate(day));
    const bool alarm = i % 3 == 0;
    const bool repeats = i % 4 == 1;
    const bool exceptions = repeats && i % 12 == 5;
    const bool note = i % 6 == 2;
    // The flags say which optional blocks follow. The blocks carry no tags, so they must be
    // written in the order used below: alarm, repeat, exceptions, description, note. A flag
    // without its block would shift everything after it.
    quint8 flags = kDescriptionFlag;
    if (alarm)
        flags |= kAlarmFlag;
    if (repeats)
        flags |= kRepeatFlag;
    if (exceptions)
        flags |= kExceptionsFlag;
    if (note)
        flags |= kNoteFlag;
    record.append(char(flags));
    record.append('\0');
    if (alarm) {
        record.append(char(i % 2 ? 10 : 1));
        record.append(char(i % 2 ? 0 : 1)); // minutes, or hours
    }
    if (repeats) {
        // Dividing by 4 first makes successive repeating events step through the five types:
        // events 1, 5, 9, 13 and 17 are daily, weekly, monthly by day, monthly by date and yearly.
        const quint8 type = quint8(Daily + (i / 4) % 5);
        record.append(char(type));
        record.append('\0');
        // 0xFFFF means no end date. It goes to every other repeating event (1, 9, 17); the rest
        // end 365 days after they start.
        put16(record, i % 8 == 1 ? quint16(0xFFFF) : packedDate(day.addDays(365)));
        record.append(char(type == Daily ? 7 : 1)); // frequency
        // Qt numbers Sunday 7, and the % 7 turns it into 0. A weekly repeat sets one bit per
        // weekday: event 5 falls on Saturday 8 January 2022, bit 6, so 64. A monthly repeat by day
        // holds week times 7 plus weekday: event 9 falls on the second Wednesday, so 7 + 3 = 10.
        quint8 on = 0;
        if (type == Weekly)
            on = quint8(1 << (day.dayOfWeek() % 7));
        else if (type == MonthlyByDay)
            on = quint8(((day.day() - 1) / 7) * 7 + day.dayOfWeek() % 7);
        record.append(char(on));
        record.append('\0'); // week starts on Sunday
        record.append('\0');
    }
    // The count comes first, then that many dates. At 14 and 28 days both dates hit occurrences of
    // the weekly repeats and of the daily ones, which run every 7 days.
    if (exceptions) {
        put16(record, 2);
        put16(record, packedDate(day.addDays(14)));
        put16(record, packedDate(day.addDays(28)));
    }
    QByteArray title = QByteArray(pick(kTitles, i)) + ' ' + QByteArray::number(i);
    if (round)
        title += " moved (" + QByteArray::number(round) + ')';
    putString(record, title);
    if (note)
        putString(record, "Bring the documents.");
    return record;
}

QByteArray taskRecord(int i, int round)
{
    QByteArray record;
    put16(record, i % 4 == 3 ? quint16(0xFFFF) : packedDate(QDate(2025, 6, 2).addDays(i % 900)));
    // The high bit marks a completed task, the low bits hold the priority from 1 to 5. Task 4
    // gives 0x85, completed with priority 5.
    record.append(char((i % 5 == 4 ? 0x80 : 0) | (1 + i % 5)));
    QByteArray text = QByteArray(pick(kTitles, i + 3)) + " task " + QByteArray::number(i);
    if (round)
        text += " changed (" + QByteArray::number(round) + ')';
    putString(record, text);
    // The note string is written even when empty, because its terminator must be there; no flag
    // says whether a note follows.
    putString(record, i % 6 == 2 ? QByteArray("Check the folder on the desk first.") : QByteArray());
    return record;
}

using Encoder = QByteArray (*)(int, int);

// Any kind other than contacts and events gets the task encoder, so a new kind needs its own
// branch here.
Encoder encoderFor(const QString &kind)
{
    if (kind == QLatin1String("contacts"))
        return contactRecord;
    if (kind == QLatin1String("events"))
        return eventRecord;
    return taskRecord;
}

QString ramFile(const QString &folder, const PimHandheld::Database &database)
{
    return folder + QStringLiteral("/RAM/") + database.file;
}

} // namespace

namespace PimHandheld {

const QList<Database> &databases()
{
    static const QList<Database> list{
        {"AddressDB", QStringLiteral("AddressDB.pdb"), QStringLiteral("contacts")},
        {"DatebookDB", QStringLiteral("DatebookDB.pdb"), QStringLiteral("events")},
        {"ToDoDB", QStringLiteral("ToDoDB.pdb"), QStringLiteral("tasks")},
    };
    return list;
}

Kx::Result<bool> create(const QString &folder, int records)
{
    const Kx::Result<bool> stock = HandheldSim::HandheldCreator::create(folder);
    if (!stock)
        return stock;
    // The stock memos stay; no conduit of the run syncs them, so only the
    // backup reads them.
    for (const Database &database : databases()) {
        const QString file = ramFile(folder, database);
        auto read = PalmDatabaseFile::readFile(file);
        if (!read)
            return Kx::Result<bool>::failure(2, read.message());
        PalmDatabaseFile *db = &read.value();
        // The stock file's header and blocks, the benchmark's records.
        const Encoder encode = encoderFor(database.kind);
        db->records.clear();
        db->records.reserve(records);
        // Ids count up from a base taken from the database's creator and are kept to 24 bits. The
        // first record gets the base plus 1, and the seed stored below is the last id given out.
        quint32 id = (db->creator & 0x00FF0000) | 0x1000;
        // The low bits of the attributes hold the category, so the records cycle through 0x40,
        // 0x41 and 0x42.
        for (int i = 0; i < records; ++i)
            db->records.append({quint8(kDirty | (i % kCategories)), ++id & 0xFFFFFF, encode(i, 0)});
        db->uniqueIdSeed = id;
        db->modificationNumber = quint32(records);
        const Kx::Result<bool> written = db->writeFile(file);
        if (!written)
            return written;
    }
    return true;
}

// The round should be 1 or more, since round 0 would encode the text that create wrote. Files are
// written one database at a time, so a failure on a later one leaves the earlier ones edited.
Kx::Result<int> changeOnePercent(const QString &folder, int round)
{
    int changed = 0;
    for (const Database &database : databases()) {
        const QString file = ramFile(folder, database);
        auto read = PalmDatabaseFile::readFile(file);
        if (!read)
            return Kx::Result<int>::failure(2, read.message());
        PalmDatabaseFile *db = &read.value();
        const Encoder encode = encoderFor(database.kind);
        // The step is 100, or the number of records if smaller, and at least 1 so that the modulo
        // below also works on an empty database. With 250 records and round 1 the records 1, 101
        // and 201 change.
        const qsizetype step = std::max<qsizetype>(1, std::min<qsizetype>(100, db->records.size()));
        // Offset by the round, so that a later round edits other records.
        for (qsizetype i = round % step; i < db->records.size(); i += step) {
            HandheldSim::PalmRecordEntry &record = db->records[i];
            if (record.attributes & kDeleted)
                continue;
            record.data = encode(int(i), round);
            record.attributes |= kDirty;
            ++changed;
        }
        // What the handheld does to a database it changes.
        ++db->modificationNumber;
        db->modificationDate += 60;
        const Kx::Result<bool> written = db->writeFile(file);
        if (!written)
            return Kx::Result<int>::failure(2, written.message());
    }
    return changed;
}

Kx::Result<int> liveRecords(const QString &folder, const Database &database)
{
    const auto db = PalmDatabaseFile::readFile(ramFile(folder, database));
    if (!db)
        return Kx::Result<int>::failure(2, db.message());
    int live = 0;
    for (const HandheldSim::PalmRecordEntry &record : db->records)
        live += (record.attributes & kDeleted) ? 0 : 1;
    return live;
}

} // namespace PimHandheld
