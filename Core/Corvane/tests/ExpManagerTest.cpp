/*
 * Scripts a fake handheld monitor on a private session bus and checks what the Exp functions write
 * into the caller's buffers when replies are full, cut short, overlong or failing. A test sets the
 * reply first and then makes the call, which returns 0 or an error code. The manager behind the
 * calls is shared between tests, so it is released at the end of a test, before the monitor it
 * talks to stops.
 */
#include "Bundle.h"
#include "Corvane.h"
#include "FakeMonitor.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class ExpManagerTest : public ::testing::Test
{
protected:
    // The expansion manager makes no test of the calling process.
    ExpManagerTest()
        : mIdentity(Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.menubar"), QStringLiteral("Test")))
    {
    }

    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString());
    }

    void TearDown() override
    {
        // Read while the monitor is still up: a call whose argument types did not match what the
        // monitor expects fails the test even if its result looked right.
        EXPECT_TRUE(monitor.signatureMismatches().isEmpty());
        ExpManager::releaseManager();
        monitor.stop();
    }

    Kx::ScopedMainBundle mIdentity;
    FakeMonitor monitor;
};

TEST_F(ExpManagerTest, CardInfoFillsTheFieldsItsTextsName)
{
    // The length is given because the bytes hold zeros: 4 for the flags (5), 2 for the number of
    // texts (2), 6 for "Maker" and 11 for "Card 64 MB" with their terminators make 23. The third
    // text is not in the reply, so deviceClass must keep what it held.
    monitor.setCardInfoReply(QByteArray("\x00\x00\x00\x05\x00\x02" "Maker\0" "Card 64 MB\0", 23));
    ExpCardInfoTag info{};
    std::strcpy(info.deviceClass, "kept");
    EXPECT_EQ(ExpCardInfo(1, &info, nullptr), 0u);
    EXPECT_EQ(info.capabilityFlags, 5u);
    EXPECT_STREQ(info.manufacturerName, "Maker");
    EXPECT_STREQ(info.productName, "Card 64 MB");
    EXPECT_STREQ(info.deviceClass, "kept");
    EXPECT_STREQ(info.deviceUniqueId, "");
}

TEST_F(ExpManagerTest, CardTextsAreCutToTheirFieldsAndNeverReadPastTheReply)
{
    // Four texts stated; the second is longer than its field, the last has
    // no terminator and the others are missing.
    const QByteArray reply = QByteArray("\x00\x00\x00\x01\x00\x04" "M\0", 8) + QByteArray(40, 'p') + '\0' + "cla";
    // The forty p's must come out as 31 and a terminator, and "cla" must end where the reply ends.
    monitor.setCardInfoReply(reply);
    ExpCardInfoTag info{};
    std::strcpy(info.deviceUniqueId, "kept");
    EXPECT_EQ(ExpCardInfo(1, &info, nullptr), 0u);
    EXPECT_STREQ(info.productName, QByteArray(31, 'p').constData());
    EXPECT_STREQ(info.deviceClass, "cla");
    EXPECT_STREQ(info.deviceUniqueId, "kept");
}

TEST_F(ExpManagerTest, SlotListsTakeWhatFitsAndWhatCame)
{
    struct Case {
        QByteArray reply;
        uint16_t capacity;
        uint16_t count;
        uint16_t first;
    };
    const Case cases[] = {
        {QByteArray("\x00\x02\x00\x07\x00\x09", 6), 1, 1, 7},    // more slots than room
        {QByteArray("\x00\x02", 2), 4, 2, 0},                    // only the count
        {QByteArray("\x00\x03\x00\x07\x00", 5), 4, 1, 7},        // shorter than stated
        {QByteArray("\x00", 1), 4, 0, 0},
    };
    for (const Case &c : cases) {
        monitor.setSlotReply(c.reply);
        uint16_t refs[4] = {};
        // The count goes in as the room in refs and comes out as a number of slots. With room for
        // 1 and two slots sent it comes out as 1; five bytes stating three slots hold one whole
        // reference, so it is 1 again.
        uint16_t count = c.capacity;
        EXPECT_EQ(ExpSlotEnumerate(&count, refs, nullptr), 0u) << c.reply.toHex().constData();
        EXPECT_EQ(count, c.count) << c.reply.toHex().constData();
        EXPECT_EQ(refs[0], c.first) << c.reply.toHex().constData();
    }
    // A monitor error comes back unchanged, and the count drops from 4 to 0 so that a caller
    // looping over it reads nothing.
    monitor.failWith("slotEnumerate:", 0x2A01);
    uint16_t count = 4;
    EXPECT_EQ(ExpSlotEnumerate(&count, nullptr, nullptr), 0x2A01u);
    EXPECT_EQ(count, 0);
}

TEST_F(ExpManagerTest, PresenceAndMediaType)
{
    monitor.setSlotMediaType(fourCharCode("sdig"));
    uint32_t type = 0;
    EXPECT_EQ(ExpSlotMediaType(1, &type), 0u);
    EXPECT_EQ(type, fourCharCode("sdig"));
    EXPECT_EQ(ExpCardPresent(1, nullptr), 0u);
    monitor.failWith("cardPresent:", 0x2909);
    EXPECT_EQ(ExpCardPresent(1, nullptr), 0x2909u);
}

TEST(ExpManagerWithoutMonitorTest, AnswersNoConnection)
{
    // The bus must be there, so that the error below comes from the absent monitor and not from an
    // absent bus.
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
    EXPECT_EQ(ExpCardPresent(1, nullptr), 0x400Au);
    ExpManager::releaseManager();
}

} // namespace
