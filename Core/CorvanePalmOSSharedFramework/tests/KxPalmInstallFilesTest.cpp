// Queued files installed against the fake monitor's handheld: main memory,
// card-slot folders, Tapwave trees, damaged files, and the restore question.

#include "KxPalmInstallFiles.h"

#include "Bundle.h"
#include "ExpManager.h"
#include "FakeConduitStatus.h"
#include "FakeMonitor.h"
#include "KxAlertPresenter.h"
#include "KxProgress.h"
#include "SyncManager.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "UserManager.h"
#include "VFSManager.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

namespace {

struct TestRecord {
    uint32_t id = 0;
    uint8_t attributes = 0; // flags and category, as the file stores them
    QByteArray body;
};

// Resources are identified by type and number together and, unlike records, have no attribute
// byte.
struct TestResource {
    uint32_t type = 0;
    uint16_t id = 0;
    QByteArray body;
};

// A database file as the handheld's backup format lays it out: header,
// entry list, two bytes of padding, app-info block, sort-info block, data.
struct TestDatabaseFile {
    QByteArray name;
    uint16_t attributes = 0;
    uint16_t version = 1;
    uint32_t type = fourCharCode("DATA");
    uint32_t creator = fourCharCode("test");
    QByteArray appInfo;
    QByteArray sortInfo;
    QList<TestRecord> records;
    QList<TestResource> resources;

    // Offsets are written before the data they point to, so positions are worked out in advance:
    // at starts behind the entry list and its padding, then moves past each block present. For
    // game(), two entries of 10 bytes end at 98, so the data starts at 100, "CODE0" takes 100 to
    // 104, "Game" starts at 105 and the file has 109 bytes.
    QByteArray bytes() const
    {
        // The lowest attribute bit decides which of the two lists is written; the other is
        // ignored.
        const bool resource = attributes & 0x0001;
        const int count = int(resource ? resources.size() : records.size());
        const qsizetype listEnd = 78 + (resource ? 10 : 8) * count;
        qsizetype at = listEnd + 2;
        QByteArray out(78, '\0');
        // The zero-filled header terminates shorter names. A name of 32 bytes fills the field and
        // leaves no terminator, which the damaged-file test makes use of.
        std::memcpy(out.data(), name.constData(), size_t(std::min<qsizetype>(name.size(), 32)));
        qToBigEndian(attributes, out.data() + 32);
        qToBigEndian(version, out.data() + 34);
        // An absent block keeps offset 0. Only offsets are stored, not sizes, so a reader has to
        // derive a block's length from whatever follows it.
        if (!appInfo.isEmpty()) {
            qToBigEndian(uint32_t(at), out.data() + 52);
            at += appInfo.size();
        }
        if (!sortInfo.isEmpty()) {
            qToBigEndian(uint32_t(at), out.data() + 56);
            at += sortInfo.size();
        }
        qToBigEndian(type, out.data() + 60);
        qToBigEndian(creator, out.data() + 64);
        qToBigEndian(uint16_t(count), out.data() + 76);
        QByteArray data;
        for (int i = 0; i < count; ++i) {
            char entry[10] = {};
            const QByteArray &body = resource ? resources[i].body : records[i].body;
            if (resource) {
                qToBigEndian(resources[i].type, entry);
                qToBigEndian(resources[i].id, entry + 4);
                qToBigEndian(uint32_t(at + data.size()), entry + 6);
                out.append(entry, 10);
            } else {
                qToBigEndian(uint32_t(at + data.size()), entry);
                qToBigEndian(records[i].id, entry + 4); // the low 24 bits; the attribute byte follows
                // Must come after the ID, whose top byte it replaces. ID 0x123456 with attributes
                // 0x43 is stored as 43 12 34 56.
                entry[4] = char(records[i].attributes);
                out.append(entry, 8);
            }
            data += body;
        }
        return out + QByteArray(2, '\0') + appInfo + sortInfo + data;
    }
};

// A small valid application with two resources, 109 bytes as a file. Tests change single fields of
// it, so any other outcome comes from the field they changed.
TestDatabaseFile game()
{
    TestDatabaseFile file;
    file.name = "Game";
    file.attributes = 0x0001;
    file.type = fourCharCode("appl");
    file.creator = fourCharCode("GaMe");
    file.resources << TestResource{fourCharCode("code"), 0, "CODE0"} << TestResource{fourCharCode("tAIN"), 1000, "Game"};
    return file;
}

// Creates missing parent folders, which lets callers queue files in nested folders directly. A
// failed assertion leaves this helper but not the calling test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(bytes);
}

// A file that cannot be opened answers the same empty array as an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lists everything below root with relative paths, hidden entries included and folders marked by a
// trailing slash. Sorting makes the result independent of the order in which the file system lists
// entries.
QStringList tree(const QString &root)
{
    QStringList items;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        items << QDir(root).relativeFilePath(path) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    items.sort();
    return items;
}

// The cast makes negative codes print as their 32-bit pattern: -1 becomes "ffffffff".
QString hex(int32_t code)
{
    return QString::number(uint32_t(code), 16);
}

// Answers the next alert from its presented() signal, with `answer`
// choosing among its buttons (or leaving it unanswered).
class AlertAnswerer
{
public:
    // The connection has no receiver object, so the function runs directly within the signal,
    // while the code under test is still waiting for its answer. The box is inspected first and
    // answered last, because a click can end it. The lambda holds this, which is why the
    // destructor has to disconnect.
    explicit AlertAnswerer(std::function<void(QMessageBox *)> answer)
    {
        mConnection = QObject::connect(&KxAlertPresenter::shared(), &KxAlertPresenter::presented,
                                       [this, answer](QDialog *dialog) {
                                           auto *box = qobject_cast<QMessageBox *>(dialog);
                                           ASSERT_NE(box, nullptr);
                                           title = box->windowTitle();
                                           text = box->text();
                                           for (QAbstractButton *button : box->buttons())
                                               buttons << button->text();
                                           modality = box->windowModality();
                                           if (box->defaultButton())
                                               defaultButton = box->defaultButton()->text();
                                           ++shown;
                                           answer(box);
                                       });
    }
    ~AlertAnswerer() { QObject::disconnect(mConnection); }

    // If no button carries the label, nothing is clicked and the alert stays unanswered.
    static std::function<void(QMessageBox *)> click(const QString &label)
    {
        return [label](QMessageBox *box) {
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == label)
                    button->click();
            }
        };
    }

    int shown = 0;
    QString title;
    QString text;
    QStringList buttons;
    QString defaultButton;
    Qt::WindowModality modality = Qt::NonModal;

private:
    QMetaObject::Connection mConnection;
};

constexpr uint16_t kSdSlot = 1;
constexpr uint16_t kSdVolume = 5;

class KxPalmInstallFilesTest : public ::testing::Test
{
protected:
    KxPalmInstallFilesTest()
        : mIdentity(Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Test")))
    {
    }

    // An assertion that fails here skips the test body. The message bus comes first because
    // neither the fake monitor nor the managers could talk to each other without it.
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        ASSERT_TRUE(queue.isValid());
        ASSERT_TRUE(tapwave.isValid());
        ASSERT_EQ(UserManager::defaultManager()->addUser(QStringLiteral("Ada")), 0);
    }
    // The managers are shared across the process, so they are released to give the next test fresh
    // ones. This happens while the monitor is still running, before the other end of their
    // connection disappears.
    void TearDown() override
    {
        ExpManager::releaseManager();
        VFSManager::releaseManager();
        SyncManager::releaseManager();
        monitor.stop();
    }

    void start() { ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString()); }
    // A handheld with expansion support and one SD slot holding a card.
    void startWithSdCard(uint32_t volumeAttributes = 0)
    {
        monitor.setFeature(fourCharCode("expn"), 0, 1);
        monitor.setSlots({{kSdSlot, fourCharCode("sdig")}});
        monitor.addVolume(kSdVolume, kSdSlot, volumeAttributes);
        start();
    }
    QString queued(const QString &relative) const { return queue.path() + QLatin1Char('/') + relative; }
    // Runs a fresh installer over both queue folders. The result is 0 even when single files are
    // refused, so tests of such files look at the log and the queue and not at the result.
    int32_t install()
    {
        KxPalmInstallFiles installer(QStringLiteral("com.kestrix.test"));
        installer.setInstallDirectory(queue.path());
        installer.setTapwaveInstallDirectory(tapwave.path());
        return installer.doInstall();
    }
    // Reads the log as UTF-16 in the machine's byte order and steps over the leading byte-order
    // mark. Ten bytes are five units, of which four are text. A missing log, or one too short for
    // the mark, gives an empty list, and the newline at the end adds no empty line.
    QStringList syncLog() const
    {
        QString path;
        if (UserManager::defaultManager()->copyPathToLogString(0, &path) != 0)
            return {};
        const QByteArray bytes = readFile(path);
        if (bytes.size() < 2)
            return {};
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()) + 1,
                                                bytes.size() / 2 - 1);
        return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The log grows from one install to the next, so tests that loop clear it to see the lines of
    // one round.
    void clearSyncLog() const
    {
        QString path;
        if (UserManager::defaultManager()->copyPathToLogString(0, &path) == 0)
            QFile::remove(path);
    }

    // Declared first, so the bundle identity is in place before the other members are built and is
    // still there while they are destroyed.
    Kx::ScopedMainBundle mIdentity;
    FakeMonitor monitor;
    QTemporaryDir queue;
    QTemporaryDir tapwave;
};

TEST_F(KxPalmInstallFilesTest, applicationGoesToMemoryMusicToTheCardHiddenFileStays)
{
    startWithSdCard();
    writeFile(queued("Game.prc"), game().bytes());
    writeFile(queued(".hidden"), "not for the handheld");
    writeFile(queued("SecureDigital (SD) Card/song.mp3"), "ID3 music");

    EXPECT_EQ(install(), 0);

    const auto installed = monitor.database("Game");
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->type, fourCharCode("appl"));
    EXPECT_EQ(installed->creator, fourCharCode("GaMe"));
    EXPECT_EQ(installed->flags, 0x0001);
    ASSERT_EQ(installed->resources.size(), 2);
    EXPECT_EQ(installed->resources[0].type, fourCharCode("code"));
    EXPECT_EQ(installed->resources[0].id, 0);
    EXPECT_EQ(installed->resources[0].body, QByteArray("CODE0"));
    EXPECT_EQ(installed->resources[1].id, 1000);
    EXPECT_EQ(installed->resources[1].body, QByteArray("Game"));
    // The card's default folder for the file's type (the fake's is /DCIM/<ext>).
    EXPECT_EQ(monitor.cardFile(QStringLiteral("/DCIM/.mp3/song.mp3")), QByteArray("ID3 music"));

    // The song has left the queue, but its slot folder stays because the slot is present. The
    // hidden file is neither installed nor deleted.
    EXPECT_EQ(tree(queue.path()), (QStringList{".hidden", "SecureDigital (SD) Card/"}));
    // The log is compared unsorted: main memory is handled before the cards.
    EXPECT_EQ(syncLog(), (QStringList{"   Game.prc installed", "   song.mp3 installed to SecureDigital (SD) Card"}));
    EXPECT_EQ(monitor.count("rebootSystem"), 0);
}

TEST_F(KxPalmInstallFilesTest, progressNamesEachFileWithTheShareHandled)
{
    FakeConduitStatus status;
    ASSERT_TRUE(status.start());
    startWithSdCard();
    writeFile(queued("Game.prc"), game().bytes());
    writeFile(queued("SecureDigital (SD) Card/song.mp3"), "music");

    KxProgress progress;
    KxPalmInstallFiles installer;
    installer.setProgress(&progress);
    installer.setInstallDirectory(queue.path());
    EXPECT_EQ(installer.doInstall(), 0);
    EXPECT_EQ(installer.filesToInstall(), 2u);
    EXPECT_EQ(installer.currentFileCount(), 2u);

    // The status calls arrive from outside, so the test waits for both before looking at them.
    const auto calls = status.waitForCalls(2);
    ASSERT_EQ(calls.size(), 2);
    // A database is announced by its internal name, another file by its file name. The share
    // already includes the file being named: 1 of 2 is 50 percent, 2 of 2 is 100.
    EXPECT_EQ(calls[0].arguments.value(0).toList(), (QVariantList{true, QStringLiteral("Installing Game")}));
    EXPECT_EQ(calls[0].arguments.value(1).toDouble(), 50.0);
    EXPECT_EQ(calls[1].arguments.value(0).toList(), (QVariantList{true, QStringLiteral("Installing song.mp3")}));
    EXPECT_EQ(calls[1].arguments.value(1).toDouble(), 100.0);
}

// The index picks a slot from the known ones, and the suffix counts the earlier slots of the same
// type. With SD, Memory Stick, SD and index 2, one earlier slot matches, so the name ends in "-1";
// the Memory Stick does not count. The first slot of a type gets no suffix, nor does an unknown
// type that follows a different unknown type.
TEST_F(KxPalmInstallFilesTest, slotNamesFollowTheMediaTypeAndCountEarlierSlotsOfTheSameType)
{
    const uint32_t sd = fourCharCode("sdig");
    const struct {
        uint32_t type;
        QList<uint32_t> known;
        int index;
        const char *name;
    } cases[] = {
        {sd, {sd}, 0, "SecureDigital (SD) Card"},
        {sd, {sd, sd}, 1, "SecureDigital (SD) Card-1"},
        {sd, {sd, fourCharCode("mstk"), sd}, 2, "SecureDigital (SD) Card-1"},
        {fourCharCode("mstk"), {sd, fourCharCode("mstk")}, 1, "Memory Stick"},
        {fourCharCode("cfsh"), {fourCharCode("cfsh")}, 0, "Compact Flash Card"},
        {fourCharCode("twMF"), {fourCharCode("twMF")}, 0, "Tapwave Internal Storage"},
        {fourCharCode("TFFS"), {fourCharCode("TFFS")}, 0, "Internal"},
        {fourCharCode("HDSK"), {fourCharCode("HDSK")}, 0, "Internal Hard Drive"},
        {fourCharCode("zzzz"), {fourCharCode("zzzz")}, 0, "Unknown Card"},
        {fourCharCode("zzzz"), {fourCharCode("yyyy"), fourCharCode("zzzz")}, 1, "Unknown Card"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KxPalmInstallFiles::slotMediaTypeToString(c.type, c.known, c.index), QString::fromLatin1(c.name))
            << c.name << " at " << c.index;
}

TEST_F(KxPalmInstallFilesTest, twoSdSlotsGetTwoFoldersAndPlugAndPlaySlotsNone)
{
    monitor.setFeature(fourCharCode("expn"), 0, 1);
    monitor.setSlots({{1, fourCharCode("sdig")}, {2, fourCharCode("pnps")}, {3, fourCharCode("sdig")}});
    start();
    // An unusable plain file where a slot's folder belongs.
    writeFile(queued("SecureDigital (SD) Card-1"), "in the way");

    KxPalmInstallFiles installer;
    installer.setInstallDirectory(queue.path());
    EXPECT_EQ(installer.doInstall(), 0);

    // The plain file has been replaced by a folder of the same name. "-1/" sorts before "/"
    // because the hyphen has the lower character code.
    EXPECT_EQ(tree(queue.path()), (QStringList{"SecureDigital (SD) Card-1/", "SecureDigital (SD) Card/"}));
    ASSERT_EQ(installer.deviceCards().size(), 2);
    // The plug-and-play slot is left out, so the second entry belongs to slot 3. The position in
    // this list is therefore no slot reference.
    EXPECT_EQ(installer.deviceCards()[1].toMap().value("Slot Reference").toUInt(), 3u);
    EXPECT_EQ(installer.deviceCards()[1].toMap().value("Slot Name").toString(), "SecureDigital (SD) Card-1");
}

TEST_F(KxPalmInstallFilesTest, folderOfAMissingSlotIsDeletedOnlyWhenItHoldsNoFile)
{
    startWithSdCard();
    // Neither a hidden file nor an empty sub-folder counts as content, so the Memory Stick folder
    // goes. The Compact Flash folder holds a real file two levels down and must survive, since
    // deleting it would lose something the user queued. Hidden folders are not looked at.
    writeFile(queued("Memory Stick/.DS_Store"), "hidden");
    QDir().mkpath(queued("Memory Stick/empty"));
    writeFile(queued("Compact Flash Card/photos/a.jpg"), "jpeg");
    writeFile(queued(".Hidden Folder/x"), "x");

    EXPECT_EQ(install(), 0);

    EXPECT_EQ(tree(queue.path()), (QStringList{".Hidden Folder/", ".Hidden Folder/x", "Compact Flash Card/",
                                               "Compact Flash Card/photos/", "Compact Flash Card/photos/a.jpg",
                                               "SecureDigital (SD) Card/"}));
}

TEST_F(KxPalmInstallFilesTest, newerCopyIsInstalledUnderANameWithSpacesAndResetsTheHandheld)
{
    monitor.addDatabase({"Game", fourCharCode("appl"), fourCharCode("GaMe"), 0x0001, 1, {}, {}, {}, {}});
    monitor.addDatabase({"Game ", fourCharCode("appl"), fourCharCode("GaMe"), 0x0001, 1, {}, {}, {}, {}});
    start();
    TestDatabaseFile file = game();
    // This attribute asks for a newer copy to be installed beside the existing one. "Game" and
    // "Game " are both taken, so the copy gets two spaces, and the handheld is reset afterwards.
    file.attributes |= 0x0010;
    writeFile(queued("Game.prc"), file.bytes());

    EXPECT_EQ(install(), 0);

    const auto installed = monitor.database("Game  ");
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->resources.size(), 2);
    EXPECT_EQ(monitor.databases().size(), 3); // the earlier copies stay
    EXPECT_EQ(monitor.count("rebootSystem"), 1);
    EXPECT_FALSE(QFile::exists(queued("Game.prc")));
}

TEST_F(KxPalmInstallFilesTest, newerCopyWithoutAFreeNameStaysQueued)
{
    // Thirty characters and one space make 31, the most that a 32-byte name field can hold with
    // its terminator. That name is taken and a second space does not fit, so the file is refused
    // and nothing on the handheld changes.
    QByteArray name(30, 'N');
    monitor.addDatabase({name, fourCharCode("appl"), fourCharCode("GaMe"), 0x0001, 1, {}, {}, {}, {}});
    monitor.addDatabase({name + ' ', fourCharCode("appl"), fourCharCode("GaMe"), 0x0001, 1, {}, {}, {}, {}});
    start();
    TestDatabaseFile file = game();
    file.name = name;
    file.attributes |= 0x0010;
    writeFile(queued("Long.prc"), file.bytes());

    EXPECT_EQ(install(), 0);

    EXPECT_EQ(monitor.databases().size(), 2);
    EXPECT_TRUE(QFile::exists(queued("Long.prc")));
    EXPECT_EQ(syncLog(), QStringList{"   Long.prc could not be installed (0x1000)"});
}

// Types extn and ptch reset the handheld without any special attribute. An ordinary application
// does so only with bit 0x0020, which is what 0x0021 adds to the resource bit.
TEST_F(KxPalmInstallFilesTest, patchesExtensionsAndTheResetAttributeResetTheHandheld)
{
    const struct {
        uint32_t type;
        uint16_t attributes;
        int reboots;
    } cases[] = {
        {fourCharCode("extn"), 0x0001, 1},
        {fourCharCode("ptch"), 0x0001, 1},
        {fourCharCode("appl"), 0x0021, 1},
        {fourCharCode("appl"), 0x0001, 0},
    };
    start();
    for (const auto &c : cases) {
        // All rounds use the same monitor, so the counts are cleared each time. The database from
        // the round before is still there, so later rounds install over it.
        monitor.resetCounts();
        TestDatabaseFile file = game();
        file.type = c.type;
        file.attributes = c.attributes;
        writeFile(queued("Game.prc"), file.bytes());
        EXPECT_EQ(install(), 0);
        EXPECT_EQ(monitor.count("rebootSystem"), c.reboots) << c.type << " " << c.attributes;
        EXPECT_FALSE(QFile::exists(queued("Game.prc")));
    }
}

TEST_F(KxPalmInstallFilesTest, recordDatabaseWritesBothBlocksWithTheirOwnSizesAndItsRecords)
{
    start();
    TestDatabaseFile file;
    file.name = "Notes DB";
    file.attributes = 0x0008;
    // Block sizes follow from the distance to the next offset. Two record entries end at 94, so
    // app info starts at 96, sort info at 103 and the first record at 106, which gives sizes of 7
    // and 3.
    file.appInfo = "APPINFO";
    file.sortInfo = "SRT";
    // The attribute byte holds flags in its upper half and the category in its lower half: 0x43
    // becomes flags 0x40 and category 3, 0x1F becomes 0x10 and 15.
    file.records << TestRecord{0x123456, 0x43, "first"} << TestRecord{0x000102, 0x1F, "second record"};
    writeFile(queued("Notes.pdb"), file.bytes());
    // Without records the last block runs to the end of the file.
    TestDatabaseFile empty;
    empty.name = "Empty DB";
    empty.appInfo = "AI";
    empty.sortInfo = "SORTINFO";
    // With no entries, app info starts at 80 and sort info at 82, and the file ends at 90, leaving
    // 8 bytes for the sort info. The upper-case extension is recognized as well.
    writeFile(queued("Empty.PDB"), empty.bytes());

    EXPECT_EQ(install(), 0);

    const auto notes = monitor.database("Notes DB");
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->appInfo, QByteArray("APPINFO"));
    EXPECT_EQ(notes->sortInfo, QByteArray("SRT"));
    EXPECT_EQ(notes->flags, 0x0008);
    ASSERT_EQ(notes->records.size(), 2);
    EXPECT_EQ(notes->records[0].id, 0x123456u);
    EXPECT_EQ(notes->records[0].attributes, 0x40);
    EXPECT_EQ(notes->records[0].category, 3);
    EXPECT_EQ(notes->records[0].body, QByteArray("first"));
    EXPECT_EQ(notes->records[1].id, 0x000102u);
    EXPECT_EQ(notes->records[1].attributes, 0x10);
    EXPECT_EQ(notes->records[1].category, 15);
    EXPECT_EQ(notes->records[1].body, QByteArray("second record"));

    const auto emptyDb = monitor.database("Empty DB");
    ASSERT_TRUE(emptyDb);
    EXPECT_EQ(emptyDb->appInfo, QByteArray("AI"));
    EXPECT_EQ(emptyDb->sortInfo, QByteArray("SORTINFO"));
    EXPECT_TRUE(tree(queue.path()).isEmpty());
}

// Real files from handhelds, written once with the classic calls and once
// with the large-record ones: the handheld gets the same records either way.
TEST_F(KxPalmInstallFilesTest, realDatabasesArriveWholeThroughEitherKindOfWrite)
{
    start();
    const QString pdb = Kx::Test::testDataDir() + QStringLiteral("/pdb/");
    for (const bool large : {false, true}) {
        monitor.resetCounts();
        // QFile::copy does not overwrite, so the second round can only start if the first one
        // emptied the queue.
        ASSERT_TRUE(QFile::copy(pdb + "MemoDB.pdb", queued("MemoDB.pdb")));
        ASSERT_TRUE(QFile::copy(pdb + "SrcEdit.prc", queued("SrcEdit.prc")));
        KxPalmInstallFiles installer;
        installer.setInstallDirectory(queue.path());
        installer.setLargeRecordSupport(large);
        EXPECT_EQ(installer.doInstall(), 0);

        const auto memos = monitor.database("MemoDB");
        ASSERT_TRUE(memos);
        EXPECT_EQ(memos->type, fourCharCode("DATA"));
        EXPECT_EQ(memos->creator, fourCharCode("memo"));
        EXPECT_EQ(memos->appInfo.size(), 282);
        // Pairs of record ID and body size, in the order in which the file lists the records.
        const QList<QPair<uint32_t, qsizetype>> expected{{2, 603}, {3, 517}, {4, 705}, {5, 1553}, {6, 1309}};
        ASSERT_EQ(memos->records.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(memos->records[i].id, expected[i].first);
            EXPECT_EQ(memos->records[i].body.size(), expected[i].second);
            EXPECT_EQ(memos->records[i].attributes, 0x40);
        }
        EXPECT_TRUE(memos->records[0].body.startsWith("Handheld Basics\n"));

        const auto editor = monitor.database("SrcEdit");
        ASSERT_TRUE(editor);
        ASSERT_EQ(editor->resources.size(), 66);
        EXPECT_EQ(editor->resources[0].type, fourCharCode("MBAR"));
        EXPECT_EQ(editor->resources[0].id, 1000);
        EXPECT_EQ(editor->resources[0].body.size(), 855);
        EXPECT_EQ(editor->resources[65].type, fourCharCode("wTap"));
        EXPECT_EQ(editor->resources[65].body.size(), 4);

        // Counting both families of calls shows that each record and resource is written once, by
        // the chosen kind alone: 5 and 66 on one side, 0 on the other.
        EXPECT_EQ(monitor.count("dmWriteRecord:data:flags:recordID:attrib:category:offset:"), large ? 5 : 0);
        EXPECT_EQ(monitor.count("dmWriteResource:data:type:resID:offset:"), large ? 66 : 0);
        EXPECT_EQ(monitor.count("writeRec:data:outRecordInfo:"), large ? 0 : 5);
        EXPECT_EQ(monitor.count("writeResourceRec:data:"), large ? 0 : 66);
        EXPECT_TRUE(tree(queue.path()).isEmpty());
    }
}

TEST_F(KxPalmInstallFilesTest, damagedFilesAreRefusedStayQueuedAndLeaveTheHandheldAlone)
{
    const QByteArray good = game().bytes();
    // Overwrites bytes in place and keeps the length, so the other offsets in the copy stay
    // correct.
    auto patched = [&](qsizetype offset, const QByteArray &bytes) {
        QByteArray copy = good;
        copy.replace(offset, bytes.size(), bytes);
        return copy;
    };
    TestDatabaseFile nameless = game();
    nameless.name = QByteArray(32, 'X');
    TestDatabaseFile noCreator = game();
    noCreator.creator = 0;
    TestDatabaseFile records;
    records.name = "Game";
    records.records << TestRecord{1, 0, "aaaa"} << TestRecord{2, 0, "bbbb"};
    const QByteArray recordFile = records.bytes();
    QByteArray unsorted = recordFile;
    // The file has 104 bytes and its records start at 96 and 100. Moving the first offset to 103
    // keeps it inside the file but puts it behind the second.
    qToBigEndian(uint32_t(recordFile.size() - 1), unsorted.data() + 78); // first entry after the second

    // Game.txt has good content and is refused for its extension alone. The complete file has 109
    // bytes: the patched app-info offset of 65536 lies far beyond that, cutting 6 leaves 103 while
    // the last resource starts at 105, 80 bytes cannot hold an entry list that ends at 98, and a
    // data offset of 16 points into the 78-byte header.
    const struct {
        const char *fileName;
        QByteArray bytes;
        int32_t result;
    } cases[] = {
        {"Empty.prc", QByteArray(), -1},
        {"Short.prc", good.left(40), 0x1012},
        {"Game.txt", good, 0x1012},
        {"Nameless.prc", nameless.bytes(), 0x1012},
        {"NoCreator.prc", noCreator.bytes(), 0x1012},
        {"AppInfoPastEnd.pdb", patched(52, QByteArray::fromHex("00010000")), 0x1012},
        {"Truncated.prc", good.left(good.size() - 6), 0x400E}, // the last resource starts past the end
        {"EntryListPastEnd.prc", good.left(80), 0x400E},
        {"IntoTheHeader.prc", patched(78 + 6, QByteArray::fromHex("00000010")), 0x400E},
        {"Unsorted.pdb", unsorted, 0x400E},
    };
    // What the handheld holds already must survive every refused file.
    monitor.addDatabase({"Game", fourCharCode("appl"), fourCharCode("GaMe"), 0x0001, 1, {}, {{1, 2, "old"}}, {}, {}});
    start();
    QStringList expectedLog;
    for (const auto &c : cases) {
        writeFile(queued(c.fileName), c.bytes);
        expectedLog << QStringLiteral("   %1 could not be installed (0x%2)").arg(c.fileName, hex(c.result));
    }
    // Both sides are sorted, so the test does not depend on the order in which queued files are
    // handled.
    expectedLog.sort();

    EXPECT_EQ(install(), 0);

    QStringList log = syncLog();
    log.sort();
    EXPECT_EQ(log, expectedLog);
    EXPECT_EQ(tree(queue.path()).size(), qsizetype(std::size(cases)));
    ASSERT_EQ(monitor.databases().size(), 1);
    EXPECT_EQ(monitor.databases()[0].resources.size(), 1);
    // No delete and no create means that a file is checked completely before the database of the
    // same name is touched. Deleting first would cost the user the old copy whenever the new file
    // is damaged.
    EXPECT_EQ(monitor.count("deleteDB:name:"), 0);
    EXPECT_EQ(monitor.count("createDB:outHandle:"), 0);
}

TEST_F(KxPalmInstallFilesTest, fileLeavesTheQueueOnlyOnceTheHandheldAcceptedEveryWriteAndTheClose)
{
    const struct {
        const char *selector;
        uint32_t code;
    } cases[] = {
        {"createDB:outHandle:", 0x4014},
        {"writeResourceRec:data:", 0x4014},
        {"closeDB:", 0x4003},
    };
    for (const auto &c : cases) {
        // Each round has its own monitor with one failing call, covering the start, the middle and
        // the end of an install. A failing close counts as well, so the queued file may not be
        // removed before the close has succeeded.
        FakeMonitor handheld;
        handheld.failWith(c.selector, c.code);
        ASSERT_TRUE(handheld.start()) << qPrintable(handheld.errorString());
        writeFile(queued("Game.prc"), game().bytes());

        EXPECT_EQ(install(), 0);

        EXPECT_TRUE(QFile::exists(queued("Game.prc"))) << c.selector;
        // The log still holds the lines of earlier rounds, so the last one is compared.
        EXPECT_EQ(syncLog().value(syncLog().size() - 1),
                  QStringLiteral("   Game.prc could not be installed (0x%1)").arg(hex(int32_t(c.code))))
            << c.selector;
        // Released before its monitor stops, so that the next round connects to the next one.
        SyncManager::releaseManager();
        handheld.stop();
    }
}

TEST_F(KxPalmInstallFilesTest, failedAppInfoWriteIsNotHiddenByTheSortInfoWrite)
{
    // Only the app-info write fails, and the sort-info write after it succeeds. The first error
    // has to be kept, or the file would be reported as installed and removed from the queue.
    monitor.failWith("writeDBAppInfoBlock:infoData:data:", 0x4014);
    start();
    TestDatabaseFile file;
    file.name = "Blocks";
    file.appInfo = "AI";
    file.sortInfo = "SI";
    writeFile(queued("Blocks.pdb"), file.bytes());

    EXPECT_EQ(install(), 0);

    EXPECT_TRUE(QFile::exists(queued("Blocks.pdb")));
    EXPECT_EQ(syncLog(), QStringList{"   Blocks.pdb could not be installed (0x4014)"});
}

TEST_F(KxPalmInstallFilesTest, readOnlyCardLogsEveryFileAndKeepsThemAll)
{
    // The installer logs the read-only state for each visible file without attempting a copy, as
    // the count of 0 shows. The hidden file is passed over silently.
    startWithSdCard(FakeMonitor::kVolumeReadOnly);
    writeFile(queued("SecureDigital (SD) Card/a.mp3"), "a");
    writeFile(queued("SecureDigital (SD) Card/b.jpg"), "b");
    writeFile(queued("SecureDigital (SD) Card/.hidden"), "h");

    EXPECT_EQ(install(), 0);

    EXPECT_EQ(syncLog(), (QStringList{"   a.mp3 could not be installed because the card is read only",
                                      "   b.jpg could not be installed because the card is read only"}));
    EXPECT_EQ(tree(queued("SecureDigital (SD) Card")), (QStringList{".hidden", "a.mp3", "b.jpg"}));
    EXPECT_EQ(monitor.count("vfsFilePut:devicePath:localPath:"), 0);
}

TEST_F(KxPalmInstallFilesTest, cardWithoutAVolumeOrAFailedCopyKeepsTheFiles)
{
    monitor.setFeature(fourCharCode("expn"), 0, 1);
    monitor.setSlots({{kSdSlot, fourCharCode("sdig")}, {2, fourCharCode("mstk")}});
    // Only the SD slot gets a volume. Its failing copy is logged for the file concerned, while the
    // Memory Stick slot fails as a whole and gives one line for the card.
    monitor.addVolume(kSdVolume, kSdSlot);
    monitor.failWith("vfsFilePut:devicePath:localPath:", 0x2A0D);
    start();
    writeFile(queued("SecureDigital (SD) Card/a.mp3"), "a");
    writeFile(queued("Memory Stick/b.mp3"), "b");

    EXPECT_EQ(install(), 0);

    EXPECT_EQ(syncLog(), (QStringList{"   a.mp3 could not be installed (0x2a0d)",
                                      "   Unable to install files to card (0x4003)"}));
    EXPECT_TRUE(QFile::exists(queued("SecureDigital (SD) Card/a.mp3")));
    EXPECT_TRUE(QFile::exists(queued("Memory Stick/b.mp3")));
}

TEST_F(KxPalmInstallFilesTest, tapwaveTreeIsMirroredOntoTheCardAndThenRemoved)
{
    monitor.setFeature(fourCharCode("expn"), 0, 1);
    monitor.setSlots({{kSdSlot, fourCharCode("twMF")}});
    monitor.addVolume(kSdVolume, kSdSlot);
    start();
    const QString root = tapwave.path() + QStringLiteral("/Tapwave Internal Storage/");
    writeFile(root + "Music/Album/song.mp3", "song");
    writeFile(root + "readme.txt", "text");

    EXPECT_EQ(install(), 0);

    // Parent folders have to exist on the card before their contents can be copied, so /Music is
    // needed before /Music/Album.
    EXPECT_EQ(monitor.cardFolders(), (QStringList{"/Music", "/Music/Album"}));
    EXPECT_EQ(monitor.cardFile(QStringLiteral("/Music/Album/song.mp3")), QByteArray("song"));
    EXPECT_EQ(monitor.cardFile(QStringLiteral("/readme.txt")), QByteArray("text"));
    // Log lines name the full path on the card here, not just the file name as for ordinary card
    // folders.
    EXPECT_EQ(syncLog(), (QStringList{"   /Music/Album/song.mp3 installed to Tapwave Internal Storage",
                                      "   /readme.txt installed to Tapwave Internal Storage"}));
    // The card's own folder goes too, unlike the slot folders in the ordinary queue, which stay
    // once they are empty.
    EXPECT_TRUE(tree(tapwave.path()).isEmpty());
}

TEST_F(KxPalmInstallFilesTest, failedTapwaveCopyAbandonsTheCardAndKeepsItsFolder)
{
    monitor.setFeature(fourCharCode("expn"), 0, 1);
    monitor.setSlots({{kSdSlot, fourCharCode("twMF")}});
    monitor.addVolume(kSdVolume, kSdSlot);
    monitor.failWith("vfsFilePut:devicePath:localPath:", 0x2A0D);
    start();
    const QString root = tapwave.path() + QStringLiteral("/Tapwave Internal Storage/");
    writeFile(root + "a.txt", "a");
    writeFile(root + "b.txt", "b");

    EXPECT_EQ(install(), 0);

    EXPECT_EQ(syncLog(), QStringList{"   /a.txt could not be installed (0x2a0d)"});
    // One attempt and one log line: after a.txt fails, b.txt is not tried. The folder is removed
    // only after complete success, so both files can be copied at a later sync.
    EXPECT_EQ(monitor.count("vfsFilePut:devicePath:localPath:"), 1);
    EXPECT_EQ(tree(tapwave.path()), (QStringList{"Tapwave Internal Storage/", "Tapwave Internal Storage/a.txt",
                                                 "Tapwave Internal Storage/b.txt"}));
}

TEST_F(KxPalmInstallFilesTest, oldTapwaveSoftwareInstallsNothing)
{
    // These two features together identify the old software. It is detected before any file is
    // handled, and unlike a refused file it makes the whole install return an error.
    monitor.setFeature(fourCharCode("psys"), 20, fourCharCode("Tpwv"));
    monitor.setFeature(fourCharCode("Tpwv"), 0, fourCharCode("Rdog"));
    start();
    writeFile(queued("Game.prc"), game().bytes());

    EXPECT_EQ(install(), 0x4015);

    EXPECT_EQ(syncLog(), QStringList{"    Zodiac update 1.1 or later is required to install files"});
    EXPECT_TRUE(QFile::exists(queued("Game.prc")));
    EXPECT_TRUE(monitor.databases().isEmpty());
}

class KxPalmRestoreTest : public KxPalmInstallFilesTest
{
protected:
    // The base class has to run first, because it checks the queue folder and adds the user. Each
    // restore test then starts with a running handheld and one database to restore.
    void SetUp() override
    {
        KxPalmInstallFilesTest::SetUp();
        startWithSdCard();
        writeFile(queued("Game.prc"), game().bytes());
        // A restore touches neither the card folders nor sub-folders.
        writeFile(queued("SecureDigital (SD) Card/song.mp3"), "song");
    }
    void setLastSync(const QDateTime &date)
    {
        ASSERT_EQ(UserManager::defaultManager()->setLastUserSyncTime(0, date), 0);
    }
    int32_t restore()
    {
        KxPalmInstallFiles installer;
        installer.setInstallDirectory(queue.path());
        return installer.doRestore();
    }
    // The card file must not reach the card. The queue listing is complete, so it shows both that
    // the database file was kept and that nothing was added.
    void expectRestored()
    {
        EXPECT_TRUE(monitor.database("Game"));
        EXPECT_EQ(monitor.cardFilePaths(), QStringList{});
        // A backup folder keeps its files.
        EXPECT_EQ(tree(queue.path()),
                  (QStringList{"Game.prc", "SecureDigital (SD) Card/", "SecureDigital (SD) Card/song.mp3"}));
    }
};

TEST_F(KxPalmRestoreTest, handheldThatNeverSyncedOrSyncedInTheFutureIsRestoredWithoutAsking)
{
    // The invalid date stands for a handheld that has never synced, so no time is set in that
    // round.
    for (const QDateTime &last : {QDateTime(), QDateTime::currentDateTimeUtc().addDays(30)}) {
        if (last.isValid())
            setLastSync(last);
        // The answer would be No, so a question asked here by mistake would also stop the restore
        // and not just raise the count.
        AlertAnswerer answerer(AlertAnswerer::click(QStringLiteral("No")));
        EXPECT_EQ(restore(), 0);
        EXPECT_EQ(answerer.shown, 0);
        expectRestored();
        EXPECT_EQ(syncLog(), QStringList{"   Game.prc installed"});
        clearSyncLog();
    }
}

TEST_F(KxPalmRestoreTest, unansweredQuestionTimesOutAndRestoresNothing)
{
    setLastSync(QDateTime::currentDateTimeUtc().addDays(-1));
    const Kx::Timing::ScopedScale fast(0.001); // 60 s become 60 ms
    // Does nothing with the box, so only the time-out can end the wait. It then counts as a No:
    // the result is 0, the log explains why nothing was restored, and the alert is no longer
    // running.
    AlertAnswerer answerer([](QMessageBox *) {});

    EXPECT_EQ(restore(), 0);

    EXPECT_EQ(answerer.shown, 1);
    EXPECT_EQ(answerer.title, QStringLiteral("Corvane for Palm OS"));
    EXPECT_EQ(answerer.text, QStringLiteral("Your device will be restored with the contents of the Backup directory. "
                                            "Do you want to continue with the restore?"));
    EXPECT_EQ(answerer.buttons, (QStringList{"No", "Cancel", "Yes"}));
    EXPECT_EQ(answerer.defaultButton, QStringLiteral("No"));
    EXPECT_EQ(answerer.modality, Qt::ApplicationModal);
    EXPECT_FALSE(KxAlertPresenter::shared().isRunning());
    EXPECT_EQ(syncLog(),
              QStringList{"Your device was not restored because the restore was canceled or it timed out."});
    EXPECT_TRUE(monitor.databases().isEmpty());
}

TEST_F(KxPalmRestoreTest, answersDecideTheRestore)
{
    setLastSync(QDateTime::currentDateTimeUtc().addDays(-1));
    // Cancel returns an error and logs nothing, whereas No succeeds and leaves an explanation in
    // the log. Yes must stay last: the rounds share one handheld, and a database restored earlier
    // would still be there when the other answers expect none.
    const struct {
        const char *button;
        int32_t result;
        bool restored;
        const char *logLine;
    } cases[] = {
        {"Cancel", int32_t(0x10004411), false, nullptr},
        {"No", 0, false, "Your device was not restored because the restore was canceled or it timed out."},
        {"Yes", 0, true, "   Game.prc installed"},
    };
    for (const auto &c : cases) {
        clearSyncLog();
        AlertAnswerer answerer(AlertAnswerer::click(QString::fromLatin1(c.button)));

        EXPECT_EQ(restore(), c.result) << c.button;

        EXPECT_EQ(answerer.shown, 1);
        EXPECT_EQ(bool(monitor.database("Game")), c.restored) << c.button;
        // A null logLine expects an empty log, which works because the log is cleared at the start
        // of each round.
        EXPECT_EQ(syncLog(), c.logLine ? QStringList{QString::fromLatin1(c.logLine)} : QStringList{}) << c.button;
        EXPECT_TRUE(QFile::exists(queued("Game.prc")));
    }
}

} // namespace
