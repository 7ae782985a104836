/*
 * Decodes and packs contact records in two handheld formats and converts them to and from
 * dictionaries. One ordered key list per format drives both directions: a key's position gives its
 * flag bit and its turn among the NUL-terminated strings. Decoding goes from head to strings, then
 * for Contacts to birthday and blobs; packing builds strings and tail first, because the head
 * needs flags and an offset known only afterwards. Text and labels share one map by dictionary
 * key, while spare label bits and unrecognised blobs are kept raw to survive a round trip.
 */
#include "AddressBookModel.h"

#include "Clock.h"
#include "KxEncodingUtilities.h"
#include "PIMBigEndianMutableData.h"

#include <QTimeZone>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>

namespace AddressKeys {
namespace {
QString numbered(const char *format, int slot)
{
    return QString::fromLatin1(format).arg(slot);
}
} // namespace
QString phone(int slot) { return numbered("Address Phone %1", slot); }
QString phoneLabel(int slot) { return numbered("Address Phone %1 Label", slot); }
QString chat(int slot) { return numbered("Address Chat %1", slot); }
QString chatLabel(int slot) { return numbered("Address Chat %1 Label", slot); }
QString custom(int slot) { return numbered("Address Custom %1", slot); }
QString street(int slot) { return numbered("Address Address %1", slot); }
QString city(int slot) { return numbered("Address City %1", slot); }
QString state(int slot) { return numbered("Address State %1", slot); }
QString zipCode(int slot) { return numbered("Address ZipCode %1", slot); }
QString country(int slot) { return numbered("Address Country %1", slot); }
QString addressLabel(int slot) { return numbered("Address %1 Label", slot); }
} // namespace AddressKeys

namespace {

using namespace AddressKeys;

// Both sizes include the company offset byte after the flag words: 4 + 4 + 1 = 9 for Address, and
// 4 + 2 + 2 + 4 + 4 + 1 = 17 for Contacts. Decoding steps over that byte without using it.
constexpr int kAddressHeadSize = 9;
constexpr int kContactsHeadSize = 17;
// Bits of the second Contacts flag word. The Contacts list has 39 keys, 28 in the first word and
// 11 in the second, which take bits 0 to 10; the birthday parts follow from bit 11. One more key
// in the list would collide with them.
constexpr uint32_t kBirthdayDate = 0x800;
constexpr uint32_t kBirthdayFlags = 0x1000;
constexpr uint32_t kBirthdayPreset = 0x2000;
constexpr int kBlobHeadSize = 6;
constexpr int kAnniversaryBlobSize = 12;
constexpr char kPhoneticSeparator = '\x01';

// A label's index in its table is the number stored in the record, so the order of these three
// tables is part of the format.
const std::array<const char *, 8> kPhoneLabels{"Work", "Home", "Fax", "Other", "E-mail", "Main", "Pager", "Mobile"};
const std::array<const char *, 5> kChatLabels{"IM", "AIM", "MSN", "Yahoo", "AOL ICQ"};
const std::array<const char *, 3> kAddressLabels{"Work", "Home", "Other"};

// The comparison is exact, case included: "work" is not found and gives the fallback.
template <size_t N> int labelToInt(const std::array<const char *, N> &table, const QString &label, int fallback)
{
    for (size_t i = 0; i < N; ++i) {
        if (label == QLatin1String(table[i]))
            return int(i);
    }
    return fallback;
}

// The order is the record format: the position is the flag bit, and strings are stored in the same
// sequence. Here bit 3 is the first phone, while in the Contacts list it is the title.
QStringList addressFieldKeys()
{
    QStringList keys{kLastName, kFirstName, kCompany};
    for (int i = 1; i <= 5; ++i)
        keys << phone(i);
    keys << street(1) << city(1) << state(1) << zipCode(1) << country(1) << kTitle;
    for (int i = 1; i <= 4; ++i)
        keys << custom(i);
    keys << kNote;
    return keys;
}

// With 28 keys in the first flag word, it ends with the country of address 1; the street of
// address 2 is bit 0 of the second word, and the note is bit 10.
QStringList contactsFieldKeys()
{
    QStringList keys{kLastName, kFirstName, kCompany, kTitle};
    for (int i = 1; i <= 7; ++i)
        keys << phone(i);
    keys << chat(1) << chat(2) << kWebpage;
    for (int i = 1; i <= 9; ++i)
        keys << custom(i);
    for (int i = 1; i <= 3; ++i)
        keys << street(i) << city(i) << state(i) << zipCode(i) << country(i);
    keys << kNote;
    return keys;
}

// Both lists are built on the first call and never destroyed, so the returned references stay
// valid.
const QStringList &fieldKeys(bool contacts)
{
    static const auto *address = new QStringList(addressFieldKeys());
    static const auto *contactsKeys = new QStringList(contactsFieldKeys());
    return contacts ? *contactsKeys : *address;
}

QString fromDevice(const QByteArray &bytes)
{
    return KxEncodingUtilities::sharedUtilities()->convertFromDeviceEncoding(bytes);
}

QByteArray toDevice(const QString &text)
{
    return KxEncodingUtilities::sharedUtilities()->convertToDeviceEncoding(text);
}

// No bounds check here or in be32(): the caller must know that the bytes are there.
uint16_t be16(const QByteArray &bytes, qsizetype at)
{
    return qFromBigEndian<uint16_t>(bytes.constData() + at);
}

uint32_t be32(const QByteArray &bytes, qsizetype at)
{
    return qFromBigEndian<uint32_t>(bytes.constData() + at);
}

// Does nothing on a big-endian host, where the record's byte order is already the native one.
void reverse(uint8_t *bytes, int count)
{
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        std::reverse(bytes, bytes + count);
}

} // namespace

// --- byte order of the heads

void KxSwap_addr_PrvAddrPackedDBRecord(uint8_t *head)
{
    reverse(head, 4);
    reverse(head + 4, 4);
}

void KxSwap_AddrOptionsType(uint8_t *options)
{
    // The phone word and the two 16-bit words are reversed one by one; reversing all eight bytes
    // together would also swap their places.
    reverse(options, 4);
    reverse(options + 4, 2);
    reverse(options + 6, 2);
}

void KxSwap_AddrDBRecordFlags(uint8_t *flags)
{
    reverse(flags, 4);
    reverse(flags + 4, 4);
}

void KxSwap_PrvAddrPackedDBRecord(uint8_t *head)
{
    KxSwap_AddrOptionsType(head);
    KxSwap_AddrDBRecordFlags(head + 8);
}

// --- dates

uint16_t packedDateFromDate(const QDate &date)
{
    // Seven bits of year reach from 1904 to 2031; outside that the result is the "no date" word. 5
    // March 2024 packs as 120 << 9 | 3 << 5 | 5 = 0xF065. A real date never gives 0xFFFF, whose
    // month field would be 15.
    if (!date.isValid() || date.year() < 1904 || date.year() > 1904 + 127)
        return 0xFFFF;
    return uint16_t(((date.year() - 1904) << 9) | (date.month() << 5) | date.day());
}

QDate dateFromPackedDate(uint16_t word, bool yearZero)
{
    const int year = word >> 9;
    const int month = (word >> 5) & 0x0F;
    const int day = word & 0x1F;
    if ((year == 0 && !yearZero) || month == 0 || day == 0 || word == 0xFFFF)
        return QDate();
    // Month and day fields can still hold impossible values such as month 13 or 30 February; QDate
    // then comes out invalid, so callers have to test the result.
    return QDate(1904 + year, month, day);
}

// --- identifiers

int IdentifierCompare(const QString &a, const QString &b, const std::function<bool(const QString &)> &isOwn)
{
    // Without a predicate neither identifier counts as own, and only the case-blind comparison
    // decides. Identifiers that differ in case alone compare as equal.
    const bool ownA = isOwn && isOwn(a);
    const bool ownB = isOwn && isOwn(b);
    if (ownA != ownB)
        return ownA ? -1 : 1;
    return a.compare(b, Qt::CaseInsensitive);
}

// --- labels

int AddressBookModel::phoneLabelToInt(const QString &label)
{
    return labelToInt(kPhoneLabels, label, 3);
}

QString AddressBookModel::phoneIntToLabel(int number)
{
    return QLatin1String(number >= 0 && number < int(kPhoneLabels.size()) ? kPhoneLabels[size_t(number)] : "Other");
}

int AddressBookModel::chatLabelToInt(const QString &label)
{
    return labelToInt(kChatLabels, label, 0);
}

QString AddressBookModel::chatIntToLabel(int number)
{
    return QLatin1String(number >= 0 && number < int(kChatLabels.size()) ? kChatLabels[size_t(number)] : "IM");
}

int AddressBookModel::addressLabelToInt(const QString &label)
{
    return labelToInt(kAddressLabels, label, 2);
}

QString AddressBookModel::addressIntToLabel(int number)
{
    return QLatin1String(number == 0 || number == 1 ? kAddressLabels[size_t(number)] : "Other");
}

// --- making

AddressBookModel AddressBookModel::fromAddressData(const uint8_t *bytes, uint16_t byteCount, uint32_t recordID,
                                                   uint8_t attribs, int16_t category)
{
    AddressBookModel model;
    model.unpackPalmData(bytes, byteCount);
    model.mRecordID = recordID;
    model.mAttribs = attribs;
    model.mCategory = category;
    return model;
}

AddressBookModel AddressBookModel::fromContactsData(const uint8_t *bytes, uint16_t byteCount, uint32_t recordID,
                                                    uint8_t attribs, int16_t category)
{
    AddressBookModel model;
    // The format has to be set before unpacking, which chooses the head layout and key list by it.
    model.mContacts = true;
    model.unpackPalmData(bytes, byteCount);
    model.mRecordID = recordID;
    model.mAttribs = attribs;
    model.mCategory = category;
    model.mHasAnniversaryRingtoneBlobID = false;
    return model;
}

AddressBookModel AddressBookModel::fromDictionary(const QVariantMap &dictionary)
{
    AddressBookModel model;
    // Keys that match no branch are ignored. The birthday, anniversary, ringtone, image and blob
    // keys also begin with "Address ", so they must be tested before the general prefix, or they
    // would be stored as text.
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
        const QString &key = it.key();
        const QVariant &value = it.value();
        if (key == kRecordID)
            model.mRecordID = value.toUInt();
        else if (key == kCategoryID)
            model.mCategory = static_cast<int16_t>(value.toInt());
        else if (key == kBirthday)
            model.mBirthday = value.toDateTime();
        else if (key == kAnniversary)
            model.setAnniversary(value.toDateTime());
        else if (key == kRingtone)
            model.setRingtone(static_cast<int16_t>(value.toInt()));
        else if (key == kImage)
            model.mImage = value.toByteArray();
        else if (key == kBlobs)
            model.mBlobs = value.toByteArray();
        else if (key.startsWith(QLatin1String("Address ")))
            model.setText(key, value.toString());
    }
    return model;
}

void AddressBookModel::setText(const QString &key, const QString &value)
{
    // A null string removes the key, while an empty one is stored; packing and dictionary() skip
    // empty values in either case.
    if (value.isNull())
        mText.remove(key);
    else
        mText.insert(key, value);
}

void AddressBookModel::setPrivateRecord(bool secret)
{
    mAttribs = secret ? uint8_t(mAttribs | kPrivateAttribute) : uint8_t(mAttribs & ~kPrivateAttribute);
}

void AddressBookModel::setAnniversary(const QDateTime &anniversary)
{
    mAnniversary = anniversary;
    // Set even for an invalid date or, in setRingtone(), for no ringtone: the blob is then still
    // written, with zeros in that part.
    mHasAnniversaryRingtoneBlobID = true;
}

void AddressBookModel::setRingtone(std::optional<int16_t> ringtone)
{
    mRingtoneID = ringtone;
    mHasAnniversaryRingtoneBlobID = true;
}

// --- reading

bool AddressBookModel::unpackPalmData(const uint8_t *bytes, uint16_t byteCount)
{
    // Null bytes become an empty record, which is too short for either head and so counts as an
    // overrun. Earlier contents are not cleared: fields absent from the new record keep their text
    // and unrecognised blobs are appended, so the factories decode into a new model.
    const QByteArray record = bytes ? QByteArray(reinterpret_cast<const char *>(bytes), byteCount) : QByteArray();
    mOverran = !(mContacts ? unpackContacts(record) : unpackAddress(record));
    return !mOverran;
}

bool AddressBookModel::unpackAddress(const QByteArray &record)
{
    if (record.size() < kAddressHeadSize)
        return false;
    std::array<uint8_t, 8> head{};
    std::memcpy(head.data(), record.constData(), head.size());
    KxSwap_addr_PrvAddrPackedDBRecord(head.data());
    uint32_t flags = 0;
    // The whole word is kept, not just the five labels, because packing puts its upper 12 bits
    // back.
    std::memcpy(&mAddrOptions, head.data(), 4);
    std::memcpy(&flags, head.data() + 4, 4);
    // Each slot has four bits, slot 1 lowest: 0x43210 gives Work, Home, Fax, Other and E-mail for
    // slots 1 to 5.
    for (int slot = 1; slot <= 5; ++slot)
        setText(phoneLabel(slot), phoneIntToLabel(int((mAddrOptions >> ((slot - 1) * 4)) & 0xF)));
    qsizetype at = kAddressHeadSize;
    return readFields(record, at, fieldKeys(false), flags, 0);
}

bool AddressBookModel::unpackContacts(const QByteArray &record)
{
    if (record.size() < kContactsHeadSize)
        return false;
    std::array<uint8_t, 16> head{};
    std::memcpy(head.data(), record.constData(), head.size());
    KxSwap_PrvAddrPackedDBRecord(head.data());
    uint32_t flags1 = 0;
    uint32_t flags2 = 0;
    // The swap left each value in native order at its old place, so plain copies suffice: phone
    // labels at 0, address labels at 4, chat labels at 6, flag words at 8 and 12.
    std::memcpy(&mPhoneBits, head.data(), 4);
    std::memcpy(&mAddressBits, head.data() + 4, 2);
    std::memcpy(&mChatBits, head.data() + 6, 2);
    std::memcpy(&flags1, head.data() + 8, 4);
    std::memcpy(&flags2, head.data() + 12, 4);
    for (int slot = 1; slot <= 7; ++slot)
        setText(phoneLabel(slot), phoneIntToLabel(int((mPhoneBits >> ((slot - 1) * 4)) & 0xF)));
    for (int slot = 1; slot <= 2; ++slot)
        setText(chatLabel(slot), chatIntToLabel((mChatBits >> ((slot - 1) * 4)) & 0xF));
    for (int slot = 1; slot <= 3; ++slot)
        setText(addressLabel(slot), addressIntToLabel((mAddressBits >> ((slot - 1) * 4)) & 0xF));

    qsizetype at = kContactsHeadSize;
    if (!readFields(record, at, fieldKeys(true), flags1, flags2))
        return false;
    // Birthday parts have no length of their own: each flag adds a fixed number of bytes, and a
    // wrong step here would misplace all blobs after it. The two skips below are covered by the
    // size test that follows them.
    if (flags2 & kBirthdayDate) {
        if (at + 2 > record.size())
            return false;
        // A birthday in 1904 has the year field 0; only the anniversary
        // blob uses 0 for "none".
        const QDate day = dateFromPackedDate(be16(record, at), true);
        // An impossible date leaves the birthday unset but is not an overrun. Noon UTC falls on
        // the same calendar day in zones less than twelve hours away.
        if (day.isValid())
            mBirthday = QDateTime(day, QTime(12, 0), QTimeZone::utc());
        at += 2;
    }
    if (flags2 & kBirthdayFlags)
        at += 2;
    if (flags2 & kBirthdayPreset)
        at += 1;
    if (at > record.size())
        return false;
    readBlobs(record, at);
    return true;
}

bool AddressBookModel::readFields(const QByteArray &record, qsizetype &at, const QStringList &keys, uint32_t flags1,
                                  uint32_t flags2)
{
    for (qsizetype index = 0; index < keys.size(); ++index) {
        // Absent fields take no bytes at all, so only the flags tell which key the next string
        // belongs to. With Address flags of 0x9 the first string is the last name and the second
        // is phone 1.
        const bool present = index < 28 ? (flags1 >> index) & 1 : (flags2 >> (index - 28)) & 1;
        if (!present)
            continue;
        const qsizetype end = record.indexOf('\0', at);
        if (end < 0)
            return false;
        const QByteArray field = record.mid(at, end - at);
        at = end + 1;
        // Last and first name can carry a phonetic form after a 0x01 byte. The split is made on
        // the raw bytes, before decoding, and an empty half sets nothing.
        if (index == 0 || index == 1) {
            const qsizetype split = field.indexOf(kPhoneticSeparator);
            const QByteArray name = split < 0 ? field : field.left(split);
            const QByteArray phonetic = split < 0 ? QByteArray() : field.mid(split + 1);
            if (!name.isEmpty())
                setText(index == 0 ? kLastName : kFirstName, fromDevice(name));
            if (!phonetic.isEmpty())
                setText(index == 0 ? kPhoneticLastName : kPhoneticFirstName, fromDevice(phonetic));
        } else {
            setText(keys.at(index), fromDevice(field));
        }
    }
    return true;
}

void AddressBookModel::readBlobs(const QByteArray &record, qsizetype at)
{
    // A blob is a 4-byte ID, a 2-byte size and that many bytes of data. One whose size runs past
    // the record ends the loop; blobs read before it stay, and the record is not marked as
    // overrun.
    while (record.size() - at > kBlobHeadSize) {
        const uint32_t id = be32(record, at);
        const uint16_t size = be16(record, at + 4);
        const qsizetype data = at + kBlobHeadSize;
        if (data + size > record.size())
            break;
        if (id == kPictureBlobID) {
            // The picture's data starts with two bytes that are not kept; packing writes two zero
            // bytes in their place.
            if (size > 2)
                mImage = record.mid(data + 2, size - 2);
        } else if (id == kAnniversaryBlobID) {
            if (size >= 5) {
                const QDate day = dateFromPackedDate(be16(record, data));
                if (day.isValid()) {
                    // Midnight in the clock's zone, unlike the birthday's noon UTC. The flags and
                    // preset are taken over only together with a valid date.
                    mAnniversary = QDateTime(day, QTime(0, 0), Kx::clock().timeZone());
                    mAnniversaryFlags = be16(record, data + 2);
                    mAnniversaryPreset = uint8_t(record.at(data + 4));
                }
            }
            // The ringtone is stored low byte first, against the big-endian order of the other
            // numbers: bytes 05 01 mean 0x0105.
            if (size >= 10)
                mRingtoneID = int16_t(uint16_t(uint8_t(record.at(data + 8)) | uint8_t(record.at(data + 9)) << 8));
            mHasAnniversaryRingtoneBlobID = true;
        } else {
            // Unrecognised blobs are kept with their heads, so packing can append them as they
            // are.
            mBlobs += record.mid(at, kBlobHeadSize + size);
        }
        at = data + size;
    }
}

// --- writing

QByteArray AddressBookModel::packFields(const QStringList &keys, uint32_t *flags1, uint32_t *flags2,
                                        uint8_t *companyOffset) const
{
    QByteArray fields;
    *flags1 = 0;
    *flags2 = 0;
    *companyOffset = 0;
    for (qsizetype index = 0; index < keys.size(); ++index) {
        QByteArray field;
        bool written = false;
        if (index == 0 || index == 1) {
            const QString name = text(index == 0 ? kLastName : kFirstName);
            const QString phonetic = text(index == 0 ? kPhoneticLastName : kPhoneticFirstName);
            // A phonetic form alone is enough to write the field, which then begins with the
            // separator; readFields() takes that as an empty name.
            if (!name.isEmpty() || !phonetic.isEmpty()) {
                written = true;
                field = toDevice(name);
                if (!phonetic.isEmpty())
                    field += kPhoneticSeparator + toDevice(phonetic);
            }
        } else {
            const QString value = text(keys.at(index));
            written = !value.isEmpty();
            field = toDevice(value);
        }
        if (!written)
            continue;
        // Counts from 1 so that 0 can mean "no company", and stops at 255 because the head has one
        // byte for it. After "Doe" and "Al" with their NULs, 7 bytes, the company gets 8.
        if (keys.at(index) == kCompany)
            *companyOffset = uint8_t(std::min<qsizetype>(fields.size() + 1, 0xFF));
        fields += field;
        fields += '\0';
        if (index < 28)
            *flags1 |= 1u << index;
        else
            *flags2 |= 1u << (index - 28);
    }
    return fields;
}

QByteArray AddressBookModel::packPalmData() const
{
    const QStringList &keys = fieldKeys(mContacts);
    uint32_t flags1 = 0;
    uint32_t flags2 = 0;
    uint8_t companyOffset = 0;
    const QByteArray fields = packFields(keys, &flags1, &flags2, &companyOffset);

    QByteArray record;
    PIMBigEndianMutableData writer(record);
    if (!mContacts) {
        // The low 20 bits are rebuilt from five labels of four bits, the rest kept from the record
        // read. A missing or unknown label is written as 3, "Other".
        uint32_t options = mAddrOptions & ~0x000FFFFFu;
        for (int slot = 1; slot <= 5; ++slot)
            options |= uint32_t(phoneLabelToInt(text(phoneLabel(slot))) & 0xF) << ((slot - 1) * 4);
        writer.appendInt(options);
        writer.appendInt(flags1);
        record += char(companyOffset);
        record += fields;
        return record;
    }

    // Seven phone labels fill 28 bits, three address labels 12 and two chat labels 8; each mask
    // keeps just the bits above those.
    uint32_t phoneBits = mPhoneBits & ~0x0FFFFFFFu;
    for (int slot = 1; slot <= 7; ++slot)
        phoneBits |= uint32_t(phoneLabelToInt(text(phoneLabel(slot))) & 0xF) << ((slot - 1) * 4);
    uint16_t addressBits = mAddressBits & 0xF000;
    for (int slot = 1; slot <= 3; ++slot)
        addressBits |= uint16_t((addressLabelToInt(text(addressLabel(slot))) & 0xF) << ((slot - 1) * 4));
    uint16_t chatBits = mChatBits & 0xFF00;
    for (int slot = 1; slot <= 2; ++slot)
        chatBits |= uint16_t((chatLabelToInt(text(chatLabel(slot))) & 0xF) << ((slot - 1) * 4));

    QByteArray tail;
    PIMBigEndianMutableData tailWriter(tail);
    // The date, flags and preset are written together, in the order and with the sizes
    // unpackContacts() steps over. A year outside 1904 to 2031 is written as 0xFFFF and reads back
    // as no birthday.
    if (mBirthday.isValid()) {
        flags2 |= kBirthdayDate | kBirthdayFlags | kBirthdayPreset;
        tailWriter.appendInt(DateType{packedDateFromDate(mBirthday.date())});
        tailWriter.appendInt(AddressDBBirthdayFlags{0});
        tail += '\0';
    }
    if (mHasAnniversaryRingtoneBlobID) {
        tailWriter.appendInt(kAnniversaryBlobID);
        // The 12 bytes are date, flags and preset (5), three zeros, the ringtone at offset 8 and
        // two more zeros. Changing any part means changing the size and the offsets in readBlobs()
        // as well.
        tailWriter.appendInt(uint16_t(kAnniversaryBlobSize));
        if (mAnniversary.isValid()) {
            tailWriter.appendInt(DateType{packedDateFromDate(mAnniversary.date())});
            tailWriter.appendInt(mAnniversaryFlags);
            tail += char(mAnniversaryPreset);
        } else {
            tail += QByteArray(5, '\0');
        }
        tail += QByteArray(3, '\0');
        const auto ringtone = uint16_t(mRingtoneID.value_or(0));
        tail += char(ringtone & 0xFF);
        tail += char(ringtone >> 8);
        tail += QByteArray(2, '\0');
    }
    // A picture its 16-bit size field cannot describe does not fit any
    // handheld record; the engine keeps records well below that.
    if (!mImage.isEmpty() && mImage.size() + 2 <= 0xFFFF) {
        tailWriter.appendInt(kPictureBlobID);
        tailWriter.appendInt(uint16_t(mImage.size() + 2));
        tail += QByteArray(2, '\0');
        tail += mImage;
    }
    tail += mBlobs;

    // The flag words can be written only now, since the birthday added bits to the second one.
    // From here the order of the statements is the byte order of the record.
    writer.appendInt(phoneBits);
    writer.appendInt(addressBits);
    writer.appendInt(chatBits);
    writer.appendInt(flags1);
    writer.appendInt(flags2);
    record += char(companyOffset);
    record += fields;
    record += tail;
    return record;
}

// --- the dictionary

QVariantMap AddressBookModel::dictionary() const
{
    QVariantMap out{{kRecordID, mRecordID}, {kCategoryID, int(mCategory)}};
    for (auto it = mText.begin(); it != mText.end(); ++it) {
        if (it.value().isEmpty())
            continue;
        const QString &key = it.key();
        // A phone or chat label goes with its field only.
        if (key.startsWith(QLatin1String("Address Phone ")) && key.endsWith(QLatin1String(" Label"))) {
            // Chopping " Label", six characters, gives the key of the field itself: "Address Phone
            // 2 Label" leads to "Address Phone 2". Decoding sets a label for every slot, so
            // without this test empty slots would show up in the dictionary. Labels of postal
            // addresses pass even when the address is empty.
            if (text(key.chopped(6)).isEmpty())
                continue;
        } else if (key.startsWith(QLatin1String("Address Chat ")) && key.endsWith(QLatin1String(" Label"))) {
            if (text(key.chopped(6)).isEmpty())
                continue;
        }
        out.insert(key, it.value());
    }
    if (mBirthday.isValid())
        out.insert(kBirthday, mBirthday);
    if (mAnniversary.isValid())
        out.insert(kAnniversary, mAnniversary);
    if (mRingtoneID)
        out.insert(kRingtone, int(*mRingtoneID));
    if (!mImage.isEmpty())
        out.insert(kImage, mImage);
    if (!mBlobs.isEmpty())
        out.insert(kBlobs, mBlobs);
    return out;
}
