/*
 * Exercises Scriblet's interface classes inside the test process: the yes/no formatter, the
 * drawing wrapper, the category badge, the waveform view and the controller of the notes table's
 * columns. The waveform tests write a sine wave to a temporary file, load it as a track and move
 * the selection by pixel positions, while the path test hands the view raw samples instead. The
 * column tests share one defaults store in a temporary folder, so a second controller can read
 * back what the first one stored.
 */
#include "BoolFormatter.h"
#include "CategoryCell.h"
#include "KxCoreGraphics.h"
#include "KxWaveformView.h"
#include "MemosController.h"

#include <UserDefaults.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QTableView>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>

namespace {

// A mono 16-bit WAVE file of a sine wave.
QString writeWave(const QString &path, double seconds, int rate = 8000)
{
    // A fraction of a frame is cut off. 60 seconds at 8000 frames per second give 480000 frames,
    // or 960000 bytes at two bytes each.
    const quint32 frames = quint32(seconds * rate);
    QByteArray pcm(qsizetype(frames) * 2, '\0');
    for (quint32 i = 0; i < frames; ++i)
        qToLittleEndian<qint16>(qint16(12000 * std::sin(i * 0.05)), pcm.data() + i * 2);
    QByteArray header("RIFF");
    // WAVE numbers are little-endian whatever the host is. The explicit lengths keep zero bytes,
    // which a C string append would stop at.
    auto append32 = [&header](quint32 v) { char b[4]; qToLittleEndian(v, b); header.append(b, 4); };
    auto append16 = [&header](quint16 v) { char b[2]; qToLittleEndian(v, b); header.append(b, 2); };
    // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36, plus the
    // samples. Two seconds give 36 + 32000 = 32036.
    append32(36 + quint32(pcm.size()));
    header.append("WAVEfmt ");
    append32(16);
    // Format tag 1 stands for uncompressed PCM. The 1 after it is the channel count.
    append16(1);
    append16(1);
    append32(quint32(rate));
    // Bytes per second: rate times one channel times 2 bytes, so 16000 at the default rate. The 2
    // and 16 that follow are bytes per frame and bits per sample.
    append32(quint32(rate) * 2);
    append16(2);
    append16(16);
    header.append("data");
    append32(quint32(pcm.size()));
    QFile file(path);
    // ASSERT_TRUE returns without a value, so it cannot be used in a function that returns a
    // QString.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(header + pcm);
    return path;
}

} // namespace

TEST(BoolFormatterTest, readsYesAndNoInAnyCaseAndRefusesTheRest)
{
    for (const char *yes : {"YES", "yes", "Yes"})
        EXPECT_EQ(BoolFormatter::objectValueForString(QString::fromLatin1(yes)), std::optional<bool>(true)) << yes;
    EXPECT_EQ(BoolFormatter::objectValueForString(QStringLiteral("nO")), std::optional<bool>(false));
    QString error;
    // This tests for an empty optional. A parsed "no" would hold false and still count as true
    // here, so refusal and "no" stay distinct.
    EXPECT_FALSE(BoolFormatter::objectValueForString(QStringLiteral("y"), &error));
    EXPECT_EQ(error, QStringLiteral("Please enter \"yes\" or \"no\"."));
    EXPECT_EQ(BoolFormatter::stringForObjectValue(true), QStringLiteral("Yes"));
    EXPECT_EQ(BoolFormatter::stringForObjectValue(0), QStringLiteral("No"));
    // Only the string form is refused: even "Yes" gives a null string, while a bool or the number
    // 0 is formatted.
    EXPECT_TRUE(BoolFormatter::stringForObjectValue(QStringLiteral("Yes")).isNull());
}

TEST(KxCoreGraphicsTest, coloursRoundedRectsAndTheGradient)
{
    // Components run from 0 to 255 and are divided by 255: 145 / 255 is 0.5686.
    const QColor badge = KxCoreGraphics::colorWithRed(145, 171, 197, 1.0);
    EXPECT_NEAR(badge.redF(), 0.5686, 1e-4);
    EXPECT_NEAR(badge.greenF(), 0.6706, 1e-4);
    EXPECT_NEAR(badge.blueF(), 0.7725, 1e-4);

    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    auto graphics = KxCoreGraphics::coreGraphicsWithContext(&painter);
    ASSERT_TRUE(graphics);
    // A radius of 0 in one direction is enough to get a plain rectangle, the same path that
    // addRect makes.
    graphics->addToPathRoundedRect(QRectF(1, 2, 10, 5), 0, 3);
    QPainterPath plain;
    plain.addRect(QRectF(1, 2, 10, 5));
    EXPECT_EQ(graphics->path(), plain);
    // Kept to show that filling a rounded rectangle leaves the painter's transform as it found it.
    const QTransform before = painter.transform();
    graphics->setFillColor(Qt::blue);
    graphics->fillRoundedRect(QRectF(0, 0, 10, 10), 5, 5);
    EXPECT_EQ(painter.transform(), before);
    // Both colours passed are black, yet the greys expected are about 233 in the top row, 10, and
    // 140 in the last, 29. The shades therefore do not come from these arguments.
    graphics->fillGradientRect(QRectF(10, 10, 20, 20), Qt::black, Qt::black);
    painter.end();
    EXPECT_NEAR(qGray(image.pixel(20, 10)), 233, 2);
    EXPECT_NEAR(qGray(image.pixel(20, 29)), 140, 4);
    EXPECT_EQ(image.pixel(35, 35), QColor(Qt::red).rgba());
    EXPECT_FALSE(KxCoreGraphics::coreGraphicsWithContext(nullptr));
}

TEST(CategoryCellTest, badgeIsFourZerosWideAndDropsWhenItDoesNotFit)
{
    // The font that "Sans" resolves to differs between machines, so the expected width is computed
    // from the same metrics instead of being fixed.
    const QFontMetrics metrics(QFont(QStringLiteral("Sans"), 11));
    const int four = 4 * metrics.horizontalAdvance(QLatin1Char('0'));
    EXPECT_EQ(CategoryCell::badgeWidth(metrics, 7, 200), four);
    EXPECT_EQ(CategoryCell::badgeWidth(metrics, 42, 200), four);
    EXPECT_GT(CategoryCell::badgeWidth(metrics, 123456, 200), four);
    // The space offered equals the badge width exactly and the result is still 0, so a badge needs
    // more room than its own width.
    EXPECT_EQ(CategoryCell::badgeWidth(metrics, 7, four), 0);
}

// Loads a generated recording into a view 600 pixels wide. Positions are in pixels and times in
// units of the selection's scale, so a 60-second sound has 10 pixels to the second.
class WaveformTest : public ::testing::Test
{
protected:
    void load(double seconds)
    {
        const QString path = writeWave(mDir.filePath(QStringLiteral("sound.wav")), seconds);
        auto track = KxWaveformView::trackFromMovie(KxQTUtils::Movie::withPath(path));
        ASSERT_TRUE(track);
        view.resize(600, 80);
        view.setAudioTrack(track);
    }
    // Serves for starts and durations alike, dividing both by the scale of the start time.
    double seconds(qint64 value) const { return double(value) / view.selection().start.scale; }

    QTemporaryDir mDir;
    KxWaveformView view;
};

TEST_F(WaveformTest, defaultSelectionAndTheThumbsLimits)
{
    load(60);
    // The default selection is 20 of the 60 seconds from the beginning, so it ends at 20 * 10 =
    // 200 pixels.
    EXPECT_DOUBLE_EQ(seconds(view.selection().duration.value), 20.0);
    EXPECT_DOUBLE_EQ(view.selectionEndPoint(), 200.0);

    // Pixel 300 is second 30. The 20-second length is kept, so the selection runs from 20 to 40.
    view.setSelectionMidpoint(300);
    EXPECT_DOUBLE_EQ(seconds(view.selection().start.value), 20.0);
    // The left thumb stops 30 seconds before the end.
    view.setSelectionStartPoint(0);
    // The end stays at second 40, so the 30-second limit holds the start at 10 although pixel 0
    // was asked for.
    EXPECT_DOUBLE_EQ(seconds(view.selection().start.value), 10.0);
    EXPECT_DOUBLE_EQ(seconds(view.selection().duration.value), 30.0);
    // The right thumb keeps 3 seconds at least and stops at 30.
    view.setSelectionEndPoint(0);
    // The start stays at second 10 and the end is held at 13.
    EXPECT_DOUBLE_EQ(seconds(view.selection().duration.value), 3.0);
    view.setSelectionEndPoint(10000);
    EXPECT_DOUBLE_EQ(seconds(view.selection().duration.value), 30.0);
    // Moving the whole selection never passes an edge.
    view.setSelectionMidpoint(10000);
    // The length of 30 seconds is kept, so the selection fills pixels 300 to 600.
    EXPECT_DOUBLE_EQ(view.selectionEndPoint(), 600.0);
    view.setSelectionMidpoint(-50);
    EXPECT_DOUBLE_EQ(view.selectionStartPoint(), 0.0);
    EXPECT_DOUBLE_EQ(seconds(view.selection().duration.value), 30.0);

    view.set_pixelsPerSecond(10);
    // The width follows the duration: 60 seconds at 10 pixels each make 600, and at 20 they make
    // 1200.
    EXPECT_EQ(view.width(), 600);
    view.set_pixelsPerSecond(20);
    EXPECT_EQ(view.width(), 1200);
}

TEST_F(WaveformTest, shortRecordingIsSelectedWholeAndClearedSelectionIgnoresDrags)
{
    load(2);
    EXPECT_DOUBLE_EQ(seconds(view.selection().duration.value), 2.0);
    view.setSelectionEndPoint(600);
    // Pixel 600 is the end of the 2-second sound, but the 3-second minimum wins and the duration
    // exceeds the recording.
    EXPECT_DOUBLE_EQ(seconds(view.selection().duration.value), 3.0);

    view.clearSelection();
    EXPECT_EQ(view.selectionStartPoint(), -1);
    EXPECT_EQ(view.selectionRect().width(), 0);
    view.setSelectionMidpoint(100);
    // A drag after clearing must not bring a selection back, so the duration stays indefinite. The
    // waveform itself is still drawn.
    EXPECT_TRUE(view.selection().duration.indefinite);
    EXPECT_FALSE(view.waveformPathWithFrame(QRectF(0, 5, 600, 70)).isEmpty());
}

TEST(WaveformPathTest, soundsWithoutSamplesDrawNothingAndFewSamplesRepeat)
{
    KxWaveformView view;
    view.resize(100, 60);
    // The data is exactly as long as the sound header, which leaves no samples. The path is then
    // empty and the duration indefinite.
    view.setAudioTrack(KxWaveformView::Track{QByteArray(KxWaveformView::kSoundHeaderSize, '\0'), 8000});
    EXPECT_TRUE(view.waveformPathWithFrame(QRectF(0, 5, 100, 50)).isEmpty());
    EXPECT_TRUE(view.audioDuration().indefinite);

    // Three samples over 100 columns: every column reads one of them.
    QByteArray data(KxWaveformView::kSoundHeaderSize, '\0');
    data.append(char(255)).append(char(0)).append(char(255));
    view.setAudioTrack(KxWaveformView::Track{data, 8000});
    // A height of 256 gives each 8-bit step one unit around the centre at 128, so the expected
    // positions can be read off the sample values.
    const QPainterPath path = view.waveformPathWithFrame(QRectF(0, 0, 100, 256));
    // The centre line, then one line per column.
    EXPECT_EQ(path.elementCount(), 2 + 2 * 100);
    // Column c starts at element 2 + 2 * c, after the centre line's two. Column 0 reads the first
    // sample, 255, column 50 the second, 0, and column 99 the third, 255.
    EXPECT_DOUBLE_EQ(path.elementAt(2).y, 128 + 127);
    EXPECT_DOUBLE_EQ(path.elementAt(2 + 2 * 50).y, 128 - 128);
    EXPECT_DOUBLE_EQ(path.elementAt(2 + 2 * 99).y, 128 + 127);
}

class MemosColumnsTest : public ::testing::Test
{
protected:
    MemosColumnsTest() : defaults(QStringLiteral("test.columns"), folder.path()) {}
    std::unique_ptr<MemosController> make()
    {
        auto controller = std::make_unique<MemosController>(&defaults);
        controller->awakeFromNib(&table);
        return controller;
    }
    QVariantMap stored() const
    {
        return defaults.objectForKey(QStringLiteral("notes_table_columns_state")).toMap();
    }

    // Has to be declared before defaults, because members are initialised in this order and
    // defaults is given the folder's path.
    QTemporaryDir folder;
    Kx::UserDefaults defaults;
    QTableView table;
};

TEST_F(MemosColumnsTest, firstLaunchShowsTitleAndKindGoesFirst)
{
    auto controller = make();
    EXPECT_EQ(controller->columnIdentifiers(), QStringList{"title"});
    // The answer is -2 for a column that is not shown, unlike the -1 stored as a hidden column's
    // index.
    EXPECT_EQ(controller->columnIndexForMenuItemNamed(QStringLiteral("kind")), -2);
    controller->showHideColumnWithTitle(QStringLiteral("Kind"));
    // Kind is placed before the title, while Size, shown next, goes to the end.
    EXPECT_EQ(controller->columnIdentifiers(), (QStringList{"kind", "title"}));
    controller->showHideColumnWithTitle(QStringLiteral("Size"));
    EXPECT_EQ(controller->columnIdentifiers(), (QStringList{"kind", "title", "size"}));
    EXPECT_TRUE(controller->isVisibleColumnWithName(QStringLiteral("Size")));
    EXPECT_FALSE(controller->isVisibleColumnWithName(QStringLiteral("Nope")));

    // Only the persisting keys are stored, and hidden columns sit at -1.
    const QVariantMap state = stored();
    EXPECT_EQ(state.value(QStringLiteral("kind")).toMap().value(QStringLiteral("col_index_PERSISTS")).toInt(), 0);
    EXPECT_EQ(state.value(QStringLiteral("uid")).toMap().value(QStringLiteral("col_index_PERSISTS")).toInt(), -1);
    for (const QVariant &column : state)
        for (const QString &key : column.toMap().keys())
            EXPECT_TRUE(key.endsWith(QLatin1String("_PERSISTS"))) << qPrintable(key);
}

TEST_F(MemosColumnsTest, movesWidthsAndOrderSurviveARestart)
{
    {
        auto controller = make();
        controller->showHideColumnWithTitle(QStringLiteral("Size"));
        controller->showHideColumnWithTitle(QStringLiteral("Date Modified"));
        // The order was title, size, dateModified. Moving index 2 to 0 puts the date first, and
        // the new index is in the defaults at once.
        controller->moveColumn(2, 0);
        EXPECT_EQ(controller->columnIdentifiers(), (QStringList{"dateModified", "title", "size"}));
        EXPECT_EQ(stored().value(QStringLiteral("dateModified")).toMap().value(QStringLiteral("col_index_PERSISTS")),
                  0);
        table.horizontalHeader()->resizeSection(2, 123);
        // Hides the column and shows it again below. Its width of 123 must be remembered while
        // there is no header section to hold it.
        controller->showHideColumnWithTitle(QStringLiteral("Size"));
        EXPECT_EQ(controller->columnWidthForMenuItemNamed(QStringLiteral("size")), 123);
        controller->showHideColumnWithTitle(QStringLiteral("Size"));
        EXPECT_EQ(table.horizontalHeader()->sectionSize(2), 123);
    }
    // A fresh table and controller, made after the first controller is gone, so order and width
    // can only come from the defaults.
    QTableView other;
    MemosController restarted(&defaults);
    restarted.awakeFromNib(&other);
    EXPECT_EQ(restarted.columnIdentifiers(), (QStringList{"dateModified", "title", "size"}));
    EXPECT_EQ(other.horizontalHeader()->sectionSize(2), 123);
}

TEST_F(MemosColumnsTest, storedNamesCannotChooseFormattersOrCells)
{
    // Writes a state by hand, with a formatter and a cell creator named under keys without the
    // _PERSISTS suffix, and with a column called "bogus".
    defaults.setObject(QVariantMap{{QStringLiteral("uid"),
                                    QVariantMap{{QStringLiteral("visible_PERSISTS"), true},
                                                {QStringLiteral("formatter_name"), QStringLiteral("QProcess")},
                                                {QStringLiteral("data_cell_creator"), QStringLiteral("deleteLater")}}},
                                   {QStringLiteral("bogus"), QVariantMap{{QStringLiteral("visible_PERSISTS"), true}}}},
                       QStringLiteral("notes_table_columns_state"));
    auto controller = make();
    // The stored visibility is honoured, and the unknown entry does not keep the uid column from
    // being shown.
    EXPECT_TRUE(controller->columnIdentifiers().contains(QStringLiteral("uid")));
    // The identifier column reads the note's uuid string and is not editable.
    EXPECT_EQ(controller->stateInfoForColumnWithID(QStringLiteral("uid")).value(QStringLiteral("key_path_value")),
              QStringLiteral("arrangedObjects.uuidString"));
    EXPECT_EQ(controller->colIDFromTitle(QStringLiteral("ID")), QStringLiteral("uid"));
}
