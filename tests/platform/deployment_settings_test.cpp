/*
 * Checks platform::portOfUrl against a table of URLs, and checks that environment variables can
 * override the update and web service addresses. Each built-in address is read inside a lambda
 * whose testsupport::ScopedEnv is given std::nullopt. It is then compared with the address
 * returned while the variable holds a set or an empty value.
 */
#include "platform/DeploymentSettings.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TableRow.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace
{

struct PortCase : testsupport::Row
{
    const char* url;
    std::uint16_t port;
};

class PortOfUrlTest : public testing::TestWithParam<PortCase>
{
};

TEST_P(PortOfUrlTest, FollowsTheAddress)
{
    EXPECT_EQ(platform::portOfUrl(GetParam().url), GetParam().port);
}

// A port above 65535, a port with letters, or a URL without a scheme must give 0; a missing or
// empty port gives 443 for https and 80 for http.
INSTANTIATE_TEST_SUITE_P(Urls, PortOfUrlTest,
                         testing::Values(PortCase{"https without port", "https://update.velorin.net/", 443},
                                         PortCase{"http without port", "http://127.0.0.1/", 80},
                                         PortCase{"explicit port", "https://127.0.0.1:8443/", 8443},
                                         PortCase{"port before a path", "https://h:9000/api/v1", 9000},
                                         PortCase{"upper-case scheme", "HTTP://h:81", 81},
                                         PortCase{"empty port takes the default", "https://h:/", 443},
                                         PortCase{"user info is not a port", "https://user:pw@h/", 443},
                                         PortCase{"bracketed IPv6 without port", "https://[::1]/", 443},
                                         PortCase{"bracketed IPv6 with port", "https://[::1]:8443/", 8443},
                                         PortCase{"port out of range", "https://h:70000/", 0},
                                         PortCase{"port with letters", "https://h:44x/", 0},
                                         PortCase{"no scheme", "update.velorin.net", 0}),
                         testsupport::RowName());

using testsupport::ScopedEnv;

TEST(DeploymentSettingsTest, EnvironmentOverridesTheBuiltInAddress)
{
    const std::string builtIn = []
    {
        ScopedEnv none("VELORIN_UPDATE_URL", std::nullopt);
        return platform::updateServiceUrl();
    }();
    EXPECT_FALSE(builtIn.empty());

    ScopedEnv set("VELORIN_UPDATE_URL", "https://127.0.0.1:8443/");
    // The value set through the variable must come back unchanged.
    EXPECT_EQ(platform::updateServiceUrl(), "https://127.0.0.1:8443/");
}

TEST(DeploymentSettingsTest, EmptyOverrideKeepsTheBuiltInAddress)
{
    const std::string builtIn = []
    {
        ScopedEnv none("VELORIN_WEB_URL", std::nullopt);
        return platform::webServiceUrl();
    }();
    // An empty value must not replace the built-in web address.
    ScopedEnv empty("VELORIN_WEB_URL", "");
    EXPECT_EQ(platform::webServiceUrl(), builtIn);
}

} // namespace
