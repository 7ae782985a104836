/*
 * Sends sets of values through a private session bus to an echo server and checks what the
 * conversion helpers make of the answer. The fixture's server answers from its own thread, so a
 * test can block on its call. Two tests make that trip; the last feeds the helpers local values,
 * some of the wrong kind, and needs no bus.
 */
#include "BusCall.h"
#include "BusServer.h"
#include "BusValues.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

using namespace Kx;
using namespace std::chrono_literals;

namespace {

const QString kInterface = QStringLiteral("com.kestrix.corvane.TestProtocol");

// Sends the arguments to a peer that answers them unchanged, as any
// interface's arguments travel.
class BusValuesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        ASSERT_TRUE(mServer.serveOnOwnThread([](const QDBusMessage &call) { return call.createReply(call.arguments()); }))
            << mServer.errorString().toStdString();
    }

    BusReply roundTrip(const QVariantList &arguments)
    {
        // The two seconds bound the wait; callers assert isOk() before they read any argument.
        return callMember(mServer.busName(), kInterface, QStringLiteral("Echo"), arguments, 2s);
    }

    BusServer mServer{QStringLiteral("com.kestrix.corvane.test.values")};
};

} // namespace

TEST_F(BusValuesTest, nestedDictionariesComeBackAsPlainValues)
{
    // "wide" is -4294967554, beyond 32 bits, and "unsigned" is the largest 64-bit value, which
    // would read as -1 if it were taken as signed.
    const QVariantMap sent{
        {QStringLiteral("Connected"), true},
        {QStringLiteral("Current Mode"), 2},
        {QStringLiteral("wide"), QVariant::fromValue<qint64>(-0x100000102LL)},
        {QStringLiteral("unsigned"), QVariant::fromValue<quint64>(0xffffffffffffffffULL)},
        {QStringLiteral("real"), 2.5},
        {QStringLiteral("data"), QByteArray("\x00\xff", 2)},
        {QStringLiteral("names"), QStringList{QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("nested"),
         QVariantMap{{QStringLiteral("list"), QVariantList{1, QStringLiteral("two"), QVariantMap{{QStringLiteral("k"), 3u}}}},
                     {QStringLiteral("empty"), QVariantMap()},
                     {QStringLiteral("none"), QVariantList()}}},
    };
    const BusReply reply = roundTrip({sent});
    ASSERT_TRUE(reply.isOk()) << reply.errorString().toStdString();
    const QVariantMap received = plainMap(reply.arguments().value(0));
    EXPECT_EQ(received, sent);
    // QVariant compares numbers by value across types, so the equality above would also hold for a
    // number of another width; the exact types are checked apart.
    EXPECT_EQ(received.value(QStringLiteral("wide")).metaType(), QMetaType::fromType<qlonglong>());
    EXPECT_EQ(received.value(QStringLiteral("unsigned")).metaType(), QMetaType::fromType<qulonglong>());
    EXPECT_EQ(plainList(received.value(QStringLiteral("names"))).size(), 2);
}

TEST_F(BusValuesTest, absentDataIsNotEmptyData)
{
    registerBusTypes();
    // Three cases in one call: no data, data of zero length and three bytes. The first two must
    // stay distinct on the way, which a bare byte array could not do.
    const BusReply reply = roundTrip({QVariant::fromValue(OptionalData()), QVariant::fromValue(OptionalData(QByteArray())),
                                      QVariant::fromValue(OptionalData(QByteArray("rec")))});
    ASSERT_TRUE(reply.isOk()) << reply.errorString().toStdString();
    ASSERT_EQ(reply.count(), 3);
    EXPECT_EQ(optionalDataFromBus(reply.arguments().at(0)), std::nullopt);
    EXPECT_EQ(optionalDataFromBus(reply.arguments().at(1)), OptionalData(QByteArray()));
    EXPECT_EQ(optionalDataFromBus(reply.arguments().at(2)), OptionalData(QByteArray("rec")));
    EXPECT_EQ(reply.value<OptionalData>(2), OptionalData(QByteArray("rec")));
}

TEST(BusValues, plainValuesAndWrongKindsPassSafely)
{
    EXPECT_EQ(plainVariant(QVariant(5)), QVariant(5));
    // A value of another kind gives an empty container or no data rather than a conversion: the 5
    // does not become a list of one.
    EXPECT_TRUE(plainMap(QVariant(QStringLiteral("not a map"))).isEmpty());
    EXPECT_TRUE(plainList(QVariant(5)).isEmpty());
    EXPECT_EQ(optionalDataFromBus(QVariant(QByteArray("plain ay"))), std::nullopt);
}
