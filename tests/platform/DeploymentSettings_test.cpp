/*
 * Checks platform::portOfUrl against a table of URLs, and checks that environment variables can
 * override the update and web service addresses. ScopedEnvironment sets or removes a variable and
 * puts the earlier state back when it is destroyed. Each built-in address is read with its
 * variable removed and then compared with the result under a set or empty value.
 */
#include "platform/DeploymentSettings.h"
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

// Expected ports: the scheme default (https 443, http 80) when the port after the host is missing
// or empty, the stated port otherwise, and 0 above 65535, with letters, or without a scheme.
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

// Restores one environment variable when the test ends.
class ScopedEnvironment
{
public:
    // Only the name pointer is kept, so it must outlive the object; a null value removes the
    // variable.
    ScopedEnvironment(const char* name, const char* value) : m_name(name)
    {
        // m_had tells the destructor whether to restore m_old or to remove the variable.
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

TEST(DeploymentSettingsTest, EnvironmentOverridesTheBuiltInAddress)
{
    // The built-in address is read inside a lambda, so the removal is undone before the override
    // is set.
    const std::string builtIn = []
    {
        ScopedEnvironment none("VELORIN_UPDATE_URL", nullptr);
        return platform::updateServiceUrl();
    }();
    EXPECT_FALSE(builtIn.empty());

    ScopedEnvironment set("VELORIN_UPDATE_URL", "https://127.0.0.1:8443/");
    EXPECT_EQ(platform::updateServiceUrl(), "https://127.0.0.1:8443/");
}

TEST(DeploymentSettingsTest, EmptyOverrideKeepsTheBuiltInAddress)
{
    const std::string builtIn = []
    {
        ScopedEnvironment none("VELORIN_WEB_URL", nullptr);
        return platform::webServiceUrl();
    }();
    // An empty value counts as no override; the result must equal the built-in address.
    ScopedEnvironment empty("VELORIN_WEB_URL", "");
    EXPECT_EQ(platform::webServiceUrl(), builtIn);
}

} // namespace
