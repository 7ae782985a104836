/*
 * Runs the shared note, rich text, image, link, movie, about window, credits archive and table
 * header code inside one Qt Test class. The first slot redirects the temporary directory and
 * installs a generated application bundle as the main one, and the later slots rely on both. Small
 * helpers build note records, UTF-16 bytes and JPEG data, so most inputs are made in memory or in
 * temporary folders, while the sound tests read fixture files. Some slots change process-wide
 * state, such as the raw note maps, the fixed application name or the shared about window, and put
 * it back before they end. main wraps the run in the environment calls.
 */
#include "AboutBox.h"
#include "CreditsArchive.h"
#include "KxFileInfo.h"
#include "KxNSAttributedStringExtensions.h"
#include "KxNSImageExtensions.h"
#include "KxNSMutableAttributedStringExtensions.h"
#include "KxNSTextViewExtensions.h"
#include "KxQTUtils.h"
#include "KxTableHeaderView.h"
#include "SyncCategory.h"
#include "SyncNote.h"

#include <Bundle.h>
#include <RtfCodec.h>
#include <Rtfd.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMenu>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <memory>

#include <archive.h>
#include <archive_entry.h>
#include <thread>

namespace Kx::Test {
// main calls the first before the QApplication is constructed and the second once the tests have
// finished.
void prepareEnvironment();
void finishEnvironment();
}

namespace {

// Builds the smallest record a SyncNote is made from. A null title leaves the key out, whereas an
// empty one is stored, so tests can tell a missing title from a blank one.
QVariantMap noteRecord(const QString &kind, const QByteArray &content, const QString &title = {})
{
    QVariantMap record{{QStringLiteral("noteKind"), kind}, {QStringLiteral("content"), content}};
    if (!title.isNull())
        record.insert(QStringLiteral("title"), title);
    return record;
}

// Encodes text as the plain text notes hold it: the mark FF FE, then each UTF-16 unit with its low
// byte first, so "a" becomes 61 00. Characters beyond 16 bits come out as their two surrogate
// units.
QByteArray utf16le(const QString &text)
{
    QByteArray out("\xFF\xFE", 2);
    for (const QChar c : text) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

// A stretch of text in one character format, reduced to whether it is bold.
struct BoldRun {
    QString text;
    bool bold;
};

// Walks the blocks and their fragments in document order. Image fragments are left out, so an
// inline picture doesn't add a run, and any weight above Medium counts as bold.
QList<BoldRun> boldRuns(const QTextDocument &doc)
{
    QList<BoldRun> runs;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (!it.fragment().charFormat().isImageFormat())
                runs.append({it.fragment().text(), it.fragment().charFormat().fontWeight() > QFont::Medium});
    return runs;
}

// Encodes a single-colour image in memory, giving JPEG bytes that have not been through
// KxNSImageExtensions.
QByteArray jpegFixture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    return bytes;
}

// Lists the exporter's temporary files by their name prefix. It looks in QDir::tempPath(), which
// follows the TMPDIR set in initTestCase, so files from other processes don't disturb the result.
QStringList temporaryWaveFiles()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("KestrixTempFile_*")}, QDir::Files);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data fills
// the table whose rows are fed, one by one, to the slot of the same name without the suffix.
class KxSharedMediaTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot before all others. If a check fails here, the remaining tests are
    // not run, as they need the bundle and the temporary directory.
    void initTestCase()
    {
        QVERIFY(mTemp.isValid());
        qputenv("TMPDIR", mTemp.path().toUtf8());

        // A main bundle with long credits, named as the notes application is.
        const QString resources = mTemp.filePath(QStringLiteral("My Notes.app/Contents/Resources"));
        // Creates Contents on the way as well, which the Info.plist below needs.
        QVERIFY(QDir().mkpath(resources));
        QFile info(mTemp.filePath(QStringLiteral("My Notes.app/Contents/Info.plist")));
        QVERIFY(info.open(QIODevice::WriteOnly));
        // The name in the property list differs on purpose from the folder name "My Notes.app", so
        // the about window test shows which of the two is used.
        info.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleName</key><string>Scriblet</string>"
                   "<key>CFBundleShortVersionString</key><string>2.1</string>"
                   "<key>CFBundleVersion</key><string>210</string></dict></plist>\n");
        info.close();
        QFile credits(resources + QStringLiteral("/Credits.rtf"));
        QVERIFY(credits.open(QIODevice::WriteOnly));
        // 300 paragraphs make the credits taller than their view, so there is something to scroll.
        credits.write("{\\rtf1 " + QByteArray("Credit line\\par\n").repeated(300) + "}");
        credits.close();
        auto bundle = Kx::Bundle::open(mTemp.filePath(QStringLiteral("My Notes.app")));
        QVERIFY(bundle.isOk());
        // Kept in a member because the bundle has to stay the main one after this slot returns.
        mMainBundle = std::make_unique<Kx::ScopedMainBundle>(bundle.value());
    }

    // ---- note records ----

    void kindStrings_data()
    {
        // Matching ignores case. Both a null string and a name that isn't in the table give -1,
        // the same number as the explicit "unknown".
        QTest::addColumn<QString>("kindString");
        QTest::addColumn<int>("kind");
        QTest::newRow("capitals") << QStringLiteral("Plain Text") << 0;
        QTest::newRow("unknown-capitals") << QStringLiteral("UNKNOWN") << -1;
        QTest::newRow("web-archive") << QStringLiteral("web archive") << 6;
        QTest::newRow("nil") << QString() << -1;
        QTest::newRow("not-in-table") << QStringLiteral("spreadsheet") << -1;
    }
    void kindStrings()
    {
        QFETCH(QString, kindString);
        QFETCH(int, kind);
        QCOMPARE(SyncNote::kindFromString(kindString), kind);
    }

    // -1 has a name of its own, while the numbers just outside the range -1 to 6 give a null
    // string.
    void kindNumbersOutsideTheTableHaveNoString()
    {
        QCOMPARE(SyncNote::stringFromKind(-1), QStringLiteral("unknown"));
        QCOMPARE(SyncNote::stringFromKind(4), QStringLiteral("rich text"));
        QVERIFY(SyncNote::stringFromKind(7).isNull());
        QVERIFY(SyncNote::stringFromKind(-2).isNull());
    }

    // The title is the first line that isn't blank, with its outer whitespace removed and at most
    // 40 units long: 60 letters are cut to 40. Tabs inside the line stay. Text that is completely
    // empty gets a placeholder that depends on the kind, whereas blanks alone in a plain text note
    // give no title.
    void autoTitles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::newRow("leading-blank-lines") << QStringLiteral("\n\n   First line\nmore") << 0 << QStringLiteral("First line");
        QTest::newRow("forty-units") << QString(60, QLatin1Char('x')) << 0 << QString(40, QLatin1Char('x'));
        QTest::newRow("tab-inside-kept") << QStringLiteral("\ta\tb\r\nc") << 0 << QStringLiteral("a\tb");
        QTest::newRow("blanks-only") << QStringLiteral(" \t\n\r ") << 0 << QString();
        QTest::newRow("empty-rich-text") << QString() << 4 << QStringLiteral("untitled text");
        QTest::newRow("empty-pdf") << QString() << 5 << QStringLiteral("unknown type");
        QTest::newRow("empty-image") << QString() << 1 << QStringLiteral("untitled image");
    }
    void autoTitles()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, title);
        QCOMPARE(SyncNote::autoTitleFromString(text, kind), title);
    }

    void emptyTitleComesFromTheText()
    {
        // The record does hold a title, but an empty one, so the first line of the content takes
        // its place.
        const SyncNote note(noteRecord(QStringLiteral("plain text"), utf16le(QStringLiteral("Shopping\nmilk")),
                                       QStringLiteral("")));
        QCOMPARE(note.title(), QStringLiteral("Shopping"));
        QCOMPARE(note.string(), QStringLiteral("Shopping\nmilk"));
        // Three bytes are the mark and half a unit. Content that can't be split into whole units
        // reads as an empty string.
        const SyncNote odd(noteRecord(QStringLiteral("plain text"), QByteArray("\xFF\xFE\x61", 3)));
        QCOMPARE(odd.string(), QString());
    }

    // Without a title the name comes from the source path, and without either it is "Untitled
    // Note". Whatever follows the last dot is treated as an extension and replaced, even inside a
    // title: "v1.2 notes" becomes "v1" plus ".rtf". Images keep the extension of their source,
    // plain text gets .txt in any case, and kind 6 gets none.
    void preferredFilenames_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("source-name-kept") << QString() << 1 << QStringLiteral("/x/Pic.png") << QStringLiteral("Pic.png");
        QTest::newRow("text-always-txt") << QString() << 0 << QStringLiteral("/x/a.doc") << QStringLiteral("a.txt");
        QTest::newRow("last-dot-dropped") << QStringLiteral("v1.2 notes") << 4 << QString() << QStringLiteral("v1.rtf");
        QTest::newRow("no-extension-kind") << QStringLiteral("page") << 6 << QString() << QStringLiteral("page");
        QTest::newRow("no-title-no-path") << QString() << 3 << QString() << QStringLiteral("Untitled Note.mov");
    }
    void preferredFilenames()
    {
        QFETCH(QString, title);
        QFETCH(int, kind);
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(SyncNote::preferredFilename(title, kind, path), name);
    }

    void longTitlesAreCutToWhatLinuxTakes()
    {
        const QString ascii = SyncNote::preferredFilename(QString(300, QLatin1Char('t')), 3, QString());
        // The whole name may take 255 bytes, so 251 letters remain beside the four of ".mov".
        QCOMPARE(ascii.size(), 255);
        QVERIFY(ascii.endsWith(QLatin1String(".mov")));

        // This letter takes two bytes in UTF-8, so 300 of them need 600. The limit must therefore
        // be applied to bytes, not to characters.
        const QString accented = SyncNote::preferredFilename(QString(300, QChar(0xE9)), 3, QString());
        QVERIFY(accented.toUtf8().size() <= 255);
        QVERIFY(accented.endsWith(QLatin1String(".mov")));

        // Each emoji is two UTF-16 units and four UTF-8 bytes, 400 bytes in all, so the cut falls
        // among surrogate pairs.
        QString emoji;
        for (int i = 0; i < 100; ++i)
            emoji += QString::fromUtf8("😀");
        const QString cut = SyncNote::preferredFilename(emoji, 0, QString());
        QVERIFY(cut.toUtf8().size() <= 255);
        // Half a pair can't be encoded in UTF-8 and would come back as U+FFFD, so an unchanged
        // round trip shows that the cut fell between whole characters.
        QVERIFY2(!cut.contains(QChar(0xFFFD)) && QString::fromUtf8(cut.toUtf8()) == cut, "a surrogate pair was split");
    }

    void categories()
    {
        // n1 refers to category c1, while n2 has an empty category list although c1 lists it among
        // its notes. The two directions differ so that each lookup can be checked separately.
        const QVariantMap notes{
            {QStringLiteral("n1"), QVariantMap{{QStringLiteral("uuid"), QStringLiteral("n1")},
                                               {QStringLiteral("category"), QVariantList{QStringLiteral("c1")}}}},
            {QStringLiteral("n2"), QVariantMap{{QStringLiteral("uuid"), QStringLiteral("n2")},
                                               {QStringLiteral("category"), QVariantList{}}}},
        };
        const QVariantMap categories{
            {QStringLiteral("c1"),
             QVariantMap{{QStringLiteral("uuid"), QStringLiteral("c1")}, {QStringLiteral("title"), QStringLiteral("Work")},
                         {QStringLiteral("position"), 10},
                         {QStringLiteral("notes"), QVariantList{QStringLiteral("n2"), QStringLiteral("gone"), QStringLiteral("n1")}}}},
        };
        // The maps are handed over by pointer and shared by all SyncObject lookups. They must
        // outlive every lookup below.
        SyncObject::setRawNotes(&notes);
        SyncObject::setRawCategories(&categories);
        const QList<SyncCategory> all = SyncObject::categories();
        QCOMPARE(all.size(), 1);
        QVERIFY(all[0].isUnfiled());
        const QList<SyncNote> inside = all[0].notes();
        // The id "gone" has no note record and is skipped. The others keep the order of the
        // category's own list, n2 before n1, not the key order of the map.
        QCOMPARE(inside.size(), 2);
        QCOMPARE(inside[0].uuid(), QStringLiteral("n2"));
        QCOMPARE(inside[1].categoryTitle(), QStringLiteral("Work"));
        QCOMPARE(inside[0].categoryUUID(), QString(QLatin1String("")));
        // A note whose record names no category uses the title passed to its constructor.
        QCOMPARE(SyncNote(QVariantMap{}, QStringLiteral("Given")).categoryTitle(), QStringLiteral("Given"));
        QVERIFY(!SyncCategory(QVariantMap{{QStringLiteral("position"), 3}}).isUnfiled());
        QCOMPARE(SyncCategory::unfiledCategoryName(), QStringLiteral("Unfiled"));
        // Both maps are locals of this slot, so the shared pointers have to be cleared before it
        // returns.
        SyncObject::setRawNotes(nullptr);
        SyncObject::setRawCategories(nullptr);
    }

    // ---- rich text ----

    void richTextNoteExportsPlainRtf()
    {
        QTextDocument doc;
        QTextCursor c(&doc);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        c.insertText(QStringLiteral("Bold"), bold);
        // The explicit default format ends the bold run; without it the cursor would go on in
        // bold.
        c.insertText(QStringLiteral(" rest"), QTextCharFormat());
        QImage image(2, 2, QImage::Format_RGB32);
        image.fill(Qt::green);
        doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("a.png")), image);
        QTextImageFormat img;
        img.setName(QStringLiteral("a.png"));
        c.insertImage(img);

        // The content is the document in RTFD form, text and picture together, as a rich text note
        // stores it.
        const SyncNote note(noteRecord(QStringLiteral("rich text"), Kx::Rtfd::dataFromDocument(doc)));
        // The picture stands in the text as one object replacement character, and the derived
        // title keeps it too.
        QCOMPARE(note.string(), QStringLiteral("Bold rest") + QChar(QChar::ObjectReplacementCharacter));
        QCOMPARE(note.title(), note.string());
        auto styled = note.attributedString();
        QList<BoldRun> runs = boldRuns(*styled);
        QCOMPARE(runs.size(), 2);
        QVERIFY(runs[0].bold && runs[0].text == QLatin1String("Bold"));

        // The file export is plain RTF, which keeps the bold run but drops the picture: neither
        // its placeholder nor its name turns up in the result.
        const QByteArray rtf = note.dataForFile();
        QVERIFY(Kx::Rtf::looksLikeRtf(rtf));
        QTextDocument back;
        QVERIFY(Kx::Rtf::read(rtf, &back));
        QCOMPARE(back.toPlainText(), QStringLiteral("Bold rest"));
        runs = boldRuns(back);
        QVERIFY(runs[0].bold && runs[0].text == QLatin1String("Bold"));
        QVERIFY(!rtf.contains("a.png"));
    }

    // Both exports start with the mark. The Windows one puts 0d 00 before the line feed 0a 00, and
    // the other leaves the line feed alone.
    void windowsExportOfPlainText()
    {
        const SyncNote note(noteRecord(QStringLiteral("plain text"), utf16le(QStringLiteral("a\nb"))));
        QCOMPARE(note.dataForWindowsFile().toHex(), QByteArray("fffe61000d000a006200"));
        QCOMPARE(note.dataForFile().toHex(), QByteArray("fffe61000a006200"));
    }

    void htmlIsReadOnTheMainThreadFromAnyThread()
    {
        const QByteArray html = "<html><head><title>T</title></head><body><b>Hello</b></body></html>";
        std::unique_ptr<QTextDocument> doc;
        QVariantMap attributes;
        std::thread worker([&] { doc = KxNSAttributedStringExtensions::attributedStringWithHTMLData(html, &attributes); });
        // Waiting this way keeps the main thread's event loop running, so work that the worker
        // passes to this thread can be carried out. Joining first would block the loop, and both
        // threads could wait for each other.
        QTRY_VERIFY_WITH_TIMEOUT(doc != nullptr, 5000);
        worker.join();
        QCOMPARE(doc->toPlainText(), QStringLiteral("Hello"));
        QCOMPARE(attributes.value(QStringLiteral("title")).toString(), QStringLiteral("T"));
        // Empty data gives a null document rather than an empty one.
        QVERIFY(!KxNSAttributedStringExtensions::attributedStringWithHTMLData(QByteArray()));
    }

    // ---- images ----

    void jpegCarriesTheMarker()
    {
        const QImage image = QImage::fromData(jpegFixture(40, 30));
        QVERIFY(!image.isNull());
        QVERIFY(!KxNSImageExtensions::isKestrixJPEG(jpegFixture(40, 30)));
        // The result is still an ordinary JPEG, starting with FF D8, but isKestrixJPEG tells it
        // from the fixture, which it rejects.
        const QByteArray marked = KxNSImageExtensions::jpeg(image, 0.75);
        QVERIFY(marked.startsWith("\xFF\xD8"));
        QVERIFY(KxNSImageExtensions::isKestrixJPEG(marked));

        // The note holds a JPEG without the marker, yet its exported file has it, so the export
        // doesn't simply pass the stored bytes on.
        const SyncNote note(noteRecord(QStringLiteral("image"), jpegFixture(8, 8)));
        QVERIFY(KxNSImageExtensions::isKestrixJPEG(note.dataForFile()));
        // Only the kind matters here: a movie note gives empty JPEG data.
        QVERIFY(SyncNote(noteRecord(QStringLiteral("movie"), "x")).jpeg().isEmpty());
    }

    // The longer side is brought to 640 and the other follows in proportion: 640 / 4000 is 0.16,
    // and 3000 times that is 480. An image that already fits the box keeps its size, as it is
    // never enlarged.
    void scalingFitsTheBox_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("result");
        QTest::newRow("landscape") << QSize(4000, 3000) << QSize(640, 480);
        QTest::newRow("portrait") << QSize(1000, 2000) << QSize(320, 640);
        QTest::newRow("already-fits") << QSize(300, 200) << QSize(300, 200);
    }
    void scalingFitsTheBox()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, result);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("in.jpg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(jpegFixture(source.width(), source.height()));
        // Closing writes out the buffered bytes before the file is read again through its path.
        file.close();
        KxNSImageExtensions::ImageError error;
        const QByteArray jpeg = KxNSImageExtensions::jpegDataFromFilepath(
            path, 0.8, KxNSImageExtensions::Resize::FitInside, 640, 640, &error);
        QCOMPARE(QImage::fromData(jpeg).size(), result);
        QCOMPARE(error.code, 0);
    }

    void missingImageFileGivesErrorMinusOne()
    {
        // A failed read returns empty data and fills in the error: the code, the domain and a
        // description that includes the path.
        KxNSImageExtensions::ImageError error;
        QVERIFY(KxNSImageExtensions::jpegDataFromFilepath(QStringLiteral("/nonexistent/x.jpg"), 0.5, &error).isEmpty());
        QCOMPARE(error.code, -1);
        QCOMPARE(error.domain, QStringLiteral("com.kestrix.errors.KxNSImageExtensions"));
        QVERIFY(error.localizedDescription.contains(QLatin1String("/nonexistent/x.jpg")));
    }

    // ---- links ----

    void hyperlinksLinkOnlyTheAddress()
    {
        QTextDocument doc;
        QTextCursor c(&doc);
        QTextCharFormat red;
        red.setForeground(QColor(Qt::red));
        // Red text directly before the link shows what happens to colours outside it. The
        // parentheses in the next insertion must stay outside the link.
        c.insertText(QStringLiteral("see"), red);
        c.insertText(QStringLiteral(" (www.example.com) now"), QTextCharFormat());
        KxNSMutableAttributedStringExtensions::setupHyperlinks(&doc);

        // The address has to be a fragment of its own, which proves that the link ends exactly at
        // the parentheses.
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                const QTextCharFormat format = f.charFormat();
                if (f.text() == QLatin1String("www.example.com")) {
                    QCOMPARE(format.anchorHref(), QStringLiteral("http://www.example.com"));
                    QCOMPARE(format.foreground().color(), QColor(Qt::blue));
                    QVERIFY(format.fontUnderline());
                } else {
                    // Text outside the link must have no foreground colour at all, so even the red
                    // "see" is expected to lose its colour.
                    QVERIFY2(!format.isAnchor() && !format.hasProperty(QTextFormat::ForegroundBrush),
                             qPrintable(f.text()));
                }
            }
        QCOMPARE(doc.toPlainText(), QStringLiteral("see (www.example.com) now"));

        QTextEdit view;
        view.setPlainText(QStringLiteral("mail mailto:x@y.org"));
        KxNSTextViewExtensions::setupHyperlinks(&view);
        QTextCursor last(view.document());
        // At the end of the document, charFormat() gives the format of the character before the
        // cursor, here the last one of the address.
        last.movePosition(QTextCursor::End);
        QCOMPARE(last.charFormat().anchorHref(), QStringLiteral("mailto:x@y.org"));
    }

    // The mailto prefix is matched with its case, so the capital form is refused. A host with www
    // gets the http scheme in front, and a refused word gives an empty string.
    void urlRulesOfStyledText_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("url");
        QTest::newRow("mailto") << QStringLiteral("mailto:a@b.com") << QStringLiteral("mailto:a@b.com");
        QTest::newRow("mailto-capitals") << QStringLiteral("MAILTO:a@b.com") << QString();
        QTest::newRow("aim-not-special") << QStringLiteral("aim:x.y") << QString();
        QTest::newRow("www") << QStringLiteral("www.kestrix.org") << QStringLiteral("http://www.kestrix.org");
        QTest::newRow("one-dot") << QStringLiteral("example.com") << QString();
        QTest::newRow("telnet") << QStringLiteral("telnet://host.com") << QString();
    }
    void urlRulesOfStyledText()
    {
        QFETCH(QString, word);
        QFETCH(QString, url);
        QCOMPARE(KxNSMutableAttributedStringExtensions::isURL(word), url);
    }

    // The comparison ignores case, and the length has to be two to four letters: "museum" is too
    // long and "c" too short.
    void topLevelDomainsAreTwoToFourLetters()
    {
        QVERIFY(KxNSMutableAttributedStringExtensions::isTLD(QStringLiteral("COM")));
        QVERIFY(!KxNSMutableAttributedStringExtensions::isTLD(QStringLiteral("museum")));
        QVERIFY(!KxNSMutableAttributedStringExtensions::isTLD(QStringLiteral("c")));
    }

    // ---- movies ----

    void movieExtensions()
    {
        // The slot creates none of these paths. With a null second argument the sound file is
        // turned down like the document types.
        QVERIFY(KxQTUtils::isMovieFile(KxFileInfo(QStringLiteral("/x/clip.MOV")), nullptr));
        QVERIFY(!KxQTUtils::isMovieFile(KxFileInfo(QStringLiteral("/x/x.pdf")), nullptr));
        QVERIFY(!KxQTUtils::isMovieFile(KxFileInfo(QStringLiteral("/x/x.txt")), nullptr));
        QVERIFY(!KxQTUtils::isMovieFile(KxFileInfo(QStringLiteral("/x/song.mp3")), nullptr));
        // An entry with a leading quote would not be a usable file name extension, so none may
        // appear in the list.
        for (const QString &type : KxQTUtils::movieFileExtensions())
            QVERIFY2(!type.startsWith(QLatin1Char('\'')), qPrintable(type));
        QVERIFY(KxQTUtils::mediaFileExtensions(KxQTUtils::AudioFiles::Include).contains(QLatin1String("mp3")));
        QVERIFY(KxQTUtils::stillImageExtensions().contains(QLatin1String("gif")));
        QVERIFY(KxQTUtils::isStillImageFile(KxFileInfo(QStringLiteral("/x/a.PNG"))));
    }

    void soundFileCountsAsAudioOnly()
    {
        const QString wav = QStringLiteral(KX_SHARED_TEST_DATA "/tone-8k-mono.wav");
        bool audioOnly = false;
        // With a place to store the answer, a sound file is accepted and reported as audio only.
        QVERIFY(KxQTUtils::isMovieFile(KxFileInfo(wav), &audioOnly));
        QVERIFY(audioOnly);
    }

    void mp3WithCoverArtIsAudioOnly()
    {
        const KxFileInfo mp3(QStringLiteral(KX_SHARED_TEST_DATA "/cover-art.mp3"));
        // The same file gets two answers: without the second argument it is no movie, and with it
        // the file is accepted and flagged as audio only. Callers choose by what they pass.
        QVERIFY(!KxQTUtils::isMovieFile(mp3, nullptr));
        bool audioOnly = false;
        QVERIFY(KxQTUtils::isMovieFile(mp3, &audioOnly));
        QVERIFY(audioOnly);
        const auto tracks = KxQTUtils::tracks(KxQTUtils::Movie::withPath(mp3.path()));
        QVERIFY(tracks);
        // Makes sure that the fixture's cover art is really found as a track. Otherwise the checks
        // above would pass without trying the case they are meant for.
        QVERIFY2(std::any_of(tracks->begin(), tracks->end(), [](const KxQTUtils::Track &t) { return t.isAttachedPicture; }),
                 "the cover art was not seen");
    }

    void audioOnlyIgnoresCoverArt()
    {
        using T = KxQTUtils::Track;
        // The last flag marks an attached picture, the one difference between cover and video.
        const T sound{KxQTUtils::TrackType::Sound, true, false, false};
        const T cover{KxQTUtils::TrackType::Video, true, false, true};
        const T video{KxQTUtils::TrackType::Video, true, false, false};
        QVERIFY(KxQTUtils::isMovieAudioOnly(QList<T>{cover, sound}));
        QVERIFY(!KxQTUtils::isMovieAudioOnly(QList<T>{video, sound}));
        // No tracks at all doesn't count as audio only; there has to be some sound.
        QVERIFY(!KxQTUtils::isMovieAudioOnly(QList<T>{}));
    }

    void protectedSoundBesidePlainVideoIsProtected()
    {
        using T = KxQTUtils::Track;
        const T video{KxQTUtils::TrackType::Video, true, false, false};
        const T lockedSound{KxQTUtils::TrackType::Sound, true, true, false};
        const T disabledLocked{KxQTUtils::TrackType::Sound, false, true, false};
        // One protected track is enough, even beside plain video. A protected track that is
        // disabled doesn't count.
        QVERIFY(KxQTUtils::isProtected(QList<T>{video, lockedSound}));
        QVERIFY(!KxQTUtils::isProtected(QList<T>{video, disabledLocked}));
        QVERIFY(!KxQTUtils::isProtectedFile(KxFileInfo(QStringLiteral(KX_SHARED_TEST_DATA "/tone-8k-mono.wav"))));
    }

    void waveExportIsSixteenBitAtTheSourceRate()
    {
        QFile file(QStringLiteral(KX_SHARED_TEST_DATA "/tone-8k-mono.wav"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray source = file.readAll();
        const auto movie = KxQTUtils::movieFromData(source, QStringLiteral("tone.wav"));
        QVERIFY(movie);
        const QByteArray wav = KxQTUtils::wavFromMovie(*movie);
        // A header of 44 bytes and 8000 samples of two bytes each.
        QCOMPARE(wav.size(), 44 + 16000);
        // Equal headers mean that the rate, channel count, sample size and data length are those
        // of the source.
        QCOMPARE(wav.left(44).toHex(), source.left(44).toHex());
        QVERIFY(temporaryWaveFiles().isEmpty());

        // Built by hand because noteRecord has no entry for origFilePath.
        const SyncNote note(QVariantMap{{QStringLiteral("noteKind"), QStringLiteral("audio")},
                                        {QStringLiteral("content"), source},
                                        {QStringLiteral("origFilePath"), QStringLiteral("/m/tone.wav")}});
        QCOMPARE(note.dataForFile().size(), 44 + 16000);
    }

    void failedWaveExportLeavesNoFile()
    {
        // Wrapping the bytes doesn't check them, so the failure shows up only in the export, which
        // returns empty data and must still clean up. movieFromData is stricter and gives no movie
        // for empty input.
        const KxQTUtils::Movie garbage = KxQTUtils::Movie::withData("not a movie at all", QStringLiteral("x.wav"));
        QVERIFY(KxQTUtils::wavFromMovie(garbage).isEmpty());
        QVERIFY(temporaryWaveFiles().isEmpty());
        QVERIFY(!KxQTUtils::movieFromData(QByteArray(), QStringLiteral("x.wav")));
    }

    void temporaryWaveFilesNeverCollide()
    {
        const QString first = KxQTUtils::createTemporaryWaveFile();
        // The second file is requested before the first is removed, so the two names have to
        // differ.
        const QString second = KxQTUtils::createTemporaryWaveFile();
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        QVERIFY(first != second);
        QVERIFY(QFileInfo(first).fileName().startsWith(QLatin1String("KestrixTempFile_")));
        // Files left here would turn up in temporaryWaveFiles, which other slots expect to be
        // empty.
        QFile::remove(first);
        QFile::remove(second);
    }

    void pictOfAnImage()
    {
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(Qt::white);
        const QByteArray pict = KxQTUtils::pictFromImage(image);
        // PICT data starts with a two-byte size and an eight-byte frame, so the version opcode
        // 0011 with its value 02ff sits at offset 10. The opcode 00ff ends the picture.
        QCOMPARE(pict.mid(10, 4).toHex(), QByteArray("001102ff"));
        QVERIFY(pict.endsWith(QByteArray::fromHex("00ff")));
    }

    // ---- windows ----

    void reopenedAboutWindowStartsAtTheTop()
    {
        AboutBox *box = AboutBox::sharedInstance();
        box->show();
        QCOMPARE(AboutBox::sharedInstance(), box);
        // Each call moves the credits by the scroll rate, which is 1, so three calls reach 3.
        for (int i = 0; i < 3; ++i)
            box->scrollCredits();
        QCOMPARE(box->scrollLocation(), 3.0f);
        box->close();
        // The closed window is deleted through a posted event, which has to be delivered by hand
        // as no event loop is running here. After that box must not be used any more, and
        // sharedInstance() makes a new window whose position starts at 0.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AboutBox *again = AboutBox::sharedInstance();
        QCOMPARE(again->scrollLocation(), 0.0f);
        // The name comes from the bundle's folder without its extension, not from the CFBundleName
        // "Scriblet".
        QCOMPARE(again->applicationName(), QStringLiteral("My Notes"));
        QCOMPARE(again->windowTitle(), QStringLiteral("About My Notes"));
        QVERIFY2(again->maxScrollHeight() > 100, qPrintable(QString::number(again->maxScrollHeight())));
        QVERIFY(again->creditsView()->toPlainText().startsWith(QLatin1String("Credit line")));
        again->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void fixedNameWinsOverTheBundle()
    {
        // Set before the window is created, so that it is built with the fixed name.
        AboutBox::setFixedApplicationName(QStringLiteral("Corvane for Palm OS"));
        AboutBox *box = AboutBox::sharedInstance();
        QCOMPARE(box->applicationName(), QStringLiteral("Corvane for Palm OS"));
        // The fixed name is shared by the whole process. Clearing it lets later windows take their
        // name from the bundle again.
        AboutBox::setFixedApplicationName(QString());
        box->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void holdingControlPausesTheCredits()
    {
        AboutBox *box = AboutBox::sharedInstance();
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        // Stops the automatic scrolling, so that only the explicit calls below can move the
        // credits.
        box->stopScrolling();
        box->scrollCredits();
        const float start = box->scrollLocation();
        // With Control held the rate is 0, so the five calls that follow leave the position where
        // it was.
        box->flagsChanged(Qt::ControlModifier);
        for (int i = 0; i < 5; ++i)
            box->scrollCredits();
        QCOMPARE(box->scrollLocation(), start);
        // The same pause, this time through real key events. The release carries no modifier and
        // brings the rate back to 1.
        QTest::keyPress(box, Qt::Key_Control, Qt::ControlModifier);
        QCOMPARE(box->scrollRate(), 0.0f);
        QTest::keyRelease(box, Qt::Key_Control, Qt::NoModifier);
        QCOMPARE(box->scrollRate(), 1.0f);
        box->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void creditsArchiveKeepsEverythingInsideItsFolder()
    {
        QTemporaryDir dir;
        const QString zip = dir.filePath(QStringLiteral("Util.kx"));
        {
            // The inner block matters: freeing the writer at its end finishes the zip, and only
            // then can the archive be unpacked.
            std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
            archive_write_set_format_zip(writer.get());
            QVERIFY(archive_write_open_filename(writer.get(), QFile::encodeName(zip).constData()) == ARCHIVE_OK);
            // Writes one entry. The type and size must be set before the header goes out, and only
            // regular files have data after it; a link carries just its target.
            auto add = [&](const char *name, const QByteArray &data, mode_t type, const char *target = nullptr) {
                archive_entry *entry = archive_entry_new();
                archive_entry_set_pathname(entry, name);
                archive_entry_set_filetype(entry, type);
                archive_entry_set_perm(entry, 0644);
                archive_entry_set_size(entry, type == AE_IFREG ? data.size() : 0);
                if (target)
                    archive_entry_set_symlink(entry, target);
                archive_write_header(writer.get(), entry);
                if (type == AE_IFREG)
                    archive_write_data(writer.get(), data.constData(), size_t(data.size()));
                archive_entry_free(entry);
            };
            // The entries cover a file in a subfolder, a path that climbs upwards, an absolute
            // path, a symbolic link and a second file named TXT.rtf. Only the last part of each
            // path should count.
            add("Credits.rtfd/TXT.rtf", "{\\rtf1 Thanks}", AE_IFREG);
            add("../../escape.txt", "out", AE_IFREG);
            add("/abs/absolute.txt", "abs", AE_IFREG);
            add("link", QByteArray(), AE_IFLNK, "/etc/passwd");
            add("again/TXT.rtf", "second", AE_IFREG);
        }
        // Two levels below dir, so that "../../escape.txt", if followed, would end up in dir
        // itself, where the check further down looks for it.
        const QString folder = dir.filePath(QStringLiteral("out/credits"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(CreditsArchive::unpackFileNamesOnly(zip, folder));
        // System and Hidden make the listing show dangling links and dot files too, so an unpacked
        // link couldn't go unnoticed.
        QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("TXT.rtf"), QStringLiteral("absolute.txt"), QStringLiteral("escape.txt")}));
        QFile text(folder + QStringLiteral("/TXT.rtf"));
        QVERIFY(text.open(QIODevice::ReadOnly));
        // When two entries share a file name, the first one stays and "second" is not written over
        // it.
        QCOMPARE(text.readAll(), QByteArray("{\\rtf1 Thanks}"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("escape.txt"))));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out/escape.txt"))));
        QVERIFY(!CreditsArchive::unpackFileNamesOnly(dir.filePath(QStringLiteral("missing.kx")), folder));
    }

    void headerWithClicksOffShowsOnlyItsMenu()
    {
        QStandardItemModel model(2, 3);
        // Declared after the model, so the header is destroyed first and never outlives the model
        // it shows.
        KxTableHeaderView header;
        header.setModel(&model);
        header.resize(300, 30);
        header.show();
        QVERIFY(QTest::qWaitForWindowExposed(&header));
        QSignalSpy clicks(&header, &QHeaderView::sectionClicked);
        // Five pixels into the first column, in viewport coordinates, which is where the mouse
        // events are sent.
        const QPoint inFirst(header.sectionViewportPosition(0) + 5, 10);
        QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, inFirst);
        // Clicks are off until setAllowClicks(true), so the header must not report this one.
        QCOMPARE(clicks.count(), 0);

        QMenu menu;
        menu.addAction(QStringLiteral("Columns"));
        header.setMenu(&menu);
        QContextMenuEvent event(QContextMenuEvent::Mouse, inFirst, header.mapToGlobal(inFirst));
        QCOMPARE(header.menuForEvent(&event), &menu);
        // The call returns while the menu is still open, so the header has to show it without
        // blocking. A modal menu would hold up the test here.
        QCoreApplication::sendEvent(header.viewport(), &event);
        QTRY_VERIFY(menu.isVisible());
        // An open popup would take the next mouse click away from the header.
        menu.close();

        header.setAllowClicks(true);
        QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, inFirst);
        QCOMPARE(clicks.count(), 1);
    }

private:
    // Holds the bundle and the redirected temporary files. Members are destroyed in reverse order,
    // so the main bundle is released before its folder is deleted.
    QTemporaryDir mTemp;
    std::unique_ptr<Kx::ScopedMainBundle> mMainBundle;
};

// The environment has to be ready before QApplication reads it. The status is kept so that the
// cleanup can run before the result of the tests is returned.
int main(int argc, char *argv[])
{
    Kx::Test::prepareEnvironment();
    QApplication app(argc, argv);
    KxSharedMediaTest test;
    const int status = QTest::qExec(&test, argc, argv);
    Kx::Test::finishEnvironment();
    return status;
}

#include "KxSharedMediaTest.moc"
