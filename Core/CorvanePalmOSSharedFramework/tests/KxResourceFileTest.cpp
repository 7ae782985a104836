/*
 * Checks the reader and writer of classic resource files against a hand-made byte image. The image
 * serves as the expected output of build, as the input of parse, and as the base for damaged
 * copies that parse must refuse. A round trip through build and parse covers names, attributes,
 * negative IDs and empty data, which the image leaves out.
 */
#include "KxResourceFile.h"

#include <gtest/gtest.h>

namespace {

// One resource 'CInf' ID 0 holding "AB", unnamed, laid out by hand.
const QByteArray kOneResource = QByteArray::fromHex(
    "00000010" "00000016" "00000006" "00000032" // header: data at 16, map at 22
    "0000000241 42"                              // data: length 2, "AB"
    "00000010000000160000000600000032"           // map: copy of the header
    "00000000" "0000" "0000"                     // next map, file ref, attributes
    "001C" "0032"                                // type list at 28, names at 50
    "0000" "43496E66" "0000" "000A"              // one type 'CInf', one resource, refs at 10
    "0000" "FFFF" "00" "000000" "00000000");     // ID 0, no name, data offset 0

TEST(KxResourceFileTest, readsAndWritesTheClassicLayout)
{
    KxResourceFile::Resource resource;
    resource.type = kxFourCharCode("CInf");
    resource.data = "AB";
    EXPECT_EQ(KxResourceFile::build({resource}).toHex().toStdString(), kOneResource.toHex().toStdString());

    const auto file = KxResourceFile::parse(kOneResource);
    ASSERT_TRUE(file.has_value());
    const auto *found = file->find(kxFourCharCode("CInf"), 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->data, QByteArray("AB"));
    EXPECT_EQ(file->find(kxFourCharCode("CInf"), 1), nullptr);
}

TEST(KxResourceFileTest, keepsTypesIdsAndNames)
{
    QList<KxResourceFile::Resource> resources(3);
    resources[0] = {kxFourCharCode("CInf"), 0, QByteArray(), 0, "info"};
    resources[1] = {kxFourCharCode("cfrg"), 0, "Fragment", 0x20, "members"};
    // This second 'CInf' entry comes after a 'cfrg' one, so build has to handle a type whose
    // resources are not next to each other. The ID is negative because resource IDs are signed
    // 16-bit numbers.
    resources[2] = {kxFourCharCode("CInf"), -5, "Other", 0, QByteArray()};
    const auto file = KxResourceFile::parse(KxResourceFile::build(resources));
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(file->resources().size(), 3);
    const auto *fragment = file->find(kxFourCharCode("cfrg"), 0);
    ASSERT_NE(fragment, nullptr);
    EXPECT_EQ(fragment->name, QByteArray("Fragment"));
    EXPECT_EQ(fragment->attributes, 0x20);
    const auto *other = file->find(kxFourCharCode("CInf"), -5);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->data.isEmpty());
}

TEST(KxResourceFileTest, refusesFilesThatPointOutsideThemselves)
{
    // Overwrites bytes in place, so the length stays 72 and only the patched field is wrong.
    auto patched = [](qsizetype offset, const char *hex) {
        QByteArray bytes = kOneResource;
        const QByteArray value = QByteArray::fromHex(hex);
        bytes.replace(offset, value.size(), value);
        return bytes;
    };
    // Offsets of 22 and up are the map's start plus a position within the map. For the reference
    // list, 28 is the type list and 8 skips the type count, type and resource count (2 + 4 + 2
    // bytes); 38 is the one reference entry, where 2 is the name offset and 5 the data offset.
    const QList<std::pair<const char *, QByteArray>> cases = {
        {"empty", QByteArray()},
        {"map past the end", patched(4, "00000100")},
        {"data length past the end", patched(8, "00000100")},
        {"map shorter than its fixed part", patched(12, "00000010")},
        {"type list outside the map", patched(22 + 24, "00FF")},
        {"reference list outside the map", patched(22 + 28 + 8, "0100")},
        {"resource length past the data", patched(16, "00000010")},
        {"data offset past the data", patched(22 + 38 + 5, "000010")},
        {"name outside the map", patched(22 + 38 + 2, "0040")},
        {"many types", patched(22 + 28, "7FFF")},
    };
    for (const auto &[name, bytes] : cases)
        EXPECT_FALSE(KxResourceFile::parse(bytes).has_value()) << name;
    for (qsizetype length = 0; length < kOneResource.size(); ++length)
        EXPECT_FALSE(KxResourceFile::parse(kOneResource.left(length)).has_value()) << "cut at " << length;
}

} // namespace
