/*
 * Checks the behaviour of a single note object: its automatic title, stored bytes, size text,
 * kind, category link, file import and export, and pasteboard formats. Every test that needs a
 * note builds its own ModelFixture, so notes live in a fresh in-memory store and nothing carries
 * over through it. The default QLocale is the exception: it is process-wide, so the tests that
 * compare size text set US English themselves.
 */
#include "ModelFixture.h"

#include "ManualCategory.h"
#include "Memo.h"
#include "SmartCategory.h"

#include <KxFileInfo.h>
#include <Rtfd.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QLocale>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTextDocument>

TEST(MemoTest, automaticTitleFollowsTheTextUntilOneIsTyped)
{
    ModelFixture f;
    Memo *memo = f.memo(QString());
    EXPECT_EQ(memo->title(), QStringLiteral("untitled text"));
    // Leading blank characters are skipped and the title stops at the next line break, so this
    // text gives "Shopping" and not an empty first line.
    memo->setString(QStringLiteral("\n \tShopping\nmilk"));
    EXPECT_EQ(memo->title(), QStringLiteral("Shopping"));
    memo->setTitle(QStringLiteral("Typed"));
    memo->setString(QStringLiteral("Other text"));
    EXPECT_EQ(memo->title(), QStringLiteral("Typed"));
    // Clearing the typed title switches the note back to automatic mode, and the title comes from
    // the text as it is now, not as it was before "Typed" was set.
    memo->setTitle(QString());
    EXPECT_TRUE(memo->isUsingAutoTitle());
    EXPECT_EQ(memo->title(), QStringLiteral("Other text"));
    // A first line of 60 characters is cut to 40 for the title.
    memo->setString(QString(60, u'x') + QStringLiteral("\nrest"));
    EXPECT_EQ(memo->title(), QString(40, u'x'));
}

TEST(MemoTest, pictureWithoutTitleIsTitledImage)
{
    ModelFixture f;
    Memo *memo = f.memo(QString());
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    memo->setImage(picture);
    EXPECT_EQ(memo->memoKind(), Memo::ImageKind);
    // FF D8 is the start of a JPEG stream, so the picture is stored encoded and not as raw pixels.
    EXPECT_TRUE(memo->data().startsWith("\xff\xd8"));
    EXPECT_EQ(memo->title(), QStringLiteral("image"));
    EXPECT_FALSE(memo->image().isNull());
}

TEST(MemoTest, textIsStoredAsUtf16WithByteOrderMarkAndWordsAreCounted)
{
    ModelFixture f;
    Memo *memo = f.memo(QStringLiteral("Two words, and three more."));
    // The text is stored in the host's byte order. A little-endian host writes the mark as the
    // bytes FF FE, and the expected 0xFFFE is those bytes read in stored order, not as a native
    // 16-bit number.
    EXPECT_EQ(Memo::isBOMInBytes(memo->data()), Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 0xFFFE : 0xFEFF);
    EXPECT_EQ(memo->string(), QStringLiteral("Two words, and three more."));
    EXPECT_EQ(memo->numWords(), 5);
    // The text has 26 characters, below the limit of 100, so the summary keeps its full length;
    // the 150 characters below are cut.
    EXPECT_EQ(memo->summary().size(), memo->string().size());
    memo->setString(QString(150, u'a'));
    EXPECT_EQ(memo->summary().size(), 100);
}

namespace {
// The name becomes the test's suffix, so it must be unique in the list and hold nothing but
// letters, digits and underscores.
struct SizeCase {
    const char *name;
    qint64 bytes;
    const char *shown;
};
class SizeForDisplayTest : public ::testing::TestWithParam<SizeCase>
{
};
} // namespace

TEST_P(SizeForDisplayTest, showsUnitAndOneDecimalAtMost)
{
    // The comma in "1,023" and the point in "1.5" come from the default locale; without this line
    // the result would depend on the machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(Memo::sizeForDisplay(GetParam().bytes), QString::fromLatin1(GetParam().shown));
}

// Units change at powers of 1024: 1023 is still shown in bytes, and 1536 / 1024 gives 1.5 KB.
// Whole results are shown without a decimal.
INSTANTIATE_TEST_SUITE_P(Sizes, SizeForDisplayTest,
                         ::testing::Values(SizeCase{"bytes", 1023, "1,023 B"}, SizeCase{"kilobyte", 1024, "1 KB"},
                                           SizeCase{"fraction", 1536, "1.5 KB"},
                                           SizeCase{"megabyte", 1048576, "1 MB"},
                                           SizeCase{"gigabyte", 1073741824, "1 GB"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MemoTest, sizeIsTheContentLength)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ModelFixture f;
    Memo *memo = f.memo(QString());
    memo->setKind(Memo::ImageKind);
    memo->setData(QByteArray(1023, 'x'));
    EXPECT_EQ(memo->sizeForDisplay(), QStringLiteral("1,023 B"));
}

TEST(MemoTest, storedKindOutsideTheTableReadsUnknown)
{
    ModelFixture f;
    Memo *memo = f.memo(QStringLiteral("text"));
    // The setter stores the number as given. The getters answer with fallbacks instead, so even
    // the text that was set before reads as "n/a".
    memo->setKind(5);
    EXPECT_EQ(memo->memoKind(), -1);
    EXPECT_EQ(memo->string(), QStringLiteral("n/a"));
    EXPECT_EQ(memo->memoKindAsString(), QStringLiteral("unknown"));
}

TEST(MemoTest, categoryChangesKeepBothSidesAndSmartCategoriesTakeNone)
{
    ModelFixture f;
    ManualCategory *work = f.manualCategory(QStringLiteral("Work"));
    Memo *memo = f.memo(QStringLiteral("x"), work);
    // Saving clears the pending changes, so hasChanges below shows whether setting the same
    // category again dirtied the context.
    ASSERT_TRUE(f.context->save().isOk());
    memo->setCategory(work);
    EXPECT_FALSE(f.context->hasChanges());
    // A smart category is not merely refused: the note also leaves Work, and the inverse list must
    // empty with it.
    memo->setCategory(f.smartCategory(QStringLiteral("Smart")));
    EXPECT_EQ(memo->category(), nullptr);
    EXPECT_TRUE(work->memos().isEmpty());
}

TEST(MemoTest, rtfFileBecomesPlainTextWithItsPath)
{
    ModelFixture f;
    Memo *memo = f.memo(QString());
    const KxFileInfo file(QStringLiteral(SCRIBLET_TEST_DATA "/notes.RTF"));
    ASSERT_TRUE(memo->readFromFile(file));
    EXPECT_EQ(memo->memoKind(), Memo::TextKind);
    // Trimmed because the conversion may leave a line break after the last paragraph.
    EXPECT_EQ(memo->string().trimmed(), QStringLiteral("Quarterly numbers\nsecond line"));
    EXPECT_EQ(memo->origFilePath(), file.path());
    EXPECT_EQ(memo->title(), QStringLiteral("notes.RTF"));
}

TEST(MemoTest, exportNamesTextFilesTxtAndNeverOverwrites)
{
    ModelFixture f;
    QTemporaryDir dir;
    Memo *memo = f.memo(QStringLiteral("body"));
    memo->setTitle(QStringLiteral("Report.doc"));
    // The title's own ending is replaced, so "Report.doc" gives Report.txt. The second export
    // finds that name taken and adds "-1" before the ending.
    auto first = memo->exportToFolder(KxFileInfo(dir.path()));
    auto second = memo->exportToFolder(KxFileInfo(dir.path()));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->name(), QStringLiteral("Report.txt"));
    EXPECT_EQ(second->name(), QStringLiteral("Report-1.txt"));
    EXPECT_EQ(first->fileContents().value_or(QByteArray()), memo->data());
}

TEST(MemoTest, failedWriteAnswersNoFile)
{
    ModelFixture f;
    Memo *memo = f.memo(QStringLiteral("body"));
    QTemporaryDir dir;
    // The folder is not created on demand; both calls report the failure through their return
    // value.
    const KxFileInfo missing(dir.filePath(QStringLiteral("no/such/folder")));
    EXPECT_FALSE(memo->exportToFolder(missing).has_value());
    EXPECT_FALSE(memo->writeToFile(missing.find(QStringLiteral("x.txt"))));
}

TEST(MemoTest, pasteboardTypesFollowTheKinds)
{
    ModelFixture f;
    Memo *rich = f.memo(QString());
    QTextDocument document(QStringLiteral("styled"));
    // A rich note on its own gives nothing to write: the call answers false and must leave the
    // mime data untouched.
    rich->setRich(Kx::Rtfd::dataFromDocument(document));
    QMimeData single;
    EXPECT_FALSE(Memo::writeMemos({rich}, &single));
    EXPECT_TRUE(single.formats().isEmpty());

    Memo *text = f.memo(QStringLiteral("plain"));
    QMimeData both;
    EXPECT_TRUE(Memo::writeMemos({rich, text}, &both));
    QStringList formats = both.formats();
    formats.sort();
    // Sorted above so that the order of the formats does not matter. With two notes there is no
    // plain text format, yet the rich note still counts among the two URLs.
    EXPECT_EQ(formats, (QStringList{Memo::kPrivatePasteboardType, QStringLiteral("text/uri-list")}));
    EXPECT_EQ(both.urls().size(), 2);

    QMimeData one;
    EXPECT_TRUE(Memo::writeMemos({text}, &one));
    EXPECT_EQ(one.text(), QStringLiteral("plain"));
    bool canMove = false;
    QString best;
    EXPECT_TRUE(Memo::canInitFromPasteboard(&one, &canMove, &best));
    EXPECT_TRUE(canMove);
    EXPECT_EQ(best, Memo::kPrivatePasteboardType);
}

TEST(MemoTest, privateTypeNamesOnlyNotesThatStillExist)
{
    ModelFixture f;
    Memo *kept = f.memo(QStringLiteral("kept"));
    Memo *gone = f.memo(QStringLiteral("gone"));
    QMimeData pasteboard;
    Memo::writePrivateMemos({kept, gone}, &pasteboard);
    const QString keptUUID = kept->uuidString();
    f.context->deleteObject(gone);
    // Stands in for the application's lookup by identifier. The isDeleted check matters because
    // the deletion has not been saved when this runs.
    auto resolve = [&](const QString &uuid) -> Memo * {
        for (Kx::ManagedObject *o : f.context->registeredObjects())
            if (auto *m = dynamic_cast<Memo *>(o); m && !m->isDeleted() && m->uuidString() == uuid)
                return m;
        return nullptr;
    };
    // An identifier that resolves to null is dropped from the list. A pasteboard without the
    // private type gives no value at all, which callers can tell from an empty list.
    auto memos = Memo::privateMemosFromPasteboard(&pasteboard, resolve);
    ASSERT_TRUE(memos.has_value());
    EXPECT_EQ(*memos, QList<Memo *>{kept});
    QMimeData empty;
    EXPECT_FALSE(Memo::privateMemosFromPasteboard(&empty, resolve).has_value());
    Q_UNUSED(keptUUID);
}

TEST(MemoTest, pastedRichTextBecomesPlainText)
{
    ModelFixture f;
    Memo *memo = f.memo(QString());
    QMimeData pasteboard;
    pasteboard.setData(QStringLiteral("text/rtf"), QByteArray("{\\rtf1\\ansi Hello {\\b there}\\par}"));
    QString best;
    ASSERT_TRUE(Memo::canInitFromPasteboard(&pasteboard, nullptr, &best));
    EXPECT_EQ(best, QStringLiteral("text/rtf"));
    // The type chosen by canInitFromPasteboard is passed on, so the choice and the reading agree
    // on one format.
    EXPECT_TRUE(memo->readFromPasteboard(&pasteboard, best));
    EXPECT_EQ(memo->string().trimmed(), QStringLiteral("Hello there"));
    EXPECT_EQ(memo->memoKind(), Memo::TextKind);
}
