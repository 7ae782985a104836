/*
 * Tests reading and writing of property lists in XML and binary form, and the atomic file writes
 * that store them. One group sends values through the writer and back through the reader in both
 * forms; another feeds the reader damaged or hand-built bytes and expects an error result. The
 * file tests work in a temporary directory and count its entries, hidden ones included, so a
 * leftover temporary shows. Every test makes its own data or calls sample(), so the tests share no
 * state and can run in any order.
 */
#include "AtomicFile.h"
#include "PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPoint>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>

using namespace Kx;

namespace {

// Values picked because a careless conversion would change them: wide is 2^32 + 258, so cutting it
// to 32 bits would give 258, and max fits only an unsigned 64-bit integer, where a signed one
// would turn it into -1.
QVariantMap sample()
{
    return {
        {"date", QDateTime(QDate(2006, 7, 1), QTime(12, 30, 15), QTimeZone::utc())},
        {"data", QByteArray::fromHex("00ff10")},
        {"wide", QVariant::fromValue<qint64>(0x100000102LL)},
        {"minusOne", QVariant::fromValue<qint64>(-1)},
        {"max", QVariant::fromValue<quint64>(std::numeric_limits<quint64>::max())},
        {"flag", true},
        {"real", 2.5},
        {"text", QStringLiteral("Grüße, 日本")},
        {"nested", QVariantList{QVariantList{1, QVariantMap{{"k", QStringLiteral("v")}}}, QVariantList{}}},
    };
}

// The parameter is the form to write; the reader is never told which one it gets.
class PropertyListRoundTrip : public ::testing::TestWithParam<PropertyListFormat> {};

} // namespace

TEST_P(PropertyListRoundTrip, keepsValuesAndIntegerKinds)
{
    const Result<QByteArray> bytes = writePropertyList(sample(), GetParam());
    ASSERT_TRUE(bytes) << bytes.message().toStdString();
    const Result<QVariant> back = readPropertyList(*bytes);
    ASSERT_TRUE(back) << back.message().toStdString();
    const QVariantMap map = back->toMap();

    // The type is checked apart from the value because QVariant converts on request: toDateTime()
    // would also accept a string holding a date, and a lost kind would go unnoticed.
    EXPECT_EQ(map.value("date").typeId(), QMetaType::QDateTime);
    EXPECT_EQ(map.value("date").toDateTime(), sample().value("date").toDateTime());
    EXPECT_EQ(map.value("data").typeId(), QMetaType::QByteArray);
    EXPECT_EQ(map.value("data").toByteArray(), QByteArray::fromHex("00ff10"));
    EXPECT_EQ(map.value("wide").typeId(), QMetaType::LongLong);
    EXPECT_EQ(map.value("wide").toLongLong(), 0x100000102LL);
    EXPECT_EQ(map.value("minusOne").typeId(), QMetaType::LongLong);
    EXPECT_EQ(map.value("minusOne").toLongLong(), -1);
    EXPECT_EQ(map.value("max").typeId(), QMetaType::ULongLong);
    EXPECT_EQ(map.value("max").toULongLong(), std::numeric_limits<quint64>::max());
    EXPECT_EQ(map.value("flag").typeId(), QMetaType::Bool);
    EXPECT_EQ(map.value("text").toString(), QStringLiteral("Grüße, 日本"));
    const QVariantList nested = map.value("nested").toList();
    // Must stop the test on a wrong size, since the lines below index into the list.
    ASSERT_EQ(nested.size(), 2);
    EXPECT_EQ(nested[0].toList()[1].toMap().value("k").toString(), QStringLiteral("v"));
    EXPECT_TRUE(nested[1].toList().isEmpty());
}

// Runs every TEST_P of the fixture once per form, also those defined further down; the lambda
// makes the form part of the test name.
INSTANTIATE_TEST_SUITE_P(Formats, PropertyListRoundTrip,
                         ::testing::Values(PropertyListFormat::Xml, PropertyListFormat::Binary),
                         [](const auto &info) { return info.param == PropertyListFormat::Xml ? "Xml" : "Binary"; });

TEST(PropertyList, malformedInputIsAnErrorNotACrash)
{
    // The two bplist00 entries have 8 and 11 bytes, too few for the 32-byte trailer that ends a
    // binary list.
    const QByteArray cases[] = {
        "",
        "<plist><dict><key>a</key>",
        "<plist><integer>12</plist>",
        "bplist00",
        QByteArray("bplist00\xd1\x01\x02", 11),
        "not a property list at all",
    };
    for (const QByteArray &bytes : cases) {
        const Result<QVariant> r = readPropertyList(bytes);
        EXPECT_FALSE(r) << "accepted: " << bytes.toStdString();
        if (!r) {
            EXPECT_FALSE(r.message().isEmpty());
        }
    }
}

TEST(PropertyList, truncatedBinaryFormsAreRefused)
{
    const QByteArray whole = *writePropertyList(sample(), PropertyListFormat::Binary);
    // Starting at 8 keeps the bplist00 header whole, so each piece still looks like a binary list;
    // the steps 8, 15, 22 and so on end before the full size, which would be valid.
    for (qsizetype cut = 8; cut < whole.size(); cut += 7)
        EXPECT_FALSE(readPropertyList(whole.left(cut))) << "cut at " << cut;
}

// libplist aborts the process on a dictionary key holding a NUL, so such a
// file from outside must come back as an error.
TEST(PropertyList, binaryKeyWithNulIsRefusedNotFatal)
{
    // The patched bytes replace the written ones in the finished list and must have the same
    // length, or the offsets stored behind them would no longer match.
    struct Case {
        QString key;
        QByteArray written;
        QByteArray patched;
    };
    // The first key is stored one byte per character, the second, not being ASCII, as big-endian
    // UTF-16, so both string forms are covered. The literal is split after \x52 because a and b
    // are hex digits and would join the escape; the explicit lengths keep the NUL bytes.
    const Case cases[] = {
        {QStringLiteral("ab"), QByteArray("\x52" "ab", 3), QByteArray("\x52" "a\0", 3)},
        {QStringLiteral("a\u00e9"), QByteArray("\x62\0a\0\xe9", 5), QByteArray("\x62\0a\0\0", 5)},
    };
    for (const Case &c : cases) {
        QByteArray bytes = *writePropertyList(QVariantMap{{c.key, 1}}, PropertyListFormat::Binary);
        // The unpatched list has to be readable, so that the refusal below can come only from the
        // NUL.
        ASSERT_TRUE(readPropertyList(bytes)) << c.key.toStdString();
        const qsizetype at = bytes.indexOf(c.written);
        ASSERT_GE(at, 0) << c.key.toStdString();
        bytes.replace(at, c.written.size(), c.patched);
        EXPECT_FALSE(readPropertyList(bytes)) << c.key.toStdString();
    }
}

TEST(PropertyList, valuesWithoutAFormAreRefused)
{
    EXPECT_FALSE(writePropertyList(QVariant::fromValue(QPoint(1, 2)), PropertyListFormat::Xml));
    // The null value sits two containers deep, so the writer has to pass a failure up from the
    // inside rather than check just the outermost value.
    EXPECT_FALSE(writePropertyList(QVariantMap{{"k", QVariantList{QVariant()}}}, PropertyListFormat::Binary));
    EXPECT_FALSE(isPropertyListValue(QVariant()));
    EXPECT_TRUE(isPropertyListValue(QStringList{"a", "b"}));
}

TEST(AtomicFile, writesModeAndReplacesWholeFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.plist");
    ASSERT_TRUE(writePropertyListFile(path, QVariantMap{{"a", 1}}, PropertyListFormat::Xml, 0600));
    // A different key and form from the first write: a merge would leave "a" behind, and a partial
    // overwrite would leave XML text in the file.
    ASSERT_TRUE(writePropertyListFile(path, QVariantMap{{"b", 2}}, PropertyListFormat::Binary, 0600));
    // Qt reports the rights of the file's owner and those of the current user separately; here
    // they are the same person, so mode 0600 sets both pairs.
    EXPECT_EQ(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    const Result<QVariant> back = readPropertyListFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toMap(), (QVariantMap{{"b", qint64(2)}}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(AtomicFile, failedStepKeepsOldFileAndLeavesNoTemporary)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("store");
    ASSERT_TRUE(writeFileAtomically(path, "old"));
    // Steps 0, 1 and 2 fail the write, the sync and the rename. Each pass starts again from the
    // system operations, so just one of them fails at a time.
    for (int step = 0; step < 3; ++step) {
        AtomicFileOperations ops = AtomicFileOperations::system();
        // Taking any arguments lets one lambda stand in for all three operations; errno is set as
        // a failing system call would set it.
        auto refuse = [](auto...) {
            errno = EIO;
            return false;
        };
        if (step == 0)
            ops.write = refuse;
        if (step == 1)
            ops.sync = refuse;
        if (step == 2)
            ops.rename = refuse;
        const Result<bool> r = writeFileAtomically(path, "new contents", 0644, ops);
        EXPECT_FALSE(r) << "step " << step;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("old")) << "step " << step;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "step " << step;
    }
}

TEST(AtomicFile, followsSymbolicLinkSoTheLinkSurvives)
{
    QTemporaryDir dir;
    const QString real = dir.filePath("real");
    const QString link = dir.filePath("link");
    ASSERT_TRUE(writeFileAtomically(real, "a"));
    ASSERT_TRUE(QFile::link(real, link));
    // Renaming a new file onto the link's own path would replace the link with a plain file and
    // leave "a" in the target.
    ASSERT_TRUE(writeFileAtomically(link, "b"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    QFile f(real);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("b"));
}

// Dates a handheld or a desktop holds, far outside 32-bit seconds from 2001,
// come back to the millisecond in the binary form and to the second in XML.
TEST_P(PropertyListRoundTrip, keepsDatesOfEveryYear)
{
    // The 1932 date is 2,147,483,649 seconds before 2001, one more than a signed 32-bit count can
    // hold. The 2000 date is -0.75 seconds, where cutting towards zero would give 2001 instead of
    // 23:59:59.
    const QDateTime dates[] = {
        QDateTime(QDate(1904, 1, 1), QTime(0, 0), QTimeZone::utc()),
        QDateTime(QDate(1920, 3, 14), QTime(9, 5, 7), QTimeZone::utc()),
        QDateTime(QDate(1932, 12, 13), QTime(20, 45, 51), QTimeZone::utc()),
        QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59, 250), QTimeZone::utc()),
        QDateTime(QDate(2040, 12, 31), QTime(23, 59, 59), QTimeZone::utc()),
        QDateTime(QDate(2100, 6, 1), QTime(12, 0, 0, 5), QTimeZone::utc()),
        QDateTime(QDate(4001, 1, 1), QTime(0, 0), QTimeZone::utc()),
    };
    const bool binary = GetParam() == PropertyListFormat::Binary;
    for (const QDateTime &date : dates) {
        const Result<QByteArray> bytes = writePropertyList(QVariantList{date}, GetParam());
        ASSERT_TRUE(bytes) << date.toString(Qt::ISODateWithMs).toStdString();
        const Result<QVariant> back = readPropertyList(*bytes);
        ASSERT_TRUE(back) << date.toString(Qt::ISODateWithMs).toStdString();
        // XML drops the fraction towards the earlier second, so 23:59:59.250 is expected back as
        // 23:59:59.
        const QDateTime expected = binary ? date : date.addMSecs(-date.time().msec());
        EXPECT_EQ(back->toList().value(0).toDateTime(), expected) << date.toString(Qt::ISODateWithMs).toStdString();
    }
}

// The format's date is a big-endian double of seconds from 2001.
TEST(PropertyList, binaryDatesAreRealSeconds)
{
    // 1904-01-01T00:00:00Z is -3,061,152,000 seconds from 2001.
    const QByteArray fixture = QByteArray::fromHex("62706c6973743030"
                                                   "33c1e6ceaf20000000"
                                                   "08"
                                                   "000000000000010100000000000000010000000000000000"
                                                   "0000000000000011");
    // The 8 header bytes and the 9 of the date put the offset table at byte 17, the 0x11 that ends
    // the trailer; its single entry, 08, points at the date.
    const Result<QVariant> read = readPropertyList(fixture);
    ASSERT_TRUE(read) << read.message().toStdString();
    const QDateTime date(QDate(1904, 1, 1), QTime(0, 0), QTimeZone::utc());
    EXPECT_EQ(read->toDateTime(), date);
    // Compares whole files, so the writer has to choose the same one-byte offsets and references
    // as the fixture.
    EXPECT_EQ(*writePropertyList(date, PropertyListFormat::Binary), fixture);
}

// Shared references that would expand without end, and a container holding
// itself, are refused rather than followed.
TEST(PropertyList, binaryReferenceBombsAreRefused)
{
    // Object n is an array holding object n+1 twice; the last one is empty.
    QByteArray body = "bplist00";
    QByteArray offsets;
    // Followed in full, 40 doublings would end in 2^40 empty arrays, about 1.1 million million,
    // from a file of about 200 bytes.
    const int levels = 40;
    for (int i = 0; i < levels; ++i) {
        // Object i starts at 8 + 3i, so the last one is at 128 and every offset fits one unsigned
        // byte.
        offsets.append(char(body.size()));
        body.append(char(0xA2)).append(char(i + 1)).append(char(i + 1));
    }
    offsets.append(char(body.size()));
    body.append(char(0xA0));
    // Builds the 32-byte trailer: one-byte offsets and references, the object count, object 0 as
    // the root, and the position of the offset table. Count and table position must stay below
    // 256, as only their lowest byte is filled in.
    const auto trailer = [](int count, int table) {
        QByteArray t(6, '\0');
        t.append(char(1)).append(char(1));
        t.append(QByteArray(7, '\0')).append(char(count));
        t.append(QByteArray(8, '\0'));
        t.append(QByteArray(7, '\0')).append(char(table));
        return t;
    };
    // Taken once the last object is in the body, because the offset table follows directly after
    // it.
    const int table = int(body.size());
    EXPECT_FALSE(readPropertyList(body + offsets + trailer(levels + 1, table)));

    // Object 0, at byte 8, is an array whose one element is object 0 again. The explicit length
    // keeps the closing zero byte, which is that reference.
    const QByteArray loop = QByteArray("bplist00\xA1\x00", 10) + QByteArray("\x08", 1) + trailer(1, 10);
    EXPECT_FALSE(readPropertyList(loop));
}
