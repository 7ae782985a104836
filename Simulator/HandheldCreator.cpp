#include "HandheldCreator.h"

#include "AtomicFile.h"
#include "HandheldProfile.h"
#include "PropertyList.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QTimeZone>
#include <QtEndian>

namespace HandheldSim {

namespace {

// A fixed moment, so that every created handheld is the same.
const QDateTime kCreated(QDate(2026, 11, 2), QTime(9, 30, 0), QTimeZone::utc());
constexpr quint8 kDirty = 0x40;
constexpr quint8 kSecret = 0x10;
constexpr quint8 kDeleted = 0x80;
// Not a file bit: marks a deleted record whose data stays (an archived one).
constexpr quint8 kKeepData = 0x08;

quint32 macSeconds(const QDateTime &when)
{
    return quint32(when.toSecsSinceEpoch() + PalmDatabaseFile::kMacEpochOffset);
}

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

quint16 packedDate(const QDate &d)
{
    return quint16(((d.year() - 1904) << 9) | (d.month() << 5) | d.day());
}

// Renamed flags, 16 labels of 16 bytes, 16 unique IDs, the last unique ID
// and a pad byte: the category head of every PIM AppInfo block.
QByteArray categoryBlock(const QList<QByteArray> &labels)
{
    QByteArray out;
    put16(out, 0);
    for (int i = 0; i < 16; ++i) {
        QByteArray label = i < labels.size() ? labels[i].left(15) : QByteArray();
        label.append(16 - label.size(), '\0');
        out.append(label);
    }
    for (int i = 0; i < 16; ++i)
        out.append(char(i < labels.size() ? i : 0));
    out.append(char(labels.size() - 1)); // last unique ID
    out.append('\0');
    return out;
}

PalmDatabaseFile pimDatabase(const char *name, const char *creator)
{
    PalmDatabaseFile db;
    db.setName(name);
    db.attributes = PalmDatabaseFile::BackupAttribute;
    db.type = fourCharCode("DATA");
    db.creator = fourCharCode(creator);
    db.creationDate = macSeconds(kCreated);
    db.modificationDate = macSeconds(kCreated.addDays(20));
    db.backupDate = 0; // never backed up
    return db;
}

// Record IDs as the handheld hands them out: from the seed, one by one.
void addRecord(PalmDatabaseFile &db, quint8 attributes, QByteArray data)
{
    if (db.uniqueIdSeed == 0)
        db.uniqueIdSeed = (db.creator & 0x00FF0000) | 0x1000;
    const quint32 id = ++db.uniqueIdSeed & 0xFFFFFF;
    // A deleted record keeps only its entry; its data is gone.
    if ((attributes & kDeleted) && !(attributes & kKeepData))
        data.clear();
    db.records.append({quint8(attributes & ~kKeepData), id, data});
}

const char *const kFirstNames[] = {"Ada", "Ben", "Chloe", "Dev", "Elena", "Farid", "Grace", "Hiro",
                                   "Ines", "Jonas", "Kira", "Luis", "Mona", "Nils", "Olga", "Priya",
                                   "Quinn", "Rosa", "Sami", "Tess", "Umar", "Vera", "Wen", "Yara"};
const char *const kLastNames[] = {"Abbott", "Brandt", "Castro", "Duval", "Eriksen", "Fontaine", "Gallo", "Hansen",
                                  "Ibarra", "Jansen", "Kowalski", "Lindqvist", "Moreau", "Nakamura", "Okafor", "Petrov",
                                  "Quintero", "Rossi", "Sato", "Tanaka", "Ueda", "Varga", "Weber", "Yilmaz"};
const char *const kCompanies[] = {"Northwind Traders", "", "Blue Harbor Clinic", "Acme Tools", "", "City Library"};
const char *const kCities[] = {"Portland", "Lyon", "Osaka", "Bergen", "Austin", "Turin"};

} // namespace

PalmDatabaseFile HandheldCreator::addressDatabase()
{
    PalmDatabaseFile db = pimDatabase("AddressDB", "addr");
    db.version = 0;
    QByteArray info = categoryBlock({"Unfiled", "Business", "Personal", "QuickList"});
    put32(info, 0); // renamed field labels
    const char *const fieldLabels[] = {"Last name", "First name", "Company", "Work", "Home", "Fax", "Other",
                                       "E-mail", "Address", "City", "State", "Zip Code", "Country", "Title",
                                       "Custom 1", "Custom 2", "Custom 3", "Custom 4", "Note", "Main", "Pager",
                                       "Mobile"};
    for (const char *label : fieldLabels) {
        QByteArray l(label);
        l.append(16 - l.size(), '\0');
        info.append(l);
    }
    put16(info, 0); // country
    info.append('\0'); // sort by name
    info.append('\0');
    db.appInfo = info;

    for (int i = 0; i < 24; ++i) {
        // Fields: 0 last, 1 first, 2 company, 3-7 phones, 8 address, 9 city,
        // 10 state, 11 zip, 12 country, 13 title, 14-17 custom, 18 note.
        QList<std::pair<int, QByteArray>> fields{{0, kLastNames[i]}, {1, kFirstNames[i]}};
        const QByteArray company = kCompanies[i % 6];
        if (!company.isEmpty())
            fields.append({2, company});
        fields.append({3, QByteArray("+1 503 555 ") + QByteArray::number(1000 + i * 37)});
        if (i % 3 == 0)
            fields.append({4, QByteArray("+1 503 555 ") + QByteArray::number(2000 + i * 11)});
        if (i % 2 == 0)
            fields.append({7, QByteArray(kFirstNames[i]).toLower() + "@example.org"});
        fields.append({8, QByteArray::number(10 + i * 7) + " Elm Street"});
        fields.append({9, kCities[i % 6]});
        if (i % 4 == 1)
            fields.append({13, "Project Lead"});
        if (i % 5 == 2)
            fields.append({18, "Met at the spring fair.\nPrefers e-mail."});

        QByteArray record;
        // Phone labels: Work, Home, Fax, Other, E-mail; the list shows phone 1.
        put32(record, 0 | (1 << 4) | (2 << 8) | (3 << 12) | (4 << 16));
        quint32 flags = 0;
        for (const auto &f : fields)
            flags |= 1u << f.first;
        put32(record, flags);
        QByteArray strings;
        quint8 companyOffset = 0;
        for (const auto &f : fields) {
            if (f.first == 2)
                companyOffset = quint8(strings.size() + 1);
            strings.append(f.second);
            strings.append('\0');
        }
        record.append(char(companyOffset));
        record.append(strings);
        const quint8 category = quint8(i % 3);
        quint8 attributes = kDirty | category;
        if (i == 5)
            attributes |= kSecret;
        addRecord(db, attributes, record);
    }
    addRecord(db, kDeleted | kDirty, {});
    return db;
}

PalmDatabaseFile HandheldCreator::datebookDatabase()
{
    PalmDatabaseFile db = pimDatabase("DatebookDB", "date");
    QByteArray info = categoryBlock({"Unfiled"});
    put16(info, 0); // start of week: Sunday
    db.appInfo = info;

    const char *const titles[] = {"Team meeting", "Dentist", "Lunch with Ada", "Quarterly review", "Yoga",
                                  "Flight to Lyon", "Book club", "Call the plumber", "Project kickoff",
                                  "Farmers market", "Piano lesson", "Board meeting", "Car service",
                                  "Birthday party", "Conference day", "Parent evening", "Gym", "Release party",
                                  "Tax appointment", "Movie night"};
    const QDate base(2026, 12, 1);
    for (int i = 0; i < 20; ++i) {
        QByteArray record;
        const bool untimed = i % 7 == 6;
        if (untimed) {
            record.append(4, char(0xFF));
        } else {
            const int hour = 8 + (i * 3) % 10;
            record.append(char(hour));
            record.append(char((i % 2) * 30));
            record.append(char(hour + 1));
            record.append(char((i % 2) * 30));
        }
        put16(record, packedDate(base.addDays(i * 2)));
        quint8 flags = 0x04; // description
        const bool alarm = i % 3 == 0;
        const bool repeats = i == 0 || i == 4;
        const bool note = i % 5 == 1;
        if (alarm)
            flags |= 0x40;
        if (repeats)
            flags |= 0x20;
        if (note)
            flags |= 0x10;
        record.append(char(flags));
        record.append('\0');
        if (alarm) {
            record.append(char(10)); // ten minutes before
            record.append(char(0));
        }
        if (repeats) {
            record.append(char(2)); // weekly
            record.append('\0');
            put16(record, i == 0 ? quint16(0xFFFF) : packedDate(base.addDays(90)));
            record.append(char(1));
            record.append(char(1 << base.addDays(i * 2).dayOfWeek() % 7));
            record.append(2, '\0');
        }
        record.append(titles[i]);
        record.append('\0');
        if (note) {
            record.append("Bring the documents.");
            record.append('\0');
        }
        addRecord(db, kDirty, record);
    }
    return db;
}

PalmDatabaseFile HandheldCreator::toDoDatabase()
{
    PalmDatabaseFile db = pimDatabase("ToDoDB", "todo");
    QByteArray info = categoryBlock({"Unfiled", "Business", "Personal"});
    put16(info, 0);    // dirty
    info.append('\0'); // sort by priority, then due date
    info.append('\0');
    db.appInfo = info;

    const char *const tasks[] = {"Renew passport", "Buy printer paper", "Send invoice 1042", "Water the plants",
                                 "Book train tickets", "Return library books", "Update address list",
                                 "Plan team offsite", "Back up the laptop", "Order birthday cake",
                                 "Fix the bike light", "Call insurance", "Prepare slides", "Pay electricity bill",
                                 "Clean the garage", "Write thank-you cards"};
    const QDate base(2026, 12, 3);
    for (int i = 0; i < 16; ++i) {
        QByteArray record;
        put16(record, i % 4 == 3 ? quint16(0xFFFF) : packedDate(base.addDays(i)));
        const bool completed = i % 5 == 4;
        record.append(char((completed ? 0x80 : 0) | (1 + i % 5)));
        record.append(tasks[i]);
        record.append('\0');
        if (i % 6 == 2)
            record.append("Check the folder on the desk first.");
        record.append('\0');
        addRecord(db, kDirty | quint8(i % 3), record);
    }
    return db;
}

PalmDatabaseFile HandheldCreator::memoDatabase()
{
    PalmDatabaseFile db = pimDatabase("MemoDB", "memo");
    QByteArray info = categoryBlock({"Unfiled", "Business", "Personal"});
    put16(info, 0);
    put16(info, 0);
    info.append('\0'); // sort order
    info.append('\0');
    db.appInfo = info;

    const char *const memos[] = {
        "Shopping list\nMilk\nBread\nCoffee beans\nApples",
        "Wi-Fi at the cabin\nNetwork: Pinewood\nAsk Ben for the key",
        "Books to read\nThe Left Hand of Darkness\nPiranesi\nStoner",
        "Meeting notes 2 Dec\n- budget approved\n- hire two testers\n- next review in January",
        "Packing list\nCharger\nPassport\nRain jacket\nAdapter",
        "Recipe: lentil soup\n1 onion, 2 carrots, 200 g red lentils, 1 l stock. Simmer 20 min.",
        "Gift ideas\nScarf for Mona\nBoard game for Jonas",
        "Car\nNext service at 45,000 km\nTyre pressure 2.4 bar",
        "Quotes\n\"Simplicity is prerequisite for reliability.\"",
        "Garden\nPlant tulip bulbs before the frost",
        "Phone tree\nAda -> Ben -> Chloe -> Dev",
        "Old notes (archived)",
    };
    for (int i = 0; i < 12; ++i) {
        QByteArray text(memos[i]);
        text.append('\0');
        quint8 attributes = kDirty | quint8(i % 3);
        if (i == 6)
            attributes |= kSecret;
        if (i == 11)
            attributes = kDeleted | kDirty | kKeepData; // archived
        addRecord(db, attributes, text);
    }
    return db;
}

PalmDatabaseFile HandheldCreator::applicationDatabase()
{
    PalmDatabaseFile db;
    db.setName("Corvane");
    db.attributes = PalmDatabaseFile::ResourceAttribute | PalmDatabaseFile::BackupAttribute;
    db.version = 1;
    db.type = fourCharCode("appl");
    db.creator = fourCharCode("CORV");
    db.creationDate = macSeconds(kCreated);
    db.modificationDate = macSeconds(kCreated);
    // A minimal 68K code resource: the entry point returns 0 at once.
    db.resources.append({fourCharCode("code"), 0, QByteArray::fromHex("00000028000000000000000800000020000000003f3c0001a9f0")});
    db.resources.append({fourCharCode("code"), 1, QByteArray::fromHex("70004e75")});
    db.resources.append({fourCharCode("data"), 0, QByteArray(16, '\0')});
    db.resources.append({fourCharCode("pref"), 0, QByteArray::fromHex("001e000010000000100000")});
    db.resources.append({fourCharCode("tAIN"), 1000, QByteArray("Corvane\0", 8)});
    db.resources.append({fourCharCode("tver"), 1, QByteArray("1.0\0", 4)});
    return db;
}

Kx::Result<bool> HandheldCreator::create(const QString &folder)
{
    QDir root(folder);
    if (root.exists() && !root.isEmpty())
        return Kx::Result<bool>::failure(1, QStringLiteral("%1 exists and is not empty; nothing was written").arg(folder));
    const QStringList folders{QStringLiteral("RAM"), QStringLiteral("ROM"),
                              QStringLiteral("Cards/1/SIMCARD/PALM/Launcher"), QStringLiteral("Cards/1/SIMCARD/DCIM"),
                              QStringLiteral("Cards/1/SIMCARD/Documents")};
    for (const QString &f : folders) {
        if (!root.mkpath(f))
            return Kx::Result<bool>::failure(2, QStringLiteral("cannot make %1").arg(root.filePath(f)));
    }

    const QList<std::pair<QString, PalmDatabaseFile>> ram{
        {QStringLiteral("AddressDB.pdb"), addressDatabase()},
        {QStringLiteral("DatebookDB.pdb"), datebookDatabase()},
        {QStringLiteral("ToDoDB.pdb"), toDoDatabase()},
        {QStringLiteral("MemoDB.pdb"), memoDatabase()},
        {QStringLiteral("Corvane.prc"), applicationDatabase()},
    };
    for (const auto &[name, db] : ram) {
        const auto written = db.writeFile(root.filePath(QStringLiteral("RAM/") + name));
        if (!written)
            return written;
    }

    const struct {
        const char *name;
        const char *creator;
    } romApplications[] = {{"Address Book", "addr"}, {"Date Book", "date"}, {"To Do List", "todo"},
                           {"Memo Pad", "memo"}, {"HotSync", "sync"}, {"Preferences", "pref"}};
    for (const auto &app : romApplications) {
        PalmDatabaseFile db;
        db.setName(app.name);
        db.attributes = PalmDatabaseFile::ResourceAttribute | PalmDatabaseFile::ReadOnlyAttribute;
        db.version = 1;
        db.type = fourCharCode("appl");
        db.creator = fourCharCode(app.creator);
        db.creationDate = macSeconds(QDateTime(QDate(2004, 6, 1), QTime(0, 0), QTimeZone::utc()));
        db.modificationDate = db.creationDate;
        db.resources.append({fourCharCode("tver"), 1, QByteArray("5.4\0", 4)});
        const auto written = db.writeFile(root.filePath(QStringLiteral("ROM/%1.prc").arg(QLatin1String(app.name))));
        if (!written)
            return written;
    }

    const QList<std::pair<QString, QByteArray>> cardFiles{
        {QStringLiteral("Cards/1/SIMCARD/PALM/Launcher/Corvane.prc"), applicationDatabase().toBytes()},
        {QStringLiteral("Cards/1/SIMCARD/DCIM/Photo_001.jpg"),
         QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000") + QByteArray(2048, '\x5a') +
             QByteArray::fromHex("ffd9")},
        {QStringLiteral("Cards/1/SIMCARD/Documents/Readme.txt"),
         QByteArray("This card belongs to the simulated handheld.\n")},
    };
    for (const auto &[name, bytes] : cardFiles) {
        const auto written = Kx::writeFileAtomically(root.filePath(name), bytes);
        if (!written)
            return written;
    }

    HandheldProfile profile = HandheldProfile::defaults();
    profile.user.name = "Pat Garner";
    profile.user.userId = 0x2B1C0D0E;
    profile.user.viewerId = 0;
    return Kx::writePropertyListFile(root.filePath(QStringLiteral("profile.plist")), profile.toVariant(),
                                     Kx::PropertyListFormat::Xml, 0600);
}

} // namespace HandheldSim
