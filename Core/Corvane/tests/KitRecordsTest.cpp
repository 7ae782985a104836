/*
 * Checks the code that moves handheld records between host structures and big-endian byte images.
 * Hand-written fixtures pin the layout in both directions, fixed-seed random records show that
 * swaps undo themselves for each listed type, and single cases cover short, long and absent data,
 * string helpers and the two forms of the sync properties. The KxSwap record functions reverse
 * fields in place, while toWire and fromWire convert between a host record and its image, so the
 * tests compare the two routes with each other.
 */
#include "Corvane.h"
#include "KitRecordLayout.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

namespace {

// Spaces in a fixture just mark the fields for the reader. They are removed before decoding, so
// digits pair up across them: "01 00000102" gives the five bytes 01 00 00 01 02.
QByteArray hex(const char *spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

// Clears the whole object, padding between fields included, which a plain list of field
// assignments would leave unset. Tests that compare records with memcmp depend on this.
template <typename T>
T zeroed()
{
    T record;
    std::memset(static_cast<void *>(&record), 0, sizeof record);
    return record;
}

// The field is taken as a reference to an array, so sizeof gives the array's size and not that of
// a pointer. The text must not be longer than the field. A shorter one is followed by zeros, while
// one that fills the field leaves no terminator.
template <typename T>
void copyText(T &field, const char *text)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text, std::strlen(text));
}

// --- byte fixtures: each record's host values and the image they must give.

// A text as the hex of a NUL-padded character array.
std::string padded(const char *text, std::size_t size)
{
    // The spaces at both ends keep the text apart from its neighbours when fixtures are joined.
    // "MemoDB" in 32 bytes becomes its six bytes and 26 zeros.
    QByteArray bytes(text);
    bytes.resize(static_cast<qsizetype>(size), '\0');
    return " " + bytes.toHex().toStdString() + " ";
}

// One record written twice: image is its wire form as hex text, and fill sets the same values on a
// record that starts as zeros. A field that fill leaves alone must therefore stand as zeros in
// image.
template <typename T>
struct Fixture {
    const char *name;
    std::string image;
    std::function<void(T &)> fill;
};

template <typename T>
void checkFixtures(const std::vector<Fixture<T>> &fixtures)
{
    for (const auto &f : fixtures) {
        SCOPED_TRACE(f.name);
        T expected = zeroed<T>();
        f.fill(expected);
        const QByteArray image = hex(f.image.c_str());
        // Checked before the bytes, so that a miscounted fixture is reported as such and not as a
        // wrong encoding. A failure leaves this function, and the fixtures after it in the list
        // are not run.
        ASSERT_EQ(image.size(), static_cast<qsizetype>(KitLayout::wireSize<T>)) << "fixture size";
        EXPECT_EQ(KitLayout::toWire(expected).toHex(' '), image.toHex(' '));
        // Decoding starts from zeros and not from the expected record, so a field that fromWire
        // misses shows up as a difference.
        T decoded = zeroed<T>();
        KitLayout::fromWire(&image, decoded);
        EXPECT_TRUE(decoded == expected);
    }
}

// Takes four characters and the terminator of a literal; other lengths do not compile. The first
// character lands in the top byte, so code("DATA") is 0x44415441 and its big-endian image reads as
// the text. The casts to uint8_t keep a character above 0x7F from spreading its sign into the
// higher bytes.
constexpr uint32_t code(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint8_t(c[3]);
}

// The 78 bytes of one database entry. They are kept apart because SyncDatabaseInfoType begins with
// the same entry as its baseInfo, and its fixture appends nine more 32-bit values, making 114
// bytes.
const std::string kMemoDbList = "00000000 0008 44415441" + padded("MemoDB", 32) +
                                "6d656d6f 0001 00000012 0005 b8d9f2a0 b8da0000 00000000 00000040 00000000 00000000";

// Must stay in step with kMemoDbList. The fields not set here are the zero groups there.
void fillMemoDbList(CDbList &d)
{
    d.m_DbFlags = 0x0008;
    d.m_DbType = code("DATA");
    copyText(d.m_Name, "MemoDB");
    d.m_Creator = code("memo");
    d.m_Version = 1;
    d.m_ModNumber = 0x12;
    d.m_Index = 5;
    d.m_CreateDate = 0xB8D9F2A0;
    d.m_ModDate = 0xB8DA0000;
    d.m_miscFlags = 0x40;
}

TEST(KitRecords, RawRecordInfoEncodesToTheHandheldLayout)
{
    // The fields follow one another without padding, so the record id starts at offset 1. The
    // sizes are 1+4+2+1+2+4+4+2 = 20 bytes up to the pointer, then 4 for the pointer's slot and 4
    // for the reserved field, 28 in all. The category -1 must give FFFF, and 300 gives 0000012C.
    checkFixtures<CRawRecordInfo>({{"record", "01 00000102 0003 40 FFFF 00000005 0000012C 0064 00000000 00000000",
                                    [](CRawRecordInfo &r) {
                                        r.m_FileHandle = 1;
                                        r.m_RecId = 0x102;
                                        r.m_RecIndex = 3;
                                        r.m_Attribs = 0x40;
                                        r.m_CatId = -1;
                                        r.m_ConduitId = 5;
                                        r.m_RecSize = 300;
                                        r.m_TotalBytes = 100;
                                    }}});
}

TEST(KitRecords, RawRecordInfoThroughTheKitStepsDropsThePointer)
{
    uint8_t buffer[4];
    CRawRecordInfo r = zeroed<CRawRecordInfo>();
    r.m_FileHandle = 1;
    r.m_RecId = 0x102;
    r.m_pBytes = buffer;
    // What a sender does: swap, take the bytes, swap back to restore its own record.
    KxSwapCRawRecordInfo(r);
    // DataFromStructure takes the fields in the byte order they have at that moment and does not
    // turn them. On a little-endian host the image would come out reversed without the swap before
    // it, and the sender's record would stay reversed without the one after it.
    const QByteArray image = KitLayout::DataFromStructure(r);
    KxSwapCRawRecordInfo(r);
    // The pointer's slot is bytes 20 to 23. It goes out as zeros, since an address means nothing
    // to the other side.
    EXPECT_EQ(image.mid(20, 4), QByteArray(4, '\0'));
    EXPECT_EQ(r.m_pBytes, buffer);
    EXPECT_EQ(r.m_RecId, 0x102u);

    // What a receiver does: take the record out, swap once.
    CRawRecordInfo received = zeroed<CRawRecordInfo>();
    // Set before the image is taken in, to show that the zeros in the pointer's slot do not
    // replace the receiver's own buffer address.
    received.m_pBytes = buffer;
    StructureFromData(&image, received);
    KxSwapCRawRecordInfo(received);
    EXPECT_EQ(received.m_RecId, 0x102u);
    EXPECT_EQ(received.m_FileHandle, 1);
    EXPECT_EQ(received.m_pBytes, buffer);
}

TEST(KitRecords, DatabaseRecordsMatchTheirFixtures)
{
    // The longer record is built on the shorter one, so a layout error in CDbList fails both of
    // these fixtures.
    checkFixtures<CDbList>({{"MemoDB", kMemoDbList, fillMemoDbList}});
    checkFixtures<SyncDatabaseInfoType>(
        {{"MemoDB info",
          kMemoDbList + " 0000000a 00001000 00000800 00000020 00000000 00000100 00000000 00012345 00000007",
          [](SyncDatabaseInfoType &i) {
              fillMemoDbList(i.baseInfo);
              i.dwNumRecords = 10;
              i.dwTotalBytes = 0x1000;
              i.dwDataBytes = 0x800;
              i.dwAppBlkSize = 0x20;
              i.dwMaxRecSize = 0x100;
              i.dwLocalID = 0x12345;
              i.dwOpenRef = 7;
          }}});
    // The single-byte fields push their neighbours to odd offsets: the creator starts at 1. The
    // name then starts at 8, after 1+4+2+1 bytes.
    checkFixtures<CDbCreateDB>({{"create", "00 6d656d6f 0008 00" + padded("Test", 32) + "44415441 0001 00000000",
                                 [](CDbCreateDB &c) {
                                     c.m_Creator = code("memo");
                                     c.m_Flags = 8;
                                     copyText(c.m_Name, "Test");
                                     c.m_Type = code("DATA");
                                     c.m_Version = 1;
                                 }}});
    checkFixtures<SyncFindDbByNameParams>({{"by name", "80 00000001 00000000", [](SyncFindDbByNameParams &p) {
                                                p.bOptFlags = kSyncFindDbInfo;
                                                p.dwCardNum = 1;
                                            }}});
    // The two options are joined into one byte, c0, where the lookup by name above sends 80 for
    // kSyncFindDbInfo alone.
    checkFixtures<SyncFindDbByTypeCreatorParams>(
        {{"by type", "c0 01 44415441 6d656d6f", [](SyncFindDbByTypeCreatorParams &p) {
              p.bOptFlags = kSyncFindDbInfo | kSyncFindDbSizes;
              p.bSrchFlags = 1;
              p.dwType = code("DATA");
              p.dwCreator = code("memo");
          }}});
    checkFixtures<CPositionInfo>({{"positions", "02 0000 0010 0003 0000 00000000", [](CPositionInfo &p) {
                                       p.m_FileHandle = 2;
                                       p.m_MaxEntries = 16;
                                       p.m_NumRead = 3;
                                   }}});
    checkFixtures<CDbGenInfo>({{"app info", padded("MemoDB", 32) + "0200 0123 00000000 00000000",
                                [](CDbGenInfo &g) {
                                    copyText(g.m_FileName, "MemoDB");
                                    g.m_TotalBytes = 0x200;
                                    g.m_BytesRead = 0x123;
                                }}});
}

TEST(KitRecords, HandheldRecordsMatchTheirFixtures)
{
    // Where neighbouring fields have the same width, most fixtures give them different values,
    // such as 0400000 and 0800000 for the two memory sizes, so that fields taken in the wrong
    // order change the image.
    checkFixtures<CCardInfo>({{"card", "00 0001 01020304 00400000 00800000 00123456 08 04" + padded("PalmCard", 32) +
                                       padded("Palm", 32) + "000c 0028 00000000",
                               [](CCardInfo &c) {
                                   c.m_CardVersion = 1;
                                   c.m_CreateDate = 0x01020304;
                                   c.m_RomSize = 0x400000;
                                   c.m_RamSize = 0x800000;
                                   c.m_FreeRam = 0x123456;
                                   c.m_CardNameLen = 8;
                                   c.m_ManufNameLen = 4;
                                   copyText(c.m_CardName, "PalmCard");
                                   copyText(c.m_ManufName, "Palm");
                                   c.m_RomDbCount = 12;
                                   c.m_RamDbCount = 40;
                               }}});
    // The text fields take their full 64 bytes whatever length is stated beside them. The last
    // sync date has its top bit set, so it is negative in its signed field, and its bits must
    // still pass unchanged.
    checkFixtures<CUserIDInfo>({{"user", padded("Ada", 64) + "00000003" + padded("\x01\x02", 64) + "00000002 c1234567 deadbeef 00003039 00000000 00000000",
                                 [](CUserIDInfo &u) {
                                     copyText(u.m_pName, "Ada");
                                     u.m_NameLength = 3;
                                     u.m_Password[0] = 1;
                                     u.m_Password[1] = 2;
                                     u.m_PasswdLength = 2;
                                     u.m_LastSyncDate = int32_t(0xC1234567);
                                     u.m_LastSyncPC = 0xDEADBEEF;
                                     u.m_Id = 12345;
                                 }}});
    checkFixtures<CSystemInfo>({{"system", "05400000 00010002 04 20 00000000 00000000", [](CSystemInfo &s) {
                                     s.m_RomSoftVersion = 0x05400000;
                                     s.m_LocalId = 0x00010002;
                                     s.m_ProdIdLength = 4;
                                     s.m_AllocedLen = 0x20;
                                 }}});
    checkFixtures<CRawPreferenceInfo>(
        {{"preference", "0003 6d656d6f 0001 0100 0020 0020 0001 00000100 00000000 00000000",
          [](CRawPreferenceInfo &p) {
              p.m_Version = 3;
              p.m_Creator = code("memo");
              p.m_PrefId = 1;
              p.m_ReqBytes = 0x100;
              p.m_RetBytes = 0x20;
              p.m_ActBytes = 0x20;
              p.m_BackedUp = 1;
              p.m_BufSize = 0x100;
          }}});
    checkFixtures<CCallModuleParams>(
        {{"module call", "434f5256 6170706c 0003 00000008 00000000 000001f4 00000000 00000000 00000004 00000000",
          [](CCallModuleParams &c) {
              c.m_Creator = code("CORV");
              c.m_Type = code("appl");
              c.m_ActionCode = 3;
              c.m_ParamSize = 8;
              c.m_ResultBufSize = 500;
              c.m_ActualResultSize = 4;
          }}});
    // The versions are turned as separate 16-bit numbers. Swapping a pair as one 32-bit value
    // would exchange its halves and give 0004 0001 in place of 0001 0004 once read back.
    checkFixtures<SyncProdCompInfoType>({{"versions", "0001 0004 0002 0001 00000000 00000000",
                                          [](SyncProdCompInfoType &p) {
                                              p.dlpVer = {1, 4};
                                              p.compVer = {2, 1};
                                          }}});
    checkFixtures<VolumeInfoTag>({{"volume", "00000001 76666174 00000000 73646967 0005 0001 73646967 00000000",
                                   [](VolumeInfoTag &v) {
                                       v.attributes = 1;
                                       v.fileSystemType = code("vfat");
                                       v.mountClass = code("sdig");
                                       v.slotLibraryRef = 5;
                                       v.slotRef = 1;
                                       v.mediaType = code("sdig");
                                   }}});
    // The middle two bytes belong to no value set here, yet they must be present, or the mount
    // class would start at 2 and not at 4.
    checkFixtures<VFSAnyMountParamTag>({{"mount", "0002 0000 73646967", [](VFSAnyMountParamTag &m) {
                                             m.volumeRef = 2;
                                             m.mountClass = code("sdig");
                                         }}});
}

// --- every record type: the swap is its own inverse, and leaves bytes and
// pointers alone.

template <typename T>
class EveryKitRecord : public ::testing::Test {};

using KitRecordTypes =
    ::testing::Types<CRawRecordInfo, CDbList, SyncDatabaseInfoType, CDbGenInfo, CCardInfo, CUserIDInfo, CSystemInfo,
                     CRawPreferenceInfo, CNetSyncInfo, CCallModuleParams, CPositionInfo, CDbCreateDB,
                     SyncFindDbByNameParams, SyncFindDbByTypeCreatorParams, SyncReadOpenDbInfoParams, SyncVersionType,
                     SyncProdCompInfoType, CCallAppParams, CSyncPreference, VolumeInfoTag, FileInfoTag, ExpCardInfoTag,
                     VFSAnyMountParamTag>;
// The typed tests below are built once for each type in the list. A type added there also needs a
// swapNamed overload, or the last of those tests does not compile.
TYPED_TEST_SUITE(EveryKitRecord, KitRecordTypes);

// Fills the record byte by byte, padding and pointers included, so a pointer in it may be compared
// but must not be followed. The generator's sequence is fixed by the C++ standard, so a seed gives
// the same bytes on each run and a failure can be repeated.
template <typename T>
T randomRecord(unsigned seed)
{
    T record;
    std::mt19937 random(seed);
    auto *bytes = reinterpret_cast<unsigned char *>(&record);
    for (std::size_t i = 0; i < sizeof record; ++i)
        bytes[i] = static_cast<unsigned char>(random());
    return record;
}

TYPED_TEST(EveryKitRecord, SwappingTwiceRestoresTheRecord)
{
    using T = TypeParam;
    const T original = randomRecord<T>(7);
    T record = original;
    // Two swaps cancel out even if a field is left out of the list, so this shows that nothing is
    // damaged but not that the right fields are turned. The fixtures and the named swap test cover
    // that.
    KitLayout::reverseIntegerFields(record);
    KitLayout::reverseIntegerFields(record);
    EXPECT_EQ(std::memcmp(&record, &original, sizeof record), 0);
}

TYPED_TEST(EveryKitRecord, WireImageRoundTripsEveryField)
{
    using T = TypeParam;
    const QByteArray image = KitLayout::toWire(randomRecord<T>(11));
    ASSERT_EQ(image.size(), static_cast<qsizetype>(KitLayout::wireSize<T>));
    T decoded = zeroed<T>();
    KitLayout::fromWire(&image, decoded);
    // The images are compared and not the records, because an image does not carry padding or host
    // pointers, which are random in the first record and zero in the decoded one.
    EXPECT_EQ(KitLayout::toWire(decoded).toHex(), image.toHex());
}

// The exported swap function of each record type.
void swapNamed(CRawRecordInfo &r) { KxSwapCRawRecordInfo(r); }
void swapNamed(CDbList &r) { KxSwapCDbList(r); }
void swapNamed(SyncDatabaseInfoType &r) { KxSwapSyncDatabaseInfo(r); }
void swapNamed(CDbGenInfo &r) { KxSwapCDbGenInfo(r); }
void swapNamed(CCardInfo &r) { KxSwapCCardInfo(r); }
void swapNamed(CUserIDInfo &r) { KxSwapCUserIDInfo(r); }
void swapNamed(CSystemInfo &r) { KxSwapCSystemInfo(r); }
void swapNamed(CRawPreferenceInfo &r) { KxSwapCRawPreferenceInfo(r); }
void swapNamed(CNetSyncInfo &r) { KxSwapCNetSyncInfo(r); }
void swapNamed(CCallModuleParams &r) { KxSwapCCallModuleParams(r); }
void swapNamed(CPositionInfo &r) { KxSwapCPositionInfo(r); }
void swapNamed(CDbCreateDB &r) { KxSwapCDbCreateDB(r); }
void swapNamed(SyncFindDbByNameParams &r) { KxSwapSyncFindDbByNameParams(r); }
void swapNamed(SyncFindDbByTypeCreatorParams &r) { KxSwapSyncFindDbByTypeCreatorParams(r); }
void swapNamed(SyncReadOpenDbInfoParams &) {} // two bytes: nothing to swap
void swapNamed(SyncVersionType &r) { KxSwapSyncVersion(r); }
void swapNamed(SyncProdCompInfoType &r) { KxSwapSyncProdCompInfo(r); }
void swapNamed(CCallAppParams &r) { KxSwapCCallAppParams(r); }
void swapNamed(CSyncPreference &r) { KxSwapCSyncPreference(r); }
void swapNamed(VolumeInfoTag &r) { KxSwapVolumeInfo(r); }
void swapNamed(FileInfoTag &r) { KxSwapFileInfo(r); }
void swapNamed(ExpCardInfoTag &r) { KxSwapExpCardInfo(r); }
void swapNamed(VFSAnyMountParamTag &r) { KxSwapVFSAnyMountParam(r); }

TYPED_TEST(EveryKitRecord, NamedSwapTwiceRestoresAndOnceGivesTheWireImage)
{
    using T = TypeParam;
    const T original = randomRecord<T>(13);
    T record = original;
    // The overload for T calls its exported function. For the record of two single bytes it does
    // nothing, and both checks below still hold because such bytes have no order.
    swapNamed(record);
    // The named swaps reverse the fields on either kind of host. On a big-endian one a single swap
    // would give little-endian bytes, so the comparison with the wire image is made just where it
    // holds.
    if (std::endian::native == std::endian::little) {
        // One swap of a host record gives the big-endian image's bytes.
        EXPECT_EQ(KitLayout::DataFromStructure(record).toHex(), KitLayout::toWire(original).toHex());
    }
    swapNamed(record);
    EXPECT_EQ(std::memcmp(&record, &original, sizeof record), 0);
}

// --- the named swap functions, on the cases that show a wrong field list.

TEST(KitRecords, RawRecordInfoSwapLeavesBytesAndPointer)
{
    CRawRecordInfo r = randomRecord<CRawRecordInfo>(3);
    const CRawRecordInfo before = r;
    KxSwapCRawRecordInfo(r);
    EXPECT_EQ(r.m_FileHandle, before.m_FileHandle);
    EXPECT_EQ(r.m_Attribs, before.m_Attribs);
    EXPECT_EQ(r.m_pBytes, before.m_pBytes);
    // The expected values come from qbswap and not from the record code, so an error in its field
    // list cannot hide itself here. The reserved field is turned like the others even though it
    // follows the pointer.
    EXPECT_EQ(r.m_RecId, qbswap(before.m_RecId));
    EXPECT_EQ(r.m_CatId, qbswap(before.m_CatId));
    EXPECT_EQ(r.m_dwReserved, qbswap(before.m_dwReserved));
    KxSwapCRawRecordInfo(r);
    EXPECT_TRUE(r == before);
}

TEST(KitRecords, ExpCardInfoSwapChangesOnlyTheFlags)
{
    ExpCardInfoTag card = randomRecord<ExpCardInfoTag>(5);
    const ExpCardInfoTag before = card;
    KxSwapExpCardInfo(card);
    EXPECT_EQ(card.capabilityFlags, qbswap(before.capabilityFlags));
    // Compares the four text fields as one run of 128 bytes from the first of them. This relies on
    // their standing next to each other in the structure, 32 bytes each.
    EXPECT_EQ(std::memcmp(card.manufacturerName, before.manufacturerName, 4 * 32), 0);
}

TEST(KitRecords, SyncPreferenceSwapTurnsTheFileSpecificationWhateverTheUnionHolds)
{
    CSyncPreference pref = zeroed<CSyncPreference>();
    // Negative and asymmetric values make a missed swap visible: -2 is FFFE and becomes FEFF, and
    // 0x1234 becomes 0x34120000.
    pref.m_UserDirFSSpec.volume = -2;
    pref.m_UserDirFSSpec.parentFolderId = 0x1234;
    pref.m_hKey = 1;
    pref.m_dwReserved = 2;
    pref.m_SyncType = 3;
    KxSwapCSyncPreference(pref);
    // Copied into locals because EXPECT_EQ takes its arguments by reference, and a field in a
    // packed structure may not be aligned for that.
    const int16_t volume = pref.m_UserDirFSSpec.volume;
    const int32_t parent = pref.m_UserDirFSSpec.parentFolderId;
    EXPECT_EQ(volume, qbswap(int16_t(-2)));
    EXPECT_EQ(parent, qbswap(int32_t(0x1234)));
    EXPECT_EQ(pref.m_hKey, qbswap(uint32_t(1)));
    EXPECT_EQ(pref.m_SyncType, 3);
    KxSwapCSyncPreference(pref);
    const int32_t restored = pref.m_UserDirFSSpec.parentFolderId;
    EXPECT_EQ(restored, 0x1234);
}

// --- StructureFromData

TEST(KitRecords, StructureFromDataWithTwentyBytesKeepsTheLaterFields)
{
    uint8_t buffer[1];
    CRawRecordInfo r = randomRecord<CRawRecordInfo>(9);
    r.m_pBytes = buffer;
    r.m_dwReserved = 0xCAFEF00D;
    const QByteArray image = hex("01 00000102 0003 40 FFFF 00000005 0000012C 0064 11111111 22222222");
    // Twenty bytes reach to the end of m_TotalBytes. The pointer and the reserved field lie beyond
    // them, so the 11111111 and 22222222 of the full image must not arrive.
    const QByteArray first20 = image.left(20);
    StructureFromData(&first20, r);
    KxSwapCRawRecordInfo(r);
    EXPECT_EQ(r.m_RecId, 0x102u);
    EXPECT_EQ(r.m_TotalBytes, 100);
    EXPECT_EQ(r.m_pBytes, buffer);
    // Swapped once with the rest, as the receiver's one swap does.
    EXPECT_EQ(r.m_dwReserved, 0x0DF0FECAu);
}

TEST(KitRecords, StructureFromDataZeroFillsWithoutDataOrWithTooMuch)
{
    const QByteArray tooLong(29, '\x7f');
    // One byte more than the record's 28 is treated like no data: nothing of it is copied, and the
    // whole record is cleared, its pointer included. The cast gives both list entries the same
    // type, which the loop needs.
    for (const QByteArray *data : {static_cast<const QByteArray *>(nullptr), &tooLong}) {
        CRawRecordInfo r = randomRecord<CRawRecordInfo>(1);
        StructureFromData(data, r);
        EXPECT_TRUE(r == zeroed<CRawRecordInfo>()) << (data ? "29 bytes" : "no data");
    }
}

TEST(KitRecords, StructureFromDataWithEmptyDataChangesNothing)
{
    CDbList d = randomRecord<CDbList>(2);
    const CDbList before = d;
    // Empty data is not the same as a null pointer. There are zero bytes to copy, so the random
    // contents stay, where a null pointer would have cleared them.
    const QByteArray empty("");
    StructureFromData(&empty, d);
    EXPECT_TRUE(d == before);
}

// --- helpers

TEST(KitRecords, SafeStringCopyStaysInsideTheBuffer)
{
    // The size counts the terminator: with 5, "abcdefg" leaves "abcd" and a zero. Size 1 has room
    // for the terminator alone, and sizes of 0 or less must write nothing.
    struct Row {
        const char *name;
        const char *source;
        int32_t size;
        const char *expected; // nullptr: the destination is untouched
    } rows[] = {
        {"size-1", "abc", 1, ""},
        {"cut-to-four", "abcdefg", 5, "abcd"},
        {"fits", "ab", 5, "ab"},
        {"no-source", nullptr, 5, ""},
        {"size-0", "abc", 0, nullptr},
        {"negative-size", "abc", -3, nullptr},
    };
    for (const Row &row : rows) {
        char destination[8];
        std::memset(destination, 'x', sizeof destination);
        SafeStringCopy(row.source, destination, row.size);
        if (row.expected) {
            EXPECT_STREQ(destination, row.expected) << row.name;
            // The byte after the terminator must still be the filler. A copy that pads the rest of
            // the buffer with zeros, as strncpy does, would fail here.
            EXPECT_EQ(destination[std::strlen(row.expected) + 1], 'x') << row.name << ": wrote past the text";
        } else {
            EXPECT_EQ(destination[0], 'x') << row.name;
        }
    }
    SafeStringCopy("abc", nullptr, 4); // no destination: nothing happens
}

TEST(KitRecords, StringWithCharCodeStopsAtAZeroByte)
{
    EXPECT_EQ(stringWithCharCode(0x44415441), QStringLiteral("DATA"));
    // The code is read from the top byte down. 0x41 gives "A", the next byte is zero, and the 0x42
    // and 0x43 after it are dropped.
    EXPECT_EQ(stringWithCharCode(0x41004243), QStringLiteral("A"));
    EXPECT_EQ(stringWithCharCode(0), QString());
}

TEST(KitRecords, HandheldOrderFunctionsAreBigEndian)
{
    const bool little = std::endian::native == std::endian::little;
    // Unlike the KxSwap record functions, these change nothing on a big-endian host, so the
    // expected value depends on the host. Converting there and back gives the starting value on
    // both kinds.
    EXPECT_EQ(SyncHostToHHWord(0x1234), little ? 0x3412 : 0x1234);
    EXPECT_EQ(SyncHHToHostWord(SyncHostToHHWord(0xBEEF)), 0xBEEF);
    EXPECT_EQ(SyncHostToHHDWord(0x12345678), little ? 0x78563412u : 0x12345678u);
    EXPECT_EQ(SyncHHToHostDWord(SyncHostToHHDWord(0xCAFEF00D)), 0xCAFEF00Du);
}

// --- sync properties

CSyncProperties sampleProperties()
{
    // Starts from zeroed memory so that whole structures can be compared with memcmp, and leaves
    // m_RemoteName null although the count is 2.
    CSyncProperties p = zeroed<CSyncProperties>();
    p.m_SyncType = 1;
    copyText(p.m_PathName, "/home/ada/Documents/Palm/Users/Ada");
    copyText(p.m_LocalName, "Memos");
    copyText(p.m_UserName, "Ada");
    p.m_nRemoteCount = 2;
    p.m_Creator = code("memo");
    p.m_CardNo = 0;
    p.m_DbType = code("DATA");
    p.m_FirstDevice = 2;
    p.m_Connection = 2;
    p.m_hKey = 0;
    return p;
}

TEST(KitRecords, SyncPropertiesImagesPutTheFieldsWhereEachFormHasThem)
{
    // The enums take one byte in one form and four in the other. With four, the first device fills
    // 804 to 807 and the connection 808 to 811, and being big-endian they hold their small values
    // in the last byte, 807 and 811. The wider first enum also moves the local name from 258 to
    // 260, yet the creator is at 784 in both forms.
    struct Row {
        KxSyncPropertiesForm form;
        qsizetype size, localName, firstDevice, connection, creator;
    } rows[] = {
        {KxSyncPropertiesForm::OneByteEnums, 1072, 258, 804, 805, 784},
        {KxSyncPropertiesForm::FourByteEnums, 1076, 260, 807, 811, 784},
    };
    const CSyncProperties p = sampleProperties();
    for (const Row &row : rows) {
        const QByteArray image = KxEncodeCSyncProperties(p, row.form);
        ASSERT_EQ(image.size(), row.size);
        EXPECT_EQ(image.mid(row.localName, 6), QByteArray("Memos\0", 6));
        EXPECT_EQ(image.at(row.firstDevice), 2);
        EXPECT_EQ(image.at(row.connection), 2);
        EXPECT_EQ(image.mid(row.creator, 4), QByteArray("memo"));
        CSyncProperties decoded = zeroed<CSyncProperties>();
        ASSERT_TRUE(KxDecodeCSyncProperties(image, row.form, decoded));
        // Compares padding and pointers too, which works because both structures began as zeros.
        EXPECT_EQ(std::memcmp(&decoded, &p, sizeof p), 0);
    }
    // Spells out the wide enums in full: the sync type at the front, then the two devices' values
    // side by side.
    EXPECT_EQ(KxEncodeCSyncProperties(p, KxSyncPropertiesForm::FourByteEnums).mid(0, 4), hex("00000001"));
    EXPECT_EQ(KxEncodeCSyncProperties(p, KxSyncPropertiesForm::FourByteEnums).mid(804, 8), hex("00000002 00000002"));
}

TEST(KitRecords, SyncPropertiesDecoderRefusesAWrongSize)
{
    CSyncProperties p = sampleProperties();
    const QByteArray image = KxEncodeCSyncProperties(p, KxSyncPropertiesForm::OneByteEnums);
    // The form decides the size that is accepted: 1072 bytes are right for one-byte enums but four
    // short of the other form's 1076. A refused image must leave the output as it was, which the
    // count of 2 shows.
    EXPECT_FALSE(KxDecodeCSyncProperties(image, KxSyncPropertiesForm::FourByteEnums, p));
    EXPECT_FALSE(KxDecodeCSyncProperties(image.left(1071), KxSyncPropertiesForm::OneByteEnums, p));
    EXPECT_EQ(p.m_nRemoteCount, 2);
}

TEST(KitRecords, SyncPropertiesSwapKeepsPointersAndRestores)
{
    char *names[1] = {nullptr};
    CSyncProperties p = sampleProperties();
    p.m_RemoteName = names;
    const CSyncProperties before = p;
    KxSwapHostCSyncPropertiesToBig(p);
    // The pair is named for its direction and leaves a big-endian host's record alone, so the
    // count is expected to be reversed, 2 to 0x02000000, on a little-endian host.
    if (std::endian::native == std::endian::little) {
        EXPECT_EQ(p.m_nRemoteCount, qbswap(int32_t(2)));
    }
    EXPECT_EQ(p.m_RemoteName, names);
    KxSwapBigCSyncPropertiesToHost(p);
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
}

} // namespace
