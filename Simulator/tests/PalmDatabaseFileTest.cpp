/*
 * Checks that the database file parser and writer agree, using real files from the test data
 * folder, files damaged on purpose and a database built in memory. Untouched files must come back
 * byte for byte, an edited copy must survive a trip through the disk, and damaged files must be
 * refused with an error code and a telling message. The damaged cases start from a real file and
 * either cut off its end or overwrite one field at a fixed offset.
 */
#include "PalmDatabaseFile.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <ostream>

using namespace HandheldSim;

namespace {

// Uses EXPECT, since ASSERT cannot leave a function that returns a value. A file that does not
// open marks the test as failed and yields an empty array, and the caller runs on with that.
QByteArray fixture(const QString &name)
{
    QFile file(Kx::Test::testDataDir() + QStringLiteral("/pdb/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// Overwrites four bytes in place, high byte first as the file format stores numbers. There is no
// bounds check, so at + 4 must not exceed the size of the array.
void setBig32(QByteArray &bytes, int at, quint32 value)
{
    qToBigEndian(value, reinterpret_cast<uchar *>(bytes.data() + at));
}

class RealDatabaseFile : public ::testing::TestWithParam<const char *> {};

} // namespace

TEST_P(RealDatabaseFile, savesBackByteForByte)
{
    const QByteArray original = fixture(QString::fromLatin1(GetParam()));
    const auto db = PalmDatabaseFile::parse(original);
    ASSERT_TRUE(db) << db.message().toStdString();
    // Equality of the whole file also catches changes in filler bytes, such as the tail of the
    // name field and the gap before the data.
    EXPECT_EQ(db->toBytes(), original);
}

INSTANTIATE_TEST_SUITE_P(Testdata, RealDatabaseFile,
                         ::testing::Values("AddressDB-LifeDrive.pdb", "DatebookDB.pdb", "MemoDB.pdb",
                                           "ToDoDB.pdb", "OnBoard.prc", "SrcEdit.prc"));

TEST(PalmDatabaseFile, decodesHeaderRecordsAndBlocks)
{
    const auto db = PalmDatabaseFile::parse(fixture(QStringLiteral("MemoDB.pdb")));
    ASSERT_TRUE(db) << db.message().toStdString();
    EXPECT_EQ(db->name(), QByteArray("MemoDB"));
    // The name field keeps the bytes after its NUL, as the handheld left them.
    EXPECT_NE(db->rawName(), QByteArray("MemoDB").leftJustified(32, '\0'));
    EXPECT_FALSE(db->isResourceDatabase());
    EXPECT_EQ(db->type, fourCharCode("DATA"));
    EXPECT_EQ(db->creator, fourCharCode("memo"));
    EXPECT_EQ(db->attributes, 0x0008);
    ASSERT_EQ(db->records.size(), 5);
    ASSERT_TRUE(db->appInfo.has_value());
    EXPECT_FALSE(db->sortInfo.has_value());
    EXPECT_EQ(db->gap, QByteArray(2, '\0'));
    // A memo is its text and one NUL.
    for (const PalmRecordEntry &r : db->records) {
        EXPECT_FALSE(r.data.isEmpty());
        EXPECT_EQ(r.data.back(), '\0');
        // A unique ID has 24 bits, so 0xFFFFFF is the largest that may appear.
        EXPECT_LT(r.uniqueId, 1u << 24);
    }
}

TEST(PalmDatabaseFile, decodesResources)
{
    const auto db = PalmDatabaseFile::parse(fixture(QStringLiteral("OnBoard.prc")));
    ASSERT_TRUE(db) << db.message().toStdString();
    EXPECT_TRUE(db->isResourceDatabase());
    EXPECT_EQ(db->type, fourCharCode("appl"));
    EXPECT_EQ(db->records.size(), 0);
    // ASSERT and not EXPECT, because front() below needs a list that is not empty.
    ASSERT_EQ(db->resources.size(), 0x1a);
    EXPECT_EQ(db->resources.front().type, fourCharCode("MBAR"));
    EXPECT_EQ(db->resources.front().id, 1000);
}

TEST(PalmDatabaseFile, editedDatabaseReadsBackAsWritten)
{
    auto db = PalmDatabaseFile::parse(fixture(QStringLiteral("ToDoDB.pdb")));
    ASSERT_TRUE(db);
    PalmDatabaseFile edited = *db;
    // The first value is 0x43: the 3 is the category and 0x40 a bit beside it, so category() has
    // to mask that bit out to give 3 at the end of the test.
    edited.records.append({0x40 | 3, 0xABCDEF, QByteArray::fromHex("ffff01") + "Call home\0\0"});
    edited.records.removeFirst();
    edited.sortInfo = QByteArray::fromHex("0001");
    edited.setName("ToDoDB copy");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ToDo.pdb"));
    ASSERT_TRUE(edited.writeFile(path));
    const auto back = PalmDatabaseFile::readFile(path);
    ASSERT_TRUE(back) << back.message().toStdString();
    EXPECT_EQ(*back, edited);
    EXPECT_EQ(back->records.back().category(), 3);
}

// The make member is a plain function pointer, which the lambdas below convert to because they
// capture nothing. A case's bytes are thus built when its test runs, not when the suite is
// registered.
struct MalformedCase {
    const char *name;
    QByteArray (*make)();
    const char *messagePart;
};

// Failures and test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const MalformedCase &c, std::ostream *os)
{
    *os << c.name;
}

class MalformedDatabaseFile : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDatabaseFile, isRefusedWithAReason)
{
    const auto db = PalmDatabaseFile::parse(GetParam().make());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.code(), PalmDatabaseFile::MalformedError);
    EXPECT_TRUE(db.message().contains(QLatin1String(GetParam().messagePart))) << db.message().toStdString();
}

// The last argument names the tests after their cases, so case names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDatabaseFile,
    ::testing::Values(
        MalformedCase{"shortHeader", [] { return fixture(QStringLiteral("MemoDB.pdb")).left(77); }, "header"},
        MalformedCase{"entryListPastEnd", [] { return fixture(QStringLiteral("MemoDB.pdb")).left(100); }, "entries"},
        MalformedCase{"countPastEnd",
                      [] {
                          // The entry count sits in bytes 76 and 77. 0xFFFF claims 65535 entries
                          // of 8 bytes, 524280 bytes in all, more than the file holds.
                          QByteArray b = fixture(QStringLiteral("MemoDB.pdb"));
                          b[76] = char(0xFF);
                          b[77] = char(0xFF);
                          return b;
                      },
                      "entries"},
        MalformedCase{"recordPastEnd",
                      [] {
                          // Entry 1 starts at 78 + 8 = 86 with its data offset, which is set to
                          // one byte beyond the end of the file. Entries count from 0, hence
                          // "record 1" for the second.
                          QByteArray b = fixture(QStringLiteral("MemoDB.pdb"));
                          setBig32(b, 78 + 8, quint32(b.size() + 1));
                          return b;
                      },
                      "record 1"},
        MalformedCase{"appInfoInsideHeader",
                      [] {
                          // The AppInfo offset is at 52; a value of 10 would place the block
                          // inside the 78-byte header.
                          QByteArray b = fixture(QStringLiteral("MemoDB.pdb"));
                          setBig32(b, 52, 10);
                          return b;
                      },
                      "AppInfo"},
        MalformedCase{"resourceOffsetHuge",
                      [] {
                          // In a resource entry the offset follows a 4-byte type and a 2-byte ID,
                          // hence 78 + 6. The value lies just below the 32-bit limit, so a check
                          // that read it as signed would see -16.
                          QByteArray b = fixture(QStringLiteral("OnBoard.prc"));
                          setBig32(b, 78 + 6, 0xFFFFFFF0u);
                          return b;
                      },
                      "resource 0"},
        MalformedCase{"chainedEntryList",
                      [] {
                          // A nonzero value at 72 says that the entry list goes on elsewhere in
                          // the file, which the parser refuses to follow.
                          QByteArray b = fixture(QStringLiteral("MemoDB.pdb"));
                          setBig32(b, 72, 0x200);
                          return b;
                      },
                      "continued"}),
    [](const ::testing::TestParamInfo<MalformedCase> &info) { return std::string(info.param.name); });

TEST(PalmDatabaseFile, outOfOrderBlocksKeepTheirData)
{
    // Two records stored in reverse order: each still runs to the next
    // higher offset, and the standard writer puts them back in entry order.
    PalmDatabaseFile db;
    db.setName("Reverse");
    db.records = {{0, 1, "first"}, {0, 2, "second!"}};
    QByteArray bytes = db.toBytes();
    // 78 + 2 * 8 + 2 = 96, the last 2 being the filler after the entry list. "second!" then lies
    // at 96 and "first" at 96 + 7 = 103, so entry 0 is pointed at 103 and entry 1 at 96.
    const int dataStart = PalmDatabaseFile::kHeaderSize + 2 * PalmDatabaseFile::kRecordEntrySize + 2;
    QByteArray swapped = bytes.left(dataStart) + "second!" + "first";
    setBig32(swapped, 78, quint32(dataStart + 7));
    setBig32(swapped, 86, quint32(dataStart));
    const auto back = PalmDatabaseFile::parse(swapped);
    ASSERT_TRUE(back) << back.message().toStdString();
    EXPECT_EQ(back->records[0].data, QByteArray("first"));
    EXPECT_EQ(back->records[1].data, QByteArray("second!"));
    EXPECT_EQ(back->toBytes(), bytes);
}

TEST(PalmDatabaseFile, missingFileSaysSo)
{
    const auto db = PalmDatabaseFile::readFile(QStringLiteral("/nonexistent/x.pdb"));
    ASSERT_FALSE(db);
    EXPECT_EQ(db.code(), PalmDatabaseFile::FileError);
    EXPECT_TRUE(db.message().contains(QLatin1String("/nonexistent/x.pdb")));
}
