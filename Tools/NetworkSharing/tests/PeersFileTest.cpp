/*
 * Checks how the peers file for pppd comes about, from its parts to the finished file. The first
 * tests cover pure text work: the far address chosen from the near one, the name server picked
 * from resolver text, and the option lines built from both. The later ones write into temporary
 * folders and look at content, mode, leftovers and errors, so none of them touches the real
 * /etc/ppp.
 */
#include "PeersFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

using namespace Kx::NetworkSharing;

namespace {

// A file that cannot be opened reads as an empty string, with no error of its own.
std::string readText(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The zeroed struct makes a missing file report mode 0, which equals none of the expected modes.
mode_t modeOf(const std::string &path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

} // namespace

TEST(PeersFileTest, handheldAddressFollowsTheDesktopsPrivateRange)
{
    const std::pair<const char *, const char *> cases[] = {
        {"10.0.1.2", "10.0.206.206"},        {"172.16.5.9", "172.16.206.206"},
        {"10.1.2.3", "192.168.206.206"},     {"192.168.1.4", "192.168.206.206"},
        {"172.160.0.1", "192.168.206.206"},  {"100.64.0.1", "192.168.206.206"},
        {"", "192.168.206.206"},
    };
    for (const auto &[desktop, handheld] : cases)
        EXPECT_EQ(handheldAddressFor(desktop), handheld) << desktop;
}

TEST(PeersFileTest, nameServerIsTheFirstUsableUncommentedOne)
{
    struct Case
    {
        const char *name;
        const char *resolvConf;
        std::optional<std::string> server;
    };
    // A server is passed over when its line is commented, when it is a loopback or IPv6 address,
    // or when it is not a full IPv4 address. The search then goes on to the next line, and without
    // a usable one the result is nullopt.
    const Case cases[] = {
        {"plain", "nameserver 10.0.0.53\n", "10.0.0.53"},
        {"afterOtherLines", "search example.org\noptions edns0\nnameserver 9.9.9.9\nnameserver 1.1.1.1\n", "9.9.9.9"},
        {"tabsAndNoLineEnd", "\tnameserver\t8.8.8.8", "8.8.8.8"},
        {"commentedOut", "# nameserver 1.1.1.1\nnameserver 127.0.0.53\n", std::nullopt},
        {"commentedWithoutBlank", "#nameserver 1.1.1.1\n;nameserver 1.0.0.1\nnameserver 4.4.4.4\n", "4.4.4.4"},
        {"stubSkippedForTheNext", "nameserver 127.0.0.53\nnameserver 192.168.1.1\n", "192.168.1.1"},
        {"ipv6Skipped", "nameserver fe80::1\nnameserver 10.9.8.7\n", "10.9.8.7"},
        {"wordOnlyInsideAComment", "search nameserver.example\n", std::nullopt},
        {"notAnAddress", "nameserver -foo\nnameserver 1.2.3\n", std::nullopt},
        {"none", "", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nameServerFromResolvConf(c.resolvConf), c.server) << c.name;
}

TEST(PeersFileTest, peersFileHasOneOptionALine)
{
    EXPECT_EQ(peersFileText("10.0.1.2", std::string("10.0.0.53")),
              "local\nnoauth\nms-dns 10.0.0.53\nnetmask 255.255.255.255\nsilent\npassive\n"
              "10.0.1.2:10.0.206.206\nnovj\nxonxoff\n");
    // Without a server the whole ms-dns line is missing, and the other lines keep their order.
    EXPECT_EQ(peersFileText("192.168.1.4", std::nullopt),
              "local\nnoauth\nnetmask 255.255.255.255\nsilent\npassive\n"
              "192.168.1.4:192.168.206.206\nnovj\nxonxoff\n");
    // No address: pppd then picks the local end itself.
    EXPECT_NE(peersFileText("", std::nullopt).find("\n:192.168.206.206\n"), std::string::npos);
}

TEST(PeersFileTest, writesThePeersFileWhateverTheUmask)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string ppp = dir.filePath(QStringLiteral("etc/ppp")).toStdString();
    // A mask of 077 would cut a new file down to 0600, so the 0644 below shows that the mode is
    // set explicitly. The mask holds for the whole process, so it is restored before an assertion
    // can leave the test.
    const mode_t previous = ::umask(077);
    std::string error;
    const bool written = writePeersFile(ppp, "local\n", &error);
    ::umask(previous);
    ASSERT_TRUE(written) << error;

    EXPECT_EQ(readText(ppp + "/peers/CorvanePalm"), "local\n");
    EXPECT_EQ(modeOf(ppp + "/peers/CorvanePalm"), 0644u);
    EXPECT_EQ(readText(ppp + "/options"), "");
    // Hidden files are listed too, so a leftover whose name starts with a dot would also be found.
    EXPECT_EQ(QDir(QString::fromStdString(ppp + "/peers")).entryList(QDir::Files | QDir::Hidden),
              QStringList {QStringLiteral("CorvanePalm")})
        << "no temporary file is left";
}

TEST(PeersFileTest, keepsOptionsAndReplacesAnOldPeersFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string ppp = dir.path().toStdString();
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // next step.
    std::ofstream(ppp + "/options") << "lock\n";
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("peers")));
    std::ofstream(ppp + "/peers/CorvanePalm") << "old\n";
    ::chmod((ppp + "/peers/CorvanePalm").c_str(), 0600);

    // The error pointer may be null. The old file had mode 0600, so the check for 0644 below shows
    // that its mode is not carried over.
    ASSERT_TRUE(writePeersFile(ppp, "new\n", nullptr));
    EXPECT_EQ(readText(ppp + "/options"), "lock\n");
    EXPECT_EQ(readText(ppp + "/peers/CorvanePalm"), "new\n");
    EXPECT_EQ(modeOf(ppp + "/peers/CorvanePalm"), 0644u);
}

TEST(PeersFileTest, reportsAFolderItCannotMake)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string ppp = dir.path().toStdString();
    // A plain file in the folder's place stops even root, whom missing write permission would not
    // hold back.
    std::ofstream(ppp + "/peers") << "a file where the folder belongs\n";

    std::string error;
    EXPECT_FALSE(writePeersFile(ppp, "new\n", &error));
    // The message has to name the path that failed, so that a user can tell what is in the way.
    EXPECT_NE(error.find("peers"), std::string::npos) << error;
}
