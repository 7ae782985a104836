/*
 * Checks keyed archives in both directions: the layout written for a value, values that come back
 * equal, an archive laid out by hand, and what is refused on either side. An archive is a property
 * list whose $objects table is indexed by UIDs. The tests look at written UIDs with libplist,
 * where they are a node type of their own, and build broken tables through writePropertyList,
 * where a UID is a dictionary with the one key CF$UID.
 */
#include "KeyedArchive.h"
#include "PropertyList.h"

#include <QDateTime>
#include <QSize>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <memory>

using namespace Kx;

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, PlistFree>;

// libplist reads the bytes here, not readPropertyList, which would show a UID as a dictionary and
// so hide whether a real one was written. Bytes it cannot parse give an empty Node.
Node parseBinary(const QByteArray &bytes)
{
    plist_t root = nullptr;
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
    return Node(root);
}

// Failures are recorded with EXPECT, as ASSERT needs a function returning void, and an invalid
// variant goes back, so the caller's loop runs on to its next case.
QVariant roundTrip(const QVariant &value)
{
    const Result<QByteArray> bytes = archivedDataWithRootObject(value);
    EXPECT_TRUE(bytes.isOk()) << bytes.message().toStdString();
    if (!bytes)
        return {};
    const Result<QVariant> back = unarchiveObjectWithData(*bytes);
    EXPECT_TRUE(back.isOk()) << back.message().toStdString();
    return back.isOk() ? *back : QVariant();
}

// The XML form of an archive as another program writes it: mutable classes,
// a string object, a multi-run attributed string and a grey colour.
const char kForeignArchive[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>$archiver</key><string>NSKeyedArchiver</string>
<key>$version</key><integer>100000</integer>
<key>$top</key><dict><key>root</key><dict><key>CF$UID</key><integer>1</integer></dict></dict>
<key>$objects</key><array>
 <string>$null</string>
 <dict>
  <key>$class</key><dict><key>CF$UID</key><integer>2</integer></dict>
  <key>NS.keys</key><array><dict><key>CF$UID</key><integer>3</integer></dict><dict><key>CF$UID</key><integer>4</integer></dict></array>
  <key>NS.objects</key><array><dict><key>CF$UID</key><integer>5</integer></dict><dict><key>CF$UID</key><integer>7</integer></dict></array>
 </dict>
 <dict><key>$classname</key><string>NSMutableDictionary</string><key>$classes</key><array><string>NSMutableDictionary</string><string>NSDictionary</string><string>NSObject</string></array></dict>
 <string>text</string>
 <string>grey</string>
 <dict>
  <key>$class</key><dict><key>CF$UID</key><integer>6</integer></dict>
  <key>NSString</key><dict><key>CF$UID</key><integer>8</integer></dict>
  <key>NSAttributes</key><dict><key>CF$UID</key><integer>10</integer></dict>
  <key>NSAttributeInfo</key><data>AgADAQ==</data>
 </dict>
 <dict><key>$classname</key><string>NSMutableAttributedString</string><key>$classes</key><array><string>NSMutableAttributedString</string><string>NSAttributedString</string><string>NSObject</string></array></dict>
 <dict>
  <key>$class</key><dict><key>CF$UID</key><integer>12</integer></dict>
  <key>NSColorSpace</key><integer>3</integer>
  <key>NSWhite</key><data>MC41AA==</data>
 </dict>
 <dict>
  <key>$class</key><dict><key>CF$UID</key><integer>9</integer></dict>
  <key>NS.string</key><string>Hello</string>
 </dict>
 <dict><key>$classname</key><string>NSMutableString</string><key>$classes</key><array><string>NSMutableString</string><string>NSString</string><string>NSObject</string></array></dict>
 <dict>
  <key>$class</key><dict><key>CF$UID</key><integer>13</integer></dict>
  <key>NS.objects</key><array><dict><key>CF$UID</key><integer>11</integer></dict><dict><key>CF$UID</key><integer>14</integer></dict></array>
 </dict>
 <dict>
  <key>$class</key><dict><key>CF$UID</key><integer>2</integer></dict>
  <key>NS.keys</key><array/>
  <key>NS.objects</key><array/>
 </dict>
 <dict><key>$classname</key><string>NSColor</string><key>$classes</key><array><string>NSColor</string><string>NSObject</string></array></dict>
 <dict><key>$classname</key><string>NSArray</string><key>$classes</key><array><string>NSArray</string><string>NSObject</string></array></dict>
 <dict>
  <key>$class</key><dict><key>CF$UID</key><integer>2</integer></dict>
  <key>NS.keys</key><array><dict><key>CF$UID</key><integer>15</integer></dict></array>
  <key>NS.objects</key><array><dict><key>CF$UID</key><integer>16</integer></dict></array>
 </dict>
 <string>bold</string>
 <true/>
</array>
</dict></plist>
)";

} // namespace

TEST(KeyedArchive, writesTheArchiverLayoutWithRealUids)
{
    const Result<QByteArray> bytes = archivedDataWithRootObject(QVariantList{QStringLiteral("a"), 7});
    ASSERT_TRUE(bytes.isOk()) << bytes.message().toStdString();
    ASSERT_TRUE(bytes->startsWith("bplist00"));

    Node root = parseBinary(*bytes);
    ASSERT_TRUE(root);
    char *archiver = nullptr;
    plist_get_string_val(plist_dict_get_item(root.get(), "$archiver"), &archiver);
    EXPECT_STREQ(archiver, "NSKeyedArchiver");
    std::free(archiver);
    uint64_t version = 0;
    plist_get_uint_val(plist_dict_get_item(root.get(), "$version"), &version);
    EXPECT_EQ(version, 100000u);

    plist_t top = plist_dict_get_item(plist_dict_get_item(root.get(), "$top"), "root");
    ASSERT_EQ(plist_get_node_type(top), PLIST_UID);
    plist_t objects = plist_dict_get_item(root.get(), "$objects");
    char *first = nullptr;
    plist_get_string_val(plist_array_get_item(objects, 0), &first);
    EXPECT_STREQ(first, "$null");
    std::free(first);

    // Follows the references as a reader would: the UID in $top picks the array object from the
    // table, its NS.objects holds one entry for each member, and its $class is another UID, whose
    // entry names the class. Even the short text is held by reference.
    uint64_t rootIndex = 0;
    plist_get_uid_val(top, &rootIndex);
    plist_t array = plist_array_get_item(objects, uint32_t(rootIndex));
    plist_t members = plist_dict_get_item(array, "NS.objects");
    ASSERT_EQ(plist_array_get_size(members), 2u);
    EXPECT_EQ(plist_get_node_type(plist_array_get_item(members, 0)), PLIST_UID);
    uint64_t classIndex = 0;
    plist_get_uid_val(plist_dict_get_item(array, "$class"), &classIndex);
    char *className = nullptr;
    plist_get_string_val(plist_dict_get_item(plist_array_get_item(objects, uint32_t(classIndex)), "$classname"),
                         &className);
    EXPECT_STREQ(className, "NSArray");
    std::free(className);
}

TEST(KeyedArchive, uidMapWritesBackAsUid)
{
    // The number goes in as an int and comes back as an integer in the same dictionary shape, so a
    // UID survives both writing and reading.
    const QVariant uid = QVariantMap{{QStringLiteral("CF$UID"), 3}};
    const Result<QByteArray> bytes = writePropertyList(QVariantList{uid}, PropertyListFormat::Binary);
    ASSERT_TRUE(bytes.isOk());
    Node root = parseBinary(*bytes);
    EXPECT_EQ(plist_get_node_type(plist_array_get_item(root.get(), 0)), PLIST_UID);
    const Result<QVariant> back = readPropertyList(*bytes);
    ASSERT_TRUE(back.isOk());
    EXPECT_EQ(back->toList().value(0).toMap().value(QStringLiteral("CF$UID")).toLongLong(), 3);

    // A dictionary that merely has the key with a text stays a dictionary.
    const QVariant text = QVariantMap{{QStringLiteral("CF$UID"), QStringLiteral("x")}};
    const Result<QByteArray> plain = writePropertyList(text, PropertyListFormat::Binary);
    ASSERT_TRUE(plain.isOk());
    EXPECT_EQ(plist_get_node_type(parseBinary(*plain).get()), PLIST_DICT);
}

TEST(KeyedArchive, valuesRoundTrip)
{
    // The half second must come back: the archive is written in binary form, which keeps the
    // fraction that the XML form drops.
    const QDateTime when(QDate(2008, 3, 14), QTime(10, 15, 30, 500), QTimeZone::utc());
    AttributedString styled;
    styled.string = QStringLiteral("Hello world");
    // The runs meet without a gap and cover all 11 characters: 0 to 5 for Hello, 5 to 11 for the
    // rest, the second with no attributes.
    styled.runs = {{0, 5, {{QStringLiteral("NSFont"), QStringLiteral("Bold")}}},
                   {5, 6, {}}};
    AttributedString plain;
    plain.string = QStringLiteral("plain");
    const ArchivedColor translucent{0.25, 0.5, 1.0, 0.75};

    // Some cases sit near a special meaning: the text $null must not come back as the null marker,
    // the data holds a zero byte and so needs its length given, and the nested list repeats a
    // text, which must appear twice again.
    const struct {
        const char *name;
        QVariant value;
    } cases[] = {
        {"string", QStringLiteral("Grüße")},
        {"null-marker-text", QStringLiteral("$null")},
        {"integer", qint64(-42)},
        {"real", 2.75},
        {"boolean", true},
        {"data", QByteArray("\x00\x01\xff", 3)},
        {"date", when},
        {"colour", QVariant::fromValue(translucent)},
        {"opaque-colour", QVariant::fromValue(ArchivedColor{1, 0, 0, 1})},
        {"styled-text", QVariant::fromValue(styled)},
        {"plain-text", QVariant::fromValue(plain)},
        {"nested", QVariantMap{{QStringLiteral("list"), QVariantList{QStringLiteral("a"), QStringLiteral("a"), 1}},
                               {QStringLiteral("empty"), QVariantMap()},
                               {QStringLiteral("colour"), QVariant::fromValue(translucent)}}},
        {"empty-list", QVariantList()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QVariant back = roundTrip(c.value);
        // Compared through toLongLong, so the number counts and not which integer type comes back.
        if (c.value.typeId() == QMetaType::LongLong)
            EXPECT_EQ(back.toLongLong(), c.value.toLongLong());
        else
            EXPECT_EQ(back, c.value) << back.typeName();
    }
}

TEST(KeyedArchive, readsAnotherWritersArchive)
{
    // The CF$UID dictionaries of the XML have the shape UIDs are read as, so writing them as
    // binary yields real UIDs; both forms must then unarchive alike.
    const Result<QVariant> plistValue = readPropertyList(QByteArray(kForeignArchive));
    ASSERT_TRUE(plistValue.isOk()) << plistValue.message().toStdString();
    // The same archive in binary form, the way the files hold it.
    const Result<QByteArray> binary = writePropertyList(*plistValue, PropertyListFormat::Binary);
    ASSERT_TRUE(binary.isOk());

    for (const QByteArray &bytes : {QByteArray(kForeignArchive), *binary}) {
        const Result<QVariant> value = unarchiveObjectWithData(bytes);
        ASSERT_TRUE(value.isOk()) << value.message().toStdString();
        // The UID under $top is 1, counting $null as 0. That entry pairs keys 3 and 4 (text and
        // grey) with objects 5 and 7, the attributed string and the colour. Its mutable class must
        // still read as an ordinary map.
        const QVariantMap map = value->toMap();
        const AttributedString text = map.value(QStringLiteral("text")).value<AttributedString>();
        EXPECT_EQ(text.string, QStringLiteral("Hello"));
        ASSERT_EQ(text.runs.size(), 2);
        // The attributes are the array at 10: entry 11, an empty dictionary, serves the first run,
        // and entry 14, with bold set to true, the second. The lengths 2 and 3 add up to the 5
        // letters.
        EXPECT_EQ(text.runs[0], (AttributeRun{0, 2, {}}));
        EXPECT_EQ(text.runs[1], (AttributeRun{2, 3, {{QStringLiteral("bold"), true}}}));
        // One white value fills the three colour components alike, and a colour stored without
        // alpha is opaque.
        EXPECT_EQ(map.value(QStringLiteral("grey")).value<ArchivedColor>(), (ArchivedColor{0.5, 0.5, 0.5, 1}));
    }
}

TEST(KeyedArchive, unknownClassesKeepTheirFields)
{
    // NSFont has no value type here, so it travels as an ArchivedObject that carries its class
    // name, class chain and fields both ways.
    ArchivedObject font;
    font.className = QStringLiteral("NSFont");
    font.classes = {QStringLiteral("NSFont"), QStringLiteral("NSObject")};
    font.fields = {{QStringLiteral("NSName"), QStringLiteral("Helvetica")}, {QStringLiteral("NSSize"), 12.0}};
    EXPECT_EQ(roundTrip(QVariant::fromValue(font)), QVariant::fromValue(font));
}

TEST(KeyedArchive, refusesWhatItCannotWrite)
{
    // The run covers 1 to 3 and leaves the first letter without one; runs have to begin at 0.
    AttributedString gap;
    gap.string = QStringLiteral("abc");
    gap.runs = {{1, 2, {}}};
    for (const QVariant &value : {QVariant::fromValue(gap), QVariant(QSize(1, 2)), QVariant(QDateTime())}) {
        const Result<QByteArray> bytes = archivedDataWithRootObject(value);
        EXPECT_FALSE(bytes.isOk());
        EXPECT_EQ(bytes.code(), KeyedArchiveUnsupportedValue);
    }
}

TEST(KeyedArchive, refusesMalformedArchives)
{
    // Builds an archive whose outer keys are right, so only the table or the root index under test
    // is wrong. value() does not check for a failure, so the objects passed in must have a
    // property-list form.
    const auto archiveOf = [](const QVariantList &objects, qint64 root) {
        const QVariantMap archive{
            {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
            {QStringLiteral("$version"), 100000},
            {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), QVariantMap{{QStringLiteral("CF$UID"), root}}}}},
            {QStringLiteral("$objects"), objects},
        };
        return writePropertyList(archive, PropertyListFormat::Binary).value();
    };
    const QVariant arrayClass = QVariantMap{{QStringLiteral("$classname"), QStringLiteral("NSArray")},
                                            {QStringLiteral("$classes"), QStringList{QStringLiteral("NSArray")}}};
    const auto ref = [](qint64 n) { return QVariant(QVariantMap{{QStringLiteral("CF$UID"), n}}); };
    // Meant for entry 1, with its class at 2: its one member refers to entry 1 again, so a reader
    // that followed it without keeping track would never end.
    const QVariant selfArray = QVariantMap{{QStringLiteral("$class"), ref(2)},
                                           {QStringLiteral("NS.objects"), QVariantList{ref(1)}}};

    // From the outside in: bytes that are no property list, a list that is no archive, a root
    // index of 5 into a table of one entry, an array that contains itself, and an object at 1 that
    // lacks $class.
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"not-a-plist", QByteArray("hello")},
        {"plain-plist", writePropertyList(QVariantList{1}, PropertyListFormat::Binary).value()},
        {"root-outside-table", archiveOf({QStringLiteral("$null")}, 5)},
        {"cycle", archiveOf({QStringLiteral("$null"), selfArray, arrayClass}, 1)},
        {"object-without-class", archiveOf({QStringLiteral("$null"), QVariantMap{{QStringLiteral("NS.objects"), QVariantList()}}}, 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Result<QVariant> value = unarchiveObjectWithData(c.bytes);
        EXPECT_FALSE(value.isOk());
        EXPECT_EQ(value.code(), KeyedArchiveMalformed);
    }
}
