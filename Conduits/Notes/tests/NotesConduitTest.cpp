// Whole notes syncs against the fake monitor's handheld holding a real memo
// database, into a fresh truth and back.

#include "NotesTestSupport.h"

#include "ConduitInformation.h"
#include "Folders.h"
#include "YojimboSyncEngine.h"

#include "ISyncClient.h"
#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "KeyedArchive.h"
#include "KxEncodingUtilities.h"
#include "PropertyList.h"
#include "SyncManager.h"
#include "TestEnvironment.h"
#include "UserManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

using namespace NotesTest;

namespace {

const QString kNote = QStringLiteral("com.kestrix.scriblet.Note");
const QString kCategory = QStringLiteral("com.kestrix.scriblet.Category");
const QString kStoreName = QStringLiteral("Notes_Kestrix Palm Notes.db");
const QByteArray kMemoDB("MemoDB");

// The map is ordered by record identifier, so the lines are sorted to give the tests a stable
// order. Duplicates stay in the list, which lets a doubled note show up.
QStringList firstLines(const QVariantMap &notes)
{
    QStringList lines;
    for (const QVariant &note : notes)
        lines << NotesSyncTest::noteText(note.toMap()).section(QLatin1Char('\n'), 0, 0);
    lines.sort();
    return lines;
}

// The encoder's result is evaluated lazily and refers to the encoder. The QByteArray return type
// forces the conversion while the encoder still exists; returning `auto` would leave a dangling
// reference.
QByteArray utf16(const QString &text)
{
    QStringEncoder encoder(QStringEncoder::Utf16, QStringEncoder::Flag::WriteBom);
    return encoder.encode(text);
}

// Adds ways to look at the places a note lives: the conduit's store, the truth and the handheld's
// memo database. The helpers look afresh at each call, so a result taken before a sync does not
// follow later changes.
class NotesConduitSync : public NotesSyncTest
{
protected:
    // The store's status record, read with SQLite itself.
    int storedStatus()
    {
        // A separate conduit opens the store, after it has been given its engine and mode. The
        // result is -1 when the store does not open. It is closed again before returning, so that
        // a following sync finds it free.
        TestNotesConduit conduit;
        createEngineFor(conduit);
        conduit.setSyncMode(SyncServicesConduit::FastMode);
        if (!conduit.openDataStore())
            return -1;
        const int status = conduit.lastSessionStatus();
        conduit.closeDataStore();
        return status;
    }
    // The engine has to be created first, because the setup call dereferences it.
    static void createEngineFor(TestNotesConduit &conduit)
    {
        conduit.createNotesEngine();
        conduit.setupForSyncWithEngine(*conduit.notesEngine());
    }
    // Returns the identifier beside the record so that a test can push an edited copy back under
    // the same identifier. The first match in identifier order wins, and an empty map means that
    // no note matched.
    QVariantMap noteStartingWith(const QString &line)
    {
        const QVariantMap notes = truthRecords(kNote);
        for (auto it = notes.cbegin(); it != notes.cend(); ++it)
            if (noteText(it.value().toMap()).startsWith(line))
                return QVariantMap{{QStringLiteral("id"), it.key()}, {QStringLiteral("record"), it.value()}};
        return {};
    }
    QList<FakeMonitor::Record> memos() const { return monitor.records(kMemoDB); }
    // Writes a memo as the handheld's own application would: `id` 0 adds one.
    uint32_t writeMemo(uint32_t id, const QByteArray &text, uint8_t attributes, int16_t category = 0)
    {
        SyncManager *manager = SyncManager::manager();
        uint8_t handle = 0;
        EXPECT_EQ(manager->openDB("MemoDB", &handle, 0xD0), 0u);
        // The record info points into this buffer, so it must be a modifiable local that outlives
        // the write call.
        QByteArray body = memoBody(text);
        CRawRecordInfo info{};
        info.m_FileHandle = handle;
        info.m_RecId = id;
        info.m_Attribs = attributes;
        info.m_CatId = category;
        info.m_RecSize = uint32_t(body.size());
        // This field holds 16 bits, so a body beyond 65535 bytes would be recorded here with the
        // wrong size.
        info.m_TotalBytes = uint16_t(body.size());
        info.m_pBytes = reinterpret_cast<uint8_t *>(body.data());
        EXPECT_EQ(manager->writeRec(&info), 0u);
        manager->closeDB(handle);
        SyncManager::releaseManager();
        // Read after the write, which puts the new memo's identifier into the same field that
        // passed 0 in.
        return info.m_RecId;
    }
    // Gives 0 when nothing matches. Since `writeMemo` takes 0 as "add a memo", a result must be
    // checked before it is passed on.
    uint32_t memoIdStartingWith(const QByteArray &text) const
    {
        for (const FakeMonitor::Record &memo : memos())
            if (memo.body.startsWith(text))
                return memo.id;
        return 0;
    }
    // Listing a folder that does not exist gives an empty list, so "no folder" and "no archived
    // memo" look alike here.
    QStringList archivedFiles() const
    {
        return QDir(QDir(userFolder()).filePath(QStringLiteral("Archived Memos"))).entryList(QDir::Files);
    }
};

TEST_F(NotesConduitSync, firstSyncBringsTheMemosIntoAFreshTruth)
{
    EXPECT_EQ(sync(), 0);

    const QVariantMap notes = truthRecords(kNote);
    const QVariantMap categories = truthRecords(kCategory);
    ASSERT_EQ(notes.size(), 5) << qPrintable(syncLog());
    EXPECT_EQ(firstLines(notes), (QStringList{"Download Free Applications", "Four Ways to Enter Text",
                                              "Handheld Basics", "Navigator Button Tips", "Power Tips"}));
    int bullets = 0;
    for (const QVariant &item : notes) {
        const QVariantMap note = item.toMap();
        EXPECT_EQ(note.value(QStringLiteral("noteKind")).toString(), QStringLiteral("plain text"));
        EXPECT_EQ(note.value(QStringLiteral("title")).toString(), QString());
        const QByteArray content = note.value(QStringLiteral("content")).toByteArray();
        ASSERT_GE(content.size(), 2);
        EXPECT_TRUE(content.startsWith("\xFF\xFE") || content.startsWith("\xFE\xFF")) << "a byte-order mark";
        // The category is a list, and value(0) on an empty one gives an invalid value. A note
        // without a category thus ends in a failed comparison, not in an access out of range.
        const QString category = note.value(QStringLiteral("category")).toList().value(0).toString();
        EXPECT_EQ(categories.value(category).toMap().value(QStringLiteral("uuid")).toString(),
                  QStringLiteral("category://Unfiled"));
        // Counts notes that contain a bullet, not the bullets themselves: three of the five.
        if (noteText(note).contains(QChar(0x2022)))
            ++bullets;
    }
    EXPECT_EQ(bullets, 3) << "the handheld's 0x95 bytes are bullets";
    QStringList titles;
    for (const QVariant &category : categories)
        titles << category.toMap().value(QStringLiteral("title")).toString();
    titles.sort();
    // Every note is in "Unfiled", yet three categories arrive, so the handheld's labels are
    // brought over whether or not a memo uses them.
    EXPECT_EQ(titles, (QStringList{"Business", "Personal", "Unfiled"}));
    EXPECT_TRUE(QFileInfo::exists(conduitSettings(kStoreName)));
    EXPECT_EQ(storedStatus(), 5);
    EXPECT_EQ(settingsFile().value(QStringLiteral("last sync with application")).toInt(), 0);
}

TEST_F(NotesConduitSync, secondSyncReadsOnlyModifiedMemosAndChangesNothing)
{
    ASSERT_EQ(sync(), 0);
    // The truth's sequence is taken before the second sync; finding it unchanged afterwards is how
    // the test sees that nothing was committed.
    const qint64 sequence = truthSequence();
    // The first sync made calls of its own, so the counters are cleared to leave only those of the
    // second.
    monitor.resetCounts();

    EXPECT_EQ(sync(), 0);

    EXPECT_EQ(monitor.count("readRecordByIndex:data:outRecordInfo:") +
                  monitor.count("readRecordsByIndex:count:data:index:"),
              0)
        << "a fast sync reads no record by index";
    // At least one call is expected even with nothing modified, because the conduit has to ask in
    // order to learn that there is no such memo.
    EXPECT_GE(monitor.count("readNextModifiedRec:data:outRecordInfo:"), 1);
    EXPECT_EQ(monitor.count("writeRec:data:outRecordInfo:"), 0);
    EXPECT_EQ(truthSequence(), sequence) << "nothing was committed, so no TruthChanged";
    EXPECT_EQ(storedStatus(), 5);
}

TEST_F(NotesConduitSync, desktopChangesReachTheHandheldCutToItsLimit)
{
    ASSERT_EQ(sync(), 0);
    const QVariantMap powerTips = noteStartingWith(QStringLiteral("Power Tips"));
    ASSERT_FALSE(powerTips.isEmpty());
    QVariantMap changed = powerTips.value(QStringLiteral("record")).toMap();
    changed.insert(QStringLiteral("content"), utf16(QStringLiteral("Power Tips\nnew")));
    // The new note starts as a copy, so it has its entity name, kind and category. Its text and
    // uuid are then replaced; the uuid must differ because it identifies the note, and a shared
    // one would let the two be taken for one.
    QVariantMap added = changed;
    // The heading and its line break take 10 characters, and 4990 more make 5000, which is 904
    // above the 4096 the handheld accepts.
    const QString longText = QStringLiteral("Long note\n") + QString(4990, QLatin1Char('x'));
    ASSERT_EQ(longText.size(), 5000);
    added.insert(QStringLiteral("content"), utf16(longText));
    added.insert(QStringLiteral("uuid"), QStringLiteral("note://long"));
    pushAsDesktop({{powerTips.value(QStringLiteral("id")).toString(), changed}, {QStringLiteral("desktop-long"), added}});
    monitor.resetCounts();

    EXPECT_EQ(sync(), 0);

    // One write for the changed memo and one for the new one; the four untouched memos are not
    // rewritten.
    EXPECT_EQ(monitor.count("writeRec:data:outRecordInfo:"), 2) << qPrintable(syncLog());
    QStringList texts;
    // A memo body ends in a zero byte, which is dropped so that the rest compares as text.
    for (const FakeMonitor::Record &memo : memos())
        texts << QString::fromLatin1(memo.body.left(memo.body.size() - 1));
    EXPECT_TRUE(texts.contains(QStringLiteral("Power Tips\nnew")));
    const auto longMemo = std::find_if(texts.cbegin(), texts.cend(),
                                       [](const QString &t) { return t.startsWith(QLatin1String("Long note")); });
    ASSERT_NE(longMemo, texts.cend());
    // The terminating byte is already gone, so the limit of 4096 counts text alone and the stored
    // body is one byte longer.
    EXPECT_EQ(longMemo->size(), 4096);
    EXPECT_TRUE(syncLog().contains(QStringLiteral("is longer than the device allows. Only the first 4096 characters")));
    EXPECT_EQ(noteText(noteStartingWith(QStringLiteral("Long note")).value(QStringLiteral("record")).toMap()).size(), 5000)
        << "the truth keeps the whole note";

    const qint64 sequence = truthSequence();
    monitor.resetCounts();
    // A slow sync goes through all memos again, so the 4096-character copy meets the
    // 5000-character note. It must be recognized as the cut form of that note, or the truth would
    // lose the last 904 characters.
    EXPECT_EQ(sync(0, 1), 0) << "a slow sync";
    EXPECT_EQ(truthSequence(), sequence) << "the cut copy on the handheld shortens nothing";
    EXPECT_EQ(noteText(noteStartingWith(QStringLiteral("Long note")).value(QStringLiteral("record")).toMap()).size(), 5000);
}

TEST_F(NotesConduitSync, archivedMemoIsKeptAsAFileAndDeletedEverywhere)
{
    ASSERT_EQ(sync(), 0);
    ASSERT_EQ(truthRecords(kNote).size(), 5);
    const uint32_t id = memoIdStartingWith("Power Tips");
    ASSERT_NE(id, 0u);
    // The text is copied out before the memo is marked, because the sync purges the memo and the
    // archived file is later compared with these bytes.
    const QByteArray text = [&] {
        for (const FakeMonitor::Record &memo : memos())
            if (memo.id == id)
                return memo.body.left(memo.body.size() - 1);
        return QByteArray();
    }();
    writeMemo(id, text, 0x80 | 0x08 | 0x40); // deleted, its data kept

    EXPECT_EQ(sync(), 0);

    const QStringList files = archivedFiles();
    ASSERT_EQ(files.size(), 1) << qPrintable(syncLog());
    // The name is the memo's first line followed by a date in brackets. The part after the date is
    // left open, since it depends on when the test runs.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Power Tips \\[\\d{4}-\\d\\d-\\d\\d [^\\]]+\\]\\.txt$"))
                    .match(files.first())
                    .hasMatch())
        << qPrintable(files.first());
    QFile file(QDir(userFolder()).filePath(QStringLiteral("Archived Memos/") + files.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith(utf16(QString()))) << "UTF-16 in host order with its byte-order mark";
    // The complete file is compared, so it must hold the byte-order mark and the converted text
    // and nothing more, such as a trailing zero.
    EXPECT_EQ(bytes, utf16(KxEncodingUtilities::sharedUtilities()->convertFromDeviceEncoding(text)));
    EXPECT_EQ(truthRecords(kNote).size(), 4) << "deleted in the truth";
    EXPECT_EQ(memoIdStartingWith("Power Tips"), 0u) << "purged on the handheld";
}

TEST_F(NotesConduitSync, archivedMemoNamedLikeAPathStaysInItsFolder)
{
    ASSERT_EQ(sync(), 0);
    const uint32_t id = writeMemo(0, "../../x\nsecond line", 0x40);
    // The memo is synced once as an ordinary note, so the conduit already knows it when it is
    // marked for archiving.
    ASSERT_EQ(sync(), 0);
    // Here the memo is archived without the 0x80 bit that the previous test sets, so the file is
    // written in either case.
    writeMemo(id, "../../x\nsecond line", 0x08 | 0x40);

    ASSERT_EQ(sync(), 0);

    const QStringList files = archivedFiles();
    ASSERT_EQ(files.size(), 1);
    // The first line "../../x" appears as "_.._x": the leading dots are gone and each slash is an
    // underscore, so no part of the text is left to act as a folder.
    EXPECT_TRUE(files.first().startsWith(QStringLiteral("_.._x ["))) << qPrintable(files.first());
    EXPECT_FALSE(QFileInfo::exists(QDir(userFolder()).filePath(QStringLiteral("x"))));
    EXPECT_FALSE(QDir(QDir(userFolder()).filePath(QStringLiteral(".."))).exists(QStringLiteral("x")));
}

// A handheld whose memo application keeps the 300-byte block.
class NotesConduitLongBlock : public NotesConduitSync
{
protected:
    // The block is cut to 282 bytes and 18 are added, which gives the 300. The added bytes run
    // from 0xA0 to 0xB1 without a repeat, so a shifted, shortened or zeroed tail would not compare
    // equal.
    void prepareHandheld(FakeMonitor::Database &db) override
    {
        db.appInfo = db.appInfo.left(282);
        for (int i = 0; i < 18; ++i)
            tail.append(char(0xA0 + i));
        db.appInfo += tail;
    }
    // Kept so that the test can compare the block after the sync with what was put there.
    QByteArray tail;
};

TEST_F(NotesConduitLongBlock, labelRewriteKeepsTheTailOfALongApplicationBlock)
{
    ASSERT_EQ(sync(), 0);
    const QVariantMap notes = truthRecords(kNote);
    ASSERT_FALSE(notes.isEmpty());
    // A desktop note in a new category makes the conduit write the labels.
    const QVariantMap any = notes.first().toMap();
    QVariantMap category{{ISyncRecordEntityNameKey, kCategory},
                         {QStringLiteral("title"), QStringLiteral("Travel")},
                         {QStringLiteral("uuid"), QStringLiteral("category://travel")}};
    // Copying a note that came from the handheld supplies the remaining properties, so only what
    // makes this one distinct has to be set.
    QVariantMap note = any;
    note.insert(QStringLiteral("uuid"), QStringLiteral("note://travel"));
    note.insert(QStringLiteral("content"), utf16(QStringLiteral("Passport")));
    // The note refers to its category by record identifier, the same one the category is pushed
    // under below. Both go in one push, so the reference has its target.
    note.insert(QStringLiteral("category"), QVariantList{QStringLiteral("desktop-travel")});
    pushAsDesktop({{QStringLiteral("desktop-travel"), category}, {QStringLiteral("desktop-passport"), note}});

    ASSERT_EQ(sync(), 0);

    const QByteArray written = monitor.database(kMemoDB)->appInfo;
    ASSERT_EQ(written.size(), 300);
    EXPECT_EQ(written.mid(282), tail) << "bytes 282 to 299 are kept";
    // The search stops at byte 282, so the label counts only when it is in the part that holds
    // labels and not in the tail.
    EXPECT_NE(written.left(282).indexOf("Travel"), -1) << "the new label was written";
}

TEST_F(NotesConduitSync, theConduitDescribesItselfToTheFramework)
{
    TestNotesConduit conduit;
    const ConduitInformation info = ConduitInformation::fromDictionary(conduit.getConduitInformation());
    EXPECT_EQ(info.creatorIDString(), QStringLiteral("CvNt"));
    EXPECT_EQ(info.wantsUI(), 1);
    EXPECT_EQ(conduit.getConduitInformation().value(QStringLiteral("HelperApp Identifier")).toString(),
              QStringLiteral("com.kestrix.scriblet"));
    // Masking checks this one flag and leaves the conduit free to set others.
    EXPECT_EQ(conduit.getFlags() & CorvaneConduit::kWantsProgressObject, CorvaneConduit::kWantsProgressObject);
    EXPECT_EQ(conduit.openConduit(nullptr, nullptr), 16385);
    EXPECT_TRUE(syncLog().contains(QStringLiteral("requires a newer version of \"Corvane for Palm OS\".")));
}

TEST_F(NotesConduitSync, theHostVersionGate)
{
    struct Row {
        const char *version;
        bool accepted;
    };
    // "10" must be accepted, which rules out comparing the versions as text, where "10" sorts
    // before "6". The empty version and "beta" offer no number to compare and are refused.
    for (const Row row : {Row{"5.9", false}, Row{"", false}, Row{"beta", false}, Row{"6", true}, Row{"6.0.1", true},
                          Row{"10", true}}) {
        SCOPED_TRACE(row.version);
        QTemporaryDir folder;
        const auto host = Kx::Bundle::open(writeHostBundle(folder.path(), QString::fromLatin1(row.version)));
        ASSERT_TRUE(host);
        // The replacement main bundle lasts for one pass of the loop. It is declared after the
        // folder and the bundle it uses, so it is undone before they are destroyed.
        Kx::ScopedMainBundle scope(*host);
        monitor.resetCounts();
        // A refused host also ends in 0, so the result cannot tell the cases apart. Whether the
        // conduit was registered can, and the next line looks at that.
        EXPECT_EQ(sync(), 0);
        EXPECT_EQ(monitor.count("registerConduit:") > 0, row.accepted);
    }
    EXPECT_TRUE(syncLog().contains(QStringLiteral("The Notes Conduit requires Corvane for Palm OS version 6 or higher.")));
}

TEST_F(NotesConduitSync, tooManySelectedCategoriesStopBeforeRegistering)
{
    // Seventeen categories, one more than the 16 allowed. The same list serves as the known and as
    // the selected categories.
    QVariantList categories;
    for (int i = 0; i < 17; ++i)
        categories << QVariantMap{{QStringLiteral("title"), QStringLiteral("C%1").arg(i)},
                                  {QStringLiteral("uuid"), QStringLiteral("u%1").arg(i)}};
    const auto archive = Kx::archivedDataWithRootObject(
        QVariantMap{{QStringLiteral("Categories"), categories}, {QStringLiteral("CategoriesToSync"), categories}});
    ASSERT_TRUE(archive);
    writeSettingsFile({{QStringLiteral("SyncCategories"), 1}, {QStringLiteral("CategoriesInfo"), *archive}});
    monitor.resetCounts();

    // Too many categories count as a failure, unlike the refused host version above, which returns
    // 0.
    EXPECT_EQ(sync(), -1);

    EXPECT_EQ(monitor.count("registerConduit:"), 0);
    EXPECT_TRUE(syncLog().contains(QStringLiteral("The handheld can sync at most 16.")));
}

TEST_F(NotesConduitSync, syncPropertiesChooseTheMode)
{
    struct Row {
        const char *name;
        uint8_t firstDevice;
        uint8_t syncType;
        bool forceRefresh;
        int mode;
        bool hardReset;
    };
    // The rows fix an order of precedence. A new handheld alone gives a reset; with a slow sync
    // requested it gives slow mode; with a pending refresh on top it gives a reset again. So the
    // refresh outranks the sync type, and the sync type outranks the device state. Only the
    // restored handheld sets the hard reset flag.
    for (const Row row : {Row{"a new pc", 0, 0, false, SyncServicesConduit::SlowMode, false},
                          Row{"a new handheld", 1, 0, false, SyncServicesConduit::ResetMode, false},
                          Row{"a restored handheld", 2, 0, false, SyncServicesConduit::SlowMode, true},
                          Row{"a slow sync over a new handheld", 1, 1, false, SyncServicesConduit::SlowMode, false},
                          Row{"a pending refresh", 1, 1, true, SyncServicesConduit::ResetMode, false}}) {
        SCOPED_TRACE(row.name);
        writeSettingsFile({{QStringLiteral("force refresh sync"), row.forceRefresh}});
        TestNotesConduit conduit;
        // The braces zero the fields the test does not set, so no leftover value can influence the
        // choice of mode.
        CSyncProperties properties{};
        properties.m_FirstDevice = row.firstDevice;
        properties.m_SyncType = row.syncType;
        conduit.setSyncOptionAndMode(properties);
        EXPECT_EQ(conduit.syncMode(), row.mode);
        EXPECT_EQ(conduit.hardReset(), row.hardReset);
        EXPECT_FALSE(conduit.forceRefreshSync()) << "a pending refresh is used once";
    }
}

TEST_F(NotesConduitSync, overwriteOnceIsClearedAfterASuccessOnly)
{
    writeSettingsFile({{QStringLiteral("SyncType"), 1}});
    // Disabling the shared sync manager makes the session fail. The manager is shared, so it has
    // to be enabled again before the second sync can succeed.
    ISyncManager::sharedManager()->setEnabled(false);
    EXPECT_EQ(sync(), -1) << "a failed session is the conduit's failure";
    EXPECT_EQ(settingsFile().value(QStringLiteral("SyncType")).toInt(), 1) << "a failed session keeps it";
    // The failure also leaves a request to push all records, so the next sync does not rely on
    // what the broken one got across.
    EXPECT_TRUE(settingsFile().value(QStringLiteral("force push all records")).toBool());

    ISyncManager::sharedManager()->setEnabled(true);
    EXPECT_EQ(sync(), 0);
    EXPECT_EQ(settingsFile().value(QStringLiteral("SyncType")).toInt(), 0) << qPrintable(syncLog());
}

TEST_F(NotesConduitSync, resetSyncHistoryDeletesEveryStoreAndKeepsTheSettings)
{
    ASSERT_EQ(sync(), 0);
    // Stores belonging to the other two applications. The second name is in lower case, so the
    // deletion must match without regard to case. The files are empty, so it must also go by name
    // and not by content.
    for (const char *name : {"EntourageNotes_Kestrix Palm Notes.db", "YojimboNotes_kestrix palm notes.db"}) {
        QFile file(conduitSettings(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFileInfo::exists(conduitSettings(QStringLiteral("Kestrix Notes Conduit Settings.plist"))));
    TestNotesConduit conduit;
    conduit.resetSyncHistory();
    // The whole folder is listed, so any file left behind fails the comparison, not just the three
    // stores used here.
    const QStringList left = QDir(QFileInfo(conduitSettings(QString())).path()).entryList(QDir::Files);
    EXPECT_EQ(left, QStringList{"Kestrix Notes Conduit Settings.plist"});
    EXPECT_TRUE(syncLog().contains(QStringLiteral("Reset Sync History deleted file")));
}

TEST_F(NotesConduitSync, aStoreThatCannotBeOpenedStaysInPlace)
{
    ASSERT_EQ(sync(), 0);
    const QString store = conduitSettings(kStoreName);
    QFile file(store);
    // Truncating replaces the store's contents with bytes that are no database, while the file
    // keeps its name and place.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray junk(4096, 'j');
    file.write(junk);
    // Closing flushes the bytes to disk before the sync tries to open the file.
    file.close();

    EXPECT_EQ(sync(), -1);

    EXPECT_TRUE(syncLog().contains(QStringLiteral("Could not open the local database.")));
    QFile kept(store);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The bytes must be the same ones: the conduit neither deletes the unusable file nor puts a
    // fresh store in its place.
    EXPECT_EQ(kept.readAll(), junk);
    EXPECT_TRUE(settingsFile().value(QStringLiteral("force push all records")).toBool());
}

// The two other applications exist only as their schemas here: the
// fixture schemas stand where the conduit looks for them.
void copyFolder(const QString &from, const QString &to)
{
    // Creates missing parents too, and does nothing when the folder is already there.
    QDir().mkpath(to);
    // Leaving out "." and ".." is essential: the function calls itself for each folder, and
    // following either would never end.
    for (const QFileInfo &entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (entry.isDir())
            copyFolder(entry.filePath(), to + QLatin1Char('/') + entry.fileName());
        else
            ASSERT_TRUE(QFile::copy(entry.filePath(), to + QLatin1Char('/') + entry.fileName()));
    }
}

TEST_F(NotesConduitSync, entourageNotesComeFromTheMemosWithTheirTitles)
{
    // The schema has to be in place before the sync that looks for it. The setting below then
    // selects the application: 1 here, and 2 in the Yojimbo test.
    copyFolder(QStringLiteral(NOTES_FIXTURES "/MicrosoftOfficeNotes.syncschema"),
               Kx::libraryPath(QStringLiteral("Sync Services/Schemas/MicrosoftOfficeNotes.syncschema")));
    writeSettingsFile({{QStringLiteral("SyncWithApp"), 1}});

    EXPECT_EQ(sync(), 0);

    const QVariantMap notes = truthRecords(QStringLiteral("com.microsoft.entourage.notes.Note"));
    ASSERT_EQ(notes.size(), 5) << qPrintable(syncLog());
    QStringList titles;
    for (const QVariant &item : notes) {
        const QVariantMap note = item.toMap();
        titles << note.value(QStringLiteral("title")).toString();
        // The title is taken from the memo's own text, so the text must begin with it. The
        // scriblet notes in the first test have an empty title instead.
        EXPECT_TRUE(note.value(QStringLiteral("text")).toString().startsWith(titles.last()));
    }
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"Download Free Applications", "Four Ways to Enter Text", "Handheld Basics",
                                   "Navigator Button Tips", "Power Tips"}));
    EXPECT_TRUE(QFileInfo::exists(conduitSettings(QStringLiteral("EntourageNotes_Kestrix Palm Notes.db"))));
}

TEST_F(NotesConduitSync, yojimboKeepsTheTextInABlobOfItsOwn)
{
    copyFolder(QStringLiteral(NOTES_FIXTURES "/Yojimbo Sync Schema.syncschema"),
               Kx::folderPath(Kx::Folder::Applications) +
                   QStringLiteral("/Yojimbo.app/Contents/Resources/Yojimbo Sync Schema.syncschema"));
    writeSettingsFile({{QStringLiteral("SyncWithApp"), 2}});

    EXPECT_EQ(sync(), 0);

    const QVariantMap notes = truthRecords(QStringLiteral("com.barebones.yojimbo.note"));
    const QVariantMap blobs = truthRecords(QStringLiteral("com.barebones.yojimbo.noteblob"));
    ASSERT_EQ(notes.size(), 5) << qPrintable(syncLog());
    // As many blobs as notes: each note's text is in a record of its own, so a missing or doubled
    // blob would change this number.
    ASSERT_EQ(blobs.size(), 5);
    YojimboSyncEngine engine;
    QStringList texts;
    for (const QVariant &blob : blobs) {
        // The engine is used on its own to decode the text. The note's properties are passed
        // empty, which shows that the blob alone is enough.
        texts << engine.noteContentStringFromNoteProperties({}, blob.toMap()).section(QLatin1Char('\n'), 0, 0);
        EXPECT_TRUE(blob.toMap().value(QStringLiteral("uuid")).toString().startsWith(QLatin1String("blob-")));
    }
    texts.sort();
    EXPECT_EQ(texts, (QStringList{"Download Free Applications", "Four Ways to Enter Text", "Handheld Basics",
                                  "Navigator Button Tips", "Power Tips"}));
    for (const QVariant &note : notes)
        EXPECT_FALSE(note.toMap().value(QStringLiteral("name")).toString().isEmpty());

    // Each memo's blob is found again through its owner: the next sync makes
    // no new blob for an unchanged memo and loses no note.
    EXPECT_EQ(sync(), 0) << qPrintable(syncLog());
    // For notes the identifiers are compared, which catches a lost or recreated note. Blobs are
    // compared in full on the next line, so there a changed text or uuid fails as well.
    EXPECT_EQ(truthRecords(QStringLiteral("com.barebones.yojimbo.note")).keys(), notes.keys());
    EXPECT_EQ(truthRecords(QStringLiteral("com.barebones.yojimbo.noteblob")), blobs);
}

} // namespace
