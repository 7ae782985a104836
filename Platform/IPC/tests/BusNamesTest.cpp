/*
 * Checks the functions that turn logins, protocol names and selectors into D-Bus names. The login
 * cases run from a table, and each result is also tried as an element of a full name; the other
 * tests compare fixed inputs with exact results.
 */
#include "BusNames.h"

#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

using namespace Kx;

namespace {

struct EscapeCase {
    const char *label;
    const char *login;
    const char *escaped;
};

// GoogleTest finds this by argument-dependent lookup and prints the login instead of the raw bytes
// of the struct.
void PrintTo(const EscapeCase &c, std::ostream *os)
{
    *os << c.login;
}

class LoginEscaping : public ::testing::TestWithParam<EscapeCase> {};

} // namespace

TEST_P(LoginEscaping, givesAnElementOfLettersDigitsAndUnderscores)
{
    const EscapeCase &c = GetParam();
    const QString escaped = escapedLoginName(QString::fromUtf8(c.login));
    EXPECT_EQ(escaped.toStdString(), c.escaped);
    // Standing alone as an element, the escaped login must still be valid.
    EXPECT_TRUE(isValidBusName(QStringLiteral("com.kestrix.") + escaped)) << escaped.toStdString();
}

// An escaped byte becomes an underscore and two hex digits: the dot is 0x2E, so john.1x gives
// john_2E1x. A digit is escaped only in first place, so 007 gives _3007. The labels name the
// tests, since GoogleTest does not accept characters such as @ or a dot there.
INSTANTIATE_TEST_SUITE_P(
    Logins, LoginEscaping,
    ::testing::Values(EscapeCase{"plain", "john", "john"}, EscapeCase{"dotAndDigit", "john.1x", "john_2E1x"},
                      EscapeCase{"underscoreIsEscaped", "a_b", "a_5Fb"},
                      EscapeCase{"leadingDigit", "1x", "_31x"}, EscapeCase{"onlyDigits", "007", "_3007"},
                      EscapeCase{"dashAndAt", "jo-e@x", "jo_2De_40x"},
                      EscapeCase{"utf8BytesEachEscaped", "jörg", "j_C3_B6rg"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(BusNames, escapingIsInjectiveWhereNaiveReplacementCollides)
{
    // "a.b", "a_b" and "a_2Eb" would all collapse under a plain replacement.
    const QStringList logins{QStringLiteral("a.b"), QStringLiteral("a_b"), QStringLiteral("a_2Eb"),
                             QStringLiteral("a2Eb"), QStringLiteral("_31x"), QStringLiteral("1x")};
    // A collision would leave the set smaller than the list. The underscore is itself escaped, so
    // a_2Eb becomes a_5F2Eb and stays apart from a.b, which becomes a_2Eb.
    QSet<QString> names;
    for (const QString &login : logins)
        names.insert(escapedLoginName(login));
    EXPECT_EQ(names.size(), logins.size());
}

TEST(BusNames, busNameReplacesTheLoginPlaceholder)
{
    EXPECT_EQ(busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@"), QStringLiteral("john.1x")),
              QStringLiteral("com.kestrix.corvane.monitor-john_2E1x"));
    EXPECT_EQ(busNameFor(QStringLiteral("com.kestrix.corvane.monitor.cancel-%@"), QStringLiteral("9lives")),
              QStringLiteral("com.kestrix.corvane.monitor.cancel-_39lives"));
    EXPECT_TRUE(isValidBusName(busNameFor(QStringLiteral("com.kestrix.corvane.conduitor-%@"))));
    // A null login replaces the placeholder with nothing and leaves the prefix as it is.
    EXPECT_EQ(busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@"), QString()),
              QStringLiteral("com.kestrix.corvane.monitor-"));
    EXPECT_FALSE(loginName().isEmpty());
}

TEST(BusNames, validityFollowsTheBusRules)
{
    EXPECT_TRUE(isValidBusName(QStringLiteral("com.kestrix.corvane.monitor-x")));
    EXPECT_FALSE(isValidBusName(QStringLiteral("single")));
    EXPECT_FALSE(isValidBusName(QStringLiteral("com..kestrix")));
    EXPECT_FALSE(isValidBusName(QStringLiteral("com.1kestrix")));
    EXPECT_FALSE(isValidBusName(QStringLiteral("com.kes trix")));
    // Four characters and 255 more make 259, over the limit of 255 for a whole name.
    EXPECT_FALSE(isValidBusName(QStringLiteral("com.") + QString(255, QLatin1Char('a'))));
}

TEST(BusNames, memberIsTheSelectorsKeywordsInCamelCase)
{
    // Each keyword gets a capital first letter and keeps the rest, so bRam gives BRam. An empty
    // keyword, a space or a leading digit makes the whole result empty instead of dropping just
    // that part.
    const struct {
        const char *selector;
        const char *member;
    } cases[] = {
        {"readRecordByIndex:data:outRecordInfo:", "ReadRecordByIndexDataOutRecordInfo"},
        {"quit", "Quit"},
        {"setCurrentMode:", "SetCurrentMode"},
        {"readDBList:startIx:bRam:pList:rCnt:", "ReadDBListStartIxBRamPListRCnt"},
        {"", ""},
        {"bad::", ""},
        {"two words:", ""},
        {"1st:", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(memberForSelector(QString::fromLatin1(c.selector)).toStdString(), c.member) << c.selector;
}

TEST(BusNames, interfaceIsTheProtocolUnderTheSuitePrefix)
{
    EXPECT_EQ(interfaceForProtocol(QStringLiteral("TransportMonitorProtocol")),
              QStringLiteral("com.kestrix.corvane.TransportMonitorProtocol"));
}
