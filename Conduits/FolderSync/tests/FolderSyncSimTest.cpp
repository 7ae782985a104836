// The folder-sync engine against the simulated handheld's real card trees:
// an in-process monitor, handheld-sim with Cards/<slot>/<label>/ folders,
// and a stand-in Conduitor that runs the conduit with Conduitor's identity.

#include "MonitorFixture.h"

#include "FileAttributes.h"
#include "PropertyList.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <ctime>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes, const QDateTime &modified = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return !modified.isValid() || Kx::setFileModificationDate(path, modified);
}

// An absent file reads as the marker, not as empty bytes, so content checks also catch a file that
// was never copied.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every file below `root`, relative, dot files included, with its bytes.
QMap<QString, QByteArray> tree(const QString &root, bool ignoreCase = false)
{
    QMap<QString, QByteArray> files;
    // To Qt an empty path means the current folder, which would otherwise be walked in its place.
    if (root.isEmpty())
        return files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // With ignoreCase, names that differ in case alone fall on one key and the later one
        // replaces the earlier. Comparing the sizes of the folded and unfolded maps therefore
        // reveals such duplicates.
        files.insert(ignoreCase ? relative.toLower() : relative, readFile(path));
    }
    return files;
}

QDateTime minutesFromNow(int minutes)
{
    // Whole seconds: the card keeps no more.
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + minutes * 60);
}

} // namespace

// Prepares one user, an empty Mac folder and a running monitor. A test may call setPairs and sync
// several times; settings and log carry over between those syncs but are removed before the next
// test.
class FolderSyncSimTest : public MonitorFixture
{
protected:
    void SetUp() override
    {
        // Card dates are local time on both sides; one zone without
        // daylight saving keeps the simulator's and the desktop's
        // conversions identical.
        qputenv("TZ", "UTC");
        // The zone is set ahead of the base fixture, because programs started later take over the
        // environment as it is when they start.
        tzset();
        MonitorFixture::SetUp();
        UserManager *users = UserManager::defaultManager();
        // The preferences outlive a test; the user may be known already.
        const int32_t added = users->addUser(QStringLiteral("Tester"));
        ASSERT_TRUE(added == 0 || added == -71001) << added;
        ASSERT_EQ(users->copyUserDirectoryString(0, &mUserDirectory), 0);
        ASSERT_FALSE(mUserDirectory.isEmpty());
        // The conduit runs in another process and can learn of a user added here only from the
        // written preferences.
        users->writePreferences();
        mSettingsPath = mUserDirectory + QStringLiteral("/Conduit Settings/Kestrix Folder Sync Conduit Settings.plist");
        // The user's directory outlives a test. Leftover path lists would turn the next first sync
        // into a later one, with deletions instead of a union.
        QFile::remove(mSettingsPath);
        clearSyncLog();
        // Inside the fixture's temporary folder, which goes with it.
        mMac = mDir.filePath(QStringLiteral("Documents/Sync"));
        ASSERT_TRUE(QDir().mkpath(mMac));
        startMonitor();
    }

    void TearDown() override
    {
        MonitorFixture::TearDown();
        UserManager::releaseManager();
        Kx::UserDefaults::resetStandardUserDefaults();
    }

    // With the defaults this is the card in the first slot, as in "Cards/1/SIMCARD" followed by
    // the path. The path needs its own leading slash, since it is simply appended.
    QString card(const QString &path = {}, const QString &label = QStringLiteral("SIMCARD"), int slot = 1) const
    {
        return mHandheldDir + QStringLiteral("/Cards/%1/").arg(slot) + label + path;
    }

    // Replaces the pairs but keeps the other keys, such as "Paths Not To Delete". Pairs built by
    // pair() hold no remembered lists, so the sync after this call is a first sync for them.
    void setPairs(const QVariantList &pairs)
    {
        QVariantMap settings = readSettings();
        settings.insert(QStringLiteral("Sync Array"), pairs);
        QDir().mkpath(QFileInfo(mSettingsPath).path());
        ASSERT_TRUE(Kx::writePropertyListFile(mSettingsPath, settings, Kx::PropertyListFormat::Xml));
    }

    // Direction 0 syncs both ways, 1 lets the Mac folder overwrite the card's and 2 the reverse.
    // Without a card name the key is left out, and the conduit takes the first available card.
    static QVariantMap pair(const QString &desktop, const QString &handheld, int direction,
                            const QString &cardName = {})
    {
        QVariantMap pair{{QStringLiteral("Desktop Path"), desktop},
                         {QStringLiteral("Handheld Path"), handheld},
                         {QStringLiteral("Sync Direction"), direction}};
        if (!cardName.isEmpty())
            pair.insert(QStringLiteral("Card Name"), cardName);
        return pair;
    }

    // A missing or unreadable file gives an empty map, which lets setPairs start from nothing.
    QVariantMap readSettings() const
    {
        const auto settings = Kx::readPropertyListFile(mSettingsPath);
        return settings ? settings->toMap() : QVariantMap();
    }

    QVariantMap firstPair() const { return readSettings().value(QStringLiteral("Sync Array")).toList().value(0).toMap(); }

    // One HotSync running the conduit; its answer, or a text saying what
    // went wrong.
    QString sync(const QStringList &conduitArguments = {}, const QStringList &handheldArguments = {})
    {
        // Without this, a run in which the program never starts would find the previous sync's
        // output and report its result as new.
        QFile::remove(mMarker);
        QFile::remove(mDir.filePath(QStringLiteral("conduitor.out")));
        // The program is chosen before the handheld starts, because the connection is what
        // launches it.
        useConduitorProgram(QStringLiteral(FOLDER_SYNC_SIM_PROGRAM), conduitArguments);
        startHandheld(handheldArguments);
        const int exitCode = waitForHandheldExit();
        const QByteArray out = readFile(mDir.filePath(QStringLiteral("conduitor.out")));
        if (exitCode != 0)
            return QStringLiteral("handheld exit %1: %2").arg(exitCode).arg(QString::fromUtf8(out));
        // "result " is seven characters long, so "result 0" yields "0". Anything printed before it
        // is skipped, and a missing line becomes a text that equals no expected answer.
        const qsizetype at = out.indexOf("result ");
        if (at < 0)
            return QStringLiteral("no result: ") + QString::fromUtf8(out);
        return QString::fromUtf8(out.mid(at + 7).trimmed());
    }

    QString syncLog() const
    {
        QStringDecoder decoder(QStringDecoder::Utf16);
        return decoder.decode(readFile(mUserDirectory + QStringLiteral("/Sync Log")));
    }
    // Called before a sync whose log lines are examined, so that lines from earlier syncs do not
    // count.
    void clearSyncLog() const
    {
        if (!mUserDirectory.isEmpty())
            QFile::remove(mUserDirectory + QStringLiteral("/Sync Log"));
    }
    // Counts lines, not occurrences: a line that contains the text twice still adds one.
    int linesContaining(const QString &text) const
    {
        int count = 0;
        for (const QString &line : syncLog().split(QLatin1Char('\n')))
            count += line.contains(text) ? 1 : 0;
        return count;
    }

    QString mUserDirectory;
    QString mSettingsPath;
    QString mMac;
};

TEST_F(FolderSyncSimTest, twoWayFirstSyncGivesTheUnionAndLaterDeletionsTravelBothWays)
{
    const QDateTime earlier = minutesFromNow(-60);
    ASSERT_TRUE(writeFile(mMac + QStringLiteral("/a.txt"), "mac a", earlier));
    ASSERT_TRUE(writeFile(mMac + QStringLiteral("/sub/b.txt"), "mac b", earlier));
    // Each side gets a dot file of its own and both get the same file in different spelling, so
    // one sync covers what must not travel and what must not be doubled.
    ASSERT_TRUE(writeFile(mMac + QStringLiteral("/.hidden"), "mac only", earlier));
    ASSERT_TRUE(writeFile(mMac + QStringLiteral("/Same.TXT"), "same", earlier));
    ASSERT_TRUE(writeFile(card(QStringLiteral("/Documents/c.txt")), "card c", earlier));
    ASSERT_TRUE(writeFile(card(QStringLiteral("/Documents/.dot")), "card only", earlier));
    ASSERT_TRUE(writeFile(card(QStringLiteral("/Documents/same.txt")), "same", earlier));
    setPairs({pair(mMac, QStringLiteral("/Documents"), 0)});

    ASSERT_EQ(sync(), QStringLiteral("0"));
    QMap<QString, QByteArray> mac = tree(mMac, true);
    QMap<QString, QByteArray> onCard = tree(card(QStringLiteral("/Documents")), true);
    // take() also removes the entry, so the two dot files are out of the way when the remaining
    // maps are compared for equality.
    EXPECT_EQ(mac.take(QStringLiteral(".hidden")), QByteArray("mac only"));
    EXPECT_EQ(onCard.take(QStringLiteral(".dot")), QByteArray("card only"));
    EXPECT_FALSE(mac.contains(QStringLiteral(".dot")));
    EXPECT_FALSE(onCard.contains(QStringLiteral(".hidden")));
    EXPECT_EQ(mac, onCard);
    EXPECT_EQ(mac.value(QStringLiteral("c.txt")), QByteArray("card c"));
    EXPECT_EQ(onCard.value(QStringLiteral("sub/b.txt")), QByteArray("mac b"));
    // Names that differ in case only are one entry, each side keeping its own.
    EXPECT_TRUE(QFileInfo::exists(mMac + QStringLiteral("/Same.TXT")));
    // Equal sizes mean that no two Mac files differ in case alone; same.txt was not copied down
    // next to Same.TXT.
    EXPECT_EQ(tree(mMac).size(), tree(mMac, true).size());
    EXPECT_TRUE(QFileInfo::exists(card(QStringLiteral("/Documents/same.txt"))));

    const QVariantMap remembered = firstPair();
    EXPECT_EQ(remembered.value(QStringLiteral("Last Card Name")).toString(), QStringLiteral("SIMCARD"));
    EXPECT_TRUE(remembered.value(QStringLiteral("Last Sync Date")).toDateTime().isValid());
    // c.txt came from the card and b.txt from the Mac, yet each is remembered for the side that
    // received it. That is what lets a later absence there count as a deletion.
    EXPECT_TRUE(remembered.value(QStringLiteral("Desktop Paths")).toStringList().contains(QStringLiteral("c.txt")));
    EXPECT_TRUE(
        remembered.value(QStringLiteral("Handheld Paths")).toStringList().contains(QStringLiteral("sub/b.txt")));

    clearSyncLog();
    // One deletion on each side, both of files the last sync remembered, so neither may be copied
    // back from the other side.
    ASSERT_TRUE(QFile::remove(mMac + QStringLiteral("/a.txt")));
    ASSERT_TRUE(QFile::remove(card(QStringLiteral("/Documents/c.txt"))));
    ASSERT_EQ(sync(), QStringLiteral("0"));
    EXPECT_FALSE(QFileInfo::exists(card(QStringLiteral("/Documents/a.txt"))));
    EXPECT_FALSE(QFileInfo::exists(mMac + QStringLiteral("/c.txt")));
    EXPECT_TRUE(QFileInfo::exists(mMac + QStringLiteral("/sub/b.txt")));
    EXPECT_TRUE(QFileInfo::exists(card(QStringLiteral("/Documents/.dot"))));
    EXPECT_TRUE(QFileInfo::exists(mMac + QStringLiteral("/.hidden")));
    const QString log = syncLog();
    EXPECT_TRUE(log.contains(QStringLiteral("   Removed \"/Documents/a.txt\" from SIMCARD"))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("   Removed \"%1/c.txt\"").arg(mMac))) << qPrintable(log);
}

TEST_F(FolderSyncSimTest, aFileChangedOnBothSidesKeepsTheLosingVersionBesideTheWinner)
{
    const QDateTime earlier = minutesFromNow(-60);
    ASSERT_TRUE(writeFile(mMac + QStringLiteral("/both.txt"), "original", earlier));
    ASSERT_TRUE(writeFile(mMac + QStringLiteral("/slop.txt"), "mac slop", earlier));
    setPairs({pair(mMac, QStringLiteral("/Documents"), 0)});
    ASSERT_EQ(sync(), QStringLiteral("0"));
    ASSERT_EQ(readFile(card(QStringLiteral("/Documents/both.txt"))), QByteArray("original"));

    // Both changed after the sync; the card's change is the later one.
    const QDateTime macChange = minutesFromNow(10);
    ASSERT_TRUE(writeFile(mMac + QStringLiteral("/both.txt"), "mac edit", macChange));
    // The card's edit is ten minutes later than the Mac's and wins the name both.txt; the Mac's
    // text must then turn up in a conflict copy.
    ASSERT_TRUE(writeFile(card(QStringLiteral("/Documents/both.txt")), "card edit", minutesFromNow(20)));
    // Under a minute apart: nothing moves.
    ASSERT_TRUE(writeFile(card(QStringLiteral("/Documents/slop.txt")), "card slop", earlier.addSecs(30)));
    clearSyncLog();
    ASSERT_EQ(sync(), QStringLiteral("0"));
    EXPECT_EQ(readFile(mMac + QStringLiteral("/both.txt")), QByteArray("card edit"));
    // The name carries the losing version's own modification time, not the time of the sync, so it
    // can be worked out here from macChange.
    const QString kept = QStringLiteral("both (conflict %1).txt")
                             .arg(macChange.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH.mm")));
    EXPECT_EQ(readFile(mMac + QLatin1Char('/') + kept), QByteArray("mac edit"));
    EXPECT_EQ(readFile(mMac + QStringLiteral("/slop.txt")), QByteArray("mac slop"));
    EXPECT_EQ(readFile(card(QStringLiteral("/Documents/slop.txt"))), QByteArray("card slop"));
    EXPECT_EQ(linesContaining(kept), 1) << qPrintable(syncLog());

    // The kept version reaches the card at the next sync.
    ASSERT_EQ(sync(), QStringLiteral("0"));
    EXPECT_EQ(readFile(card(QStringLiteral("/Documents/") + kept)), QByteArray("mac edit"));
    EXPECT_EQ(readFile(card(QStringLiteral("/Documents/both.txt"))), QByteArray("card edit"));
}

TEST_F(FolderSyncSimTest, aFolderNamedLikeACardFileIsOneWarningAndNoChange)
{
    // The same name is a folder on the Mac and a file on the card. Neither can replace the other
    // without losing data, so both must stay as they are.
    ASSERT_TRUE(writeFile(mMac + QStringLiteral("/clash/inside.txt"), "mac"));
    ASSERT_TRUE(writeFile(card(QStringLiteral("/Documents/clash")), "card file"));
    setPairs({pair(mMac, QStringLiteral("/Documents"), 0)});
    ASSERT_EQ(sync(), QStringLiteral("0"));
    EXPECT_EQ(linesContaining(QStringLiteral("Correct this.")), 1) << qPrintable(syncLog());
    EXPECT_EQ(readFile(card(QStringLiteral("/Documents/clash"))), QByteArray("card file"));
    EXPECT_EQ(readFile(mMac + QStringLiteral("/clash/inside.txt")), QByteArray("mac"));
}

TEST_F(FolderSyncSimTest, theCardRootAsCardFolderRecordsAbsolutePaths)
{
    ASSERT_TRUE(writeFile(mMac + QStringLiteral("/top.txt"), "top"));
    setPairs({pair(mMac, QStringLiteral("/"), 0)});
    ASSERT_EQ(sync(), QStringLiteral("0"));
    EXPECT_EQ(readFile(card(QStringLiteral("/top.txt"))), QByteArray("top"));
    EXPECT_EQ(readFile(mMac + QStringLiteral("/Documents/Readme.txt")),
              readFile(card(QStringLiteral("/Documents/Readme.txt"))));
    const QStringList handheld = firstPair().value(QStringLiteral("Handheld Paths")).toStringList();
    // Without this check an empty list would pass the loop below unnoticed.
    ASSERT_FALSE(handheld.isEmpty());
    // For a pair on "/Documents" the remembered card paths are relative, as in "sub/b.txt". With
    // the root as the card folder they keep their leading slash.
    for (const QString &path : handheld)
        EXPECT_TRUE(path.startsWith(QLatin1Char('/'))) << qPrintable(path);
    EXPECT_TRUE(handheld.contains(QStringLiteral("/top.txt")));
}

// After a first sync that both sides remember, a file deleted on the Mac
// would be deleted on the card: each fault must stop that, and every other
// deletion.
class FolderSyncSafetyTest : public FolderSyncSimTest
{
protected:
    void SetUp() override
    {
        FolderSyncSimTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(writeFile(mMac + QStringLiteral("/keep.txt"), "keep", minutesFromNow(-60)));
        ASSERT_TRUE(writeFile(mMac + QStringLiteral("/gone.txt"), "gone", minutesFromNow(-60)));
        ASSERT_TRUE(writeFile(mMac + QStringLiteral("/deep/x.txt"), "x", minutesFromNow(-60)));
        setPairs({pair(mMac, QStringLiteral("/Documents"), 0)});
        ASSERT_EQ(sync(), QStringLiteral("0"));
        // Shows that the file did reach the card; otherwise its later presence or absence there
        // would prove nothing.
        ASSERT_TRUE(QFileInfo::exists(card(QStringLiteral("/Documents/gone.txt"))));
        ASSERT_TRUE(QFile::remove(mMac + QStringLiteral("/gone.txt")));
        // Taken after gone.txt was removed from the Mac, so the Mac snapshot lacks it while the
        // card snapshot still has it. A deletion is thus pending when each test begins.
        mRemembered = firstPair();
        mMacBefore = tree(mMac);
        mCardBefore = tree(card());
    }

    // The Mac must hold exactly the same names as before. On the card the earlier files must still
    // exist but new ones are allowed, and contents are not compared on either side.
    void expectNothingDeleted()
    {
        EXPECT_EQ(tree(mMac).keys(), mMacBefore.keys());
        for (auto it = mCardBefore.cbegin(); it != mCardBefore.cend(); ++it)
            EXPECT_TRUE(QFileInfo::exists(card(QLatin1Char('/') + it.key()))) << qPrintable(it.key());
    }

    QVariantMap mRemembered;
    QMap<QString, QByteArray> mMacBefore;
    QMap<QString, QByteArray> mCardBefore;
};

TEST_F(FolderSyncSafetyTest, aFolderGoneFromTheCardStaysWhileItHoldsSomethingNew)
{
    // The card has lost the remembered folder "deep", which alone would remove it on the Mac too.
    // new.txt is not in the lists, so just x.txt goes and the folder is created again on the card
    // for the new file.
    ASSERT_TRUE(writeFile(mMac + QStringLiteral("/deep/new.txt"), "new"));
    ASSERT_TRUE(QDir(card(QStringLiteral("/Documents/deep"))).removeRecursively());
    clearSyncLog();
    ASSERT_EQ(sync(), QStringLiteral("0"));
    EXPECT_FALSE(QFileInfo::exists(mMac + QStringLiteral("/deep/x.txt")));
    EXPECT_EQ(readFile(card(QStringLiteral("/Documents/deep/new.txt"))), QByteArray("new"));
    EXPECT_EQ(linesContaining(QStringLiteral("was not removed: it holds entries")), 1) << qPrintable(syncLog());
}

TEST_F(FolderSyncSafetyTest, aCardListingThatFailsDeletesNothingAndKeepsTheLastSyncLists)
{
    EXPECT_EQ(sync({}, {QStringLiteral("--fail"), QStringLiteral("0x51=0x2A01")}), QStringLiteral("0"));
    expectNothingDeleted();
    // The old lists have to stay. If the failed sync stored new ones without gone.txt, the card's
    // copy would look new next time and come back to the Mac instead of being deleted.
    EXPECT_EQ(firstPair().value(QStringLiteral("Desktop Paths")), mRemembered.value(QStringLiteral("Desktop Paths")));
    EXPECT_EQ(firstPair().value(QStringLiteral("Handheld Paths")), mRemembered.value(QStringLiteral("Handheld Paths")));
    // Once the card reads again, the deletion goes through.
    ASSERT_EQ(sync(), QStringLiteral("0"));
    EXPECT_FALSE(QFileInfo::exists(card(QStringLiteral("/Documents/gone.txt"))));
}

TEST_F(FolderSyncSafetyTest, aCancelDuringTheSyncDeletesNothing)
{
    // Two points of cancelling, after 12 and after 40 card calls. The second round can reuse the
    // setup because the first must have changed nothing.
    for (const int calls : {12, 40}) {
        SCOPED_TRACE(calls);
        // The program prints its answer as a decimal number, so the expected code is converted
        // too: 0x10004411 becomes 268452881.
        EXPECT_EQ(sync({QStringLiteral("--cancel-after"), QString::number(calls)}),
                  QString::number(int32_t(0x10004411)));
        expectNothingDeleted();
        EXPECT_EQ(firstPair().value(QStringLiteral("Handheld Paths")),
                  mRemembered.value(QStringLiteral("Handheld Paths")));
    }
}

TEST_F(FolderSyncSafetyTest, anotherCardTakenAsFirstAvailableGetsTheUnionAndNothingIsDeleted)
{
    // The remembered card moves to the second slot; a new card comes first.
    ASSERT_TRUE(QDir().mkpath(mHandheldDir + QStringLiteral("/Cards/2")));
    // Renaming the card's folder moves it to the other slot. The target's parent has to exist
    // first, hence the mkpath.
    ASSERT_TRUE(QDir().rename(card(), card({}, QStringLiteral("SIMCARD"), 2)));
    ASSERT_TRUE(writeFile(card(QStringLiteral("/Documents/other.txt"), QStringLiteral("OTHER")), "other"));
    ASSERT_EQ(sync(), QStringLiteral("0"));
    // The remembered lists belong to SIMCARD. Applied to OTHER they would make keep.txt and
    // deep/x.txt look deleted from the card, and the Mac would lose them.
    for (const char *name : {"keep.txt", "deep/x.txt", "other.txt"})
        EXPECT_TRUE(QFileInfo::exists(mMac + QLatin1Char('/') + QLatin1String(name))) << name;
    EXPECT_EQ(readFile(card(QStringLiteral("/Documents/keep.txt"), QStringLiteral("OTHER"))), QByteArray("keep"));
    EXPECT_TRUE(QFileInfo::exists(card(QStringLiteral("/Documents/gone.txt"), QStringLiteral("SIMCARD"), 2)));
    EXPECT_EQ(firstPair().value(QStringLiteral("Last Card Name")).toString(), QStringLiteral("OTHER"));
}

TEST_F(FolderSyncSimTest, aFailedPutProtectsTheMacFileUntilALaterPutSucceeds)
{
    ASSERT_TRUE(writeFile(mMac + QStringLiteral("/new.txt"), "new"));
    setPairs({pair(mMac, QStringLiteral("/Transfer"), 1)});
    ASSERT_EQ(sync({}, {QStringLiteral("--fail"), QStringLiteral("0x43=0x2A04")}), QStringLiteral("0"));
    const QString path = mMac + QStringLiteral("/new.txt");
    // A failed put does not fail the sync, which still answers 0. The file is noted by its full
    // Mac path, because no copy of it exists on the card yet.
    EXPECT_TRUE(readSettings().value(QStringLiteral("Paths Not To Delete")).toStringList().contains(path));
    EXPECT_TRUE(syncLog().contains(QStringLiteral("Could not copy \"%1\"").arg(path))) << qPrintable(syncLog());

    // The card folder overwrites the Mac folder: the protected file stays.
    setPairs({pair(mMac, QStringLiteral("/Transfer"), 2)});
    ASSERT_EQ(sync(), QStringLiteral("0"));
    EXPECT_EQ(readFile(path), QByteArray("new"));
    EXPECT_TRUE(readSettings().value(QStringLiteral("Paths Not To Delete")).toStringList().contains(path));

    // Going back to the upward direction lets the put succeed; the file then needs no protection
    // and its path leaves the list.
    setPairs({pair(mMac, QStringLiteral("/Transfer"), 1)});
    ASSERT_EQ(sync(), QStringLiteral("0"));
    EXPECT_EQ(readFile(card(QStringLiteral("/Transfer/new.txt"))), QByteArray("new"));
    EXPECT_FALSE(readSettings().value(QStringLiteral("Paths Not To Delete")).toStringList().contains(path));
}

TEST_F(FolderSyncSimTest, oneWayPairsFindTheirCardCopyNewerFilesAndDeleteDeepestFirst)
{
    ASSERT_TRUE(QDir().mkpath(card({}, QStringLiteral("SD"), 2)));
    const QDateTime base = minutesFromNow(-60);
    // The Mac files are newer by 30 and by 61 seconds. A difference within a minute counts as
    // equal, so sixtyone.txt is copied and thirty.txt stays as the card has it.
    ASSERT_TRUE(writeFile(mMac + QStringLiteral("/thirty.txt"), "mac thirty", base.addSecs(30)));
    ASSERT_TRUE(writeFile(mMac + QStringLiteral("/sixtyone.txt"), "mac sixty-one", base.addSecs(61)));
    ASSERT_TRUE(writeFile(card(QStringLiteral("/Up/thirty.txt"), QStringLiteral("SD"), 2), "card thirty", base));
    ASSERT_TRUE(writeFile(card(QStringLiteral("/Up/sixtyone.txt"), QStringLiteral("SD"), 2), "card sixty-one", base));
    ASSERT_TRUE(writeFile(card(QStringLiteral("/Up/old/deep/x.txt"), QStringLiteral("SD"), 2), "x"));
    ASSERT_TRUE(writeFile(card(QStringLiteral("/Up/.dotfile"), QStringLiteral("SD"), 2), "dot"));
    // The pair says "sd" while the card is labelled "SD" and sits in the second slot: names match
    // ignoring case, and the first card is passed over.
    setPairs({pair(mMac, QStringLiteral("/Up"), 1, QStringLiteral("sd"))});
    ASSERT_EQ(sync(), QStringLiteral("0"));

    EXPECT_EQ(readFile(card(QStringLiteral("/Up/thirty.txt"), QStringLiteral("SD"), 2)), QByteArray("card thirty"));
    EXPECT_EQ(readFile(card(QStringLiteral("/Up/sixtyone.txt"), QStringLiteral("SD"), 2)),
              QByteArray("mac sixty-one"));
    EXPECT_FALSE(QFileInfo::exists(card(QStringLiteral("/Up/old"), QStringLiteral("SD"), 2)));
    // Unlike a two-way sync, this direction also removes dot files that the Mac folder lacks.
    EXPECT_FALSE(QFileInfo::exists(card(QStringLiteral("/Up/.dotfile"), QStringLiteral("SD"), 2)));
    EXPECT_FALSE(QFileInfo::exists(card(QStringLiteral("/Up"))));
    const QString log = syncLog();
    // indexOf answers -1 for a missing line. Testing the first position against 0 is enough, since
    // the other two must be larger still. The closing quote keeps "/Up/old" from matching the
    // lines of the deeper paths.
    const qsizetype file = log.indexOf(QStringLiteral("Removed \"/Up/old/deep/x.txt\" from SD"));
    const qsizetype deep = log.indexOf(QStringLiteral("Removed \"/Up/old/deep\" from SD"));
    const qsizetype old = log.indexOf(QStringLiteral("Removed \"/Up/old\" from SD"));
    EXPECT_TRUE(file >= 0 && deep > file && old > deep) << qPrintable(log);
}

TEST_F(FolderSyncSimTest, cardOverwritesMacCopiesTheMacFolderUpWhenTheCardHasNone)
{
    ASSERT_TRUE(writeFile(mMac + QStringLiteral("/one/two/file.txt"), "file"));
    // The card has no "/New/Deep" yet. Treated as an empty source it would clear the Mac folder,
    // so the files go up instead and both folder levels are created.
    setPairs({pair(mMac, QStringLiteral("/New/Deep"), 2)});
    ASSERT_EQ(sync(), QStringLiteral("0"));
    EXPECT_EQ(readFile(card(QStringLiteral("/New/Deep/one/two/file.txt"))), QByteArray("file"));
    EXPECT_EQ(readFile(mMac + QStringLiteral("/one/two/file.txt")), QByteArray("file"));
}

TEST_F(FolderSyncSimTest, typeMismatchesOfThePairFoldersDeleteNothing)
{
    const QString macFile = mDir.filePath(QStringLiteral("Documents/NotAFolder"));
    ASSERT_TRUE(writeFile(macFile, "mac file"));
    ASSERT_TRUE(writeFile(card(QStringLiteral("/NotAFolder")), "card file"));
    ASSERT_TRUE(writeFile(card(QStringLiteral("/Mirror/keep.txt")), "card"));
    // The first pair has a file in place of its Mac folder, the second in place of its card
    // folder. Were the first taken for an empty source, keep.txt would be deleted from the card.
    setPairs({pair(macFile, QStringLiteral("/Mirror"), 1), pair(mMac, QStringLiteral("/NotAFolder"), 2)});
    ASSERT_EQ(sync(), QStringLiteral("0"));
    EXPECT_EQ(readFile(macFile), QByteArray("mac file"));
    EXPECT_EQ(readFile(card(QStringLiteral("/NotAFolder"))), QByteArray("card file"));
    EXPECT_EQ(readFile(card(QStringLiteral("/Mirror/keep.txt"))), QByteArray("card"));
    EXPECT_EQ(linesContaining(QStringLiteral("is a file, not a folder")), 2) << qPrintable(syncLog());
}

TEST_F(FolderSyncSimTest, aFolderNameTheCardCannotStoreIsReportedAndItsFilesStayBehind)
{
    // The escaped literal holds a single backslash, which the Mac side accepts in a folder name
    // and the card does not.
    ASSERT_TRUE(writeFile(mMac + QStringLiteral("/bad\\name/inside.txt"), "inside"));
    setPairs({pair(mMac, QStringLiteral("/Names"), 1)});
    sync();
    EXPECT_TRUE(syncLog().contains(QStringLiteral("Unable to create the directory \"/Names/bad\\name\"")))
        << qPrintable(syncLog());
    // inside.txt must not turn up elsewhere below "/Names" after its own folder could not be made.
    EXPECT_TRUE(tree(card(QStringLiteral("/Names"))).isEmpty());
}

TEST_F(FolderSyncSimTest, aLinkToAFolderIsNeitherFollowedNorEmptied)
{
    const QString outside = mDir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/secret.txt"), "secret"));
    // The link leads out of the synced folder. Following it would copy secret.txt to the card in
    // the first sync and could delete it through the link in the second.
    ASSERT_TRUE(QFile::link(outside, mMac + QStringLiteral("/linked")));
    ASSERT_TRUE(writeFile(mMac + QStringLiteral("/plain.txt"), "plain"));
    setPairs({pair(mMac, QStringLiteral("/Documents"), 0)});
    ASSERT_EQ(sync(), QStringLiteral("0"));
    EXPECT_FALSE(QFileInfo::exists(card(QStringLiteral("/Documents/linked"))));
    EXPECT_EQ(readFile(card(QStringLiteral("/Documents/plain.txt"))), QByteArray("plain"));
    // The card overwrites the Mac: the link may go, what it points at stays.
    setPairs({pair(mMac, QStringLiteral("/Documents"), 2)});
    ASSERT_EQ(sync(), QStringLiteral("0"));
    EXPECT_EQ(readFile(outside + QStringLiteral("/secret.txt")), QByteArray("secret"));
}
