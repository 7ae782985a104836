/*
 * Checks the RTF reader and writer, the package forms around them and the PICT encoder through
 * their public functions. Round trips build a document, write it, read it into a fresh one and
 * compare text and formats; other tests feed in handwritten bytes or compare output with an exact
 * layout. The helpers buildStyled and runsOf supply the sample and a flat view of its formatting.
 * Each test makes its own documents, so their order does not matter.
 */
#include "PictEncoder.h"
#include "RtfCodec.h"
#include "Rtfd.h"

#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>

namespace Kx::Test {
void prepareEnvironment();
void finishEnvironment();
}

namespace {

// One stretch of text with uniform formatting, reduced to the properties the round trip compares.
struct Run {
    QString text;
    bool bold;
    bool italic;
    bool underline;
    QString href;
};

// Walks the blocks in order and the fragments within each, so runs of all paragraphs end up in one
// list and block breaks are not recorded. Weights above Medium count as bold.
QList<Run> runsOf(const QTextDocument &doc)
{
    QList<Run> runs;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            runs.append({it.fragment().text(), f.fontWeight() > QFont::Medium, f.fontItalic(), f.fontUnderline(),
                         f.anchorHref()});
        }
    return runs;
}

// Makes two paragraphs of two runs each. The text holds braces and a backslash, which RTF uses as
// syntax, and characters outside ASCII, including an emoji that takes two UTF-16 units.
void buildStyled(QTextDocument &doc)
{
    QTextCursor c(&doc);
    QTextCharFormat plain;
    c.insertText(QStringLiteral("Plain "), plain);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    bold.setFontFamilies({QStringLiteral("Courier")});
    bold.setFontPointSize(18);
    bold.setForeground(QColor(200, 10, 30));
    c.insertText(QStringLiteral("bold {x} \\ é €"), bold);
    c.insertBlock();
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(QStringLiteral("http://www.example.com/?a=\"b\""));
    link.setFontUnderline(true);
    c.insertText(QStringLiteral("site"), link);
    QTextCharFormat it;
    it.setFontItalic(true);
    c.insertText(QStringLiteral(" 😀 end"), it);
}

} // namespace

class RichTextTest : public QObject
{
    Q_OBJECT

private slots:
    void styledTextSurvivesAWriteAndRead()
    {
        QTextDocument doc;
        buildStyled(doc);
        QTextDocument back;
        QVERIFY(Kx::Rtf::read(Kx::Rtf::write(doc), &back));
        QCOMPARE(back.toPlainText(), doc.toPlainText());
        const QList<Run> runs = runsOf(back);
        // Two runs from each of the two paragraphs; the indexes below rely on this count, as
        // QCOMPARE leaves the test when it fails.
        QCOMPARE(runs.size(), 4);
        QCOMPARE(runs[1].text, QStringLiteral("bold {x} \\ é €"));
        QVERIFY(runs[1].bold && !runs[0].bold);
        // The quotes in the link target come back percent-encoded, so this differs on purpose from
        // the string given to buildStyled.
        QCOMPARE(runs[2].href, QStringLiteral("http://www.example.com/?a=%22b%22"));
        QVERIFY(runs[2].underline);
        QVERIFY(runs[3].italic);

        QTextBlock first = back.begin();
        // Stays a default format if no run starts with "bold", and the family comparison below
        // then fails.
        QTextCharFormat boldFormat;
        for (auto it = first.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().startsWith(QLatin1String("bold")))
                boldFormat = it.fragment().charFormat();
        QCOMPARE(boldFormat.fontFamilies().toStringList().value(0), QStringLiteral("Courier"));
        QCOMPARE(boldFormat.fontPointSize(), 18.0);
        QCOMPARE(boldFormat.foreground().color(), QColor(200, 10, 30));
    }

    void readerTakesForeignRtf_data()
    {
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<QString>("text");
        // The stylesheet has no \* mark, yet its "Normal;" must not show up as text either. \par
        // becomes one line break.
        QTest::newRow("unknown-destinations-skipped")
            << QByteArray("{\\rtf1{\\*\\generator X;}{\\stylesheet{\\s0 Normal;}}{\\*\\unknownthing junk}A\\par B}")
            << QStringLiteral("A\nB");
        // In code page 1252, byte E9 is é and 80 is the euro sign.
        QTest::newRow("hex-cp1252") << QByteArray("{\\rtf1 caf\\'e9 \\'80}") << QStringLiteral("café €");
        QTest::newRow("unicode-fallback-skipped") << QByteArray("{\\rtf1\\uc2 x\\u8364xxy}") << QStringLiteral("x€y");
        QTest::newRow("negative-unicode") << QByteArray("{\\rtf1 \\u-10179?\\u-8704?}") << QStringLiteral("😀");
        QTest::newRow("escapes") << QByteArray("{\\rtf1 a\\{b\\}c\\\\d\\tab e}") << QStringLiteral("a{b}c\\d\te");
        // Both groups are left open at the end of input; the text gathered so far must still
        // arrive.
        QTest::newRow("unterminated") << QByteArray("{\\rtf1 abc{\\b def") << QStringLiteral("abcdef");
        // The number is too large for 32 bits, and the text after it must still be read.
        QTest::newRow("huge-parameter") << QByteArray("{\\rtf1\\fs99999999999999999 z}") << QStringLiteral("z");
    }
    void readerTakesForeignRtf()
    {
        QFETCH(QByteArray, rtf);
        QFETCH(QString, text);
        QTextDocument doc;
        QVERIFY(Kx::Rtf::read(rtf, &doc));
        QCOMPARE(doc.toPlainText(), text);
    }

    void readerRefusesWhatIsNotRtf()
    {
        QTextDocument doc;
        // Old contents are put in first, so the check below shows that a refusal empties the
        // document.
        doc.setPlainText(QStringLiteral("old"));
        QVERIFY(!Kx::Rtf::read("plain words", &doc));
        QVERIFY(doc.isEmpty());
    }

    void rtfdKeepsAttachmentsOnlyInItsOwnForm()
    {
        QTextDocument doc;
        QTextCursor c(&doc);
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::red);
        // The resource URL equals the image name set further down; that name is how the image data
        // is found.
        doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("pic.png")), image);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        c.insertText(QStringLiteral("Hi"), bold);
        QTextImageFormat img;
        img.setName(QStringLiteral("pic.png"));
        c.insertImage(img);

        const QByteArray flat = Kx::Rtfd::dataFromDocument(doc);
        const auto package = Kx::Rtfd::unflatten(flat);
        QVERIFY(package);
        QCOMPARE(package->attachments.keys(), QStringList{QStringLiteral("pic.png")});

        QTextDocument back;
        QVERIFY(Kx::Rtfd::readData(flat, &back));
        // An inline image counts as one object replacement character in the plain text.
        QCOMPARE(back.toPlainText(), QStringLiteral("Hi") + QChar(QChar::ObjectReplacementCharacter));
        QVERIFY(!back.resource(QTextDocument::ImageResource, QUrl(QStringLiteral("pic.png"))).isNull());

        // The default mode of write is Omit, so the same document now loses its image and keeps
        // only the text.
        QTextDocument plain;
        QVERIFY(Kx::Rtf::read(Kx::Rtf::write(back), &plain));
        QCOMPARE(plain.toPlainText(), QStringLiteral("Hi"));
    }

    void rtfdFolderNeverWritesOutsideItself()
    {
        QTemporaryDir dir;
        // Seen from doc.rtfd, "../escape" would land directly in the temporary directory, which is
        // where the check below looks.
        Kx::Rtfd::Package package{"{\\rtf1 x}", {{QStringLiteral("../escape"), "bad"}, {QStringLiteral("ok.png"), "fine"}}};
        const QString folder = dir.filePath(QStringLiteral("doc.rtfd"));
        QVERIFY(Kx::Rtfd::writeFolder(package, folder));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("escape"))));
        const auto back = Kx::Rtfd::readFolder(folder);
        QVERIFY(back);
        QCOMPARE(back->rtf, QByteArray("{\\rtf1 x}"));
        QCOMPARE(back->attachments.keys(), QStringList{QStringLiteral("ok.png")});
    }

    void truncatedContainerIsRefused()
    {
        const QByteArray flat = Kx::Rtfd::flatten({"{\\rtf1 x}", {{QStringLiteral("a"), "1234"}}});
        // Tries each shorter prefix, so cuts fall inside the magic, the count, and the names,
        // lengths and data of both entries. The failing length is printed.
        for (qsizetype n = 0; n < flat.size(); ++n)
            QVERIFY2(!Kx::Rtfd::unflatten(flat.left(n)), qPrintable(QString::number(n)));
        QVERIFY(Kx::Rtfd::unflatten(flat));
    }

    void pictHasTheVersionTwoLayout()
    {
        QImage image(2, 1, QImage::Format_RGB32);
        image.setPixel(0, 0, qRgb(0x11, 0x22, 0x33));
        image.setPixel(1, 0, qRgb(0xAA, 0xBB, 0xCC));
        const QByteArray pict = Kx::PictEncoder::encode(image);
        // Numbers are big-endian and rectangles run top, left, bottom, right, so 0,0,1,2 is one
        // row of two pixels. Row bytes 8008 are 2 pixels of 4 bytes with the top bit set. Each
        // pixel is a zero byte, then red, green and blue.
        const QByteArray expected = QByteArray::fromHex(
            "0084" "0000000000010002"                 // size, frame
            "001102ff"                                // version 2
            "0c00" "fffe0000" "00480000" "00480000" "0000000000010002" "00000000" // header
            "0001" "000a" "0000000000010002"          // clip region
            "009a" "000000ff"                         // DirectBitsRect, base address
            "8008" "0000000000010002"                 // row bytes, bounds
            "0000" "0001" "00000000" "00480000" "00480000" // version, packing, resolution
            "0010" "0020" "0003" "0008" "00000000" "00000000" "00000000"
            "0000000000010002" "0000000000010002" "0000" // source, destination, mode
            "00112233" "00aabbcc"                     // pixels
            "00ff");
        QCOMPARE(pict.toHex(), expected.toHex());
        // 0x84 is 132 bytes, the same value as the size field that opens the expected data.
        QCOMPARE(pict.size(), 0x84);
        QVERIFY(Kx::PictEncoder::encode(QImage()).isEmpty());
        // A row of 5000 pixels at 4 bytes each would take 20000 bytes; the encoder answers such an
        // image with nothing.
        QVERIFY(Kx::PictEncoder::encode(QImage(5000, 1, QImage::Format_RGB32)).isEmpty());
    }
};

int main(int argc, char *argv[])
{
    // Has to stay ahead of the application object. The test status is kept in a variable so that
    // finishEnvironment still runs before returning.
    Kx::Test::prepareEnvironment();
    QGuiApplication app(argc, argv);
    RichTextTest test;
    const int status = QTest::qExec(&test, argc, argv);
    Kx::Test::finishEnvironment();
    return status;
}

#include "RichTextTest.moc"
