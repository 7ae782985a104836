#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>

// Keys of the device-record dictionary of a contact.
namespace AddressKeys {
inline const QString kLastName = QStringLiteral("Address Last Name");
inline const QString kFirstName = QStringLiteral("Address First Name");
inline const QString kPhoneticLastName = QStringLiteral("Address Phonetic Last Name");
inline const QString kPhoneticFirstName = QStringLiteral("Address Phonetic First Name");
inline const QString kCompany = QStringLiteral("Address Company");
inline const QString kTitle = QStringLiteral("Address Title");
inline const QString kWebpage = QStringLiteral("Address Webpage");
inline const QString kNote = QStringLiteral("Address Note");
inline const QString kBirthday = QStringLiteral("Address Birthday");
inline const QString kAnniversary = QStringLiteral("Address Anniversary");
inline const QString kRingtone = QStringLiteral("Address Ringtone");
inline const QString kImage = QStringLiteral("Address Image");
inline const QString kBlobs = QStringLiteral("Address Blobs");
inline const QString kRecordID = QStringLiteral("Palm Record ID");
inline const QString kCategoryID = QStringLiteral("Category ID");
inline const QString kMiddleName = QStringLiteral("middle name");

// Slots count from 1.
QString phone(int slot);
QString phoneLabel(int slot);
QString chat(int slot);
QString chatLabel(int slot);
QString custom(int slot);
QString street(int slot);
QString city(int slot);
QString state(int slot);
QString zipCode(int slot);
QString country(int slot);
QString addressLabel(int slot);
} // namespace AddressKeys

// One contact record of the handheld, in the classic Address format
// ("AddressDB") or the Contacts format ("ContactsDB-PAdd"): decoded from
// and packed to the handheld's bytes, and turned to and from the
// device-record dictionary the engine works with.
//
// Decoding never reads past the record's byte count: a field without its
// NUL before the end, or a head cut short, marks the model overran() and
// keeps what was read before it.
class AddressBookModel
{
public:
    enum Format : int { AddressFormat = 0, ContactsFormat = 1 };

    static constexpr uint8_t kPrivateAttribute = 0x10;
    static constexpr uint8_t kDeletedAttribute = 0x80;
    static constexpr uint32_t kPictureBlobID = 0x42643030;     // 'Bd00'
    static constexpr uint32_t kAnniversaryBlobID = 0x42643031; // 'Bd01'

    AddressBookModel() = default;
    static AddressBookModel fromAddressData(const uint8_t *bytes, uint16_t byteCount, uint32_t recordID,
                                            uint8_t attribs, int16_t category);
    // A record read from the handheld writes its anniversary blob again only
    // when an anniversary or ringtone is set afterwards.
    static AddressBookModel fromContactsData(const uint8_t *bytes, uint16_t byteCount, uint32_t recordID,
                                             uint8_t attribs, int16_t category);
    // The format stays Address until setContactsDatabaseType().
    static AddressBookModel fromDictionary(const QVariantMap &dictionary);

    // False when a field ran past the end.
    bool unpackPalmData(const uint8_t *bytes, uint16_t byteCount);
    QByteArray packPalmData() const;
    QVariantMap dictionary() const;
    bool overran() const { return mOverran; }

    int contactsDatabaseType() const { return mContacts ? ContactsFormat : AddressFormat; }
    void setContactsDatabaseType(int type) { mContacts = type == ContactsFormat; }

    // Any string field or label by its dictionary key.
    QString text(const QString &key) const { return mText.value(key); }
    void setText(const QString &key, const QString &value);

    QString lastName() const { return text(AddressKeys::kLastName); }
    QString firstName() const { return text(AddressKeys::kFirstName); }
    QString company() const { return text(AddressKeys::kCompany); }
    QString note() const { return text(AddressKeys::kNote); }

    uint32_t palmRecordID() const { return mRecordID; }
    void setPalmRecordID(uint32_t recordID) { mRecordID = recordID; }
    uint8_t palmAttribs() const { return mAttribs; }
    void setPalmAttribs(uint8_t attribs) { mAttribs = attribs; }
    int16_t category() const { return mCategory; }
    void setCategory(int16_t category) { mCategory = category; }
    bool privateRecord() const { return mAttribs & kPrivateAttribute; }
    void setPrivateRecord(bool secret);

    const QDateTime &birthday() const { return mBirthday; }
    void setBirthday(const QDateTime &birthday) { mBirthday = birthday; }
    const QDateTime &anniversary() const { return mAnniversary; }
    void setAnniversary(const QDateTime &anniversary);
    uint16_t anniversaryFlags() const { return mAnniversaryFlags; }
    void setAnniversaryFlags(uint16_t flags) { mAnniversaryFlags = flags; }
    uint8_t anniversaryPreset() const { return mAnniversaryPreset; }
    void setAnniversaryPreset(uint8_t preset) { mAnniversaryPreset = preset; }
    std::optional<int16_t> ringtone() const { return mRingtoneID; }
    void setRingtone(std::optional<int16_t> ringtone);
    bool hasAnniversaryRingtoneBlobID() const { return mHasAnniversaryRingtoneBlobID; }
    void setHasAnniversaryRingtoneBlobID(bool has) { mHasAnniversaryRingtoneBlobID = has; }
    const QByteArray &image() const { return mImage; }
    void setImage(const QByteArray &image) { mImage = image; }
    const QByteArray &blobs() const { return mBlobs; }
    void setBlobs(const QByteArray &blobs) { mBlobs = blobs; }

    // The label tables: names outside them give 3, 0 and 2; numbers
    // outside them "Other", "IM" and "Other".
    static int phoneLabelToInt(const QString &label);
    static QString phoneIntToLabel(int number);
    static int chatLabelToInt(const QString &label);
    static QString chatIntToLabel(int number);
    static int addressLabelToInt(const QString &label);
    static QString addressIntToLabel(int number);


private:
    bool unpackAddress(const QByteArray &record);
    bool unpackContacts(const QByteArray &record);
    // The fields of `keys` whose flag bits are set, from `at`; false on an
    // overrun.
    bool readFields(const QByteArray &record, qsizetype &at, const QStringList &keys, uint32_t flags1, uint32_t flags2);
    void readBlobs(const QByteArray &record, qsizetype at);
    // The fields and their flags, and the company field offset.
    QByteArray packFields(const QStringList &keys, uint32_t *flags1, uint32_t *flags2, uint8_t *companyOffset) const;

    bool mContacts = false;
    uint32_t mPhoneBits = 0;
    uint16_t mAddressBits = 0;
    uint16_t mChatBits = 0;
    uint32_t mAddrOptions = 0;
    uint32_t mRecordID = 0;
    uint8_t mAttribs = 0;
    int16_t mCategory = 0;
    QMap<QString, QString> mText;
    QDateTime mBirthday;
    bool mHasAnniversaryRingtoneBlobID = false;
    QDateTime mAnniversary;
    uint16_t mAnniversaryFlags = 0;
    uint8_t mAnniversaryPreset = 0;
    std::optional<int16_t> mRingtoneID;
    QByteArray mImage;
    QByteArray mBlobs;
    bool mOverran = false;
};

// The handheld's packed date word of a day, and the day of one; an invalid
// date for 0xFFFF and a word whose month or day field is 0, and for a year
// field of 0 (1904) unless `yearZero` allows it, as a birthday does.
uint16_t packedDateFromDate(const QDate &date);
QDate dateFromPackedDate(uint16_t word, bool yearZero = false);

// The order of identifier lists: the product's own identifiers first, then
// each group without regard to case. Negative, 0 or positive.
int IdentifierCompare(const QString &a, const QString &b, const std::function<bool(const QString &)> &isOwn);

// Head byte order, in place, both ways: the Address head (options and flags
// words), the Contacts label head (8 bytes), its flags (8 bytes), and the
// whole Contacts head (16 bytes).
void KxSwap_addr_PrvAddrPackedDBRecord(uint8_t *head);
void KxSwap_AddrOptionsType(uint8_t *options);
void KxSwap_AddrDBRecordFlags(uint8_t *flags);
void KxSwap_PrvAddrPackedDBRecord(uint8_t *head);
