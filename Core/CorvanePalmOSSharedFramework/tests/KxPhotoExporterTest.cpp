// The JPEG exporter and the Exif reader on real JPEG files.

#include "KxExifData.h"
#include "KxExifItem.h"
#include "KxPhotoExporter.h"
#include "PhotoTestSupport.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

// Checks that exporting a JPEG adds Exif data without touching the picture, and that Exif values
// and names come out as the expected text. The fixture writes a fresh JPEG into a temporary
// folder; a test hands it to an exporter with setInputFile, adds metadata, calls writeToFile and
// reads the result back. The KxExifItem tests need no file and feed raw bytes straight in. Tags
// are 32 bits wide: 0x6578, the characters "ex", sits above the Exif number, so 0x9003 becomes
// 0x65789003.
constexpr uint32_t ex(uint16_t tag)
{
    return 0x65780000u | tag;
}

// Packs two numbers as an Exif rational, numerator first and high byte first whatever the host's
// order: be32(1, 250) gives 00 00 00 01 00 00 00 FA.
QByteArray be32(qint32 a, qint32 b)
{
    QByteArray bytes(8, '\0');
    qToBigEndian(a, bytes.data());
    qToBigEndian(b, bytes.data() + 4);
    return bytes;
}

class KxPhotoExporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        jpeg = makeJpeg();
        // Without image data, later comparisons of it would pass with nothing compared. A failed
        // assertion in SetUp also keeps the test body from running.
        ASSERT_FALSE(imageDataOf(jpeg).isEmpty()) << "no JPEG writer";
        input = folder.filePath(QStringLiteral("in.jpg"));
        writeFile(input, jpeg);
    }
    // Reloads the file on each call and returns the text of the first item with this full 32-bit
    // tag, or a null string if there is none.
    QString exifValue(const QString &path, uint32_t tag) const
    {
        KxExifData data;
        data.updateFromFilePath(path);
        for (int i = 0; i < data.getNumItems(); ++i) {
            if (data.getExifItem(i).tag() == tag)
                return data.getExifItem(i).dataAsString();
        }
        return {};
    }

    QTemporaryDir folder;
    QByteArray jpeg;
    QString input;
};

} // namespace

TEST_F(KxPhotoExporterTest, exportAddsTheLocalDateAndLeavesTheImageDataAlone)
{
    const QDateTime taken(QDate(2006, 3, 5), QTime(14, 7, 9));
    EXPECT_EQ(KxPhotoExporter::exifDateText(taken), QByteArray("2006:03:05 14:07:09"));
    KxPhotoExporter exporter(KxPhotoExporter::kJpegType);
    EXPECT_EQ(exporter.getExportedFileExtension(), QStringLiteral("jpg"));
    ASSERT_EQ(exporter.setInputFile(input), 0);
    exporter.addCreationDate(taken);
    exporter.addModel(QStringLiteral("Treo"));
    exporter.addNotes(QStringLiteral("at the beach"));
    const QString output = folder.filePath(QStringLiteral("out.jpg"));
    ASSERT_TRUE(exporter.writeToFile(output, false));

    const QByteArray written = readFile(output);
    EXPECT_EQ(imageDataOf(written), imageDataOf(jpeg));
    EXPECT_EQ(exifValue(output, ex(0x9003)), QStringLiteral("2006:03:05 14:07:09"));
    EXPECT_TRUE(exifValue(output, ex(0x9286)).contains(QStringLiteral("at the beach")));
    EXPECT_EQ(readFile(input), jpeg);
}

TEST_F(KxPhotoExporterTest, overwritingReplacesWholeAndAFailedExportKeepsTheOldFile)
{
    const QString target = folder.filePath(QStringLiteral("target.jpg"));
    writeFile(target, "old contents");
    KxPhotoExporter exporter(KxPhotoExporter::kJpegType);
    ASSERT_EQ(exporter.setInputFile(input), 0);
    // Without the overwrite flag an existing target is refused, and the same exporter can still
    // write it afterwards with the flag set.
    EXPECT_FALSE(exporter.writeToFile(target, false));
    EXPECT_EQ(readFile(target), QByteArray("old contents"));
    ASSERT_TRUE(exporter.writeToFile(target, true));
    EXPECT_EQ(imageDataOf(readFile(target)), imageDataOf(jpeg));

    // Input that is no JPEG: the export fails and the target stays.
    writeFile(target, "old contents");
    const QString broken = folder.filePath(QStringLiteral("broken.jpg"));
    writeFile(broken, "not an image at all");
    KxPhotoExporter failing(KxPhotoExporter::kJpegType);
    // Setting the input succeeds because the file exists; its contents are first rejected in
    // writeToFile, where the old target is at stake.
    ASSERT_EQ(failing.setInputFile(broken), 0);
    EXPECT_FALSE(failing.writeToFile(target, true));
    EXPECT_EQ(readFile(target), QByteArray("old contents"));
    // The three are in.jpg, target.jpg and broken.jpg.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 3) << "a temporary file was left";
}

TEST_F(KxPhotoExporterTest, folderOtherFormatsAndMissingInputAreRefused)
{
    KxPhotoExporter exporter(KxPhotoExporter::kJpegType);
    EXPECT_FALSE(exporter.writeToFile(folder.filePath(QStringLiteral("x.jpg")), true)); // no input
    EXPECT_NE(exporter.setInputFile(folder.filePath(QStringLiteral("missing.jpg"))), 0);
    ASSERT_EQ(exporter.setInputFile(input), 0);
    QDir(folder.path()).mkdir(QStringLiteral("sub"));
    // The input is valid by now and overwriting is allowed, so the refusal comes from the target
    // being a folder.
    EXPECT_FALSE(exporter.writeToFile(folder.filePath(QStringLiteral("sub")), true));
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("sub"))).isDir());

    KxPhotoExporter png(0x504E4766 /* 'PNGf' */);
    EXPECT_TRUE(png.getExportedFileExtension().isNull());
    // An unsupported type still accepts an input; the refusal comes in writeToFile, which must
    // leave no y.png behind.
    ASSERT_EQ(png.setInputFile(input), 0);
    EXPECT_FALSE(png.writeToFile(folder.filePath(QStringLiteral("y.png")), true));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("y.png"))));
}

TEST(KxExifItemTest, valuesAreShownByTheirTagsKind)
{
    // The tag picks the format, and for some tags the byte count does too: four bytes 00000280 are
    // read as a long, 640, and two bytes 01E0 as a short, 480. FFFE under 0x9209 is signed and
    // gives -2. A zero denominator yields 0.000000. The length 20 in the text row takes in the
    // closing zero byte, which must not reach the text.
    const struct {
        const char *label;
        uint32_t tag;
        QByteArray data;
        const char *text;
    } cases[] = {
        {"rational", ex(0x829A), be32(1, 250), "0.004000"},
        {"rational over zero", ex(0x829A), be32(1, 0), "0.000000"},
        {"bytes", ex(0xA300), QByteArray::fromHex("01020300"), "0x01020300"},
        {"one byte", ex(0xA301), QByteArray::fromHex("FF"), "0xFF"},
        {"list", ex(0x8827), QByteArray::fromHex("006400C8"), "100, 200"},
        {"short", ex(0x9209), QByteArray::fromHex("FFFE"), "-2"},
        {"long by size", ex(0xA002), QByteArray::fromHex("00000280"), "640"},
        {"short by size", ex(0xA003), QByteArray::fromHex("01E0"), "480"},
        {"hex word", ex(0x9101), QByteArray::fromHex("01020300"), "0x01020300"},
        {"four characters", ex(0x9000), QByteArray("0220"), "0220"},
        {"text", ex(0x9003), QByteArray("2006:03:05 14:07:09", 20), "2006:03:05 14:07:09"},
        {"unnamed tag", ex(0x1234), QByteArray::fromHex("AB"), "0xAB"},
    };
    for (const auto &c : cases) {
        const KxExifItem item = KxExifItem::initFromTag(c.tag, c.data);
        EXPECT_EQ(item.dataAsString(), QString::fromLatin1(c.text)) << c.label;
    }
    // Three bytes fit neither the short nor the long reading of this tag, so the text is null.
    EXPECT_TRUE(KxExifItem::initFromTag(ex(0xA002), QByteArray::fromHex("010203")).dataAsString().isNull());
}

TEST(KxExifItemTest, tagNamesComeFromTheTableOrNameTheWholeType)
{
    EXPECT_EQ(KxExifItem::getExifTagName(ex(0xA401)), QStringLiteral("Custom Rendered"));
    EXPECT_EQ(KxExifItem::getExifTagDescription(ex(0xA401)).type, 7);
    EXPECT_EQ(KxExifItem::getExifTagName(ex(0x9003)), QStringLiteral("Original Date/Time"));
    // A tag outside the table is named by its whole 32-bit type, prefix included, and its type
    // falls back to 7.
    EXPECT_EQ(KxExifItem::getExifTagName(ex(0x1234)), QStringLiteral("Unknown EXIF Tag 0x65781234"));
    EXPECT_EQ(KxExifItem::getExifTagDescription(ex(0x1234)).type, 7);
    EXPECT_EQ(KxExifItem::getExifTagDescription(ex(0x829D)).type, 4);
    // A default item's tag lacks the 0x6578 prefix, so it can't equal a tag built by ex.
    const KxExifItem blank;
    EXPECT_EQ(blank.tag(), 0xFFFFu);
    EXPECT_EQ(blank.type(), 7);
}

TEST_F(KxPhotoExporterTest, exifDataListsOnlyExifTagsAndNothingForNonImages)
{
    KxPhotoExporter exporter(KxPhotoExporter::kJpegType);
    ASSERT_EQ(exporter.setInputFile(input), 0);
    exporter.addCreationDate(QDateTime(QDate(2006, 3, 5), QTime(14, 7, 9)));
    exporter.addManufacturer(QStringLiteral("Kestrel")); // a TIFF tag: not listed
    const QString output = folder.filePath(QStringLiteral("out.jpg"));
    ASSERT_TRUE(exporter.writeToFile(output, false));

    KxExifData data;
    data.updateFromFilePath(output);
    // Guards the loop below, which would check nothing on an empty list.
    ASSERT_GE(data.getNumItems(), 1);
    for (int i = 0; i < data.getNumItems(); ++i)
        EXPECT_EQ(data.getExifItem(i).tag() & 0xFFFF0000u, 0x65780000u) << data.getExifItem(i).tag();

    // The object still holds the items of the previous file; loading a missing one has to drop
    // them.
    data.updateFromFilePath(folder.filePath(QStringLiteral("missing.jpg")));
    EXPECT_EQ(data.getNumItems(), 0);
}
