// Card files copied into "Card Backup" against the fake monitor's cards.

#include "SafestowConduit.h"

#include "Bundle.h"
#include "FakeMonitor.h"
#include "FileAttributes.h"
#include "KxDateExtensions.h"
#include "SyncManager.h"
#include "TestEnvironment.h"
#include "UserManager.h"
#include "VFSManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// The attribute word that listing() puts in front of a name. The tests pass kFolder for entries
// the backup should descend into and kPlainFile for entries it should read.
constexpr uint32_t kFolder = 0x10;
constexpr uint32_t kPlainFile = 0x20;
// The fake monitor numbers card file and folder references from here, in
// the order they are opened.
constexpr uint32_t kFirstRef = 0x101;

// Builds one folder reply for the fake monitor. Each entry is a big-endian 32-bit attribute word,
// the name and a NUL, padded to an even length so that the next entry starts on an even offset.
QByteArray listing(const QList<QPair<uint32_t, QByteArray>> &entries)
{
    QByteArray bytes;
    for (const auto &[attributes, name] : entries) {
        QByteArray entry(4, '\0');
        qToBigEndian(attributes, entry.data());
        entry += name;
        entry += '\0';
        // "DCIM" takes 4 + 4 + 1 = 9 bytes and is padded to 10, while "a.jpg" takes 4 + 5 + 1 = 10
        // and gets no padding.
        if (entry.size() % 2)
            entry += '\0';
        bytes += entry;
    }
    return bytes;
}

// The "<missing>" marker keeps a file that cannot be opened distinct from an empty one, so a
// comparison shows which of the two happened.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Creates the parent folders first, so a test can plant a folder just by naming a file inside it.
// The ASSERT leaves only this helper: a failure is recorded, but the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Every item below `root`, relative to it, folders marked with a "/".
QStringList tree(const QString &root)
{
    QStringList items;
    // Hidden entries are included because a dot name copied by mistake would otherwise escape the
    // comparisons.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        items << QDir(root).relativeFilePath(path) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    // QDirIterator promises no order, so the list is sorted before it is compared with a fixed
    // one.
    items.sort();
    return items;
}

// Runs the conduit against a fake monitor that serves one card tree, then inspects the user's
// folder on disk. Most tests call backupCards() directly, and the last one goes through
// openConduitWithProgress(). Members are destroyed in reverse order, so the conduit goes before
// the monitor, and the bundle identity outlives both.
class SafestowCardTest : public ::testing::Test
{
protected:
    SafestowCardTest()
        : mIdentity(Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Test")))
    {
    }

    // The monitor gets its expansion feature and card root before it starts. A failed ASSERT here
    // makes googletest skip the test body, though TearDown() still runs.
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        monitor.setFeature(fourCharCode("expn"), 0, 1);
        monitor.addCardFile(QStringLiteral("/"), {});
        monitor.setServesCardInfo(true);
        ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString());
        UserManager *users = UserManager::defaultManager();
        ASSERT_EQ(users->addUser(QStringLiteral("Ada")), 0);
        ASSERT_EQ(users->copyUserDirectoryString(0, &userDirectory), 0);
        // A direct call to backupCards() bypasses openConduitWithProgress(), so the flag is set by
        // hand.
        conduit.setSupportsExpansion(true);
    }
    // The shared managers are released while the monitor still runs, and they must not carry over
    // into the next test, which starts a monitor of its own.
    void TearDown() override
    {
        VFSManager::releaseManager();
        SyncManager::releaseManager();
        monitor.stop();
    }
    QString cards() const { return userDirectory + QStringLiteral("/Card Backup"); }
    QString card(const char *relative) const { return cards() + QLatin1Char('/') + QString::fromUtf8(relative); }
    // Reads the log as UTF-16 and leaves out its first 16-bit unit: a 10-byte file gives 5 - 1 = 4
    // characters. An unavailable path or file gives an empty string, so a later contains() check
    // simply fails.
    QString syncLog() const
    {
        QString path;
        if (UserManager::defaultManager()->copyPathToLogString(0, &path) != 0)
            return {};
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(file.readAll().constData()) + 1,
                                  qsizetype(file.size() / 2) - 1);
    }

    Kx::ScopedMainBundle mIdentity;
    FakeMonitor monitor;
    QString userDirectory;
    SafestowConduit conduit;
};

TEST_F(SafestowCardTest, volumesAreCopiedIntoFoldersNamedAfterTheirLabels)
{
    const QByteArray big(1572864, 'b'); // read in two chunks
    // addCardFile() takes no volume, so the folder listings alone decide which of the two volumes
    // shows which file.
    monitor.setVolumes({1, 2}, "Card");
    monitor.addCardFile(QStringLiteral("/DCIM"), {});
    monitor.addCardFile(QStringLiteral("/DCIM/a.jpg"), "jpeg");
    monitor.addCardFile(QStringLiteral("/notes.txt"), "notes");
    monitor.addCardFile(QStringLiteral("/.Trash/x"), "trash");
    monitor.addCardFile(QStringLiteral("/b.bin"), big);
    // Opened in this order: "/", "/DCIM", "/DCIM/a.jpg", "/notes.txt" on
    // the first volume, then "/" and "/b.bin" on the second.
    monitor.setFolderListing(kFirstRef, {listing({{kFolder, "DCIM"}, {kFolder, ".Trash"}, {kPlainFile, "notes.txt"}})});
    monitor.setFolderListing(kFirstRef + 1, {listing({{kPlainFile, "a.jpg"}})});
    // The first volume opens four items, 0x101 to 0x104, so the second volume's root is 0x105.
    // Opening "/.Trash" as well would shift the count and leave this listing on the wrong
    // reference.
    monitor.setFolderListing(kFirstRef + 4, {listing({{kPlainFile, "b.bin"}})});

    // What the desktop already holds: a file gone from the card, and items
    // of the other kind where the card now has a folder and a file.
    writeFile(card("Card/old.txt"), "kept");
    writeFile(card("Card/DCIM"), "a file where the card has a folder");
    writeFile(card("Card/notes.txt/inner"), "a folder where the card has a file");

    EXPECT_EQ(conduit.backupCards(), 0);
    // The trailing slash proves the replacements: "Card/DCIM/" is now a folder and
    // "Card/notes.txt" a file. The second volume's suffix is its zero-based position, 1, not its
    // reference, 2.
    EXPECT_EQ(tree(cards()), (QStringList{"Card/", "Card/DCIM/", "Card/DCIM/a.jpg", "Card/notes.txt", "Card/old.txt",
                                          "Card1/", "Card1/b.bin"}))
        << "dot names skipped, nothing deleted, a repeated label takes the volume's index";
    EXPECT_EQ(readFile(card("Card/DCIM/a.jpg")), QByteArray("jpeg"));
    EXPECT_EQ(readFile(card("Card/notes.txt")), QByteArray("notes"));
    EXPECT_EQ(readFile(card("Card/old.txt")), QByteArray("kept"));
    EXPECT_EQ(readFile(card("Card1/b.bin")), big);
    // One read each for a.jpg and notes.txt and two for b.bin: 1 + 1 + 2 = 4.
    EXPECT_EQ(monitor.count("vfsFileRead:numBytes:outData:"), 4);
    const QString log = syncLog();
    EXPECT_TRUE(log.contains(QStringLiteral("   Backed up /DCIM/a.jpg to %1\n").arg(card("Card/DCIM/a.jpg"))))
        << qPrintable(log);
}

// The listing succeeds and only the read fails, so the backup has already chosen the file when the
// error comes. The result is still 0: one unreadable file does not fail the whole card backup.
TEST_F(SafestowCardTest, aFailedReadKeepsTheEarlierCopy)
{
    monitor.setVolumes({1}, "Card");
    monitor.addCardFile(QStringLiteral("/a.jpg"), "new contents");
    monitor.setFolderListing(kFirstRef, {listing({{kPlainFile, "a.jpg"}})});
    monitor.failWith("vfsFileRead:numBytes:outData:", 0x2A04);
    writeFile(card("Card/a.jpg"), "earlier");

    EXPECT_EQ(conduit.backupCards(), 0);
    EXPECT_EQ(readFile(card("Card/a.jpg")), QByteArray("earlier"));
    EXPECT_EQ(tree(cards()), (QStringList{"Card/", "Card/a.jpg"})) << "no partial file beside it";
}

TEST_F(SafestowCardTest, labelsAndNamesStayInsideCardBackup)
{
    // Labels and names arrive percent-escaped where the handheld encoding
    // cannot hold a character, and are decoded on the way in.
    const struct {
        QByteArray label;
        const char *folder;
    } cases[] = {
        {"../up", ".._up"}, {"..", "__"}, {".", "_"}, {"%2E%2E", "__"}, {"a%2Fb", "a_b"}, {"", "UNKNOWN"},
    };
    // The monitor keeps counting across the rounds. Each round opens the root and one file, so the
    // roots fall on 0x101, 0x103 and so on up to 0x10B. The "%2E%2E" entry decodes to ".." and
    // must not be opened, or the next round's listing would miss its root.
    uint32_t ref = kFirstRef;
    const QStringList before = tree(userDirectory);
    // The path travels decoded; only the name in the listing is escaped.
    monitor.addCardFile(QStringLiteral("/x/../y"), "x");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label.constData());
        monitor.setVolumes({1}, c.label);
        monitor.setFolderListing(ref, {listing({{kPlainFile, "x%2F..%2Fy"}, {kPlainFile, "%2E%2E"}})});
        ref += 2;
        // A new conduit for each label keeps state from an earlier round out of the result.
        SafestowConduit fresh;
        fresh.setSupportsExpansion(true);
        EXPECT_EQ(fresh.backupCards(), 0);
        // The name decodes to "x/../y", and replacing its separators gives the single file name
        // "x_.._y".
        EXPECT_EQ(readFile(card(c.folder) + QStringLiteral("/x_.._y")), QByteArray("x"));
    }
    // Drops what lies inside "Card Backup" but keeps the folder itself, and drops the log the
    // backup writes. What remains must be the earlier tree plus that one folder, so anything
    // written elsewhere shows up here.
    QStringList outside = tree(userDirectory);
    outside.removeIf([](const QString &item) {
        return item.startsWith(QLatin1String("Card Backup/")) && item != QLatin1String("Card Backup/");
    });
    outside.removeAll(QStringLiteral("Sync Log"));
    QStringList expected = before + QStringList{"Card Backup/"};
    expected.sort();
    EXPECT_EQ(outside, expected);
    // Six labels give five folders, because ".." and "%2E%2E" both end up as "__".
    EXPECT_EQ(QDir(cards()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{".._up", "UNKNOWN", "_", "__", "a_b"}));
}

TEST(SafestowCardName, separatorsNulAndDotNamesBecomeUnderscores)
{
    // A name made only of dots is replaced dot by dot, while "..a" stays as it is. An empty name
    // also stays empty here, so the "UNKNOWN" folder of an unlabelled card is not this function's
    // work. The NUL is added as a QChar because a plain literal would end there.
    const struct {
        QString name;
        QString safe;
    } cases[] = {
        {"Card", "Card"},   {"a/b", "a_b"},   {QStringLiteral("a") + QChar(0) + "b", "a_b"},
        {"..", "__"},       {"...", "___"},   {"..a", "..a"},
        {"/", "_"},         {"", ""},         {"Ünïcode", "Ünïcode"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SafestowConduit::safeCardName(c.name), c.safe) << qPrintable(c.name);
}

TEST(SafestowCardDates, onlyCardFilesAMinuteNewerAreCopiedAgain)
{
    QTemporaryDir folder;
    const QString copy = folder.path() + QStringLiteral("/a.jpg");
    const QString sub = folder.path() + QStringLiteral("/sub");
    writeFile(copy, "x");
    QDir().mkdir(sub);
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    ASSERT_TRUE(Kx::setFileModificationDate(copy, stamp));
    // Card dates count on the Mac scale, so the file's Unix time is converted once and the cases
    // below are offsets from it in seconds.
    const uint32_t same = KxDateExtensions::UnixToMacDate(uint32_t(stamp.toSecsSinceEpoch()));
    // The limit lies above 30 seconds and at most at 60. A card date of 0 forces a copy, as does a
    // folder at the target path, even when the card's date is an hour older.
    const struct {
        const char *what;
        QString path;
        uint32_t cardDate;
        bool copied;
    } cases[] = {
        {"same date", copy, same, false},
        {"30 seconds newer", copy, same + 30, false},
        {"60 seconds newer", copy, same + 60, true},
        {"older", copy, same - 3600, false},
        {"no card date", copy, 0, true},
        {"no desktop copy", folder.path() + QStringLiteral("/none"), same, true},
        {"a folder in the way", sub, same - 3600, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SafestowConduit::cardFileNeedsCopy(c.path, c.cardDate), c.copied) << c.what;
}

// Each run uses its own conduit and never calls setSupportsExpansion(), so support has to come
// from the monitor's "expn" feature, which SetUp() turned on.
TEST_F(SafestowCardTest, aSyncCopiesCardsOnlyWithTheSetting)
{
    monitor.setVolumes({1}, "Card");
    CSyncProperties properties{};
    {
        SafestowConduit off;
        EXPECT_EQ(off.openConduitWithProgress(nullptr, &properties), 0);
    }
    // With the setting off, the handheld is not even asked for its volumes.
    EXPECT_EQ(monitor.count("vfsVolumeEnumerate:outVolumeList:"), 0);
    EXPECT_FALSE(QFile::exists(cards()));

    ASSERT_EQ(UserManager::defaultManager()->setInteger(0, SafestowConduit::sectionName(),
                                                         QStringLiteral("Backup card"), 1), 0);
    {
        SafestowConduit on;
        EXPECT_EQ(on.openConduitWithProgress(nullptr, &properties), 0);
    }
    // No folder listing was set, so the volume's folder is the only sign that the backup ran.
    EXPECT_TRUE(QFileInfo(card("Card")).isDir());

    // Without the handheld's expansion feature there is nothing to copy.
    monitor.setFeature(fourCharCode("expn"), 0, 0);
    // Removes what the previous run created, since its leftovers would hide the result of the next
    // one. The setting stays on, which leaves the missing feature as the only reason for not
    // copying.
    QDir(cards()).removeRecursively();
    {
        SafestowConduit noCards;
        EXPECT_EQ(noCards.openConduitWithProgress(nullptr, &properties), 0);
    }
    EXPECT_FALSE(QFile::exists(cards()));
}

} // namespace
