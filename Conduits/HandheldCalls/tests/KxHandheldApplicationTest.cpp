// The handheld application's answers against the fake monitor: an answer
// counts only when the call, the program's result code and the whole
// answer are there.
#include "KxHandheldApplication.h"
#include "PhotoTestSupport.h"
#include "SyncManager.h"

namespace {

class KxHandheldApplicationTest : public PhotoImporterTest
{
};

} // namespace

TEST_F(KxHandheldApplicationTest, answersCountOnlyWhenCallResultCodeAndSizeAreWhole)
{
    // Both queries read the same canned answer, the volume its first two bytes and the kind all
    // four: 00 05 00 00 gives 5 and 0x00050000.
    const struct {
        uint32_t resultCode;
        QByteArray answer;
        uint16_t hiddenVolume;
        std::optional<uint32_t> videoKind;
    } cases[] = {
        {0, QByteArray("\x00\x05\x00\x00", 4), 5, 0x00050000},
        {0, QByteArray("\x00\x00\x00\x01", 4), 0, 1},
        {0, QByteArray("\x12\x34\x00\x07", 4), 0x1234, 0x12340007},
        {1, QByteArray("\x00\x05\x00\x01", 4), 0, std::nullopt},
        {0, QByteArray("\x05", 1), 0, std::nullopt},
    };
    start();
    for (const auto &c : cases) {
        monitor.setRemoteModuleResult(c.resultCode, c.answer);
        EXPECT_EQ(KxHandheldApplication::hiddenVolumeRef(*SyncManager::manager()), c.hiddenVolume)
            << c.answer.toHex().constData();
        EXPECT_EQ(KxHandheldApplication::videoKind(*SyncManager::manager()), c.videoKind)
            << c.answer.toHex().constData();
    }
    // Just the first round is compared, as the loop repeats the same two actions for each case.
    EXPECT_EQ(monitor.remoteModuleActions().mid(0, 2), (QList<uint16_t>{1, 5}));
}

TEST_F(KxHandheldApplicationTest, aFailedCallIsNoAnswer)
{
    // The answer is complete and its result code 0, so only the failing call can explain the
    // missing values.
    monitor.setRemoteModuleResult(0, QByteArray("\x00\x05\x00\x01", 4));
    monitor.failWith("callRemoteModule:inData:outRec:outData:", 0x4003);
    start();
    EXPECT_EQ(KxHandheldApplication::hiddenVolumeRef(*SyncManager::manager()), 0);
    EXPECT_EQ(KxHandheldApplication::videoKind(*SyncManager::manager()), std::nullopt);
}

TEST_F(KxHandheldApplicationTest, presenceIsTheProgramsDatabase)
{
    start();
    // Checked before the database is added too, so the later success must come from its type and
    // creator.
    EXPECT_FALSE(KxHandheldApplication::isInstalled());
    FakeMonitor::Database program;
    program.name = "Corvane";
    program.type = fourCharCode("appl");
    program.creator = fourCharCode("CORV");
    program.flags = 0x0001;
    monitor.addDatabase(program);
    EXPECT_TRUE(KxHandheldApplication::isInstalled());
}
