/*
 * Packs the answers of a batch into one block of bytes and a list of numbers, and checks that
 * unpacking restores them or refuses a list that does not fit. Each answer takes three numbers:
 * its code, the length of its body and the length of its record information. The bytes hold each
 * body followed by its information.
 */
#include "RecordBatchWire.h"

#include <gtest/gtest.h>

using RecordBatchWire::Answer;

TEST(RecordBatchWireTest, answersComeBackAsTheyWent)
{
    const std::vector<Answer> answers{
        {0, QByteArray("first body"), QByteArray(28, '\x01')},
        {0, QByteArray(), QByteArray(28, '\x02')}, // an empty record
        {0x4003, QByteArray(), std::nullopt},      // the read that ended the batch
    };
    QByteArray bytes;
    QList<uint> index;
    RecordBatchWire::pack(answers, bytes, index);
    // Absent record information is written as length 0 and comes back as nullopt.
    EXPECT_EQ(index, (QList<uint>{0, 10, 28, 0, 0, 28, 0x4003, 0, 0}));
    EXPECT_EQ(bytes.size(), 10 + 28 + 28);
    std::optional<RecordBatchWire::Batch> batch = RecordBatchWire::unpack(bytes, index);
    ASSERT_TRUE(batch);
    // Moved on, as the reader keeps it: the bodies still point into the
    // bytes it holds, not into copies.
    const RecordBatchWire::Batch kept = std::move(*batch);
    EXPECT_EQ(kept.answers, answers);
    EXPECT_EQ(kept.answers[0].body.constData(), kept.bytes.constData());
}

TEST(RecordBatchWireTest, anIndexThatDoesNotFitTheBytesIsRefused)
{
    const QByteArray bytes(20, 'x');
    const struct {
        const char *name;
        QList<uint> index;
    } cases[] = {
        {"not three numbers a record", {0, 20}},
        {"body past the end", {0, 21, 0}},
        {"record information past the end", {0, 10, 11}},
        {"bytes left over", {0, 10, 5}},
        {"lengths that wrap", {0, 0xFFFFFFFFu, 21}},
    };
    // In the last case 0xFFFFFFFF + 21 wraps to 20 in 32 bits, exactly the size of the bytes, so a
    // 32-bit sum would seem to fit.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(RecordBatchWire::unpack(bytes, c.index));
    }
    // No bytes and no numbers make a valid batch without answers, not a refusal.
    const auto empty = RecordBatchWire::unpack({}, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->answers.empty());
}
