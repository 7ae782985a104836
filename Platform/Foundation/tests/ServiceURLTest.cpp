/*
 * Checks how a host setting and a fixed path become a service address, and which settings are
 * refused. Each table row runs as its own test and compares the resulting URL as text.
 */
#include "ServiceURL.h"

#include <gtest/gtest.h>

namespace {

// The name becomes part of the test's name, so it must be unique and hold only letters and digits.
struct ServiceURLCase
{
    const char *name;
    const char *setting;
    const char *expected; // empty: refused
};

class ServiceURLTest : public testing::TestWithParam<ServiceURLCase>
{
};

TEST_P(ServiceURLTest, baseFollowsTheHostRule)
{
    const ServiceURLCase &c = GetParam();
    const QUrl url = Kx::serviceURL(QString::fromUtf8(c.setting), QStringLiteral("/DeviceList/PalmOS/v2/Release.plist"));
    // A refused setting gives an empty QUrl, whose text is the empty string in the table.
    EXPECT_EQ(url.toString(), QString::fromUtf8(c.expected)) << c.setting;
}

// The prefix row ends in a slash that must not be doubled before the path. The lookalike row
// begins with the loopback address but is a remote name, so comparing only the start of the host
// would wrongly allow plain http.
INSTANTIATE_TEST_SUITE_P(
    Hosts, ServiceURLTest,
    testing::Values(
        ServiceURLCase{"bareHostIsHttps", "devices.example.com",
                       "https://devices.example.com/DeviceList/PalmOS/v2/Release.plist"},
        ServiceURLCase{"httpsWithPrefix", "https://example.com:8443/corvane/",
                       "https://example.com:8443/corvane/DeviceList/PalmOS/v2/Release.plist"},
        ServiceURLCase{"httpLoopback", "http://127.0.0.1:8080", "http://127.0.0.1:8080/DeviceList/PalmOS/v2/Release.plist"},
        ServiceURLCase{"bareLoopbackIsHttp", "127.0.0.1:8080",
                       "http://127.0.0.1:8080/DeviceList/PalmOS/v2/Release.plist"},
        ServiceURLCase{"httpIPv6Loopback", "http://[::1]:9", "http://[::1]:9/DeviceList/PalmOS/v2/Release.plist"},
        ServiceURLCase{"httpRemoteRefused", "http://devices.example.com", ""},
        ServiceURLCase{"httpLookalikeRefused", "http://127.0.0.1.example.com", ""},
        ServiceURLCase{"otherSchemeRefused", "ftp://example.com", ""},
        ServiceURLCase{"credentialsRefused", "https://user:pw@example.com", ""},
        ServiceURLCase{"emptyRefused", "  ", ""}),
    [](const testing::TestParamInfo<ServiceURLCase> &info) { return std::string(info.param.name); });

} // namespace
