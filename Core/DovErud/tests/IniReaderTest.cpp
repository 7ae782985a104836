/*
 * Runs small INI texts through the reader by way of temporary files and checks both the returned
 * number and what the destination holds afterwards. Each IniCase row goes to readValue, which
 * fills a destination of the right type with a marker, reads the key and turns the result into
 * text, so the same two comparisons serve all value types. Two further tests cover paths that
 * cannot be read and a request list with several keys.
 */
#include "IniReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

struct IniCase
{
    // Becomes the last part of the test's name through the generator at the end of the table, so
    // it must be unique and made of letters and digits.
    const char *name;
    std::string text;
    const char *section;
    const char *key;
    // Passed on to the reader unchanged; it also selects the kind of destination in readValue. The
    // value 9 lands in the default branch there.
    int32_t type;
    // The number of matches stored: 0 for none, 2 when the key stands twice, or -1 for an unknown
    // type.
    int expectedResult;
    // The stored value written out; "-" for an untouched destination.
    std::string expectedValue;
};

// Holds a temporary file for as long as the object lives and deletes it afterwards, so it has to
// outlive the read.
class DescriptorFile
{
public:
    explicit DescriptorFile(const std::string &text)
    {
        char pattern[] = "/tmp/inireaderXXXXXX";
        const int fd = ::mkstemp(pattern);
        // Copied only now because mkstemp replaces the X characters in pattern with the name it
        // chose.
        mPath = pattern;
        if (fd >= 0) {
            (void)::write(fd, text.data(), text.size());
            ::close(fd);
        }
    }
    ~DescriptorFile() { ::unlink(mPath.c_str()); }
    const char *path() const { return mPath.c_str(); }

private:
    std::string mPath;
};

// Reads the key and writes out what was stored, untouched parts as "-".
std::string readValue(const IniCase &c, int *result)
{
    const DescriptorFile file(c.text);
    switch (c.type) {
    case kIniText: {
        char text[kIniTextCapacity];
        std::strcpy(text, "-");
        *result = IniReadKey(file.path(), c.section, c.key, text, c.type);
        return text;
    }
    case kIniInt8: {
        // The marker -99 fits even this narrowest type. A row cannot expect -99 itself, as it
        // would be shown as "-".
        int8_t value = -99;
        *result = IniReadKey(file.path(), c.section, c.key, &value, c.type);
        return value == -99 ? "-" : std::to_string(value);
    }
    case kIniDouble: {
        double value = -99;
        *result = IniReadKey(file.path(), c.section, c.key, &value, c.type);
        char out[64];
        std::snprintf(out, sizeof out, "%g", value);
        return value == -99 ? "-" : out;
    }
    case kIniInt32Array: {
        // One element more than the capacity of 2 that is passed on, so a write past the capacity
        // would show. "1, 2 ,\t3" must give "1,2,-".
        int32_t values[3] = {-99, -99, -99};
        *result = IniReadKey(file.path(), c.section, c.key, values, c.type, 2);
        std::string out;
        for (int32_t v : values)
            out += (out.empty() ? "" : ",") + (v == -99 ? std::string("-") : std::to_string(v));
        return out;
    }
    default: {
        int32_t value = -99;
        *result = IniReadKey(file.path(), c.section, c.key, &value, c.type);
        return value == -99 ? "-" : std::to_string(value);
    }
    }
}

class IniReaderTest : public testing::TestWithParam<IniCase>
{
};

TEST_P(IniReaderTest, readsKey)
{
    const IniCase &c = GetParam();
    int result = 0;
    const std::string value = readValue(c, &result);
    EXPECT_EQ(result, c.expectedResult);
    EXPECT_EQ(value, c.expectedValue);
}

// 1108 characters with the key. The expected 1015 letters and the 8 characters of "Welcome=" make
// a first piece of 1023; the other 85 letters are not joined to the value.
const std::string kLongLine = "Welcome=" + std::string(1100, 'a');

// A plain section name ignores case; one with a star compares the end of the header with case, and
// the bracket must follow directly. An opening quote costs the value its last character too, so
// "abc without a closing quote gives ab. Int8 keeps the low eight bits: 300 - 256 = 44. Empty
// array elements are skipped, so ",7" stores 7 first. An unknown type is an error only once the
// key is met.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, IniReaderTest,
    testing::Values(
        IniCase{"HeaderCaseIgnored", "[simpleinstaller]\nWelcome=Hi\n", "SimpleInstaller", "Welcome", 0, 1, "Hi"},
        IniCase{"StarKeepsCase", "[SimpleInstall]\nWelcome=Hi\n", "*install", "Welcome", 0, 0, "-"},
        IniCase{"StarMatchesSuffix", "[GameInstall]\nWelcome=Hi\n", "*Install", "Welcome", 0, 1, "Hi"},
        IniCase{"StarNeedsBracket", "[Installer]\nWelcome=Hi\n", "*Install", "Welcome", 0, 0, "-"},
        IniCase{"HeaderWithTrailingBlanks", "[Installer]  \nWelcome=Hi\n", "Installer", "Welcome", 0, 0, "-"},
        IniCase{"ExtraEqualsAndComment", "[Installer]\nPalmFiles = = 3 ; three files\n", "Installer", "PalmFiles",
                5, 1, "3"},
        IniCase{"QuotedSemicolonKept", "[Installer]\nWelcome = \"Space; the game\"\n", "Installer", "Welcome", 0, 1,
                "Space; the game"},
        IniCase{"QuoteLosesLastCharacterWhateverItIs", "[I]\nWelcome=\"abc\n", "I", "Welcome", 0, 1, "ab"},
        IniCase{"LoneQuote", "[I]\nWelcome=\"\n", "I", "Welcome", 0, 1, ""},
        IniCase{"PercentUnchanged", "[I]\nWelcomeText = 100% fun\n", "I", "WelcomeText", 0, 1, "100% fun"},
        IniCase{"KeyWithoutEquals", "[PalmFile1]\nSource\n", "PalmFile1", "Source", 0, 1, ""},
        IniCase{"BeforeFirstHeaderOnlyEmptyName", "Welcome=Top\n[I]\n", "", "Welcome", 0, 1, "Top"},
        IniCase{"BeforeFirstHeaderNotInSection", "Welcome=Top\n[I]\n", "I", "Welcome", 0, 0, "-"},
        IniCase{"KeyTwiceCountsTwiceLastWins", "[PalmFile1]\nTarget=card\ntarget=handheld\n", "PalmFile1", "Target",
                0, 2, "handheld"},
        IniCase{"CommentsAndCrLf", "; a\r\n% b\r\n# c\r\n\r\n[I]\r\n  Welcome = Hi  \r\n", "I", "Welcome", 0, 1,
                "Hi"},
        IniCase{"CommentedKeyIgnored", "[I]\n;Welcome=No\n", "I", "Welcome", 0, 0, "-"},
        IniCase{"LongLineReadInPieces", "[I]\n" + kLongLine + "\n", "I", "Welcome", 0, 1, std::string(1015, 'a')},
        IniCase{"Int8KeepsLowBits", "[I]\nN=300\n", "I", "N", 1, 1, "44"},
        IniCase{"IntegerLikeAtoi", "[I]\nN=  -12abc\n", "I", "N", 2, 1, "-12"},
        IniCase{"NoDigitsGiveZero", "[I]\nN=abc\n", "I", "N", 4, 1, "0"},
        IniCase{"Double", "[I]\nN=2.5x\n", "I", "N", 6, 1, "2.5"},
        IniCase{"BooleanYes", "[I]\nN=yes\n", "I", "N", 7, 1, "1"},
        IniCase{"BooleanTrue", "[I]\nN=True\n", "I", "N", 7, 1, "1"},
        IniCase{"BooleanOther", "[I]\nN=1\n", "I", "N", 7, 1, "0"},
        IniCase{"ArrayBoundedByCapacity", "[I]\nN=1, 2 ,\t3\n", "I", "N", 8, 1, "1,2,-"},
        IniCase{"ArrayShorterThanCapacity", "[I]\nN=,7\n", "I", "N", 8, 1, "7,-,-"},
        IniCase{"UnknownTypeWhenMet", "[I]\nN=1\n", "I", "N", 9, -1, "-"},
        IniCase{"UnknownTypeNotMet", "[I]\nM=1\n", "I", "N", 9, 0, "-"}),
    [](const testing::TestParamInfo<IniCase> &info) { return std::string(info.param.name); });

// A folder can be opened for reading on Linux but not read as a file; it must give the same error
// as a missing file.
TEST(IniReaderErrors, missingFileAndFolderAreReadErrors)
{
    char text[kIniTextCapacity] = "";
    EXPECT_EQ(IniReadKey("/nonexistent/x.ini", "I", "Welcome", text, kIniText), kIniReadError);
    EXPECT_EQ(IniReadKey("/tmp", "I", "Welcome", text, kIniText), kIniReadError);
}

TEST(IniReaderErrors, eachMatchingRequestIsStored)
{
    const DescriptorFile file("[Installer]\nWelcome=Hi\nPalmFiles=2\n");
    char welcome[kIniTextCapacity] = "";
    char again[kIniTextCapacity] = "";
    int32_t files = 0;
    // The list is passed without a length, so the entry with a null name has to end it.
    const IniKeyRequest requests[] = {{"Welcome", welcome, kIniText},
                                      {"palmfiles", &files, kIniLong},
                                      {"WELCOME", again, kIniText},
                                      {nullptr, nullptr, 0}};
    // The Welcome line serves two requests, whose names differ only in case, and PalmFiles serves
    // one: 2 + 1 = 3.
    EXPECT_EQ(IniReadKeys(file.path(), "Installer", requests), 3);
    EXPECT_STREQ(welcome, "Hi");
    EXPECT_STREQ(again, "Hi");
    EXPECT_EQ(files, 2);
}

} // namespace
