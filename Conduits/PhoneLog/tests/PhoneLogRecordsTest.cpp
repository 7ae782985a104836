// The two record readers over byte fixtures in the handheld's layouts.

#include "CalltrailConduit.h"
#include "PhoneLogFixtures.h"
#include "SMSConduit.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace PhoneLogFixtures;

// The zone is fixed so that the expected times hold on any machine. fromDeviceEncoding keeps its
// default here; only the encoding test sets it.
PhoneLogRecordContext context()
{
    PhoneLogRecordContext context;
    context.deviceName = QStringLiteral("Ann's Treo");
    context.timeZone = QTimeZone("Europe/Berlin");
    return context;
}

// The bytes in a buffer of exactly their size, so a read past the end is
// an AddressSanitizer error rather than a read of QByteArray's NUL.
class ExactBytes
{
public:
    // Copies the bytes, so the source array may go away while the copy is in use.
    explicit ExactBytes(QByteArrayView bytes)
        : mBytes(bytes.begin(), bytes.end())
    {
    }
    // The view points into mBytes and is valid only as long as this object. The helpers hold it in
    // a local variable, and the encoding test uses a temporary that lasts until the reader has
    // returned.
    QByteArrayView view() const { return QByteArrayView(mBytes.data(), qsizetype(mBytes.size())); }

private:
    std::vector<char> mBytes;
};

// Reads a call under record ID 4711. The buffer is gone when the caller looks at the map, so a
// value that still pointed into the record would be caught as well.
std::optional<QVariantMap> readCall(const QByteArray &bytes, int16_t category = 0, bool deleted = false)
{
    const ExactBytes exact(bytes);
    return CalltrailConduit::dictionaryFromRecord(exact.view(), category, 4711, deleted, context());
}

// Reads messages under kMessageRecordID, whose 812 is the first part of the identifiers checked
// below. The category is 0 throughout, as the expected message types depend on the address tags.
QList<QVariantMap> readMessages(const QByteArray &bytes, bool deleted = false)
{
    const ExactBytes exact(bytes);
    return SMSConduit::dictionaryFromRecord(exact.view(), 0, kMessageRecordID, deleted, context());
}

TEST(CalltrailRecords, readsTheCallOfARecord)
{
    const auto call = readCall(callRecord(kJune15th2007, 14, 30, 300, "Ann Lee", "5551234567"), 3);
    ASSERT_TRUE(call);
    // The date word 0xCECF splits into 7, 4 and 5 bits: 103 years after 1904, month 6, day 15.
    // Hour and minute come from their own bytes and are taken as local time in the context's zone.
    EXPECT_EQ(call->value("startDate").toDateTime(),
              QDateTime(QDate(2007, 6, 15), QTime(14, 30), QTimeZone("Europe/Berlin")));
    // Berlin is two hours ahead of UTC in June, so 14:30 there is 12:30 UTC. This pins the instant
    // without relying on the zone used above.
    EXPECT_EQ(call->value("startDate").toDateTime().toUTC(), QDateTime(QDate(2007, 6, 15), QTime(12, 30), QTimeZone::utc()));
    EXPECT_EQ(call->value("duration").toLongLong(), 300);
    EXPECT_EQ(call->value("type").toInt(), 1);
    EXPECT_EQ(call->value("name").toString(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(call->value("number").toString(), QStringLiteral("5551234567"));
    EXPECT_EQ(call->value("device").toString(), QStringLiteral("Ann's Treo"));
    EXPECT_EQ(call->value("deviceType").toInt(), 0);
    EXPECT_EQ(call->value("recordID").toString(), QStringLiteral("4711"));
    // A live record lacks the key altogether; it is not stored as false.
    EXPECT_FALSE(call->contains("deleted"));
}

// Runs through all 16 values that the four category bits of a record can hold. Categories 2 and 3
// map to types 2 and 1, and the other fourteen must fall back to 0.
TEST(CalltrailRecords, categoryGivesTheCallType)
{
    const QByteArray record = callRecord(kJune15th2007, 14, 30, 0, "Bob Ray", "1");
    for (int16_t category = 0; category < 16; ++category) {
        const int expected = category == 2 ? 2 : category == 3 ? 1 : 0;
        const auto call = readCall(record, category);
        ASSERT_TRUE(call);
        EXPECT_EQ(call->value("type").toInt(), expected) << "category " << category;
    }
}

TEST(CalltrailRecords, edgesOfTheLayout)
{
    // The fixed fields take 10 bytes, but the reader asks for 15.
    EXPECT_FALSE(readCall(QByteArray(14, 'x'))) << "a 14-byte record holds no call";
    // This record is exactly 15 bytes long: 10 fixed, one NUL for the empty name, and "555" with
    // its NUL. It is the shortest that gives a call.
    const auto empty = readCall(callRecord(kJune15th2007, 1, 2, 3, "", "555"));
    ASSERT_TRUE(empty);
    // Compares the variants rather than their strings, because toString gives an empty string for
    // a missing key too. The name must be present and empty.
    EXPECT_EQ(empty->value("name"), QVariant(QString(QLatin1String(""))));
    EXPECT_EQ(empty->value("number").toString(), QStringLiteral("555"));

    // A name without its NUL ends at the record's end, and there is no number.
    const auto cut = readCall(callRecord(kJune15th2007, 1, 2, 3, "", "").left(10) + "AnnxLee");
    // left(10) drops both NULs, so the record is the fixed fields and seven letters. At 17 bytes
    // it is long enough to be read, and the name search runs into the end.
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->value("name").toString(), QStringLiteral("AnnxLee"));
    EXPECT_FALSE(cut->contains("number"));

    // A number without its NUL ends at the record's end.
    const auto open = readCall(callRecord(kJune15th2007, 1, 2, 3, "Ann", "").chopped(1) + "12345");
    // chopped(1) removes the NUL of the empty number while the one after "Ann" stays, so the
    // digits added behind it become the number.
    ASSERT_TRUE(open);
    EXPECT_EQ(open->value("number").toString(), QStringLiteral("12345"));

    // A date the handheld cannot have written gives no start date.
    const auto badDate = readCall(callRecord(0xCEC0, 25, 30, 3, "Ann", "1"));
    ASSERT_TRUE(badDate);
    // The low five bits of 0xCEC0 give day 0, and hour 25 is out of range too. The call is still
    // returned, without the key.
    EXPECT_FALSE(badDate->contains("startDate"));
}

TEST(CalltrailRecords, numberInvalidAsUtf8IsReadInTheHandheldEncoding)
{
    PhoneLogRecordContext handheld = context();
    // The added star marks each string that went through this decoder, so the expectations show
    // which path a string took.
    handheld.fromDeviceEncoding = [](QByteArrayView bytes) { return QString::fromLatin1(bytes) + QLatin1Char('*'); };
    // The three bytes E2 80 93 are a valid UTF-8 dash, so this number must bypass the decoder. In
    // the next record E9 opens a multi-byte sequence but is followed by "t", which makes the
    // number invalid as UTF-8 and sends it to the decoder.
    const QByteArray utf8 = callRecord(kJune15th2007, 1, 2, 3, "A", "+49 \xE2\x80\x93 1");
    const QByteArray latin = callRecord(kJune15th2007, 1, 2, 3, "A", "\xE9t\xE9");
    const auto fromUtf8 = CalltrailConduit::dictionaryFromRecord(ExactBytes(utf8).view(), 0, 1, false, handheld);
    const auto fromLatin = CalltrailConduit::dictionaryFromRecord(ExactBytes(latin).view(), 0, 1, false, handheld);
    ASSERT_TRUE(fromUtf8 && fromLatin);
    EXPECT_EQ(fromUtf8->value("number").toString(), QStringLiteral("+49 \u2013 1"));
    EXPECT_EQ(fromLatin->value("number").toString(), QStringLiteral("\u00E9t\u00E9*"));
    EXPECT_EQ(fromLatin->value("name").toString(), QStringLiteral("A*")) << "names are read in the handheld encoding";
}

// The record is long enough to be read but filled with 0xFF. None of its content may appear, nor
// the type that category 3 would otherwise give. The expected keys are in sorted order, as a
// QVariantMap keeps them.
TEST(CalltrailRecords, deletedRecordGivesOnlyItsIdentity)
{
    const auto call = readCall(QByteArray(15, '\xFF'), 3, true);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->keys(), (QStringList{"deleted", "device", "deviceType", "recordID"}));
    EXPECT_TRUE(call->value("deleted").toBool());
}

// Handheld record IDs have 24 bits, so 16777215 is the highest accepted and 16777216 the first
// refused. Signs and leading spaces, which parsers such as strtoul let through, are refused, as is
// a long run of leading zeros. "812_0", the form the message reader gives out, is no handheld ID
// either.
TEST(CalltrailRecords, onlyDecimalIdentifiersWithin24BitsNameHandheldRecords)
{
    const struct {
        const char *identifier;
        std::optional<uint32_t> id;
    } cases[] = {
        {"4711", 4711u},
        {"0", 0u},
        {"16777215", 0xFFFFFFu},
        {"16777216", std::nullopt},
        {"4711_deleted", std::nullopt},
        {"812_0", std::nullopt},
        {"com.apple.syncservices:7E0C0A3B-1D2E-4F50-8A6B-0C1D2E3F4A5B", std::nullopt},
        {"", std::nullopt},
        {"+12", std::nullopt},
        {"-1", std::nullopt},
        {" 12", std::nullopt},
        {"000000000012", std::nullopt},
    };
    for (const auto &row : cases)
        EXPECT_EQ(CalltrailConduit::handheldRecordID(QString::fromLatin1(row.identifier)), row.id) << row.identifier;
}

// The record's date, text and type are repeated in both messages, while number and name come from
// each address. The address's position is appended to the record ID, giving "812_0" and "812_1".
TEST(SMSRecords, readsOneMessagePerAddress)
{
    const QList<QVariantMap> messages = readMessages(messageRecord());
    ASSERT_EQ(messages.size(), 2);
    // Message dates are read as UTC although the context says Berlin, unlike the start dates of
    // calls.
    const QDateTime sent(QDate(2007, 6, 15), QTime(14, 30), QTimeZone::utc());
    for (qsizetype i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(messages[i].value("recordID").toString(), QStringLiteral("812_%1").arg(i));
        EXPECT_EQ(messages[i].value("date").toDateTime(), sent);
        EXPECT_EQ(messages[i].value("sms").toString(), QStringLiteral("See you at 6"));
        EXPECT_EQ(messages[i].value("type").toInt(), 0);
        EXPECT_EQ(messages[i].value("device").toString(), QStringLiteral("Ann's Treo"));
        EXPECT_EQ(messages[i].value("deviceType").toInt(), 0);
    }
    EXPECT_EQ(messages[0].value("number").toString(), QStringLiteral("5551234567"));
    EXPECT_EQ(messages[0].value("name").toString(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(messages[1].value("number").toString(), QStringLiteral("5557654321"));
    EXPECT_EQ(messages[1].value("name").toString(), QStringLiteral("Bob Ray"));
}

TEST(SMSRecords, recordsThatGiveNoMessage)
{
    const QByteArray date = dateTag(kJune15th2007At1430);
    const QByteArray address = tagged(0x400C, addressBlock("1", "A"));
    const QByteArray text = tagged(0x2002, textBlock("hi"));
    const QByteArray pad(2, '\0');
    // The first three rows each leave out one of the parts a message needs. The next two have all
    // parts but zero and one byte after the text, where two are needed. The last row is a date tag
    // cut off before its seconds.
    const struct {
        const char *name;
        QByteArray record;
    } cases[] = {
        {"no date", address + text + pad},
        {"no text", date + address + pad},
        {"no address", date + text + pad},
        {"text reaching the last byte", date + address + text},
        {"text ending on the last byte but one", date + address + text + QByteArray(1, '\0')},
        {"empty", QByteArray()},
        {"two bytes", QByteArray("\x80\x00", 2)},
    };
    for (const auto &row : cases)
        EXPECT_TRUE(readMessages(row.record).isEmpty()) << row.name;
    // The same record gives two messages when it is live. The call reader differs here: it returns
    // the identity of a deleted record.
    EXPECT_TRUE(readMessages(messageRecord(), true).isEmpty()) << "a deleted record is not read";
}

TEST(SMSRecords, laterAddressTagGivesTheTypeOfAllMessages)
{
    const QByteArray head = dateTag(kJune15th2007At1430);
    const QByteArray tail = tagged(0x2002, textBlock("x")) + QByteArray(2, '\0');
    const QByteArray received = tagged(0x400C, addressBlock("1", "A"));
    const QByteArray sent = tagged(0x4009, addressBlock("2", "B"));
    // Both orders are tried, as a reader that simply preferred one of the tags would pass with a
    // single order. Tag 0x4009 gives type 1 and 0x400C type 0, and the last one read also applies
    // to the address before it.
    for (const auto &[record, type] :
         {std::pair{head + received + sent + tail, 1}, std::pair{head + sent + received + tail, 0}}) {
        const QList<QVariantMap> messages = readMessages(record);
        ASSERT_EQ(messages.size(), 2);
        EXPECT_EQ(messages[0].value("type").toInt(), type);
        EXPECT_EQ(messages[1].value("type").toInt(), type);
    }
}

TEST(SMSRecords, stringsStayInsideTheirBlocks)
{
    const QByteArray head = dateTag(kJune15th2007At1430);
    const QByteArray tail = QByteArray(2, '\0');
    // An address block of 20 bytes has no number; one whose number has no
    // NUL ends at the block and has no name; a text without a NUL ends at
    // its block.
    const QByteArray shortAddress = tagged(0x400C, QByteArray(20, 'z'));
    const QByteArray openNumber = tagged(0x4009, QByteArray(20, '\0') + "5550");
    const QByteArray openText = tagged(0x2002, "abc");
    // The "Z" right after the text block has no NUL before it, so a reader that ran past the block
    // would return "abcZ".
    const QList<QVariantMap> messages = readMessages(head + shortAddress + openNumber + openText + QByteArray("Z") + tail);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_FALSE(messages[0].contains("number"));
    EXPECT_FALSE(messages[0].contains("name"));
    EXPECT_EQ(messages[1].value("number").toString(), QStringLiteral("5550"));
    EXPECT_FALSE(messages[1].contains("name"));
    EXPECT_EQ(messages[0].value("sms").toString(), QStringLiteral("abc"));
}

TEST(SMSRecords, everyPrefixOfARecordReadsCleanly)
{
    const QByteArray record = messageRecord();
    for (qsizetype size = 0; size <= record.size(); ++size) {
        const QList<QVariantMap> messages = readMessages(record.left(size));
        // The full record has 111 bytes, two of them after the text block. Up to 108 bytes the
        // text is cut and nothing may come back. This bound is loose for the last few sizes;
        // recordsThatGiveNoMessage tests the exact limit.
        EXPECT_TRUE(messages.isEmpty() || size >= record.size() - 2) << size;
    }
    const QByteArray call = callRecord(kJune15th2007, 14, 30, 300, "Ann Lee", "5551234567");
    // Beyond the minimum size every cut must still give a call, with its strings ending where the
    // bytes do.
    for (qsizetype size = 0; size <= call.size(); ++size)
        EXPECT_EQ(bool(readCall(call.left(size))), size >= CalltrailConduit::kMinimumRecordSize) << size;
}

} // namespace
