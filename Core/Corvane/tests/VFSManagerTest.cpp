/*
 * Tests for listing folders and reading, writing and copying files on a card. The parser tests run
 * on bytes built by hand; the others call VFSManager or the C functions against a FakeMonitor
 * reached over a private session bus. A test first gives the monitor its listings, files or queued
 * replies, then makes the calls and checks both the results and what the monitor recorded. The
 * bundle identity set by the fixture decides whether calls get through, which the last suite uses.
 */
#include "Bundle.h"
#include "Corvane.h"
#include "FakeMonitor.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each entry is a big-endian 32-bit attribute word, the name, its terminator and padding to an
// even length: 4+1+1 = 6 and 4+2+1+1 = 8, together 14. The length is passed because the data
// contains zero bytes, and the literals are split so that "a" and "bc" are not read as part of the
// hex escapes.
const QByteArray kTwoEntries = QByteArray("\x00\x00\x00\x10" "a\0" "\x00\x00\x00\x20" "bc\0\0", 14);

QByteArray entry(uint32_t attributes, const QByteArray &name)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(attributes, bytes.data());
    bytes += name;
    bytes += '\0';
    // "a" gives 4+1+1 = 6 bytes and needs no padding; "bc" gives 7 and gets one more.
    if (bytes.size() % 2)
        bytes += '\0';
    return bytes;
}

QByteArray bigEndian32(uint32_t value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

TEST(VFSDirEnumeratorParserTest, WalksEntriesAndTheirPadding)
{
    // Checks the helper against the bytes written by hand, since other tests build their input
    // with it.
    EXPECT_EQ(entry(0x10, "a") + entry(0x20, "bc"), kTwoEntries);
    VFSDirEnumeratorParser parser(kTwoEntries);
    // Counting does not use up entries: Next() still starts at the first one.
    EXPECT_EQ(parser.Count(), 2);
    uint32_t attributes = 0;
    char name[256];
    ASSERT_EQ(parser.Next(&attributes, name), 1);
    EXPECT_EQ(attributes, 0x10u);
    EXPECT_STREQ(name, "a");
    ASSERT_EQ(parser.Next(&attributes, name), 1);
    EXPECT_EQ(attributes, 0x20u);
    EXPECT_STREQ(name, "bc");
    EXPECT_EQ(parser.Next(&attributes, name), 0);
}

// 0x00100000 has nothing in its lower 16 bits, so the upper half is moved down: 0x00100000 >> 16 =
// 0x10. The null name buffer shows that a caller may ask for the attributes alone.
TEST(VFSDirEnumeratorParserTest, AttributesInTheHighHalfComeDown)
{
    VFSDirEnumeratorParser parser(entry(0x00100000, "photo.jpg"));
    uint32_t attributes = 0;
    ASSERT_EQ(parser.Next(&attributes, nullptr), 1);
    EXPECT_EQ(attributes, 0x10u);
}

TEST(VFSDirEnumeratorParserTest, ACutNameStaysWithinTheData)
{
    // The last entry's name has no terminator: the parser must stop at the
    // data's end, not read on.
    QByteArray cut = entry(0x10, "first") + QByteArray("\x00\x00\x00\x20" "unterminated", 16);
    VFSDirEnumeratorParser parser(cut.left(cut.size()));
    // The cut entry still counts, although its 4 + 12 bytes end without a terminator.
    EXPECT_EQ(parser.Count(), 2);
    char name[256];
    uint32_t attributes = 0;
    parser.Next(&attributes, name);
    parser.Next(&attributes, name);
    EXPECT_STREQ(name, "unterminate"); // cut within the bytes that came
    EXPECT_EQ(parser.Next(&attributes, name), 0);
}

// Runs each test under a given bundle identity with its own monitor. The identity is declared
// before the monitor, so it is set up first and taken down last.
class VFSManagerTest : public ::testing::Test
{
protected:
    // The default argument lets Google Test build the fixture without parameters, while a derived
    // fixture can pass another identity.
    explicit VFSManagerTest(const char *identifier = "com.kestrix.corvane.conduitor")
        : mIdentity(Kx::Bundle::withIdentity(QString::fromLatin1(identifier), QStringLiteral("Test")))
    {
    }

    void SetUp() override
    {
        // The ASSERTs end the setup at once when there is no bus or the monitor does not start,
        // and the test body is then skipped.
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        monitor.setFeature(fourCharCode("psys"), 11, 0);
        ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString());
    }

    void TearDown() override
    {
        // A call whose signature the monitor did not expect fails the test here, even if its
        // result looked right.
        EXPECT_TRUE(monitor.signatureMismatches().isEmpty()) << qPrintable(monitor.signatureMismatches().join(u' '));
        // The managers go while the monitor is still running, and a new test starts with new
        // instances.
        VFSManager::releaseManager();
        SyncManager::releaseManager();
        monitor.stop();
    }

    Kx::ScopedMainBundle mIdentity;
    FakeMonitor monitor;
};

TEST_F(VFSManagerTest, BulkListingJoinsEveryChunk)
{
    // Two chunks holding one and two entries: the joined listing has three, fetched with exactly
    // two calls.
    monitor.setFolderListing(7, {entry(0x10, "a"), entry(0x20, "bc") + entry(0x10, "DCIM")});
    QByteArray listing;
    EXPECT_EQ(VFSManager::manager()->dirEntryEnumerateBulk(7, &listing), 0u);
    EXPECT_EQ(VFSDirEnumeratorParser(listing).Count(), 3);
    EXPECT_EQ(monitor.count("vfsDirEntryEnumerate:entry:info:"), 2);
}

TEST_F(VFSManagerTest, BulkListingThatFailsPartWayAnswersTheFailure)
{
    // The last argument is the code the monitor answers once its chunks are used up. It must reach
    // the caller.
    monitor.setFolderListing(7, {entry(0x10, "a") + entry(0x20, "bc")}, 0x2A03);
    QByteArray listing;
    EXPECT_EQ(VFSManager::manager()->dirEntryEnumerateBulk(7, &listing), 0x2A03u);
    EXPECT_EQ(listing, kTwoEntries); // what came before the failure
}

TEST_F(VFSManagerTest, IndexedEnumerationWalksTheFirstChunk)
{
    monitor.setFolderListing(7, {entry(0x10, "a") + entry(0x20, "bc") + entry(0x30, "def")});
    struct Case {
        uint32_t index;
        uint32_t result;
        uint32_t nextIterator;
        const char *name;
    };
    // Each row is index, result, iterator afterwards and name. Index 0 moves on to 1; index 2 is
    // the last of three, so the iterator becomes 0xFFFFFFFF to mark the end; index 3 is past it
    // and answers 0x2A07 with the name left empty.
    const Case cases[] = {{0, 0, 1, "a"}, {2, 0, 0xFFFFFFFF, "def"}, {3, 0x2A07, 0xFFFFFFFF, ""}};
    for (const Case &c : cases) {
        char name[8] = {};
        FileInfoTag info{0, name, sizeof name};
        uint32_t iterator = c.index;
        EXPECT_EQ(VFSDirEntryEnumerate(7, &iterator, &info), c.result) << c.index;
        EXPECT_EQ(iterator, c.nextIterator) << c.index;
        EXPECT_STREQ(name, c.name) << c.index;
    }
    // A name buffer smaller than the name gets it cut and terminated.
    char small[3];
    FileInfoTag info{0, small, sizeof small};
    uint32_t iterator = 2;
    EXPECT_EQ(VFSDirEntryEnumerate(7, &iterator, &info), 0u);
    // Three bytes hold two characters of "def" and the terminator.
    EXPECT_STREQ(small, "de");
    EXPECT_EQ(info.attributes, 0x30u);
}

TEST_F(VFSManagerTest, TwoModelsListThroughTheHandheldApplication)
{
    // These two feature values make the listing go through remote module calls instead of the
    // usual enumeration.
    monitor.setFeature(fourCharCode("psys"), 20, fourCharCode("sony"));
    monitor.setFeature(fourCharCode("psys"), 21, fourCharCode("tldo"));
    monitor.addCardFile(QStringLiteral("/DCIM"), {});
    // The folder opened directly counts; the one opened through the C
    // function is not remembered.
    uint32_t file = 0;
    EXPECT_EQ(VFSManager::manager()->fileOpen(1, "/DCIM", 2, &file), 0u);
    monitor.addCardFile(QStringLiteral("/Other"), {});
    EXPECT_EQ(VFSFileOpen(1, "/Other", 2, &file), 0u);

    // The replies are used in the order queued: open, two entries, close. This matches the actions
    // 3, 2, 2, 4 checked at the end.
    monitor.queueRemoteModuleResult(0, bigEndian32(0x00050009));                         // open
    // An entry reply holds the next iterator, the attributes and the name. The terminator is added
    // by hand because appending a literal leaves its own out.
    monitor.queueRemoteModuleResult(0, bigEndian32(1) + bigEndian32(0x10) + "a" + '\0'); // entry 1
    // The iterator 0xFFFFFFFF says that no entry follows, so the next call is the close.
    monitor.queueRemoteModuleResult(0, bigEndian32(0xFFFFFFFF) + bigEndian32(0x20) + "bc" + '\0');
    monitor.queueRemoteModuleResult(0, {}); // close
    QByteArray listing;
    EXPECT_EQ(VFSManager::manager()->dirEntryEnumerateBulk(9, &listing), 0u);
    // The replies carry no padding after "bc", so the manager has to add it to give the same
    // layout as the usual listing.
    EXPECT_EQ(listing, kTwoEntries);
    EXPECT_EQ(monitor.count("vfsDirEntryEnumerate:entry:info:"), 0);
    EXPECT_EQ(monitor.remoteModuleActions(), (QList<uint16_t>{3, 2, 2, 4}));
}

TEST_F(VFSManagerTest, TheHandheldApplicationThatCannotOpenTheFolderAnswersMinusOne)
{
    monitor.setFeature(fourCharCode("psys"), 20, fourCharCode("sony"));
    monitor.setFeature(fourCharCode("psys"), 21, fourCharCode("grnd"));
    monitor.queueRemoteModuleResult(5, {});
    QByteArray listing("untouched");
    // The open fails with 5, but the caller gets 0xFFFFFFFF, which is -1 as an unsigned value.
    // Unlike a failure part-way through, this leaves the caller's listing as it was.
    EXPECT_EQ(VFSManager::manager()->dirEntryEnumerateBulk(9, &listing), 0xFFFFFFFFu);
    EXPECT_EQ(listing, QByteArray("untouched"));
}

TEST_F(VFSManagerTest, FileContentsGoAndComeBack)
{
    EXPECT_EQ(VFSFileCreate(1, "/PALM/notes.txt"), 0u);
    uint32_t file = 0;
    ASSERT_EQ(VFSFileOpen(1, "/PALM/notes.txt", 7, &file), 0u);
    const QByteArray text(5000, 'x');
    uint32_t written = 0;
    EXPECT_EQ(VFSFileWrite(file, uint32_t(text.size()), text.constData(), &written), 0u);
    EXPECT_EQ(written, 5000u);
    // Writing leaves the position behind the last byte, so this reports the end of file. The
    // reopened file below starts at 0 and does not.
    EXPECT_EQ(VFSFileEOF(file), 0x2A07u);
    EXPECT_EQ(VFSFileClose(file), 0u);
    EXPECT_EQ(monitor.cardFile(QStringLiteral("/PALM/notes.txt")), text);

    ASSERT_EQ(VFSFileOpen(1, "/PALM/notes.txt", 2, &file), 0u);
    EXPECT_EQ(VFSFileEOF(file), 0u);
    uint32_t size = 0;
    EXPECT_EQ(VFSFileSize(file, &size), 0u);
    EXPECT_EQ(size, 5000u);
    // More asked than there is: the end of file, with the bytes before it,
    // never past the caller's count.
    QByteArray back(6000, '\0');
    uint32_t read = 0;
    EXPECT_EQ(VFSFileRead(file, 6000, back.data(), &read), 0x2A07u);
    EXPECT_EQ(read, 5000u);
    EXPECT_EQ(back.left(5000), text);
}

TEST_F(VFSManagerTest, VolumesAndLabels)
{
    monitor.setVolumes({1, 2, 3}, "CARD ONE");
    // Goes in as the room in the array and comes out as the number filled in: two of the three
    // volumes, without an error.
    uint16_t count = 2;
    uint16_t volumes[2] = {};
    EXPECT_EQ(VFSVolumeEnumerate(&count, volumes), 0u);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(volumes[1], 2);

    char label[5];
    uint16_t capacity = sizeof label;
    EXPECT_EQ(VFSVolumeGetLabel(1, label, &capacity), 0u);
    // "CARD ONE" is cut to four characters plus the terminator, which fills the capacity of 5.
    EXPECT_STREQ(label, "CARD");
    EXPECT_EQ(capacity, 5);

    monitor.resetCounts();
    // One byte has room for the terminator only, so the call is refused before the monitor is
    // asked; the counts were reset to show this.
    capacity = 1;
    EXPECT_EQ(VFSVolumeGetLabel(1, label, &capacity), 0x4017u);
    EXPECT_EQ(monitor.totalCount(), 0);

    monitor.setFeature(fourCharCode("expn"), 0, 0x00020000);
    uint32_t version = 0;
    uint32_t available = 0;
    EXPECT_EQ(VFSSupport(&version, &available), 0u);
    EXPECT_EQ(version, 0x00020000u);
    // Counts the three volumes set above, not the two that fitted the earlier array.
    EXPECT_EQ(available, 3u);
}

TEST_F(VFSManagerTest, WholeFileCopiesCarryTheCallersFolder)
{
    EXPECT_EQ(VFSFilePut(1, "", "photo.jpg"), 0u);
    EXPECT_EQ(VFSFileGet(1, "/DCIM/a.jpg", "b.jpg"), 0u);
    const QString here = QDir::currentPath();
    // Local names are relative, so the caller's current folder is sent along. The two spaces in
    // the first string enclose the empty device path.
    EXPECT_EQ(monitor.wholeFileCopies(),
              (QStringList{QStringLiteral("VfsFilePutDevicePathLocalPath 1  photo.jpg ") + here,
                           QStringLiteral("VfsFileGetDevicePathLocalPath 1 /DCIM/a.jpg b.jpg ") + here}));
    EXPECT_EQ(VFSFileGet(1, "/DCIM/a.jpg", nullptr), 0x4011u);
}

TEST_F(VFSManagerTest, CustomControlAndDefaultFolder)
{
    char data[8] = "abcdef";
    // Only four of the six characters are sent. The fake answers with them reversed, and the reply
    // overwrites the same buffer.
    uint16_t length = 4;
    EXPECT_EQ(VFSCustomControl(fourCharCode("vfat"), fourCharCode("test"), 3, data, &length), 0u);
    EXPECT_EQ(monitor.lastCustomControlData(), QByteArray("abcd"));
    EXPECT_EQ(QByteArray(data, 4), QByteArray("dcba"));
    EXPECT_EQ(length, 4);

    char path[8];
    uint16_t capacity = sizeof path;
    EXPECT_EQ(VFSGetDefaultDirectory(1, ".jpg", path, &capacity), 0u);
    // The path fills all 8 bytes and leaves no terminator, so it is compared by length; a string
    // comparison would read past the array.
    EXPECT_EQ(QByteArray(path, 8), QByteArray("/DCIM/.j")); // the full capacity, unterminated
    EXPECT_EQ(capacity, 8);

    uint32_t major = 0;
    uint32_t minor = 0;
    EXPECT_EQ(VFSGetAPIVersion(&major, &minor), 0u);
    EXPECT_EQ(major, 2u);
    EXPECT_EQ(minor, 3u);
}

// The same fixture under an identity that is not allowed to use the card calls.
class VFSManagerOtherProcessTest : public VFSManagerTest
{
protected:
    VFSManagerOtherProcessTest() : VFSManagerTest("com.kestrix.corvane.menubar") {}
};

TEST_F(VFSManagerOtherProcessTest, OnlyTheConduitHostsReachTheMonitor)
{
    uint16_t count = 0;
    // Refused before anything else happens: the null array does not matter, and the monitor sees
    // no vfsDirCreate call.
    EXPECT_EQ(VFSVolumeEnumerate(&count, nullptr), 0x400Au);
    EXPECT_EQ(VFSDirCreate(1, "/PALM"), 0x400Au);
    EXPECT_EQ(monitor.count("vfsDirCreate:name:"), 0);
}

} // namespace
