#include "SyncTestFixture.h"

#include "ISyncConstants.h"
#include "ISyncException.h"
#include "SyncTruthStore.h"
#include "SyncValues.h"

#include <QDateTime>
#include <QTimeZone>

using namespace SyncTest;

namespace {

class SyncTruthValues : public Fixture {};

// Dates a handheld holds (packed dates 1904-2031, times 1904-2040) and any a
// desktop holds come back from the stored truth to the millisecond, with
// their zones.
TEST_F(SyncTruthValues, datesOfEveryYearComeBackFromTheStoredTruth)
{
    const struct {
        const char *local;
        QDateTime when;
    } cases[] = {
        {"event1904", QDateTime(QDate(1904, 1, 1), QTime(0, 0), QTimeZone::utc())},
        {"birthday1920", QDateTime(QDate(1920, 3, 14), QTime(12, 0), QTimeZone("Europe/Paris"))},
        {"packed2031", QDateTime(QDate(2031, 12, 31), QTime(0, 0), QTimeZone::utc())},
        {"handheld2040", QDateTime(QDate(2040, 12, 31), QTime(23, 59, 59), QTimeZone::utc())},
        {"desktop2100", QDateTime(QDate(2100, 6, 1), QTime(9, 30, 15, 125), QTimeZone("America/New_York"))},
    };
    QMap<QString, QVariantMap> records;
    for (const auto &c : cases)
        records.insert(c.local, parent(c.local, {{"when", c.when}}));
    sync(a(), records);

    // B's session reads the records back from the database.
    const auto changes = sync(b(), {});
    ASSERT_EQ(changes.size(), std::size(cases));
    for (const auto &c : cases) {
        const ISyncChange *change = find(changes, a().liveMap()->global(c.local));
        ASSERT_TRUE(change && change->record) << c.local;
        const QDateTime back = change->record->value("when").toDateTime();
        EXPECT_EQ(back.toMSecsSinceEpoch(), c.when.toMSecsSinceEpoch()) << c.local;
        EXPECT_EQ(back.timeZone(), c.when.timeZone()) << c.local;
    }
}

// Values stored by earlier builds read as they always did: a record's data
// with a zoned date beside it, bytes as they were written then.
TEST_F(SyncTruthValues, valuesStoredBeforeStillRead)
{
    const QByteArray stored = QByteArray::fromHex(
        "62706c6973743030a2010ed5020406080a030507090b58626972746864617933c1b3fc15f800000055636f756e7410035a66"
        "69727374206e616d6553416e6e54666c6167095670686f6e6573a20c0d526731526732a10f5c4575726f70652f5061726973"
        "080b161f282e303b3f44454c4f5255570000000000000101000000000000001000000000000000000000000000000064");
    const QVariantMap value = Kx::decodeValue(stored).toMap();
    const QDateTime birthday(QDate(1990, 5, 18), QTime(10, 30), QTimeZone("Europe/Paris"));
    EXPECT_EQ(value.value("birthday").toDateTime(), birthday);
    EXPECT_EQ(value.value("birthday").toDateTime().timeZone(), QTimeZone("Europe/Paris"));
    EXPECT_EQ(value.value("count").toLongLong(), 3);
    EXPECT_EQ(value.value("first name").toString(), QStringLiteral("Ann"));
    EXPECT_TRUE(value.value("flag").toBool());
    EXPECT_EQ(value.value("phones").toStringList(), (QStringList{"g1", "g2"}));
    EXPECT_TRUE(Kx::syncValuesEqual(Kx::decodeValue(Kx::encodeValue(value)), value, false));
}

// A value with no stored form fails the push of its record alone.
TEST_F(SyncTruthValues, anUnstorableValueFailsOnlyItsRecord)
{
    auto session = begin(a());
    ASSERT_TRUE(session);
    const QDateTime farOut(QDate(300000, 1, 1), QTime(0, 0), QTimeZone::utc());
    try {
        session->pushChangesFromRecord(parent("Far", {{"when", farOut}}), "far");
        ADD_FAILURE() << "an unstorable date was taken";
    } catch (const ISyncException &e) {
        EXPECT_EQ(e.name(), SyncInvalidRecordException);
        EXPECT_EQ(e.userInfo().value(ISyncInvalidRecordIdentifiersKey).toStringList(), QStringList{"far"});
        EXPECT_TRUE(e.userInfo().value(ISyncInvalidRecordUnstorableKey).toBool());
    }
    session->pushChangesFromRecord(parent("Near"), "near");
    const auto changes = pullAll(*session);
    EXPECT_TRUE(changes.empty());
    session->clientCommittedAcceptedChanges();
    session->finishSyncing();
    EXPECT_FALSE(a().liveMap()->global("near").isEmpty());
    EXPECT_TRUE(a().liveMap()->global("far").isEmpty());
}

} // namespace
