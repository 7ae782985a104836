// A sync of the events, tasks or contacts conduit whose link drops at one
// of its handheld writes, then normal syncs: the handheld and the truth end
// with the same records, each once, and no placeholder on either side. The
// desktop's additions and edit are seeded into the truth after a first
// sync, so that the dropped sync writes placeholders, records over them and
// an edited record.
//
// This binary drops at a few chosen writes; the sweep binary
// (PIMDropSweepTests, label "sweep") at every one.

#include "PIMEndToEndFixture.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using HotSyncTest::DumpedRecords;
using HotSyncTest::listeningOn;
using HotSyncTest::ofEntity;
using HotSyncTest::waitFor;

const QString kEntityKey = QStringLiteral("com.apple.syncservices.RecordEntityName");
constexpr quint8 kDeleted = 0x80;

enum class Kind { Events, Tasks, Contacts };

struct Conduit {
    Kind kind;
    const char *name;
    const char *bundle;
    const char *database;
    // The database's file on the handheld.
    const char *handheldFile;
    const char *entity;
    // The property of the parent entity that holds the handheld's title.
    const char *title;
};

const Conduit kEvents{Kind::Events, "events", "KestrixSyncServicesEventsConduit.plugin", "pdb/DatebookDB.pdb",
                      "DatebookDB.pdb", "com.apple.calendars.Event", "summary"};
const Conduit kTasks{Kind::Tasks, "tasks", "KestrixSyncServicesTasksConduit.plugin", "pdb/ToDoDB.pdb", "ToDoDB.pdb",
                     "com.apple.calendars.Task", "summary"};
const Conduit kContacts{Kind::Contacts, "contacts", "KestrixSyncServicesContactsConduit.plugin",
                        "pdb/AddressDB-LifeDrive.pdb", "AddressDB.pdb", "com.apple.contacts.Contact", "last name"};

// The titles of the desktop's additions and of its edit.
const QStringList kAdded{QStringLiteral("Dropped Alpha"), QStringLiteral("Dropped Bravo"),
                         QStringLiteral("Dropped Charlie")};
const QString kEdited = QStringLiteral("Edited on the desktop");

// The link drops at the `write`-th request of the sync that changes a
// database (0: at none).
struct Drop {
    const Conduit *conduit;
    int write;
};

void PrintTo(const Drop &drop, std::ostream *out)
{
    *out << drop.conduit->name << ", write " << drop.write;
}

std::string dropName(const ::testing::TestParamInfo<Drop> &info)
{
    return std::string(info.param.conduit->name) + "AtWrite" + std::to_string(info.param.write);
}

class PIMDrop : public PIMEndToEndFixture, public ::testing::WithParamInterface<Drop>
{
protected:
    PIMDrop()
        : PIMEndToEndFixture(QString::fromLatin1(GetParam().conduit->bundle),
                             QString::fromLatin1(GetParam().conduit->database),
                             QString::fromLatin1(GetParam().conduit->handheldFile))
    {
    }

    const Conduit &conduit() const { return *GetParam().conduit; }
    QString entity() const { return QString::fromLatin1(conduit().entity); }

    QProcessEnvironment environment() const override
    {
        QProcessEnvironment env = PIMEndToEndFixture::environment();
        env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
        return env;
    }

    // Three additions and an edit of a record the handheld holds.
    void seedDesktopChanges()
    {
        const DumpedRecords records = dump();
        const DumpedRecords parents = ofEntity(records, entity());
        ASSERT_FALSE(parents.isEmpty());
        const QString edited = parents.first().value(QStringLiteral("id"));
        QVariantMap seeds;
        if (conduit().kind == Kind::Contacts) {
            for (qsizetype i = 0; i < kAdded.size(); ++i) {
                const QString id = QStringLiteral("contact-%1").arg(i);
                const QString phone = id + QStringLiteral("-phone");
                seeds.insert(id, QVariantMap{{kEntityKey, entity()},
                                             {QStringLiteral("last name"), kAdded.at(i)},
                                             {QStringLiteral("phone numbers"), QStringList{phone}}});
                seeds.insert(phone, QVariantMap{{kEntityKey, QStringLiteral("com.apple.contacts.Phone Number")},
                                                {QStringLiteral("type"), QStringLiteral("home")},
                                                {QStringLiteral("value"), QStringLiteral("555-010%1").arg(i)},
                                                {QStringLiteral("contact"), QStringList{id}}});
            }
            seeds.insert(edited, QVariantMap{{kEntityKey, entity()}, {QStringLiteral("last name"), kEdited}});
        } else {
            const QString calendar = idOfCalendar(records, QStringLiteral("Calendar"));
            ASSERT_FALSE(calendar.isEmpty());
            for (qsizetype i = 0; i < kAdded.size(); ++i) {
                const QDate day(2021, 3, 2 + int(i));
                QVariantMap record{{kEntityKey, entity()},
                                   {QStringLiteral("summary"), kAdded.at(i)},
                                   {QStringLiteral("calendar"), QStringList{calendar}}};
                if (conduit().kind == Kind::Events) {
                    record.insert(QStringLiteral("start date"), QDateTime(day, QTime(9, 0), QTimeZone::utc()));
                    record.insert(QStringLiteral("end date"), QDateTime(day, QTime(10, 0), QTimeZone::utc()));
                } else {
                    record.insert(QStringLiteral("due date"), QDateTime(day, QTime(12, 0), QTimeZone::utc()));
                }
                seeds.insert(QStringLiteral("added-%1").arg(i), record);
            }
            seeds.insert(edited, QVariantMap{{kEntityKey, entity()}, {QStringLiteral("summary"), kEdited}});
        }
        seed(seeds);
    }

    void waitForTheMonitor()
    {
        ASSERT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
    }

    // The handheld's records that are not deleted.
    QList<TestDatabaseFile::Record> handheldRecords() const
    {
        QList<TestDatabaseFile::Record> live;
        const std::optional<TestDatabaseFile> database = handheldDatabase();
        EXPECT_TRUE(database);
        if (database) {
            for (const TestDatabaseFile::Record &record : database->records)
                if (!(record.attributes & kDeleted))
                    live << record;
        }
        return live;
    }

    // Both sides hold the same number of records, each desktop title once,
    // and no placeholder.
    void expectInStep(const char *when)
    {
        SCOPED_TRACE(when);
        const QList<TestDatabaseFile::Record> handheld = handheldRecords();
        const DumpedRecords truth = ofEntity(dump(), entity());
        EXPECT_EQ(handheld.size(), truth.size()) << qPrintable(syncLogText());
        QStringList titles{kEdited};
        titles += kAdded;
        for (const QString &title : titles) {
            qsizetype onHandheld = 0;
            for (const TestDatabaseFile::Record &record : handheld)
                onHandheld += record.data.count(title.toLatin1());
            EXPECT_EQ(onHandheld, 1) << "on the handheld: " << qPrintable(title);
            qsizetype inTruth = 0;
            for (const auto &record : truth)
                inTruth += record.value(QString::fromLatin1(conduit().title)) == QLatin1Char('"') + title + QLatin1Char('"');
            EXPECT_EQ(inTruth, 1) << "in the truth: " << qPrintable(title);
        }
        for (const TestDatabaseFile::Record &record : handheld)
            EXPECT_FALSE(record.data.contains("Corvane Temp")) << "a placeholder on the handheld: " << record.uniqueId;
        for (const auto &record : truth)
            EXPECT_FALSE(record.value(QString::fromLatin1(conduit().title)).contains(QLatin1String("Corvane Temp")))
                << "a placeholder in the truth";
    }

    qsizetype placeholdersOnHandheld() const
    {
        qsizetype count = 0;
        for (const TestDatabaseFile::Record &record : handheldRecords())
            count += record.data.contains("Corvane Temp");
        return count;
    }

    // The first sync, the desktop's changes, the sync that drops and the
    // normal ones after it (two in the sweep, one here). Answers the
    // requests of the sync after the drop.
    QStringList run(int followUps)
    {
        sync();
        const qsizetype handheldAtFirst = handheldRecords().size();
        seedDesktopChanges();
        waitForTheMonitor();
        const int write = GetParam().write;
        QStringList options;
        if (write > 0)
            options << QStringLiteral("--drop-at-write") << QString::number(write);
        const HotSyncTest::Session dropped = HotSyncFixture::sync(options);
        EXPECT_EQ(dropped.exitCode, 0) << mSimulatorErrors.constData();
        // Cut before its EndOfSync, the sync did not complete and says so.
        if (!dropped.requests().contains(QLatin1String("0x2f"))) {
            const QString log = syncLogText();
            const QString latest = log.mid(log.lastIndexOf(QLatin1String("Sync starting at ")));
            EXPECT_FALSE(latest.contains(QLatin1String("Sync completed successfully"))) << qPrintable(latest);
        }
        mPlaceholdersAfterTheDrop = placeholdersOnHandheld();
        QStringList afterTheDrop;
        for (int i = 0; i < followUps; ++i) {
            waitForTheMonitor();
            const QStringList requests = sync();
            if (i == 0)
                afterTheDrop = requests;
            expectInStep(i == 0 ? "after the next sync" : "after the one after");
        }
        EXPECT_EQ(handheldRecords().size(), handheldAtFirst + kAdded.size());
        return afterTheDrop;
    }

    qsizetype mPlaceholdersAfterTheDrop = 0;
};

#ifndef CORVANE_E2E_SWEEP
// Dropped right after the placeholders of the three additions were
// written: the next sync deletes them before it writes anything, and
// none reaches the truth.
TEST_P(PIMDrop, placeholdersLeftByADropAreDeletedByTheNextSyncFirst)
{
    const QStringList next = run(1);
    EXPECT_EQ(mPlaceholdersAfterTheDrop, kAdded.size()) << "the drop came elsewhere";
    const qsizetype firstDelete = next.indexOf(QLatin1String("0x22"));
    ASSERT_GE(firstDelete, 0) << "nothing was deleted";
    const qsizetype firstWrite = next.indexOf(QLatin1String("0x21"));
    EXPECT_TRUE(firstWrite < 0 || firstDelete < firstWrite) << qPrintable(next.join(QLatin1Char(' ')));
}
INSTANTIATE_TEST_SUITE_P(AfterThePlaceholders, PIMDrop, ::testing::Values(Drop{&kEvents, 4}), dropName);
#else
TEST_P(PIMDrop, leavesBothSidesWithTheSameRecordsEachOnce)
{
    run(2);
}

// Every handheld write of the dropped sync: each conduit's writes number
// fewer than this.
std::vector<Drop> everyWrite()
{
    std::vector<Drop> drops;
    for (const Conduit *conduit : {&kEvents, &kTasks, &kContacts})
        for (int k = 0; k <= 16; ++k)
            drops.push_back(Drop{conduit, k});
    return drops;
}
INSTANTIATE_TEST_SUITE_P(Sweep, PIMDrop, ::testing::ValuesIn(everyWrite()), dropName);
#endif

} // namespace
