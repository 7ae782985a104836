/*
 * Checks a store that keeps a handheld's answers by kind and key, so that a repeated question
 * needs no new request. A question goes in with a callback that asks the handheld and runs only
 * when nothing is kept, so counting its runs shows what was kept. Answers are dropped in two ways:
 * beforeCall goes by the name of the call about to be made, and noteCardAnswer by the error a card
 * call came back with.
 */
#include "SessionAnswers.h"

#include "BusNames.h"
#include "DesktopLink.h"

#include <gtest/gtest.h>

namespace {

using Kind = SessionAnswers::Kind;

QString member(const char *selector)
{
    return Kx::memberForSelector(QLatin1String(selector));
}

// Keeps one answer of every kind, counting how often the handheld is asked.
struct Filled {
    SessionAnswers answers;
    int asked = 0;

    Filled()
    {
        for (const Kind kind : kAllKinds)
            ask(kind);
    }
    void ask(Kind kind)
    {
        // The key is the same each time, so asking a kind again finds the first answer unless it
        // was dropped in between.
        answers.answer(kind, QByteArray(1, 'k'), [this] {
            ++asked;
            return SessionAnswers::Answer{1, 0, QByteArray("reply")};
        });
    }
    // The constructor and the checks both loop over this list; a kind left out would be neither
    // filled nor tested.
    static constexpr Kind kAllKinds[] = {Kind::SystemInfo, Kind::Feature, Kind::DatabaseList, Kind::Slots,
                                         Kind::CardPresent, Kind::Volumes, Kind::VolumeInfo};
};

} // namespace

TEST(SessionAnswersTest, eachCallDropsOnlyWhatItMayChange)
{
    const std::vector<Kind> cards = {Kind::Slots, Kind::CardPresent, Kind::Volumes, Kind::VolumeInfo};
    struct Case {
        const char *selector;
        std::vector<Kind> dropped;
    };
    // Reads and vfsFileWrite drop nothing. An unknown name still costs the database list, and
    // callRemoteModule costs all seven kinds.
    const std::vector<Case> cases = {
        {"readDBList:startIx:bRam:pList:rCnt:", {}},
        {"readRecordsByIndex:count:data:index:", {}},
        {"vfsFileWrite:data:bytesWritten:", {}},
        {"writeRec:data:outRecordInfo:", {Kind::DatabaseList}},
        {"createDB:outHandle:", {Kind::DatabaseList}},
        {"closeDBEx:bOptFlags:", {Kind::DatabaseList}},
        {"vfsImportDatabase:name:cardNo:localID:", {Kind::DatabaseList}},
        {"aCallNobodyKnowsYet:", {Kind::DatabaseList}},
        {"vfsVolumeFormat:lib:params:", cards},
        {"callRemoteModule:inData:outRec:outData:",
         {Kind::SystemInfo, Kind::Feature, Kind::DatabaseList, Kind::Slots, Kind::CardPresent, Kind::Volumes,
          Kind::VolumeInfo}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector);
        // A fresh store for each case, since a dropped answer stays dropped until it is asked
        // again.
        Filled filled;
        filled.answers.beforeCall(member(c.selector));
        for (const Kind kind : Filled::kAllKinds) {
            const bool dropped = std::find(c.dropped.begin(), c.dropped.end(), kind) != c.dropped.end();
            EXPECT_EQ(filled.answers.holds(kind), !dropped) << "kind " << int(kind);
        }
        // Filling took 7 requests already, so the difference is what counts: 1 more after
        // writeRec, 4 after vfsVolumeFormat.
        const int before = filled.asked;
        for (const Kind kind : Filled::kAllKinds)
            filled.ask(kind);
        EXPECT_EQ(filled.asked - before, int(c.dropped.size())) << "only what was dropped is asked again";
    }
}

TEST(SessionAnswersTest, onlyAnswersTheHandheldGaveAreKept)
{
    struct Case {
        const char *name;
        SessionAnswers::Answer answer;
        bool kept;
    };
    // An error the handheld itself reported is kept like a success, because asking again went
    // through; a failure of the link is not an answer.
    const Case cases[] = {
        {"success", {0, 0, QByteArray("x")}, true},
        {"the handheld's own error", {PI_ERR_DLP_PALMOS, 5, {}}, true},
        {"time-out", {PI_ERR_SOCK_TIMEOUT, 0, {}}, false},
        {"link gone", {PI_ERR_SOCK_DISCONNECTED, 0, {}}, false},
    };
    for (const Case &c : cases) {
        SessionAnswers answers;
        int asked = 0;
        SessionAnswers::Answer got;
        // The same question twice: a kept answer makes one request, any other makes two.
        for (int i = 0; i < 2; ++i)
            got = answers.answer(Kind::Feature, QByteArray("psys"), [&] {
                ++asked;
                return c.answer;
            });
        EXPECT_EQ(asked, c.kept ? 1 : 2) << c.name;
        EXPECT_EQ(got.result, c.answer.result) << c.name;
        EXPECT_EQ(got.handheldError, c.answer.handheldError) << c.name;
    }
}

TEST(SessionAnswersTest, aCardOrVolumeThatIsGoneDropsTheCardAnswers)
{
    struct Case {
        int result;
        int handheldError;
        bool dropsCards;
    };
    // Four cases share the same result, so the handheld's own error code decides. Volumes and
    // Slots stand for the card answers, and the database list must survive each case.
    const Case cases[] = {
        {PI_ERR_DLP_PALMOS, 0x2903, true},  // card not present
        {PI_ERR_DLP_PALMOS, 0x2904, true},  // invalid slot
        {PI_ERR_DLP_PALMOS, 0x2A09, true},  // bad volume
        {PI_ERR_DLP_PALMOS, 0x2A08, false}, // a file not found says nothing of the volume
        {0, 0, false},
    };
    for (const Case &c : cases) {
        Filled filled;
        filled.answers.noteCardAnswer(c.result, c.handheldError);
        EXPECT_EQ(filled.answers.holds(Kind::Volumes), !c.dropsCards) << std::hex << c.handheldError;
        EXPECT_EQ(filled.answers.holds(Kind::Slots), !c.dropsCards) << std::hex << c.handheldError;
        EXPECT_TRUE(filled.answers.holds(Kind::DatabaseList)) << std::hex << c.handheldError;
    }
}
