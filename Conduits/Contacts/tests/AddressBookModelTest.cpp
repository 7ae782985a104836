// The Address and Contacts record formats: decoding, packing byte for
// byte, the label tables, the blobs and the device-record dictionary.

#include "AddressBookModel.h"
#include "PIMBigEndianMutableData.h"

#include <QFile>
#include <QTimeZone>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace AddressKeys;

namespace {

// One entry of the database's record list, with the bytes its offset points to. The ID is three
// bytes wide in the file.
struct PdbRecord {
    uint8_t attributes = 0;
    uint32_t id = 0;
    QByteArray body;
};

// The records of a handheld database file.
QList<PdbRecord> readPdb(const QString &path, QByteArray *appInfo = nullptr)
{
    QFile file(path);
    // An unreadable file gives an empty list, which the caller's check of the record count turns
    // into a failure.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray d = file.readAll();
    const auto be32 = [&d](int at) { return qFromBigEndian<uint32_t>(d.constData() + at); };
    // The header is 78 bytes, with the application info offset at 52 and the record count at 76.
    // Offsets are used as read, so the file has to be well formed.
    const uint32_t appInfoAt = be32(52);
    const uint16_t count = qFromBigEndian<uint16_t>(d.constData() + 76);
    QList<PdbRecord> records;
    QList<uint32_t> offsets;
    for (int i = 0; i < count; ++i) {
        // Each entry takes 8 bytes: a four-byte offset, the attribute byte and the three ID bytes,
        // high byte first. The third entry, i = 2, starts at 78 + 16 = 94.
        const int entry = 78 + 8 * i;
        offsets << be32(entry);
        records << PdbRecord{uint8_t(d.at(entry + 4)),
                             uint32_t(uint8_t(d.at(entry + 5))) << 16 | uint32_t(uint8_t(d.at(entry + 6))) << 8 |
                                 uint8_t(d.at(entry + 7)),
                             {}};
    }
    for (int i = 0; i < count; ++i) {
        // The list stores no lengths, so a record runs to the next record's offset and the last
        // one to the end of the file. This is why all offsets are gathered before the bodies are
        // cut.
        const uint32_t end = i + 1 < count ? offsets.at(i + 1) : uint32_t(d.size());
        records[i].body = d.mid(offsets.at(i), end - offsets.at(i));
    }
    // The application info ends where the first record starts; offset 0 means there is none.
    if (appInfo && appInfoAt && !offsets.isEmpty())
        *appInfo = d.mid(appInfoAt, offsets.first() - appInfoAt);
    return records;
}

AddressBookModel decodeAddress(const QByteArray &body)
{
    // Every decoded record gets the ID 7, which the dictionary check below expects back.
    return AddressBookModel::fromAddressData(reinterpret_cast<const uint8_t *>(body.constData()),
                                             uint16_t(body.size()), 7, 0, 0);
}

AddressBookModel decodeContacts(const QByteArray &body)
{
    return AddressBookModel::fromContactsData(reinterpret_cast<const uint8_t *>(body.constData()),
                                              uint16_t(body.size()), 7, 0, 0);
}

// A Contacts record: labels, the two flags words, the company offset, the
// fields and the rest as given.
QByteArray contactsRecord(uint32_t phoneBits, uint16_t addressBits, uint16_t chatBits, uint32_t flags1, uint32_t flags2,
                          uint8_t companyOffset, const QByteArray &rest)
{
    // The head takes 4 + 2 + 2 + 4 + 4 + 1 = 17 bytes, so the company offset is byte 16 and the
    // fields begin at 17. The tests below index packed records with these numbers.
    QByteArray out;
    PIMBigEndianMutableData writer(out);
    writer.appendInt(phoneBits);
    writer.appendInt(addressBits);
    writer.appendInt(chatBits);
    writer.appendInt(flags1);
    writer.appendInt(flags2);
    out += char(companyOffset);
    out += rest;
    return out;
}

QByteArray blob(uint32_t id, const QByteArray &data)
{
    QByteArray out;
    PIMBigEndianMutableData writer(out);
    writer.appendInt(id);
    // The cast selects the two-byte integer, giving a blob a head of 6 bytes: four of ID and two
    // of data length.
    writer.appendInt(uint16_t(data.size()));
    return out + data;
}

} // namespace

TEST(AddressBookModel, LifeDriveRecordsDecodeAndPackBackByteForByte)
{
    const QList<PdbRecord> records = readPdb(QStringLiteral(CORVANE_TESTDATA "/pdb/AddressDB-LifeDrive.pdb"));
    ASSERT_EQ(records.size(), 2);
    const QStringList lastNames{QStringLiteral("Accessories"), QStringLiteral("Technical Support")};
    // The offset counts from 1 at the first field. "Accessories" and its zero byte take 12 bytes,
    // so the company starts at 13; "Technical Support" takes 18, which gives 19.
    const QList<uint8_t> companyOffsets{13, 19};
    for (int i = 0; i < 2; ++i) {
        const AddressBookModel model = decodeAddress(records.at(i).body);
        EXPECT_FALSE(model.overran());
        EXPECT_EQ(model.lastName(), lastNames.at(i));
        EXPECT_EQ(model.company(), QStringLiteral("palmOne, Inc."));
        // Byte 8 follows the four-byte label word and the four-byte flags word of an Address head.
        EXPECT_EQ(uint8_t(records.at(i).body.at(8)), companyOffsets.at(i));
        EXPECT_EQ(model.packPalmData(), records.at(i).body) << i;
    }
    const QVariantMap first = decodeAddress(records.at(0).body).dictionary();
    EXPECT_EQ(first.value(phone(1)).toString(), QStringLiteral("www.palmOne.com"));
    EXPECT_EQ(first.value(phoneLabel(1)).toString(), QStringLiteral("Main"));
    EXPECT_EQ(first.value(phoneLabel(2)).toString(), QStringLiteral("Other"));
    // Labels of empty phone slots stay out of the dictionary.
    EXPECT_FALSE(first.contains(phoneLabel(3)));
    EXPECT_TRUE(first.value(kNote).toString().contains(QStringLiteral("palmOne\u2122 accessories")));
    EXPECT_EQ(first.value(kRecordID).toUInt(), 7u);
}

TEST(AddressBookModel, PhoneticNamesAndCompanyOffset)
{
    // Last name only 0x01 and a phonetic reading; first name with both.
    const QByteArray fields = QByteArray("\x01Yamada\0Taro\x01Tarou\0", 19);
    // Flags 0x3 claim the last and first names. Each field holds the name, a 0x01 byte and the
    // reading, and the explicit length of 19 keeps the zero bytes inside the literal.
    const QByteArray record = contactsRecord(0, 0, 0, 0x3, 0, 0, fields);
    AddressBookModel model = decodeContacts(record);
    EXPECT_TRUE(model.lastName().isEmpty());
    EXPECT_EQ(model.text(kPhoneticLastName), QStringLiteral("Yamada"));
    EXPECT_EQ(model.firstName(), QStringLiteral("Taro"));
    EXPECT_EQ(model.text(kPhoneticFirstName), QStringLiteral("Tarou"));
    EXPECT_FALSE(model.dictionary().contains(kLastName));
    EXPECT_EQ(model.packPalmData(), record);

    AddressBookModel company = AddressBookModel::fromDictionary({{kCompany, QStringLiteral("Acme")}});
    // With no field ahead of it the company sits at offset 1, since 0 is kept for a record without
    // a company. A model made from a dictionary packs in the Address format until told otherwise,
    // so the byte moves from 8 to 16 after the switch.
    EXPECT_EQ(uint8_t(company.packPalmData().at(8)), 1) << "Address format";
    company.setContactsDatabaseType(AddressBookModel::ContactsFormat);
    EXPECT_EQ(uint8_t(company.packPalmData().at(16)), 1);
    company.setText(kCompany, QString());
    EXPECT_EQ(uint8_t(company.packPalmData().at(16)), 0);
    // Empty fields are not written and leave their bits clear.
    AddressBookModel empty = AddressBookModel::fromDictionary({{kLastName, QStringLiteral("")}, {kNote, QStringLiteral("n")}});
    const QByteArray packed = empty.packPalmData();
    // The flags word at byte 4 has the note's bit 18 and nothing else: the empty last name does
    // not set bit 0.
    EXPECT_EQ(qFromBigEndian<uint32_t>(packed.constData() + 4), 1u << 18);
}

TEST(AddressBookModel, LabelNumbersOutsideTheTables)
{
    // A label number fills four bits, so 15 is the largest a record can hold. The loops start at
    // the first number past each table: 8 for phones, 5 for chats, 3 for addresses.
    for (int n = 8; n <= 15; ++n)
        EXPECT_EQ(AddressBookModel::phoneIntToLabel(n), QStringLiteral("Other")) << n;
    for (int n = 5; n <= 15; ++n)
        EXPECT_EQ(AddressBookModel::chatIntToLabel(n), QStringLiteral("IM")) << n;
    for (int n = 3; n <= 15; ++n)
        EXPECT_EQ(AddressBookModel::addressIntToLabel(n), QStringLiteral("Other")) << n;
    // An unknown label text falls back on the number of the catch-all label, which is 3 for
    // phones, 0 for chats and 2 for addresses.
    EXPECT_EQ(AddressBookModel::phoneLabelToInt(QStringLiteral("Telex")), 3);
    EXPECT_EQ(AddressBookModel::chatLabelToInt(QStringLiteral("Telex")), 0);
    EXPECT_EQ(AddressBookModel::addressLabelToInt(QStringLiteral("Telex")), 2);

    // Read from a head: phone 1 label 9, chat 1 label 7, address 1 label 12;
    // the display-phone bits survive a repack.
    const QByteArray record =
        contactsRecord(0x50000009, 0x000C, 0x0007, (1u << 4) | (1u << 11) | (1u << 23), 0, 0,
                       QByteArray("555\0me\0Main St\0", 15));
    const AddressBookModel model = decodeContacts(record);
    EXPECT_EQ(model.text(phoneLabel(1)), QStringLiteral("Other"));
    EXPECT_EQ(model.text(chatLabel(1)), QStringLiteral("IM"));
    EXPECT_EQ(model.text(addressLabel(1)), QStringLiteral("Other"));
    const QByteArray packed = model.packPalmData();
    // The model keeps label texts, not numbers, so an unknown number does not come back. Phone
    // label 9 was read as "Other" and is written as 3, while the top digit 5 stays; address label
    // 12 becomes 2 and chat label 7 becomes 0.
    EXPECT_EQ(qFromBigEndian<uint32_t>(packed.constData()), 0x50000003u);
    EXPECT_EQ(qFromBigEndian<uint16_t>(packed.constData() + 4), 0x0002);
    EXPECT_EQ(qFromBigEndian<uint16_t>(packed.constData() + 6), 0x0000);
}

TEST(AddressBookModel, BirthdayAndBlobs)
{
    AddressBookModel model = AddressBookModel::fromDictionary(
        {{kLastName, QStringLiteral("Lee")}, {kBirthday, QDateTime(QDate(1980, 5, 17), QTime(12, 0), QTimeZone::utc())}});
    model.setContactsDatabaseType(AddressBookModel::ContactsFormat);
    // The model does not interpret these two IDs, so the blobs have to come through unchanged and
    // in order.
    const QByteArray other1 = blob(0x58595A31, QByteArray("one"));
    const QByteArray other2 = blob(0x58595A32, QByteArray("two!"));
    model.setBlobs(other1 + other2);
    model.setImage(QByteArray("JPEGDATA"));
    model.setRingtone(int16_t(0x0102));
    const QByteArray packed = model.packPalmData();
    const uint32_t flags2 = qFromBigEndian<uint32_t>(packed.constData() + 12);
    // A birthday sets flag bits 11 to 13 together and adds five bytes after the text fields: the
    // date word and three zero bytes.
    EXPECT_EQ(flags2 & 0x3800u, 0x3800u);
    const qsizetype fieldsEnd = 17 + 4; // "Lee\0"
    EXPECT_EQ(qFromBigEndian<uint16_t>(packed.constData() + fieldsEnd), packedDateFromDate(QDate(1980, 5, 17)));
    EXPECT_EQ(packed.mid(fieldsEnd + 2, 3), QByteArray(3, '\0'));
    // The ringtone makes an anniversary blob of 5 + 3 + 4 = 12 bytes even though no anniversary is
    // set. Its value 0x0102 is stored low byte first, unlike the big-endian integers elsewhere in
    // the record.
    QByteArray expectedBlobs = blob(AddressBookModel::kAnniversaryBlobID,
                                    QByteArray(5, '\0') + QByteArray(3, '\0') + QByteArray("\x02\x01\0\0", 4));
    // Two zero bytes precede the picture data. The order is fixed as anniversary, picture, then
    // the other blobs.
    expectedBlobs += blob(AddressBookModel::kPictureBlobID, QByteArray(2, '\0') + "JPEGDATA");
    expectedBlobs += other1 + other2;
    EXPECT_EQ(packed.mid(fieldsEnd + 5), expectedBlobs);

    // Read back: birthday at noon GMT, ringtone, picture, other blobs in
    // order; the 'Bd01' blob is lost on a plain read and write.
    const AddressBookModel read = decodeContacts(packed);
    EXPECT_EQ(read.birthday(), QDateTime(QDate(1980, 5, 17), QTime(12, 0), QTimeZone::utc()));
    EXPECT_EQ(read.ringtone(), std::optional<int16_t>(0x0102));
    EXPECT_EQ(read.image(), QByteArray("JPEGDATA"));
    EXPECT_EQ(read.blobs(), other1 + other2);
    EXPECT_FALSE(read.hasAnniversaryRingtoneBlobID());
    const QByteArray again = read.packPalmData();
    EXPECT_EQ(again.mid(fieldsEnd + 5),
              blob(AddressBookModel::kPictureBlobID, QByteArray(2, '\0') + "JPEGDATA") + other1 + other2);
}

TEST(AddressBookModel, FieldsThatOverrunTheRecordAreFlagged)
{
    // Flags claim last and first name; the first name has no NUL.
    const QByteArray cut = contactsRecord(0, 0, 0, 0x3, 0, 0, QByteArray("Lee\0Ann", 7));
    const AddressBookModel model = decodeContacts(cut);
    // The field without a zero byte is left empty and flags the model, but the last name read
    // before it is kept.
    EXPECT_TRUE(model.overran());
    EXPECT_EQ(model.lastName(), QStringLiteral("Lee"));
    EXPECT_TRUE(model.firstName().isEmpty());

    // Four bytes end inside the nine-byte Address head.
    EXPECT_TRUE(decodeAddress(QByteArray("\0\0\0\0", 4)).overran()) << "head cut short";
    // A birthday word past the end.
    EXPECT_TRUE(decodeContacts(contactsRecord(0, 0, 0, 0x1, 0x800, 0, QByteArray("Lee\0\x01", 5))).overran());
    // A blob longer than the record ends the blob reading only.
    const AddressBookModel blobs =
        decodeContacts(contactsRecord(0, 0, 0, 0x1, 0, 0, QByteArray("Lee\0", 4) + blob(0x58595A31, "abc").left(8)));
    // The blob was cut to 8 bytes, its 6-byte head and 2 of its 3 data bytes. It is dropped whole,
    // and the record does not count as overrun.
    EXPECT_FALSE(blobs.overran());
    EXPECT_TRUE(blobs.blobs().isEmpty());
}

TEST(AddressBookModel, PrivateFlagAndIdentifierOrder)
{
    AddressBookModel model;
    model.setPalmAttribs(0x40);
    model.setPrivateRecord(true);
    // The private bit is 0x10, so 0x40 becomes 0x50 and goes back to 0x40 when cleared; the other
    // attribute bits must survive both changes.
    EXPECT_EQ(model.palmAttribs(), 0x50);
    EXPECT_TRUE(model.privateRecord());
    model.setPrivateRecord(false);
    EXPECT_EQ(model.palmAttribs(), 0x40);

    const auto own = [](const QString &id) { return id.startsWith(QLatin1String("kx")); };
    QStringList ids{QStringLiteral("b"), QStringLiteral("kxB"), QStringLiteral("A"), QStringLiteral("kxa")};
    // Identifiers the predicate accepts sort first, and case is ignored within each group: a
    // case-sensitive order would put kxB before kxa.
    std::sort(ids.begin(), ids.end(), [&own](const QString &a, const QString &b) { return IdentifierCompare(a, b, own) < 0; });
    EXPECT_EQ(ids, (QStringList{QStringLiteral("kxa"), QStringLiteral("kxB"), QStringLiteral("A"), QStringLiteral("b")}));
}

TEST(PackedDate, BothWays)
{
    // Year field 101, month 3 and day 9 give 51712 + 96 + 9 = 51817, or 0xCA69.
    EXPECT_EQ(packedDateFromDate(QDate(2005, 3, 9)), uint16_t(((2005 - 1904) << 9) | (3 << 5) | 9));
    EXPECT_EQ(dateFromPackedDate(packedDateFromDate(QDate(2005, 3, 9))), QDate(2005, 3, 9));
    EXPECT_FALSE(dateFromPackedDate(0xFFFF).isValid());
    EXPECT_FALSE(dateFromPackedDate(0).isValid());
    // The year field 0 is 1904 where it may be: a birthday's word.
    EXPECT_FALSE(dateFromPackedDate(packedDateFromDate(QDate(1904, 2, 29))).isValid());
    // The second argument admits year field 0. The word for 29 February 1904 is (2 << 5) | 29 =
    // 93, which reads as no date without it.
    EXPECT_EQ(dateFromPackedDate(packedDateFromDate(QDate(1904, 2, 29)), true), QDate(1904, 2, 29));
    // A zero word has month 0 and day 0, so it stays invalid even where 1904 is admitted.
    EXPECT_FALSE(dateFromPackedDate(0, true).isValid());
    EXPECT_FALSE(dateFromPackedDate(0xFFFF, true).isValid());
}

TEST(AddressBookModel, ABirthdayIn1904IsKeptAnAnniversaryWithYearZeroIsNone)
{
    const QDateTime birthday(QDate(1904, 7, 1), QTime(12, 0), QTimeZone::utc());
    AddressBookModel model = AddressBookModel::fromDictionary({{kLastName, QStringLiteral("Lee")}, {kBirthday, birthday}});
    model.setContactsDatabaseType(AddressBookModel::ContactsFormat);
    const QByteArray packed = model.packPalmData();
    // The date word follows the 17-byte head and the 4 bytes of "Lee". With year field 0 the word
    // is 7 * 32 + 1 = 225, or 0x00E1.
    EXPECT_EQ(qFromBigEndian<uint16_t>(packed.constData() + 17 + 4), uint16_t((7 << 5) | 1));
    const AddressBookModel read = decodeContacts(packed);
    EXPECT_EQ(read.birthday(), birthday);
    EXPECT_EQ(read.packPalmData(), packed);

    // The blob begins with the same word 0x00E1 that was a birthday above, but as an anniversary
    // it is read as no date. The seven zero bytes fill the data up to 12 bytes.
    const QByteArray anniversary = blob(AddressBookModel::kAnniversaryBlobID,
                                        QByteArray("\x00\xE1\0\x01\x02", 5) + QByteArray(7, '\0'));
    EXPECT_FALSE(decodeContacts(contactsRecord(0, 0, 0, 0x1, 0, 0, QByteArray("Lee\0", 4)) + anniversary)
                     .anniversary()
                     .isValid());
}
