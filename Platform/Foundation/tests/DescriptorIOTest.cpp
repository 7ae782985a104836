/*
 * Runs receiveFromDescriptor and writeAllToDescriptor over a fresh pair of connected sockets for
 * each test. A read gives the count of bytes, 0 when none came in time, or -1 when the peer has
 * closed; a write succeeds only when the whole block is taken.
 */
#include "DescriptorIO.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connected pair of non-blocking stream sockets, as a TCP link is.
class DescriptorIOTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, mEnds), 0);
        for (int end : mEnds)
            ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    void TearDown() override
    {
        for (int end : mEnds)
            if (end >= 0)
                ::close(end);
    }
    void closePeer()
    {
        ::close(mEnds[1]);
        // Keeps TearDown from closing the number again, which may by then belong to another
        // descriptor.
        mEnds[1] = -1;
    }
    int mEnds[2] = {-1, -1};
};

TEST_F(DescriptorIOTest, aPeekLeavesTheBytesForTheReadAndNothingInTimeIsNoFailure)
{
    char buffer[16] = {};
    EXPECT_EQ(Kx::receiveFromDescriptor(mEnds[0], buffer, sizeof buffer, false, 10), 0);
    ASSERT_TRUE(Kx::writeAllToDescriptor(mEnds[1], "header", 6, 1000));
    // The peek copies 4 of the 6 bytes but removes none; otherwise the next read would return 2.
    EXPECT_EQ(Kx::receiveFromDescriptor(mEnds[0], buffer, 4, true, 1000), 4);
    EXPECT_EQ(Kx::receiveFromDescriptor(mEnds[0], buffer, sizeof buffer, false, 1000), 6);
    EXPECT_EQ(std::string(buffer, 6), "header");
    EXPECT_EQ(Kx::receiveFromDescriptor(mEnds[0], buffer, sizeof buffer, false, 10), 0);
}

TEST_F(DescriptorIOTest, aClosedPeerFailsTheReadAndTheWrite)
{
    ASSERT_TRUE(Kx::writeAllToDescriptor(mEnds[1], "last", 4, 1000));
    closePeer();
    char buffer[8];
    // What came before the close is still read.
    EXPECT_EQ(Kx::receiveFromDescriptor(mEnds[0], buffer, sizeof buffer, false, 1000), 4);
    // Cleared so that an older value cannot pass the check below. The end of the stream is a
    // failure with ECONNRESET, which leaves 0 its one meaning, nothing yet.
    errno = 0;
    EXPECT_EQ(Kx::receiveFromDescriptor(mEnds[0], buffer, sizeof buffer, false, 1000), -1);
    EXPECT_EQ(errno, ECONNRESET);
    // No SIGPIPE: the write fails and the test goes on.
    EXPECT_FALSE(Kx::writeAllToDescriptor(mEnds[0], "more", 4, 1000));
    EXPECT_FALSE(Kx::writeAllToDescriptor(-1, "more", 4, 1000));
}

TEST_F(DescriptorIOTest, aWriteLargerThanTheSocketHoldsWaitsForRoom)
{
    // Well past a socket buffer, read on the other end while it is written.
    const std::string block(4 * 1024 * 1024, 'x');
    // A child process drains the other end, as one thread cannot read while it waits in the write.
    // The child reports by exit status, since a failed expectation there would not reach the
    // parent.
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        char buffer[65536];
        size_t total = 0;
        while (total < block.size()) {
            const ssize_t n = Kx::receiveFromDescriptor(mEnds[1], buffer, sizeof buffer, false, 5000);
            if (n <= 0)
                ::_exit(1);
            total += size_t(n);
        }
        ::_exit(0);
    }
    EXPECT_TRUE(Kx::writeAllToDescriptor(mEnds[0], block.data(), block.size(), 5000));
    int status = -1;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
