/*
 * Checks how pppkick's cookie file is read and how a caller's variables are compared with the
 * numbers they must name. The file tests put real files into a fresh temporary folder and hand
 * readCookieFile the path together with the user id that must own the file. The comparison tests
 * need no files and pass optional strings straight to cookieMatches and parentMatches.
 */
#include "PppkickCookie.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace Kx::NetworkSharing;

namespace {

// The mode is set with chmod after the write, because the umask filters the mode a file is created
// with: under 022, a 0620 file would lose the group write bit its case depends on.
std::string writeCookie(const QTemporaryDir &dir, const std::string &content, mode_t mode)
{
    const std::string path = dir.filePath(QStringLiteral("pppkick-cookie")).toStdString();
    // The stream is a temporary, so the text is flushed and the file closed by the end of this
    // statement.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
    return path;
}

} // namespace

TEST(PppkickCookieTest, readsOneDecimalLineFromASafeFile)
{
    struct Case
    {
        const char *name;
        std::string content;
        mode_t mode;
        std::optional<std::uint32_t> expected;
    };
    // 4294967295 is 2^32 - 1, the largest std::uint32_t; one more must give no value instead of
    // wrapping to 0.
    const Case cases[] = {
        {"lineWithEnd", "1835626093\n", 0600, 1835626093u},
        {"lineWithoutEnd", "42", 0600, 42u},
        {"readableByOthersIsFine", "42\n", 0644, 42u},
        {"largest", "4294967295\n", 0600, 4294967295u},
        {"groupWritable", "42\n", 0620, std::nullopt},
        {"worldWritable", "42\n", 0602, std::nullopt},
        {"empty", "", 0600, std::nullopt},
        {"tooLarge", "4294967296\n", 0600, std::nullopt},
        {"negative", "-42\n", 0600, std::nullopt},
        {"twoLines", "42\n43\n", 0600, std::nullopt},
        {"blanks", " 42\n", 0600, std::nullopt},
        {"notANumber", "secret\n", 0600, std::nullopt},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string path = writeCookie(dir, c.content, c.mode);
        EXPECT_EQ(readCookieFile(path, ::geteuid()), c.expected) << c.name;
    }
}

TEST(PppkickCookieTest, refusesMissingForeignAndIndirectFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(readCookieFile(dir.filePath(QStringLiteral("none")).toStdString(), ::geteuid()));

    const std::string path = writeCookie(dir, "42\n", 0600);
    // Asking for the next user id makes our own file a foreign one, which needs no root rights.
    EXPECT_FALSE(readCookieFile(path, ::geteuid() + 1)) << "a file of another owner";

    const std::string link = dir.filePath(QStringLiteral("link")).toStdString();
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    // The link leads to a well-formed file of ours with mode 0600, so the link itself is the only
    // ground for refusal.
    EXPECT_FALSE(readCookieFile(link, ::geteuid())) << "a symbolic link";

    const std::string fifo = dir.filePath(QStringLiteral("fifo")).toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here.
    EXPECT_FALSE(readCookieFile(fifo, ::geteuid())) << "a FIFO (and no hang)";
}

TEST(PppkickCookieTest, callerVariablesMustNameTheNumberExactly)
{
    EXPECT_TRUE(cookieMatches(std::string("42"), 42));
    // A lenient parser would take several of these for 42: strtol skips the blank in " 42",
    // accepts the plus sign and stops quietly at the x of "042x".
    for (const char *value : {"", "43", "042x", " 42", "42 ", "-42", "+42", "0x2a"})
        EXPECT_FALSE(cookieMatches(std::string(value), 42)) << value;
    EXPECT_FALSE(cookieMatches(std::nullopt, 42));

    EXPECT_TRUE(parentMatches(std::string("1234"), 1234));
    EXPECT_FALSE(parentMatches(std::string("1235"), 1234));
    EXPECT_FALSE(parentMatches(std::string("1234abc"), 1234));
    EXPECT_FALSE(parentMatches(std::nullopt, 1234));
}
