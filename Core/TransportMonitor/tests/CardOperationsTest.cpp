/*
 * Exercises card calls against a simulated handheld whose card is a folder on disk, so a test can
 * compare return codes with the files that really appear there. Requests that reach the handheld
 * are also counted by function number from a transcript, which shows when an answer was kept or a
 * call was settled without sending. openSession starts the monitor, then the handheld, and picks
 * the volume the tests use, so it comes before any card call. The last test leaves the card work
 * to a separate program and judges it by its exit code and printed steps.
 */
#include "MonitorFixture.h"

#include "BusNames.h"
#include "DeviceLayer.h"
#include "SyncErrorCodes.h"
#include "TransportMonitorCards.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

namespace {

// The i / 251 term keeps the bytes from simply repeating every 256: byte 0 is 0, byte 256 is 1 and
// byte 32768 is 130. A chunk that is swapped or written twice therefore shows up in a comparison.
QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives a marker text instead of empty bytes, so it is not mistaken
// for an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class CardOperationsTest : public MonitorFixture
{
protected:
    // Extra arguments go to the simulated handheld. The volume list fetched here is also the
    // answer the caching test expects to be reused, so an added or removed enumeration changes its
    // counts.
    void openSession(const QStringList &handheldArguments = {})
    {
        startMonitor();
        startHandheld(handheldArguments);
        ASSERT_TRUE(waitForSession());
        cards = std::make_unique<TransportMonitorCards>(*mController);
        // The count goes in as 4 and comes back as the number of volumes; the list holds
        // big-endian 16-bit references, of which the first is kept.
        uint16_t count = 4;
        QByteArray list;
        ASSERT_EQ(cards->vfsVolumeEnumerate(count, list), 0u);
        ASSERT_GE(count, 1);
        volume = qFromBigEndian<quint16>(list.constData());
    }
    QString cardFolder() const { return mHandheldDir + QStringLiteral("/Cards/1/SIMCARD"); }
    // Gives a running total since the start, so callers take it before and after the calls they
    // measure and compare the difference.
    int requests(const char *function) const
    {
        return int(transcriptFunctions(QStringLiteral("request")).count(QLatin1String(function)));
    }

    std::unique_ptr<TransportMonitorCards> cards;
    uint16_t volume = 0;
};

TEST_F(CardOperationsTest, slotsVolumesAndFolders)
{
    openSession();
    // The trailing underscore avoids Qt's slots macro.
    QByteArray slots_;
    ASSERT_EQ(cards->slotEnumerate(slots_), 0u);
    ASSERT_GE(slots_.size(), 4);
    EXPECT_GE(qFromBigEndian<quint16>(slots_.constData()), 1);
    QString label;
    EXPECT_EQ(cards->vfsVolumeGetLabel(volume, label), 0u);
    EXPECT_EQ(label, QStringLiteral("SIMCARD"));

    // Two levels, the first already there.
    EXPECT_EQ(cards->createDevicePath(volume, QStringLiteral("/DCIM/Trip")), 0u);
    EXPECT_TRUE(QFileInfo(cardFolder() + QStringLiteral("/DCIM/Trip")).isDir());

    // The next three calls must be settled without the handheld: a missing folder name, 70000
    // bytes of control data, and a read of zero bytes, which is why a null buffer will do. An
    // unchanged request total proves that nothing was sent.
    const int before = int(transcriptFunctions(QStringLiteral("request")).size());
    EXPECT_EQ(cards->vfsDirCreate(volume, QString()), kSyncErrArgMissing);
    QByteArray out;
    EXPECT_EQ(cards->vfsCustomControl(1, 2, 3, QByteArray(70000, 'x'), out), kSyncErrLimitExceeded);
    uint32_t read = 0;
    EXPECT_EQ(cards->vfsRawFileRead(1, nullptr, 0, read), 0u);
    EXPECT_EQ(int(transcriptFunctions(QStringLiteral("request")).size()), before) << "sent without need";
}

TEST_F(CardOperationsTest, slotAndVolumeAnswersHoldUntilACardCallChangesThem)
{
    openSession();
    // These totals are taken after openSession, so its own volume request is already in the
    // baseline.
    const int slotsBefore = requests("0x3c");
    const int volumesBefore = requests("0x55");
    const int infoBefore = requests("0x56");
    const int presentBefore = requests("0x3d");
    const int mediaBefore = requests("0x5d");
    QByteArray slotList, volumeList;
    Kx::OptionalData info, infoAgain;
    uint32_t media = 0, mediaAgain = 0;
    // The first round keeps its answers in info and media, later rounds write to the second pair,
    // and the comparison afterwards shows that a repeated answer equals the first.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(cards->slotEnumerate(slotList), 0u);
        ASSERT_EQ(cards->slotMediaType(1, i == 0 ? media : mediaAgain), 0u);
        uint16_t count = 4;
        ASSERT_EQ(cards->vfsVolumeEnumerate(count, volumeList), 0u);
        ASSERT_EQ(cards->vfsVolumeInfo(volume, i == 0 ? info : infoAgain), 0u);
        ASSERT_EQ(cards->cardPresent(1), 0u);
    }
    EXPECT_EQ(infoAgain, info);
    EXPECT_EQ(requests("0x3c") - slotsBefore, 1);
    EXPECT_EQ(requests("0x55") - volumesBefore, 0) << "the session's opening already listed the volumes";
    EXPECT_EQ(requests("0x56") - infoBefore, 1);
    EXPECT_EQ(requests("0x3d") - presentBefore, 1);
    EXPECT_EQ(requests("0x5d") - mediaBefore, 1);
    EXPECT_EQ(mediaAgain, media);

    // Files written change none of it; a format does.
    ASSERT_EQ(cards->createDevicePath(volume, QStringLiteral("/Kept")), 0u);
    ASSERT_EQ(cards->slotEnumerate(slotList), 0u);
    EXPECT_EQ(requests("0x3c") - slotsBefore, 1);
    // Only the member name of the format call is announced here; the test never makes the call
    // itself. That alone must drop the kept answers, so the slot count rises from 1 to 2 and the
    // volume count from 0 to 1.
    mController->sessionAnswers().beforeCall(Kx::memberForSelector(QStringLiteral("vfsVolumeFormat:lib:params:")));
    ASSERT_EQ(cards->slotEnumerate(slotList), 0u);
    uint16_t count = 4;
    ASSERT_EQ(cards->vfsVolumeEnumerate(count, volumeList), 0u);
    EXPECT_EQ(requests("0x3c") - slotsBefore, 2);
    EXPECT_EQ(requests("0x55") - volumesBefore, 1);
    ASSERT_EQ(cards->slotMediaType(1, media), 0u);
    EXPECT_EQ(requests("0x5d") - mediaBefore, 2);
}

TEST_F(CardOperationsTest, wholeFileCopiesGoInTheSessionsChunks)
{
    openSession();
    const QByteArray contents = pattern(100000);
    const QString local = mDir.filePath(QStringLiteral("big.bin"));
    ASSERT_TRUE(writeFile(local, contents));
    struct Case {
        uint32_t chunk;
        int transfers;
    };
    // For 100000 bytes, three chunks of 32768 cover 98304 and a fourth brings the last 1696; with
    // 16384 it takes six full chunks and a seventh. The exact counts also show that no extra read
    // is spent on finding the end.
    for (const Case c : {Case{32768, 4}, Case{16384, 7}}) {
        gVFSReadBufferSize = c.chunk;
        gVFSWriteBufferSize = c.chunk;
        const int reads = requests("0x47");
        const int writes = requests("0x46");
        EXPECT_EQ(cards->vfsFilePut(volume, QStringLiteral("/Documents/big.bin"), local), 0u) << c.chunk;
        EXPECT_EQ(readFile(cardFolder() + QStringLiteral("/Documents/big.bin")), contents) << c.chunk;
        const QString back = mDir.filePath(QStringLiteral("back.bin"));
        EXPECT_EQ(cards->vfsFileGet(volume, QStringLiteral("/Documents/big.bin"), back), 0u) << c.chunk;
        EXPECT_EQ(readFile(back), contents) << c.chunk;
        EXPECT_EQ(requests("0x46") - writes, c.transfers) << c.chunk;
        EXPECT_EQ(requests("0x47") - reads, c.transfers) << c.chunk;
    }
    // The sizes are globals, so they are put back for whichever test runs next in this process.
    gVFSReadBufferSize = 32768;
    gVFSWriteBufferSize = 32768;

    // A read past the end brings what there was and says so.
    uint32_t file = 0;
    ASSERT_EQ(cards->vfsFileOpen(volume, QStringLiteral("/Documents/big.bin"), 2, file), 0u);
    uint32_t ignored = 0;
    // From 99000 only 1000 bytes remain, so asking for 5000 must give the end-of-file code
    // together with those 1000 bytes.
    ASSERT_EQ(cards->vfsFileSeek(file, 0, 99000), 0u);
    EXPECT_EQ(cards->vfsFileTell(file, ignored), 0u);
    EXPECT_EQ(ignored, 99000u);
    QByteArray tail;
    EXPECT_EQ(cards->vfsFileRead(file, 5000, tail), kSyncErrEndOfFile);
    EXPECT_EQ(tail, contents.right(1000));
    EXPECT_EQ(cards->vfsFileClose(file), 0u);
}

TEST_F(CardOperationsTest, cardToDesktopReplacesAFileButNeverAFolder)
{
    openSession();
    ASSERT_TRUE(writeFile(cardFolder() + QStringLiteral("/Documents/note.txt"), "from the card"));
    // A bare desktop name such as note.txt is resolved against this path.
    cards->setCurrentPath(mDir.path());
    ASSERT_TRUE(writeFile(mDir.filePath(QStringLiteral("note.txt")), "older desktop text"));
    EXPECT_EQ(cards->vfsFileGet(volume, QStringLiteral("/Documents/note.txt"), QStringLiteral("note.txt")), 0u);
    EXPECT_EQ(readFile(mDir.filePath(QStringLiteral("note.txt"))), QByteArray("from the card"));

    // The folder has something inside it, so a replacement that removed the target first would be
    // noticed. The expected results are negative codes seen as unsigned: -48 is 0xFFFFFFD0.
    ASSERT_TRUE(QDir(mDir.path()).mkpath(QStringLiteral("folder/inside")));
    EXPECT_EQ(cards->vfsFileGet(volume, QStringLiteral("/Documents/note.txt"), mDir.filePath(QStringLiteral("folder"))),
              uint32_t(-48));
    EXPECT_TRUE(QFileInfo(mDir.filePath(QStringLiteral("folder/inside"))).isDir());
    EXPECT_EQ(cards->vfsFileGet(volume, QString(), QStringLiteral("x")), uint32_t(-50));
}

TEST_F(CardOperationsTest, aDroppedCopyKeepsThePreviousDesktopFile)
{
    // 0x47 is the request counted as a read in the chunk test, so the connection drops once the
    // copy is fetching data, not while the file is being looked up.
    openSession({QStringLiteral("--drop-at"), QStringLiteral("0x47")});
    ASSERT_TRUE(writeFile(cardFolder() + QStringLiteral("/Documents/photo.jpg"), pattern(50000)));
    const QString local = mDir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(writeFile(local, "the previous photo"));
    EXPECT_NE(cards->vfsFileGet(volume, QStringLiteral("/Documents/photo.jpg"), local), 0u);
    EXPECT_EQ(readFile(local), QByteArray("the previous photo"));
    // The pattern with its trailing star, together with hidden files, also finds a temporary copy
    // named after the target.
    EXPECT_EQ(QDir(mDir.path()).entryList({QStringLiteral("photo.jpg*")}, QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("photo.jpg")})
        << "a half-written copy was left behind";
}

TEST_F(CardOperationsTest, aFileWithoutCardPathGoesToTheDefaultFolderForItsType)
{
    openSession();
    const QString local = mDir.filePath(QStringLiteral("beach.jpg"));
    ASSERT_TRUE(writeFile(local, pattern(3000)));
    QString folder;
    // The folder is asked for by file ending, so the test follows whatever default is reported and
    // does not assume one.
    ASSERT_EQ(cards->vfsGetDefaultDirectory(volume, QStringLiteral(".jpg"), folder), 0u);
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(cards->vfsFilePut(volume, QString(), local), 0u);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    EXPECT_EQ(readFile(cardFolder() + folder + QStringLiteral("beach.jpg")), pattern(3000));
    // Put again: the card file is replaced.
    ASSERT_TRUE(writeFile(local, "smaller"));
    // Seven bytes replace 3000, so an old file that was overwritten but not shortened would show
    // its leftover tail.
    EXPECT_EQ(cards->vfsFilePut(volume, QString(), local), 0u);
    EXPECT_EQ(readFile(cardFolder() + folder + QStringLiteral("beach.jpg")), QByteArray("smaller"));
}

TEST_F(CardOperationsTest, conduitorWorksOnTheCardThroughTheCInterface)
{
    // The file and the program must be in place before openSession, because the session is what
    // sets the program to work.
    ASSERT_TRUE(writeFile(mDir.filePath(QStringLiteral("big.bin")), pattern(100000)));
    useConduitorProgram(QStringLiteral(CARD_SYNC_PROGRAM), {mDir.path()});
    openSession();
    const int exitCode = waitForHandheldExit();
    const QByteArray steps = readFile(mDir.filePath(QStringLiteral("conduitor.out")));
    ASSERT_EQ(exitCode, 0) << steps.constData();
    // These texts are the ones the program's check function prints. Stopping the session is its
    // last step, so that line shows that it ran to the end.
    EXPECT_FALSE(steps.contains("FAILED")) << steps.constData();
    EXPECT_TRUE(steps.contains("ok stopSync")) << steps.constData();
    // The program deletes this folder itself, so its absence proves that the deletions reached the
    // card.
    EXPECT_FALSE(QFileInfo::exists(cardFolder() + QStringLiteral("/Corvane")));
}
